// Helpers for the suites that run under Wine: paths of build outputs, the
// registry read directly (not through the machine layer, so that a test of
// it or of the package does not lean on the thing under test), and small file
// work.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// Runs a program to its end: its exit code, or none when it would not start.
std::optional<std::int32_t> run_to_end(const std::filesystem::path& program, const std::wstring& arguments);
// The same with the program's error stream written to the file `errors`.
std::optional<std::int32_t> run_to_end(const std::filesystem::path& program, const std::wstring& arguments,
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
