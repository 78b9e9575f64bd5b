// Real files for the tests: a private temporary folder, reading copies made by
// the copy maker, raw SQL on a file, and the bytes of a file.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace kestrune::testing {

// A path's UTF-8 text, and the path that UTF-8 text names: the store takes
// paths as UTF-8 on every system, while Windows' narrow forms of a path are
// in its ANSI code page.
std::string utf8_path(const std::filesystem::path& path);
std::filesystem::path path_of(const std::string& utf8);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return utf8_path(path_ / path_of(name)); }

 private:
  std::filesystem::path path_;
};

// A minimal reading copy description: one chapter, one scene, one paragraph.
nlohmann::json small_copy();

// Makes a reading copy from `description` and returns its path.
std::string make_copy_file(const TempDir& dir, const std::string& name,
                           const nlohmann::json& description);

// Runs `sql` on the file with a plain connection (no vetting, no defensive
// mode): for fixtures that break the rules in ways JSON cannot say.
void raw_exec(const std::string& path, const std::string& sql);

#ifdef _WIN32
// Holds a file open for reading while it lives, sharing it for reading only:
// others may read the file but not write it, as when another program has it
// open. (Under Wine the tests run as root, whom the read-only attribute
// does not stop.)
class WriteBlocker {
 public:
  explicit WriteBlocker(const std::string& path);
  ~WriteBlocker();
  WriteBlocker(const WriteBlocker&) = delete;
  WriteBlocker& operator=(const WriteBlocker&) = delete;
  bool holds() const;

 private:
  void* handle_;
};
#endif

std::string file_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);

}  // namespace kestrune::testing
