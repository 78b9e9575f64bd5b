/*
 * Helpers for tests that work on real files. TempDir makes a folder under the system temporary
 * directory that only its owner may use, hands out UTF-8 paths of files inside it through file(),
 * and deletes it with its contents when destroyed. Paths pass between std::filesystem and UTF-8
 * strings through utf8_path and path_of. The rest build a reading copy from a JSON description,
 * run SQL straight through SQLite, hold a file open against writers on Windows, and read or
 * overwrite a file's bytes.
 */
#include "test_files.hpp"

#include <sqlite3.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "copy_maker.hpp"

namespace kestrune::testing {

std::string utf8_path(const std::filesystem::path& path) {
  // u8string yields the path's UTF-8 bytes, and copying them one by one keeps the same bytes in a
  // std::string.
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path path_of(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

TempDir::TempDir() {
  // A new folder of our own: create_directory answers false for a name that
  // is taken, so two tests never share one.
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    // 48 random bits become 12 hex digits: 0x2a gives kestrune-test-00000000002a. Up to 100 names
    // are tried before giving up.
    std::snprintf(name, sizeof name, "kestrune-test-%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    auto candidate = std::filesystem::temp_directory_path() / name;
    if (std::filesystem::create_directory(candidate)) {
      // replace leaves only the owner's read, write and execute bits, so other users get no
      // access.
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace);
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("no new temporary folder could be made");
}

TempDir::~TempDir() {
  // Whatever a test made read-only inside is made writable again first: on
  // Windows a read-only file cannot be deleted.
  std::error_code ec;
  // The folder itself gets its owner rights back first so the walk can enter it. Errors go to
  // error codes, not exceptions.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // nofollow changes a symbolic link itself rather than its target. A failure here has its own
    // error code, so it does not end the walk.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow,
                                 ignored);
  }
  std::filesystem::remove_all(path_, ec);
}

nlohmann::json small_copy() {
  // Parsed anew on each call, so a test may change the value it gets freely.
  return nlohmann::json::parse(R"({
    "meta": {"book_id": "b1", "title": "A Book", "reader": "Rae", "delivery": "d7",
             "at_seq": "42", "byline": "By Someone", "draft": "Draft 2", "made": "2026-05-01"},
    "chapters": [{"id": "c1", "title": "One", "dropCap": 3, "wordTarget": 900, "scenes": [
      {"id": "s1", "title": "Opening", "paragraphs": [
        {"id": "p1", "text": "It began.", "parents": ["q1"], "marks": [{"from": 0, "to": 2, "type": "em"}]}
      ]}
    ]}]
  })");
}

std::string make_copy_file(const TempDir& dir, const std::string& name,
                           const nlohmann::json& description) {
  const std::string path = dir.file(name);
  tools::make_copy(description, path);
  return path;
}

void raw_exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // sqlite3_open can return a handle even when it fails, so the handle is closed before throwing.
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // The message is copied before sqlite3_free, and the connection is closed before any throw.
  std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(text + " in: " + sql);
}

#ifdef _WIN32
WriteBlocker::WriteBlocker(const std::string& path)
    : handle_(CreateFileW(path_of(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {}

WriteBlocker::~WriteBlocker() {
  if (holds()) CloseHandle(handle_);
}

bool WriteBlocker::holds() const { return handle_ != INVALID_HANDLE_VALUE; }
#endif

std::string file_bytes(const std::string& path) {
  std::ifstream in(path_of(path), std::ios::binary);
  std::ostringstream out;
  // A missing or unreadable file gives an empty string rather than an error.
  out << in.rdbuf();
  return out.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
  // trunc replaces the whole content, and a failed open or write is not reported.
  std::ofstream out(path_of(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace kestrune::testing
