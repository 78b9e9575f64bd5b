/*
 * Reads one JSON text straight into caller-given records through nlohmann's SAX callbacks, with no
 * DOM built. `read` screens the bytes, then `Reader` takes each event and keeps a stack of frames,
 * one for each open record, list or skipped value. `take_destination` uses the top frame to choose
 * where each arriving value goes. The scalar handlers then write through the slot's typed pointer
 * or report a type fault. Only the first fault is kept, and any handler that answers false stops
 * the parse.
 */
#include "strict_json.hpp"

#include <nlohmann/json.hpp>

#include <cassert>

namespace kestrune::setup::strict {
namespace {

using json = nlohmann::json;

// Where the next value goes: into a slot, or nowhere (an unknown key's value).
struct Destination {
  bool skip = false;
  Slot slot{Slot::Kind::text, nullptr};
};

std::string slot_expectation(const Slot& slot) {
  switch (slot.kind) {
    case Slot::Kind::text: return "a string";
    case Slot::Kind::u64: return "u64";
    case Slot::Kind::record: return std::string(slot.record->name);
    case Slot::Kind::list: return "a sequence";
  }
  return {};
}

class Reader final : public nlohmann::json_sax<json> {
 public:
  explicit Reader(const Slot& root) : root_(root) {}

  const std::string& fault() const { return fault_; }

  // Null is a type fault for every slot, optional fields included: a field may be absent but never
  // null.
  bool null() override { return scalar("null"); }
  bool boolean(bool) override { return scalar("boolean"); }
  bool number_integer(number_integer_t) override { return scalar("integer"); }
  bool number_float(number_float_t, const string_t&) override { return scalar("floating point"); }
  bool binary(binary_t&) override { return scalar("bytes"); }

  // nlohmann calls this only for non-negative integers. A negative one arrives through
  // number_integer and fails, so -1 gives "invalid type: integer, expected u64".
  bool number_unsigned(number_unsigned_t value) override {
    if (in_skip()) return true;
    Destination d;
    if (!take_destination(d)) return false;
    if (d.skip) return true;
    if (d.slot.kind != Slot::Kind::u64) return wrong_type("integer", d.slot);
    *static_cast<std::uint64_t*>(d.slot.target) = value;
    return true;
  }

  bool string(string_t& value) override {
    if (in_skip()) return true;
    Destination d;
    if (!take_destination(d)) return false;
    if (d.skip) return true;
    if (d.slot.kind != Slot::Kind::text) return wrong_type("string", d.slot);
    *static_cast<std::string*>(d.slot.target) = std::move(value);
    return true;
  }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }

  // Field i owns bit i of `seen`, so a repeated key fails as a duplicate. An unknown key sets a
  // skipping destination, so its value is consumed unread. Keys inside a skipped value are
  // ignored.
  bool key(string_t& key) override {
    if (in_skip()) return true;
    Frame& top = stack_.back();
    assert(top.kind == Frame::Kind::record_object);
    const std::span<const Field> fields = top.slot.record->fields;
    assert(fields.size() <= 32);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      const std::uint32_t bit = std::uint32_t{1} << i;
      if (top.seen & bit) return fail("duplicate field `" + key + "`");
      top.seen |= bit;
      top.pending = {false, fields[i].slot(top.slot.target)};
      return true;
    }
    top.pending = {true, {}};
    return true;
  }

