#include "db.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "unicode_text.hpp"

namespace kestrune {

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 5000;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

std::string storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

namespace {

// Where UTF-8 stops being well formed: the length of the good prefix, and the
// length of the bad sequence after it (none when the text ends inside one).
struct Utf8Break {
  std::size_t valid_up_to;
  std::optional<std::size_t> bad_length;
};

// Follows the strict UTF-8 grammar: no surrogates, no overlong forms,
// nothing above U+10FFFF.
std::optional<Utf8Break> first_utf8_break(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // A book's text is mostly ASCII: thirty-two, sixteen or eight bytes at a
    // time while it is, then byte by byte up to the next other character or
    // the end.
#if defined(__SSE2__)
    while (i + 32 <= n &&
           _mm_movemask_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16)))) == 0) {
      i += 32;
    }
    while (i + 16 <= n && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))) == 0) i += 16;
    // The last few bytes, when fewer than sixteen are left, as the sixteen
    // that end the text, which overlap bytes already seen.
    if (i < n && i + 16 > n && n >= 16 && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16))) == 0) {
      break;
    }
#endif
    for (std::uint64_t word = 0; i + sizeof word <= n; i += sizeof word) {
      std::memcpy(&word, s + i, sizeof word);
      if ((word & 0x8080808080808080ull) != 0) break;
    }
    while (i < n && s[i] < 0x80) ++i;
    if (i == n) break;
    const unsigned char b = s[i];
    int width = 0;
    if (b >= 0xC2 && b <= 0xDF) width = 2;
    else if (b >= 0xE0 && b <= 0xEF) width = 3;
    else if (b >= 0xF0 && b <= 0xF4) width = 4;
    if (width == 0) return Utf8Break{i, 1};
    if (i + 1 >= n) return Utf8Break{i, std::nullopt};
    const unsigned char b1 = s[i + 1];
    bool second_ok = false;
    if (width == 2) {
      second_ok = is_continuation(b1);
    } else if (width == 3) {
      if (b == 0xE0) second_ok = b1 >= 0xA0 && b1 <= 0xBF;
      else if (b == 0xED) second_ok = b1 >= 0x80 && b1 <= 0x9F;
      else second_ok = is_continuation(b1);
    } else {
      if (b == 0xF0) second_ok = b1 >= 0x90 && b1 <= 0xBF;
      else if (b == 0xF4) second_ok = b1 >= 0x80 && b1 <= 0x8F;
      else second_ok = is_continuation(b1);
    }
    if (!second_ok) return Utf8Break{i, 1};
    for (int k = 2; k < width; ++k) {
      if (i + k >= n) return Utf8Break{i, std::nullopt};
      if (!is_continuation(s[i + k])) return Utf8Break{i, static_cast<std::size_t>(k)};
    }
    i += static_cast<std::size_t>(width);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> utf8_fault(std::string_view bytes) {
  const auto fault = first_utf8_break(bytes);
  if (!fault) return std::nullopt;
  if (!fault->bad_length) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(fault->valid_up_to);
  }
  return "invalid utf-8 sequence of " + std::to_string(*fault->bad_length) + " bytes from index " +
         std::to_string(fault->valid_up_to);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (auto fault = first_utf8_break(bytes)) {
    out.append(bytes.substr(0, fault->valid_up_to));
    out.append("\xEF\xBF\xBD");
    bytes.remove_prefix(fault->bad_length ? fault->valid_up_to + *fault->bad_length : bytes.size());
  }
  out.append(bytes);
  return out;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

ReaderError sqlite_error(sqlite3* db, int rc) {
  if (db) return ReaderError::database(sqlite3_errmsg(db));
  return ReaderError::database("Error code " + std::to_string(rc) + ": " + sqlite3_errstr(rc));
}

Result<Statement> Statement::prepare(const Connection& conn, std::string_view sql) {
  sqlite3* db = conn.handle();
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    if ((rc & 0xFF) == SQLITE_ERROR) {
      const int offset = sqlite3_error_offset(db);
      if (offset >= 0) {
        return ReaderError::database(std::string(sqlite3_errmsg(db)) + " in " + std::string(sql) +
                                     " at offset " + std::to_string(offset));
      }
    }
    return sqlite_error(db, rc);
  }
  return Statement(db, stmt);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Status Statement::bind_text(int index, std::string_view text) {
  const int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  return done();
}

Status Statement::bind_int64(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  return done();
}

Status Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  return done();
}

Status Statement::bind_optional_int64(int index, std::optional<std::int64_t> value) {
  return value ? bind_int64(index, *value) : bind_null(index);
}

