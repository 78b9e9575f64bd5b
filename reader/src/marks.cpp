/*
 * Moves reading marks between JSON values, ReadMark records and the reading_marks table. A mark
 * argument comes as an object keyed by field name or as an array in the fifteen-field record
 * order; both forms send each value through one table of field types and one converter, so a wrong
 * value is refused in the same words either way. Rows are read by column position in that same
 * order. A mark is bound to the upsert's parameters, numbered as its record positions plus one.
 * Each write is then settled into the database file, so it does not stay only in a "-wal" file.
 */
#include "marks.hpp"

#include "kestrune/fw/json_words.hpp"


#include <array>
#include <limits>
#include <string_view>

#include "json_text.hpp"

namespace kestrune {

namespace {

using nlohmann::json;

// Picks the check take_field applies to a value and where the value goes; only Text fields pass
// through text_slot.
enum class FieldType { Text, Boolean, Integer, OptionalInteger };

// A field's position in kFields is its index for take_field, text_slot and the array form; the
// same position is the column read_mark_row reads, and that position plus one is the parameter
// bind_read_mark binds.
struct Field {
  std::string_view key;
  FieldType type;
  bool has_default;  // may an array end before it
};

// The fifteen fields in record order. `from` and `to` have no default in the
// array form: only the object form may leave them out.
constexpr std::array<Field, kReadMarkFields> kFields = {{
    {"id", FieldType::Text, false},
    {"paragraphId", FieldType::Text, false},
    {"note", FieldType::Text, true},
    {"by", FieldType::Text, true},
    {"pass", FieldType::Text, true},
    {"done", FieldType::Boolean, true},
    {"at", FieldType::Text, false},
    {"atSeq", FieldType::Integer, true},
    {"kind", FieldType::Text, true},
    {"from", FieldType::OptionalInteger, false},
    {"to", FieldType::OptionalInteger, false},
    {"quote", FieldType::Text, true},
    {"text", FieldType::Text, true},
    {"before", FieldType::Text, true},
    {"after", FieldType::Text, true},
}};

// Index of `kind` in kFields. Only the object form can leave `kind` out, since an array must reach
// `from` and `to`, which lie past it.
constexpr int kKindField = 8;
constexpr std::string_view kDefaultKind = "note";

// The columns follow the record order that read_mark_row reads by position; marks are listed by
// at_seq, with rowid breaking ties.
constexpr std::string_view kListSql =
    "SELECT id, paragraph_id, note, who, pass, done, at, at_seq, kind, from_at, to_at, quote, text, "
    "before_text, after_text FROM reading_marks ORDER BY at_seq, rowid";
// A new id inserts all fifteen values. An existing id updates every column except id,
// paragraph_id, at and at_seq, so a saved mark keeps its paragraph and its place in the list
// order.
constexpr std::string_view kSaveSql =
    "INSERT INTO reading_marks (id, paragraph_id, note, who, pass, done, at, at_seq, kind, from_at, "
    "to_at, quote, text, before_text, after_text) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
    "?11, ?12, ?13, ?14, ?15) ON CONFLICT(id) DO UPDATE SET note = ?3, who = ?4, pass = ?5, "
    "done = ?6, kind = ?9, from_at = ?10, to_at = ?11, quote = ?12, text = ?13, before_text = ?14, "
    "after_text = ?15";
// Deleting an id that is not present changes no row; delete_mark still reports success, since it
// checks only the step.
constexpr std::string_view kDeleteSql = "DELETE FROM reading_marks WHERE id = ?1";

// The Command-kind error for a mark argument that is refused.
ReaderError refusal(std::string text) { return ReaderError::command(std::move(text)); }

// Example: a number where a string is wanted gives "invalid type: ", then fw::json_value_name's
// words for the value, then ", expected a string".
ReaderError invalid_type(const json& value, std::string_view expected) {
  return refusal("invalid type: " + fw::json_value_name(value) + ", expected " + std::string(expected));
}

// The text field of the record at `index` (the text fields only).
std::string& text_slot(ReadMark& m, int index) {
  // Indices 5, 7, 9 and 10 name no text field. take_field calls this only for Text fields, so
  // index 14 alone reaches the default.
  switch (index) {
    case 0: return m.id;
    case 1: return m.paragraph_id;
    case 2: return m.note;
    case 3: return m.by;
    case 4: return m.pass;
    case 6: return m.at;
    case 8: return m.kind;
    case 11: return m.quote;
    case 12: return m.text;
    case 13: return m.before;
    default: return m.after;
  }
}

// A signed 64-bit integer from a JSON number written as an integer. The
// parser keeps a number with a fraction or an exponent, and an integer beyond
// the 64-bit range, as a double; those are floating point here.
Result<std::int64_t> read_i64(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer:
      // A value the parser stored as signed already fits the range.
      return value.get<std::int64_t>();
    // A non-negative integer arrives here, up to 18446744073709551615; only values up to
    // 9223372036854775807 fit an i64.
    case json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        // Example: 9223372036854775808 gives "invalid value: integer `9223372036854775808`,
        // expected i64".
        return refusal("invalid value: integer `" + std::to_string(u) + "`, expected i64");
      }
      return static_cast<std::int64_t>(u);
    }
    default:
      // Strings, booleans, null and floating-point numbers such as 1.0 or 1e3 are refused here as
      // the wrong type.
      return invalid_type(value, "i64");
  }
}

