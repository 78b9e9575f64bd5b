// The thin SQLite layer of the reader and the defensive open of a reading copy.
//
// Statements are prepared where they are used, bound with numbered
// parameters, stepped and finalised within one call; columns are read strictly
// by storage class. Every failure is a ReaderError in this layer's own words.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

// The store reports where a statement failed (sqlite3_error_offset) and
// asks for defensive mode and an untrusted schema on every connection.
static_assert(SQLITE_VERSION_NUMBER >= 3038000, "the reading-copy store needs SQLite 3.38 or later");

namespace kestrune {

// Where a byte string stops being UTF-8, in the layer's wording:
// "invalid utf-8 sequence of {n} bytes from index {k}" or
// "incomplete utf-8 byte sequence from index {k}". None when it is valid.
std::optional<std::string> utf8_fault(std::string_view bytes);

// The text with every ill-formed part replaced by U+FFFD, as paths and
// arguments that are not UTF-8 are shown.
std::string utf8_lossy(std::string_view bytes);

// An open database. Dropping it closes the file.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  sqlite3* db_ = nullptr;
};

// The layer's error for a failed call on `db` that returned `rc`: SQLite's
// message for the connection, or "Error code {code}: {description}" without one.
ReaderError sqlite_error(sqlite3* db, int rc);

// One prepared statement; finalised when dropped.
class Statement {
 public:
  // Prepares `sql` on `conn`. A fault SQLite can place in the statement text
  // gives "{message} in {statement} at offset {offset}".
  static Result<Statement> prepare(const Connection& conn, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Status bind_text(int index, std::string_view text);
  Status bind_int64(int index, std::int64_t value);
  Status bind_null(int index);
  Status bind_optional_int64(int index, std::optional<std::int64_t> value);

  // Refuses to run when the values bound do not match the statement's
  // numbered parameters.
  Status check_parameter_count(int bound) const;

  // One step: true with a row to read, false when the statement is done.
  Result<bool> step();

  // Strict column reads: no conversion between storage classes.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> text_or_null(int column) const;
  // The same reads without a copy: the bytes stay SQLite's, valid until the
  // statement steps again or is dropped.
  Result<std::string_view> text_view(int column) const;
  Result<std::optional<std::string_view>> text_or_null_view(int column) const;
  Result<std::int64_t> integer(int column) const;
  Result<std::optional<std::int64_t>> integer_or_null(int column) const;
  Result<bool> boolean(int column) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ReaderError wrong_class(int column) const;
  sqlite3_value* column_value(int column) const;
  static Result<std::string_view> checked_text(sqlite3_value* value, int column);

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// One read transaction over the statements run while it lives, so that what
// they read comes from one state of the file, which is locked for reading and
// checked once rather than once per statement. Only a connection outside any
// transaction begins one; should it not begin, the statements run on their own
// as they would without it. Dropping it ends the transaction, whatever the
// statements did, and leaves the connection outside any transaction again.
class ReadTransaction {
 public:
  explicit ReadTransaction(const Connection& conn);
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction();

 private:
  sqlite3* db_ = nullptr;  // set only while a transaction of its own is open
};

// Makes the database file itself hold every committed write. A copy in WAL
// journal mode keeps new writes in its "-wal" file until a checkpoint; a copy
// that is sent back as the one file, or whose "-wal" is lost after a crash,
// would lose them. The checkpoint moves them into the file and empties the
// "-wal". A copy in any other journal mode already holds them: nothing to do.
Status settle_into_file(const Connection& conn);

// Opens `path` the way every connection of the reader is opened: read-write,
// create, no mutex, extended result codes and a 5000 ms busy timeout.
Result<Connection> open_connection(const std::string& path);

// Opens `path` only to watch it for changes: never creating the file, and
// defensive and with an untrusted schema, as `open_vetted` opens. It runs no
// statement but `data_version`.
Result<Connection> open_watch(const std::string& path);

// The connection's data version: two reads of it differ when another
// connection, of this process or another, committed to the file in between.
Result<std::int64_t> data_version(const Connection& conn);

// Whether the path the connection was opened by no longer names the file it
// has open (moved, deleted or replaced); true when that cannot be told, but
// on Windows, where an open file cannot be moved at all.
bool file_has_moved(const Connection& conn);

// The size in bytes of the file the connection has open, as its file layer
// tells it; 0 when it cannot be told. A "-wal" beside it is not counted.
std::int64_t file_size(const Connection& conn);

// The tokens of one creating statement: upper-cased words and single other
// characters, with quotes, brackets, comments and white space left out.
std::vector<std::string> schema_tokens(std::string_view sql);

// One row of `sqlite_master`.
struct SchemaObject {
  std::string type;
  std::string name;
  std::string tbl_name;
  std::optional<std::string> sql;  // none for SQLite's own indexes
};

// The phrase naming the first object, in the order given, that a file of
// these tables never holds; none when every object is allowed.
std::optional<std::string> first_refused_object(const std::vector<SchemaObject>& objects,
                                                const std::vector<std::string>& allowed_tables);

// Opens a file that may have come from anywhere: defensive mode on, trusted
// schema off, and every schema object vetted against the tables allowed.
Result<Connection> open_vetted(const std::string& path,
                               const std::vector<std::string>& allowed_tables,
                               std::string_view product);

}  // namespace kestrune