Status Statement::check_parameter_count(int bound) const {
  const int wanted = sqlite3_bind_parameter_count(stmt_);
  if (bound != wanted) {
    return ReaderError::database("Wrong number of parameters passed to query. Got " +
                                 std::to_string(bound) + ", needed " + std::to_string(wanted));
  }
  return done();
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_error(db_, rc);
}

ReaderError Statement::wrong_class(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return ReaderError::database("Invalid column type " +
                               storage_class_name(sqlite3_column_type(stmt_, column)) +
                               " at index: " + std::to_string(column) +
                               ", name: " + (name ? name : ""));
}

// The column's value as SQLite holds it for the current row. Its class, bytes
// and length are then read from it directly: each column call of the API
// looks the column up afresh, and a book's paragraphs make many thousands.
// The value stays SQLite's, valid until the statement steps again; the
// connection is only ever used by one thread at a time.
sqlite3_value* Statement::column_value(int column) const { return sqlite3_column_value(stmt_, column); }

Result<std::string_view> Statement::checked_text(sqlite3_value* value, int column) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int size = sqlite3_value_bytes(value);
  std::string_view bytes(data ? data : "", static_cast<std::size_t>(size));
  if (first_utf8_break(bytes)) {
    return ReaderError::database("Conversion error from type Text at index: " + std::to_string(column) + ", " +
                                 *utf8_fault(bytes));
  }
  return bytes;
}

Result<std::string_view> Statement::text_view(int column) const {
  sqlite3_value* value = column_value(column);
  if (sqlite3_value_type(value) != SQLITE_TEXT) return wrong_class(column);
  return checked_text(value, column);
}

Result<std::optional<std::string_view>> Statement::text_or_null_view(int column) const {
  sqlite3_value* value = column_value(column);
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return std::optional<std::string_view>{};
  if (type != SQLITE_TEXT) return wrong_class(column);
  auto text = checked_text(value, column);
  if (!text) return text.take_error();
  return std::optional<std::string_view>(text.value());
}

Result<std::string> Statement::text(int column) const {
  auto text = text_view(column);
  if (!text) return text.take_error();
  return std::string(text.value());
}

Result<std::optional<std::string>> Statement::text_or_null(int column) const {
  auto text = text_or_null_view(column);
  if (!text) return text.take_error();
  if (!text.value()) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(*text.value()));
}

Result<std::int64_t> Statement::integer(int column) const {
  sqlite3_value* value = column_value(column);
  if (sqlite3_value_type(value) != SQLITE_INTEGER) return wrong_class(column);
  return static_cast<std::int64_t>(sqlite3_value_int64(value));
}

Result<std::optional<std::int64_t>> Statement::integer_or_null(int column) const {
  sqlite3_value* value = column_value(column);
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
  if (type != SQLITE_INTEGER) return wrong_class(column);
  return std::optional<std::int64_t>(sqlite3_value_int64(value));
}

Result<bool> Statement::boolean(int column) const {
  auto value = integer(column);
  if (!value) return value.take_error();
  return value.value() != 0;
}

namespace {

Result<Connection> open_with(const std::string& path, int flags) {
  // SQLite takes the path as a C string of UTF-8: a NUL would cut it short and
  // name another file, and bytes that are not UTF-8 name no file we were given.
  if (auto nul = path.find('\0'); nul != std::string::npos) {
    return ReaderError::database("nul byte found in provided data at position: " +
                                 std::to_string(nul));
  }
  if (utf8_fault(path)) return ReaderError::database("Invalid path: " + utf8_lossy(path));

  // This SQLite may read a name that begins with "file:" as a URI, whose
  // query could change how the file is opened. A file name is never a URI
  // here: such a (relative) name is handed over as "./file:...", the same file.
  const std::string name = path.starts_with("file:") ? "./" + path : path;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) return sqlite_error(raw, rc);
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return conn;
}

// A file that came from anywhere: SQL may not change the file's structure
// behind SQLite's back, and the schema's own functions and views are not
// trusted to run with the program's rights.
Status lock_down(const Connection& conn) {
  int rc = sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, static_cast<int*>(nullptr));
  if (rc != SQLITE_OK) return sqlite_error(conn.handle(), rc);
  rc = sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, static_cast<int*>(nullptr));
  if (rc != SQLITE_OK) return sqlite_error(conn.handle(), rc);
  return done();
}

}  // namespace

Result<Connection> open_connection(const std::string& path) { return open_with(path, kOpenFlags); }

