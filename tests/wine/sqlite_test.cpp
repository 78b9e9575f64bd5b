// SQLite as the Windows build compiles it from Debian's source: the options
// the store relies on, and a database file in a folder whose name is beyond
// ASCII, written and read back through the library's Windows file layer.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "wine_test.hpp"

namespace {

namespace fs = std::filesystem;

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)>;

Db open_db(const fs::path& file, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(kestrune::wine_test::utf8(file.wstring()).c_str(), &raw, flags, nullptr);
  Db db(raw, &sqlite3_close_v2);
  EXPECT_EQ(rc, SQLITE_OK) << (raw ? sqlite3_errmsg(raw) : "no memory");
  return db;
}

TEST(SqliteOnWindows, BuiltWithTheStoresOptions) {
  EXPECT_GE(sqlite3_libversion_number(), 3038000);
  EXPECT_EQ(sqlite3_libversion_number(), SQLITE_VERSION_NUMBER);
  EXPECT_EQ(sqlite3_threadsafe(), 1);
  for (const char* option : {"THREADSAFE=1", "SECURE_DELETE", "OMIT_LOAD_EXTENSION", "MAX_VARIABLE_NUMBER=250000"}) {
    EXPECT_TRUE(sqlite3_compileoption_used(option)) << option;
  }
  EXPECT_FALSE(sqlite3_compileoption_used("USE_URI=1"));
}

TEST(SqliteOnWindows, AFileInAUnicodeFolderIsWrittenAndReadBack) {
  const fs::path folder = fs::temp_directory_path() / L"sqlite \u00DCn\u00EFcode \u6587";
  kestrune::wine_test::remove_tree(folder);
  fs::create_directories(folder);
  const fs::path file = folder / L"b\u00F6ok.proof";
  {
    auto db = open_db(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    ASSERT_TRUE(db);
    EXPECT_EQ(sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, static_cast<int*>(nullptr)), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db.get(), "CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('Grüße');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db.get());
    // Defensive mode refuses writes to the schema table itself.
    EXPECT_NE(sqlite3_exec(db.get(), "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql='x';", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
  }
  ASSERT_TRUE(fs::exists(file));
  auto db = open_db(file, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(db);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT x FROM t", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))), "Grüße");
  sqlite3_finalize(stmt);
  // A statement that fails says where.
  ASSERT_NE(sqlite3_prepare_v2(db.get(), "SELECT nothing FROM t", -1, &stmt, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_error_offset(db.get()), 7);
  db.reset();
  EXPECT_TRUE(kestrune::wine_test::remove_tree(folder));
}

}  // namespace
