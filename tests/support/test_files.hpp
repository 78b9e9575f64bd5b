// Real files for the tests: a private temporary folder, reading copies made by
// the copy maker, raw SQL on a file, and the bytes of a file.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace kestrune::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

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

std::string file_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);

}  // namespace kestrune::testing