// Converts one value into field `index` of `m`; none, or the refusal.
std::optional<ReaderError> take_field(ReadMark& m, int index, const json& value) {
  // The declared type picks the check. Fields converted before a refusal stay set in m, and the
  // caller discards m along with the refusal.
  switch (kFields[static_cast<std::size_t>(index)].type) {
    case FieldType::Text:
      if (!value.is_string()) return invalid_type(value, "a string");
      text_slot(m, index) = value.get_ref<const std::string&>();
      return std::nullopt;
    case FieldType::Boolean:
      if (!value.is_boolean()) return invalid_type(value, "a boolean");
      // `done` is the only Boolean field.
      m.done = value.get<bool>();
      return std::nullopt;
    case FieldType::Integer: {
      auto n = read_i64(value);
      if (!n) return n.take_error();
      // `atSeq` is the only Integer field.
      m.at_seq = n.value();
      return std::nullopt;
    }
    // Only `from` (9) and `to` (10) are OptionalInteger: null leaves the field empty, and any
    // other value must be an i64.
    case FieldType::OptionalInteger: {
      std::optional<std::int64_t> slot;
      if (!value.is_null()) {
        auto n = read_i64(value);
        if (!n) return n.take_error();
        slot = n.value();
      }
      (index == 9 ? m.from : m.to) = slot;
      return std::nullopt;
    }
  }
  // Reached only for a value outside the four enumerators.
  return std::nullopt;
}

// Keys outside the fifteen are ignored. Each known key is converted when it is met, and the first
// bad value ends the read.
Result<ReadMark> read_mark_from_object(const json& object) {
  ReadMark m;
  std::array<bool, kReadMarkFields> given{};
  // The object's map keeps its keys sorted by std::string's ordering, which
  // compares bytes as unsigned values: the byte order in which a wrong value
  // is reported.
  for (const auto& [key, value] : object.items()) {
    for (int k = 0; k < kReadMarkFields; ++k) {
      if (kFields[static_cast<std::size_t>(k)].key != key) continue;
      if (auto fault = take_field(m, k, value)) return *fault;
      given[static_cast<std::size_t>(k)] = true;
      break;
    }
  }
  // Only id, paragraphId and at are required, and they are checked in that order after every value
  // has been converted. A wrong value therefore wins over a missing field, and an object lacking
  // both id and at reports "missing field `id`".
  for (int k : {0, 1, 6}) {
    if (!given[static_cast<std::size_t>(k)]) {
      return refusal("missing field `" + std::string(kFields[static_cast<std::size_t>(k)].key) + "`");
    }
  }
  // Without a `kind` key the mark takes kDefaultKind.
  if (!given[kKindField]) m.kind = kDefaultKind;
  return m;
}

