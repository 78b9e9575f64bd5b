// Strict reading of the setup's JSON records (the payload's manifest and the
// install record). A record is a JSON object (keys in any order, unknown keys
// skipped with their values, every field present exactly once, none null) or
// a JSON array of exactly its fields in record order. Text fields take
// strings only, u64 fields non-negative integers without fraction or
// exponent. A byte-order mark is refused: it is not JSON.
//
// The reading runs on nlohmann's SAX interface straight into the records, so
// a repeated key is seen (its DOM would keep only the last) and nothing is
// built for values that are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::setup::strict {

struct RecordType;

// Where one JSON value is read to.
struct Slot {
  enum class Kind { text, u64, record, list };
  Kind kind;
  void* target;
  // record: the record's type; list: its elements' type.
  const RecordType* record = nullptr;
  // list: adds one element to the list and gives it.
  void* (*append)(void* list) = nullptr;
};

struct Field {
  std::string_view key;
  Slot (*slot)(void* record);
  // A field added after records of the type were first written: it may be
  // missing, and it stands after every required field, so that an array
  // form may end before it.
  bool optional = false;
};

// A record's fields in record order: at most 32, one bit each while an
// object is read.
struct RecordType {
  std::string_view name;  // how faults name the record, such as "struct App"
  std::span<const Field> fields;
};

inline Slot text_slot(std::string& text) { return {Slot::Kind::text, &text}; }
inline Slot u64_slot(std::uint64_t& number) { return {Slot::Kind::u64, &number}; }

template <class R>
Slot record_slot(R& record, const RecordType& type) {
  return {Slot::Kind::record, &record, &type};
}

template <class R>
Slot list_slot(std::vector<R>& list, const RecordType& type) {
  return {Slot::Kind::list, &list, &type,
          [](void* l) -> void* { return &static_cast<std::vector<R>*>(l)->emplace_back(); }};
}

// Reads `text` as one JSON value into `root`, which must be a record. Gives
// nothing on success, else the first fault in words; on a fault the target
// holds whatever was read so far and is to be discarded.
std::optional<std::string> read(std::string_view text, const Slot& root);

}  // namespace kestrune::setup::strict