Result<Connection> open_watch(const std::string& path) {
  // Read-write like every other connection of the reader, without create:
  // should it be the file's last connection, it closes as they do (a copy in
  // WAL mode then leaves no "-wal" or "-shm" beside it), and it writes nothing.
  auto opened = open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!opened) return opened.take_error();
  Connection conn = opened.take();
  if (auto locked = lock_down(conn); !locked) return locked.take_error();
  return conn;
}

Result<std::int64_t> data_version(const Connection& conn) {
  auto stmt = Statement::prepare(conn, "PRAGMA data_version");
  if (!stmt) return stmt.take_error();
  auto row = stmt.value().step();
  if (!row) return row.take_error();
  if (!row.value()) return ReaderError::database("Query returned no rows");
  return stmt.value().integer(0);
}

bool file_has_moved(const Connection& conn) {
  int moved = 1;
  const int rc = sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved);
#ifdef _WIN32
  // SQLite's Windows file layer cannot tell, and need not: it opens the file
  // without sharing its deletion, so that while the connection has it open
  // nobody can move, replace or delete it.
  if (rc == SQLITE_NOTFOUND) return false;
#endif
  return rc != SQLITE_OK || moved != 0;
}

std::int64_t file_size(const Connection& conn) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods) {
    return 0;
  }
  sqlite3_int64 size = 0;
  return file->pMethods->xFileSize(file, &size) == SQLITE_OK ? size : 0;
}

