#include "test_files.hpp"

#include <sqlite3.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "copy_maker.hpp"

namespace kestrune::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

nlohmann::json small_copy() {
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
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(text + " in: " + sql);
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace kestrune::testing
