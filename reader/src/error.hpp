// The reader's one error type and the result wrapper that carries it.
//
// A failure is made where it is found, travels up unchanged and becomes text
// only at the command boundary; nothing adds words to it on the way.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace kestrune {

class ReaderError {
 public:
  enum class Kind {
    Database,  // the SQLite layer, in that layer's words
    Store,     // one sentence of the reading-copy store
    Command,   // one sentence of a reader command
  };

  static ReaderError database(std::string text) { return {Kind::Database, std::move(text)}; }
  static ReaderError store(std::string text) { return {Kind::Store, std::move(text)}; }
  static ReaderError command(std::string text) { return {Kind::Command, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  bool operator==(const ReaderError&) const = default;

 private:
  ReaderError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The error's text with nothing added before or after.
std::string reader_error_display(const ReaderError& error);

// The error as a bare JSON string: the page's rejection value.
std::string reader_error_to_json(const ReaderError& error);

// Either a value or the ReaderError that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(ReaderError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T take() {
    assert(ok());
    return std::move(std::get<0>(v_));
  }
  const ReaderError& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }
  ReaderError take_error() {
    assert(!ok());
    return std::move(std::get<1>(v_));
  }

 private:
  std::variant<T, ReaderError> v_;
};

// The success of an operation that answers nothing.
struct Done {};
using Status = Result<Done>;
inline Status done() { return Done{}; }

}  // namespace kestrune
