// Helpers for the suites that run under Wine: paths of build outputs, the
// registry read directly (not through the machine layer, so that a test of
// it or of the package does not lean on the thing under test), and small file
// work.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kestrune/fw/wide_text.hpp"

namespace kestrune::wine_test {

// UTF-16 and UTF-8, as Windows and the setup's texts meet in the tests.
using fw::utf8;
using fw::wide;

// A build output whose host path the environment variable `name` holds,
// as Wine shows it (/work/x.exe is Z:\work\x.exe). Fails the test when unset.
std::filesystem::path host_file(const char* name);

// A REG_SZ or REG_EXPAND_SZ value in the 64-bit view, as UTF-8; none when
// the key or value is missing or of another type.
std::optional<std::string> registry_text(HKEY root, const std::wstring& key, const std::wstring& name);
bool registry_key_exists(HKEY root, const std::wstring& key);
void registry_set_text(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& value);
void registry_delete_tree(HKEY root, const std::wstring& key);

// Deletes a folder tree, trying again for a while: Wine lets go of a folder
// that an ended child had as its working folder a moment after the child's
// end is reported. Answers whether the tree is gone.
bool remove_tree(const std::filesystem::path& path);

std::string read_file(const std::filesystem::path& path);
// The lines of a text file, without their line feeds; none for a missing file.
std::vector<std::string> lines_of(const std::filesystem::path& file);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The first top-level window of process `process` that `wanted` picks; none yet.
HWND find_window(DWORD process, const std::function<bool(HWND)>& wanted);

// What a program the tests started did, for its checks and for the test's
// report when one fails: its exit code (none when it would not start or ran
// on past the wait), whether it reached the first line of its wmain (its
// "kestrune-trace wmain" line), and its error stream. Compares with an exit
// code, and a failed comparison prints all three.
struct Ran {
  std::optional<std::int32_t> code;
  bool reached_main = false;
  std::string said;

  explicit operator bool() const { return code.has_value(); }
  std::int32_t operator*() const { return *code; }
  friend bool operator==(const Ran& ran, std::int32_t code) { return ran.code == code; }
  friend bool operator==(const Ran& ran, std::nullopt_t) { return !ran.code; }
};
std::ostream& operator<<(std::ostream& out, const Ran& ran);

// The one way the tests start a program of their own under Wine. The
// program runs with KESTRUNE_TRACE=1, so that it says when it reached its
// wmain, and its error stream in a file of this object's; what it says
// there, without the trace lines the start turned on, is said().
//
// Wine now and then loses a start on a busy machine: CreateProcess fails
// with "Internal error" (1359), or the new process dies while it is set up,
// before the program runs. Such a start is tried once more, and only such a
// one: a program that reached its wmain has run, whatever it did then. (A
// program whose file lacks the wmain line's text, as the NSIS packages,
// never says so; only a failed CreateProcess is tried again for it.)
class Started {
 public:
  Started(const std::filesystem::path& program, const std::wstring& arguments);
  // The same with the error stream sent where the test says (a file it
  // reads, or NUL); such a start is not tried again, since what it says
  // cannot be read back.
  Started(const std::filesystem::path& program, const std::wstring& arguments,
          const std::filesystem::path& error_stream);
  ~Started();  // ends the program if it still runs
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  HANDLE handle() const { return process_; }
  DWORD id() const { return id_; }
  bool reached_main() const;
  std::string said() const;
  // Waits up to `limit` for the program's end: its exit code, whether it
  // reached its wmain, and what it said (no exit code when it runs on).
  Ran end(std::chrono::milliseconds limit = std::chrono::minutes(2));
  // What the program has done so far, for a test that fails.
  Ran now() const;

 private:
  bool start();
  // A start Wine lost: the program ended without reaching its wmain,
  // though it says so.
  bool lost();

  std::filesystem::path program_;
  std::wstring arguments_;
  std::filesystem::path errors_;
  bool says_main_ = false;
  bool failed_before_ = false;
  bool caller_traced_ = false;
  bool own_errors_ = true;
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
};

// Runs a program to its end (Started, so that a lost start is tried once
// more). Its error stream is passed on to this test's, or written to the
// file `errors`.
Ran run_to_end(const std::filesystem::path& program, const std::wstring& arguments);
Ran run_to_end(const std::filesystem::path& program, const std::wstring& arguments,
               const std::filesystem::path& errors);

// A death test that Wine can run. gtest's own starts its child once and,
// when Wine fails that start ("Internal error", now and then on a loaded
// machine), ends the whole suite without a word: its message goes to the
// error stream it was catching for the child. Here the running test is run
// again in a child of this program, started as the tests' other starts are
// (a failed start tried once more), with `in_death_child()` true in it; the
// test then runs the statement that must end the program. Answers what the
// child said on its error stream when it ended with a failure code, none
// when it ended well or would not start.
bool in_death_child();
std::optional<std::string> died_in_child();

}  // namespace kestrune::wine_test