Result<ReadMark> read_mark_from_array(const json& array) {
  ReadMark m;
  const std::size_t length = array.size();
  // Values past the fifteenth are not converted; the array is still refused below.
  const std::size_t read = std::min<std::size_t>(length, kReadMarkFields);
  // Values are converted before the length is judged, so a bad value in an array that is too short
  // or too long is the fault reported.
  for (std::size_t k = 0; k < read; ++k) {
    if (auto fault = take_field(m, static_cast<int>(k), array[k])) return *fault;
  }
  // The number reported is the first missing position that has no default, not the array's length.
  // Two elements give "invalid length 6", at `at`; nine give "invalid length 9", at `from`. Eleven
  // to fifteen elements pass.
  for (std::size_t k = length; k < kReadMarkFields; ++k) {
    if (!kFields[k].has_default) {
      return refusal("invalid length " + std::to_string(k) +
                     ", expected struct ReadMark with 15 elements");
    }
  }
  // Example: sixteen elements, the first fifteen all valid, give "invalid length 16, expected
  // fewer elements in array".
  if (length > kReadMarkFields) {
    return refusal("invalid length " + std::to_string(length) + ", expected fewer elements in array");
  }
  return m;
}

// A string as a refusal quotes it: in double quotes, with the quote, the
// backslash and every control character behind a backslash.

}  // namespace



// Any other JSON type, such as a string or null, is refused with ", expected struct ReadMark".
Result<ReadMark> read_mark_argument(const json& value) {
  if (value.is_object()) return read_mark_from_object(value);
  if (value.is_array()) return read_mark_from_array(value);
  return invalid_type(value, "struct ReadMark");
}

// Writes the object form with keys in record order, every field present, and an empty from or to
// as null; read_mark_argument accepts this output back.
void serialize_read_mark(std::string& out, const ReadMark& m) {
  auto optional_int = [&out](const std::optional<std::int64_t>& v) {
    if (v) append_json_int(out, *v);
    else out += "null";
  };
  out += "{\"id\":";
  append_json_string(out, m.id);
  out += ",\"paragraphId\":";
  append_json_string(out, m.paragraph_id);
  out += ",\"note\":";
  append_json_string(out, m.note);
  out += ",\"by\":";
  append_json_string(out, m.by);
  out += ",\"pass\":";
  append_json_string(out, m.pass);
  out += m.done ? ",\"done\":true" : ",\"done\":false";
  out += ",\"at\":";
  append_json_string(out, m.at);
  out += ",\"atSeq\":";
  append_json_int(out, m.at_seq);
  out += ",\"kind\":";
  append_json_string(out, m.kind);
  out += ",\"from\":";
  optional_int(m.from);
  out += ",\"to\":";
  optional_int(m.to);
  out += ",\"quote\":";
  append_json_string(out, m.quote);
  out += ",\"text\":";
  append_json_string(out, m.text);
  out += ",\"before\":";
  append_json_string(out, m.before);
  out += ",\"after\":";
  append_json_string(out, m.after);
  out.push_back('}');
}