ReadTransaction::ReadTransaction(const Connection& conn) {
  sqlite3* db = conn.handle();
  if (db && sqlite3_get_autocommit(db) && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {
    db_ = db;
  }
}

ReadTransaction::~ReadTransaction() {
  if (!db_ || sqlite3_get_autocommit(db_)) return;
  // Nothing was written: ending it only gives up the read lock. Should the
  // commit not end it, the rollback does.
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK || !sqlite3_get_autocommit(db_)) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Status settle_into_file(const Connection& conn) {
  // Outside WAL mode SQLite answers SQLITE_OK and does nothing. In WAL mode a
  // reader of another process can hold the checkpoint up until the busy
  // timeout; then the write is only in the "-wal" and the caller is told.
  int log_frames = 0;
  int moved_frames = 0;
  const int rc = sqlite3_wal_checkpoint_v2(conn.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, &log_frames,
                                           &moved_frames);
  if (rc != SQLITE_OK) return sqlite_error(conn.handle(), rc);
  return done();
}

namespace {

using unicode_text::append_upper;
using unicode_text::append_utf8;
using unicode_text::is_white_space;
using unicode_text::is_word_char;

// Reads one character at byte offset i; an ill-formed byte reads as U+FFFD.
char32_t next_char(std::string_view s, std::int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(s.size()),
          c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_word_token(std::string_view token) {
  if (token.empty()) return false;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(token.size());) {
    if (!is_word_char(next_char(token, i))) return false;
  }
  return true;
}

Result<std::vector<SchemaObject>> read_schema(const Connection& conn) {
  auto stmt = Statement::prepare(conn, "SELECT type, name, tbl_name, sql FROM sqlite_master");
  if (!stmt) return stmt.take_error();
  std::vector<SchemaObject> objects;
  for (;;) {
    auto row = stmt.value().step();
    if (!row) return row.take_error();
    if (!row.value()) break;
    auto type = stmt.value().text(0);
    if (!type) return type.take_error();
    auto name = stmt.value().text(1);
    if (!name) return name.take_error();
    auto tbl_name = stmt.value().text(2);
    if (!tbl_name) return tbl_name.take_error();
    auto sql = stmt.value().text_or_null(3);
    if (!sql) return sql.take_error();
    objects.push_back({type.take(), name.take(), tbl_name.take(), sql.take()});
  }
  return objects;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_sqlite_own_table(std::string_view name) {
  static constexpr std::array<std::string_view, 5> own = {
      "sqlite_sequence", "sqlite_stat1", "sqlite_stat2", "sqlite_stat3", "sqlite_stat4"};
  return std::find(own.begin(), own.end(), name) != own.end();
}

// A plain index lists columns only: "(" word-or-comma ... ")" at the very end.
bool is_plain_column_list(const std::vector<std::string>& tokens) {
  if (tokens.empty()) return false;
  const auto open = std::find(tokens.begin(), tokens.end(), "(");
  if (open == tokens.end() || open + 1 == tokens.end()) return false;
  if (tokens.back() != ")") return false;
  for (auto it = open + 1; it != tokens.end() - 1; ++it) {
    if (*it != "," && !is_word_token(*it)) return false;
  }
  return true;
}

bool computes_own_values(const std::vector<std::string>& tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto& t = tokens[i];
    if (t == "AS" || t == "CHECK" || t == "USING" || t == "VIRTUAL" || t == "GENERATED") return true;
    if (t == "DEFAULT" && i + 1 < tokens.size() && tokens[i + 1] == "(") return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> first_refused_object(const std::vector<SchemaObject>& objects,
                                                const std::vector<std::string>& allowed) {
  for (const auto& obj : objects) {
    const auto tokens = obj.sql ? schema_tokens(*obj.sql) : std::vector<std::string>{};
    if (obj.type != "table" && obj.type != "index") {
      return "a " + obj.type + " called \u201C" + obj.name + "\u201D";
    }
    if (obj.type == "index") {
      if (!contains(allowed, obj.tbl_name)) return "an index on \u201C" + obj.tbl_name + "\u201D";
      if (!obj.sql) continue;  // SQLite's own index for a key or unique constraint
      if (!is_plain_column_list(tokens)) {
        return "an index \u201C" + obj.name + "\u201D over an expression";
      }
      continue;
    }
    if (!contains(allowed, obj.name) && !is_sqlite_own_table(obj.name)) {
      return "a table called \u201C" + obj.name + "\u201D";
    }
    if (computes_own_values(tokens)) {
      return "a table \u201C" + obj.name + "\u201D that computes its own values";
    }
  }
  return std::nullopt;
}

std::vector<std::string> schema_tokens(std::string_view sql) {
  std::vector<std::string> tokens;
  const auto n = static_cast<std::int32_t>(sql.size());
  std::int32_t i = 0;
  auto skip_past = [&](char32_t close) {
    while (i < n) {
      if (next_char(sql, i) == close) return;
    }
  };
  while (i < n) {
    const std::int32_t start = i;
    const char32_t c = next_char(sql, i);
    const char32_t following = i < n ? static_cast<unsigned char>(sql[static_cast<std::size_t>(i)]) : 0;
    if (c == '\'' || c == '"' || c == '`') {
      skip_past(c);
    } else if (c == '[') {
      skip_past(']');
    } else if (c == '-' && following == '-') {
      ++i;
      skip_past('\n');
    } else if (c == '/' && following == '*') {
      ++i;
      // Only a `*` read after the opening pair can close the comment, so "/*/"
      // is still open at its end.
      bool star = false;
      while (i < n) {
        const char32_t d = next_char(sql, i);
        if (d == '/' && star) break;
        star = d == '*';
      }
    } else if (is_white_space(c)) {
      // skipped
    } else if (is_word_char(c)) {
      std::string word;
      append_upper(word, c);
      while (i < n) {
        // A schema is nearly all ASCII: there a word character is `_`, a
        // digit or a letter, and its capital is the letter's own.
        const auto b = static_cast<unsigned char>(sql[static_cast<std::size_t>(i)]);
        if (b < 0x80) {
          const bool lower = b >= 'a' && b <= 'z';
          if (!lower && b != '_' && !(b >= '0' && b <= '9') && !(b >= 'A' && b <= 'Z')) break;
          word.push_back(static_cast<char>(lower ? b - 'a' + 'A' : b));
          ++i;
          continue;
        }
        std::int32_t peek = i;
        const char32_t d = next_char(sql, peek);
        if (!is_word_char(d)) break;
        append_upper(word, d);
        i = peek;
      }
      tokens.push_back(std::move(word));
    } else {
      std::string one;
      if (c == 0xFFFD) append_utf8(one, c);
      else one.assign(sql.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      tokens.push_back(std::move(one));
    }
  }
  return tokens;
}

Result<Connection> open_vetted(const std::string& path,
                               const std::vector<std::string>& allowed_tables,
                               std::string_view product) {
  auto opened = open_connection(path);
  if (!opened) return opened.take_error();
  Connection conn = opened.take();

  if (auto locked = lock_down(conn); !locked) return locked.take_error();

  auto objects = read_schema(conn);
  if (!objects) {
    return ReaderError::store("File is damaged or not a " + std::string(product) + " file. (" +
                              reader_error_display(objects.error()) + ")");
  }
  if (auto object = first_refused_object(objects.value(), allowed_tables)) {
    return ReaderError::store("Not opened \u2014 this file holds " + *object + ", which no " +
                              std::string(product) + " file has.");
  }
  return conn;
}

}  // namespace kestrune