  // Every non-optional field must have set its bit by the closing brace; optional ones may stay
  // unset.
  bool end_object() override {
    if (close_skip()) return true;
    const Frame& top = stack_.back();
    const std::span<const Field> fields = top.slot.record->fields;
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!fields[i].optional && !(top.seen & (std::uint32_t{1} << i))) return fail("missing field `" + std::string(fields[i].key) + "`");
    stack_.pop_back();
    return true;
  }

  // An array form may stop after its required prefix. With a and b required and c optional, ["x"]
  // fails as "invalid length 1, expected <name> with 2 elements", while ["x","y"] and
  // ["x","y","z"] pass.
  bool end_array() override {
    if (close_skip()) return true;
    const Frame& top = stack_.back();
    if (top.kind == Frame::Kind::record_array && top.count < required_fields(*top.slot.record))
      return short_array(top);
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(e.what());
  }

 private:
  struct Frame {
    enum class Kind { record_object, record_array, list, skip };
    Kind kind;
    Slot slot;
    std::size_t count = 0;    // record_array: elements read; skip: open depth
    std::uint32_t seen = 0;   // record_object: one bit per field met
    Destination pending{};    // record_object: where the value after the key goes
  };

  // Counts only the leading required fields, so it holds only while optional fields stand last. It
  // gives the shortest array a record accepts.
  static std::size_t required_fields(const RecordType& type) {
    std::size_t n = 0;
    while (n < type.fields.size() && !type.fields[n].optional) ++n;
    return n;
  }

  bool in_skip() const { return !stack_.empty() && stack_.back().kind == Frame::Kind::skip; }

  // The first fault wins; later faults leave it unchanged.
  bool fail(std::string fault) {
    if (fault_.empty()) fault_ = std::move(fault);
    return false;
  }

  bool wrong_type(std::string_view found, const Slot& slot) {
    return fail("invalid type: " + std::string(found) + ", expected " + slot_expectation(slot));
  }

  bool short_array(const Frame& frame) {
    return fail("invalid length " + std::to_string(frame.count) + ", expected " + std::string(frame.slot.record->name) +
                 " with " + std::to_string(required_fields(*frame.slot.record)) + " elements");
  }

  // Where the value now arriving goes, by what holds it.
  bool take_destination(Destination& d) {
    if (stack_.empty()) {
      if (root_taken_) return fail("more than one value");
      root_taken_ = true;
      d = {false, root_};
      return true;
    }
    Frame& top = stack_.back();
    switch (top.kind) {
      case Frame::Kind::record_object:
        d = top.pending;
        top.pending = {};
        return true;
      // For a three-field record, a fourth element raises count to 4 before failing, so the
      // message reports length 4.
      case Frame::Kind::record_array: {
        const std::span<const Field> fields = top.slot.record->fields;
        if (top.count >= fields.size()) {
          ++top.count;
          return short_array(top);
        }
        d = {false, fields[top.count++].slot(top.slot.target)};
        return true;
      }
      // Each list element is appended before it is read and must be a record of the list's element
      // type. A scalar element therefore fails as a wrong type.
      case Frame::Kind::list:
        d = {false, Slot{Slot::Kind::record, top.slot.append(top.slot.target), top.slot.record}};
        return true;
      case Frame::Kind::skip:
        break;
    }
    d = {true, {}};
    return true;
  }

  bool scalar(std::string_view found) {
    if (in_skip()) return true;
    Destination d;
    if (!take_destination(d)) return false;
    if (d.skip) return true;
    return wrong_type(found, d.slot);
  }

  // Inside a skipped value, an opening object or array only deepens the skip frame. A skipped
  // container pushes a skip frame of depth 1, which close_skip pops when the matching end arrives.
  bool open(bool array) {
    if (in_skip()) {
      ++stack_.back().count;
      return true;
    }
    Destination d;
    if (!take_destination(d)) return false;
    if (d.skip) {
      stack_.push_back({Frame::Kind::skip, {}, 1});
      return true;
    }
    switch (d.slot.kind) {
      case Slot::Kind::record:
        stack_.push_back({array ? Frame::Kind::record_array : Frame::Kind::record_object, d.slot});
        return true;
      case Slot::Kind::list:
        // A list takes only a JSON array, while a record accepts either an object or an array.
        if (!array) return wrong_type("map", d.slot);
        stack_.push_back({Frame::Kind::list, d.slot});
        return true;
      default:
        return wrong_type(array ? "sequence" : "map", d.slot);
    }
  }

  // Ends one level of a skipped value; true when the event belonged to it.
  bool close_skip() {
    if (!in_skip()) return false;
    if (--stack_.back().count == 0) stack_.pop_back();
    return true;
  }

  Slot root_;
  bool root_taken_ = false;
  std::vector<Frame> stack_;
  std::string fault_;
};

}  // namespace

// Both screens run before parsing because neither would be reported as a fault by the parser
// itself.
std::optional<std::string> read(std::string_view text, const Slot& root) {
  if (text.starts_with("\xEF\xBB\xBF")) return "a byte-order mark is not JSON";
  // nlohmann ends its input at a NUL byte, which would let anything after
  // one pass unread. JSON text never holds a raw NUL.
  if (text.find('\0') != std::string_view::npos) return "a NUL byte is not JSON";
  Reader reader(root);
  // With strict set to true, content after the one value is an error, and comments are refused. A
  // failure that left no fault of the reader's becomes "not JSON".
  const bool ok = json::sax_parse(text.data(), text.data() + text.size(), &reader, json::input_format_t::json, true, false);
  if (ok) return std::nullopt;
  return reader.fault().empty() ? std::string("not JSON") : reader.fault();
}

}  // namespace kestrune::setup::strict