// Reads the current row of a stepped kListSql statement. Each column must hold the storage class
// asked for, so an integer in a text column is a fault.
Result<ReadMark> read_mark_row(const Statement& row) {
  ReadMark m;
  std::optional<ReaderError> fault;
  // Columns are read in order and reading stops at the first fault, so the
  // error names the first bad column of the row.
  auto read = [&fault](auto result, auto& into) {
    if (fault) return;
    if (!result) fault = result.take_error();
    else into = result.take();
  };
  auto text = [&](int column, std::string& into) {
    if (!fault) read(row.text(column), into);
  };
  auto integer_or_null = [&](int column, std::optional<std::int64_t>& into) {
    if (!fault) read(row.integer_or_null(column), into);
  };
  text(0, m.id);
  text(1, m.paragraph_id);
  text(2, m.note);
  text(3, m.by);
  text(4, m.pass);
  // `done` is read as a boolean from column 5; bind_read_mark stores it as the integer 1 or 0.
  if (!fault) read(row.boolean(5), m.done);
  text(6, m.at);
  if (!fault) read(row.integer(7), m.at_seq);
  text(8, m.kind);
  integer_or_null(9, m.from);
  integer_or_null(10, m.to);
  text(11, m.quote);
  text(12, m.text);
  text(13, m.before);
  text(14, m.after);
  if (fault) return *std::move(fault);
  return m;
}

// Parameter numbers are record positions plus one, matching ?1 to ?15 in kSaveSql. The first
// failed bind is kept and later binds are skipped.
Status bind_read_mark(Statement& s, const ReadMark& m) {
  Status status = done();
  auto bind = [&status](Status next) {
    if (status.ok()) status = std::move(next);
  };
  auto text = [&](int index, const std::string& value) {
    if (status.ok()) bind(s.bind_text(index, value));
  };
  text(1, m.id);
  text(2, m.paragraph_id);
  text(3, m.note);
  text(4, m.by);
  text(5, m.pass);
  if (status.ok()) bind(s.bind_int64(6, m.done ? 1 : 0));
  text(7, m.at);
  if (status.ok()) bind(s.bind_int64(8, m.at_seq));
  text(9, m.kind);
  if (status.ok()) bind(s.bind_optional_int64(10, m.from));
  if (status.ok()) bind(s.bind_optional_int64(11, m.to));
  text(12, m.quote);
  text(13, m.text);
  text(14, m.before);
  text(15, m.after);
  return status;
}

// Steps until the statement is done, turning each row into a ReadMark. The first failed step or
// row ends the listing with that error and returns no marks.
Result<std::vector<ReadMark>> list_marks(const Connection& conn) {
  auto prepared = Statement::prepare(conn, kListSql);
  if (!prepared) return prepared.take_error();
  Statement& stmt = prepared.value();
  // No values are bound, so the statement must have no numbered parameters.
  if (auto count = stmt.check_parameter_count(0); !count) return count.take_error();
  std::vector<ReadMark> marks;
  for (;;) {
    auto row = stmt.step();
    if (!row) return row.take_error();
    if (!row.value()) break;
    auto mark = read_mark_row(stmt);
    if (!mark) return mark.take_error();
    marks.push_back(mark.take());
  }
  return marks;
}

Status save_mark(const Connection& conn, const ReadMark& mark) {
  auto prepared = Statement::prepare(conn, kSaveSql);
  if (!prepared) return prepared.take_error();
  Statement& stmt = prepared.value();
  if (auto bound = bind_read_mark(stmt, mark); !bound) return bound.take_error();
  // Checked after binding: the statement must number exactly as many parameters as the record has
  // fields.
  if (auto count = stmt.check_parameter_count(kReadMarkFields); !count) return count.take_error();
  // One step commits the statement on its own; any number of changed rows is
  // success.
  if (auto stepped = stmt.step(); !stepped) return stepped.take_error();
  // Settling right after the step keeps the write in the file itself, even if only that file is
  // sent back or its "-wal" is lost.
  return settle_into_file(conn);
}

// Follows save_mark with a single parameter, the id as text; a delete that removes no row is still
// success.
Status delete_mark(const Connection& conn, std::string_view id) {
  auto prepared = Statement::prepare(conn, kDeleteSql);
  if (!prepared) return prepared.take_error();
  Statement& stmt = prepared.value();
  if (auto bound = stmt.bind_text(1, id); !bound) return bound.take_error();
  if (auto count = stmt.check_parameter_count(1); !count) return count.take_error();
  if (auto stepped = stmt.step(); !stepped) return stepped.take_error();
  return settle_into_file(conn);
}

}  // namespace kestrune
