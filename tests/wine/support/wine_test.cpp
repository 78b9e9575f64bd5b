/*
 * Carries out the Wine test helpers: host paths turned into Wine paths, registry reads and writes
 * in the 64-bit view, file and folder work, window lookup, and the Started class that runs a
 * program with its error stream in a file of its own. A Started constructor calls start(), which
 * runs CreateProcessW with an inherited file handle and KESTRUNE_TRACE set for the child only.
 * lost() then polls that file for the wmain trace line, and a lost start is tried once more after
 * a second. end() and now() build a Ran from the exit code, that file and said(). run_to_end and
 * died_in_child are both built on Started.
 */
#include "wine_test.hpp"
#include "disk.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <vector>

namespace kestrune::wine_test {

// Example: "/work/x.exe" becomes "Z:/work/x.exe", then "Z:\work\x.exe"; any other text only has
// its slashes turned. On an unset or empty variable the failure is non-fatal, and the empty path
// is returned to the caller.
std::filesystem::path host_file(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    ADD_FAILURE() << name << " names no file";
    return {};
  }
  std::string text = value;
  if (!text.empty() && text.front() == '/') text = "Z:" + text;
  for (auto& c : text) {
    if (c == '/') c = '\\';
  }
  return std::filesystem::path(text);
}

// The first call passes no buffer and only learns the size in bytes; RRF_NOEXPAND keeps a
// REG_EXPAND_SZ value as stored, with its %names% unexpanded.
std::optional<std::string> registry_text(HKEY root, const std::wstring& key, const std::wstring& name) {
  DWORD type = 0, size = 0;
  if (RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND |
                                                        RRF_SUBKEY_WOW6464KEY,
                   &type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The size is in bytes: 10 bytes gives 5 + 1 = 6 zeroed wchar_t, so the text ends in a null even
  // when the stored value lacks one.
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
  if (RegGetValueW(root, key.c_str(), name.c_str(),
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND | RRF_SUBKEY_WOW6464KEY, &type,
                   buffer.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return utf8(std::wstring(buffer.data()));
}

bool registry_key_exists(HKEY root, const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

void registry_set_text(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& value) {
  HKEY opened = nullptr;
  // On failure ASSERT_EQ fails the test and returns from this function at once; the write below is
  // not checked.
  ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &opened, nullptr),
            ERROR_SUCCESS);
  // The byte count includes the terminating null: a 3-character value is (3 + 1) * 2 = 8 bytes.
  RegSetValueExW(opened, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(opened);
}

// RegDeleteTreeW on the opened key with no subkey name empties it of subkeys and values; the key
// itself then goes through RegDeleteKeyExW. A key that will not open is left alone.
void registry_delete_tree(HKEY root, const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &opened) != ERROR_SUCCESS) return;
  RegDeleteTreeW(opened, nullptr);
  RegCloseKey(opened);
  RegDeleteKeyExW(root, key.c_str(), KEY_WOW64_64KEY, 0);
}

namespace {

// A missing parent folder reports ERROR_PATH_NOT_FOUND rather than ERROR_FILE_NOT_FOUND; both mean
// the tree is gone.
bool gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

bool remove_tree(const std::filesystem::path& path) {
  // How long Wine takes to let go depends on how busy the machine is, not on
  // anything the test controls: the tree is tried until it is gone, and the
  // limit is only against a folder that is held for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Each pass is the setup's own deletion (one entry at a time through the
  // Win32 calls, a link taken away as the link), not std::filesystem::
  // remove_all: that was seen to spin for good on a file that another
  // process (a remover's self-delete) was deleting at the same moment.
  for (;;) {
    setup::remove_tree(path);
    // Any other reason the attributes cannot be read, such as a denied access, does not count as
    // gone, so the loop tries again.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && gone(GetLastError())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(50);
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A missing file reads as empty text and so gives no lines. "a\nb\n" gives "a" and "b" with no
// trailing empty line, while "a\n\nb" gives "a", "", "b"; carriage returns stay in the lines.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  const std::string text = read_file(file);
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Look reaches the callback through the LPARAM; returning FALSE stops EnumWindows at the first
// match, so later windows are never looked at.
HWND find_window(DWORD process, const std::function<bool(HWND)>& wanted) {
  struct Look {
    DWORD process;
    const std::function<bool(HWND)>* wanted;
    HWND found = nullptr;
  } look{process, &wanted};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* look = reinterpret_cast<Look*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner != look->process || !(*look->wanted)(hwnd)) return TRUE;
        look->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&look));
  return look.found;
}

namespace {

// The text of the wmain trace line (kestrune/fw/trace.hpp).
constexpr std::string_view kMainLine = "kestrune-trace wmain ";

// Whether a program's file holds the wmain line's text, so that the
// program says when it reached its wmain. Remembered per file and size.
bool says_main(const std::filesystem::path& program) {
  // The cache is keyed by path and size, so a rebuilt program of another size is scanned anew; one
  // of the same size is answered from the cache.
  static std::map<std::pair<std::wstring, std::uintmax_t>, bool> known;
  std::error_code error;
  const auto size = std::filesystem::file_size(program, error);
  if (error) return false;
  const auto key = std::make_pair(program.wstring(), size);
  if (const auto found = known.find(key); found != known.end()) return found->second;
  const bool says = read_file(program).find(kMainLine) != std::string::npos;
  known[key] = says;
  return says;
}

// GetEnvironmentVariableW returns the length without the null on success, or the needed size with
// the null when the buffer is too small. n >= 64 therefore means the value did not fit; a missing
// variable gives 0. Both give none.
std::optional<std::wstring> environment(const wchar_t* name) {
  wchar_t value[64];
  const DWORD n = GetEnvironmentVariableW(name, value, 64);
  if (n == 0 || n >= 64) return std::nullopt;
  return std::wstring(value, n);
}

// Example: -1 gives "-1 (0xffffffff)", and 101 gives "101 (0x00000065)".
std::string describe_code(std::int32_t code) {
  char text[64];
  std::snprintf(text, sizeof text, "%ld (0x%08lx)", static_cast<long>(code),
                static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
  return text;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Ran& ran) {
  out << (ran.code ? "exit code " + describe_code(*ran.code) : std::string("no exit code (it would not start, or was still running)"))
      << "; reached its wmain: " << (ran.reached_main ? "yes" : "no") << "; its error stream:";
  if (ran.said.empty()) return out << " (empty)";
  return out << "\n" << ran.said;
}

// failed_before_ is taken first, so the destructor reports only failures that came while this
// program ran.
Started::Started(const std::filesystem::path& program, const std::wstring& arguments)
    : program_(program), arguments_(arguments), says_main_(says_main(program)),
      failed_before_(::testing::Test::HasFailure()) {
  // The process id and a count shared by every Started in this process make each start's file name
  // distinct.
  static int count = 0;
  errors_ = std::filesystem::temp_directory_path() /
            (L"kestrune-started-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++count) + L".txt");
  caller_traced_ = environment(L"KESTRUNE_TRACE") == L"1";
  // At most two starts, a second apart. The second one's outcome stands whether or not it worked,
  // so process_ may stay null.
  for (int attempt = 1;; ++attempt) {
    if (start() && !lost()) return;
    if (attempt == 2) return;
    Sleep(1000);
  }
}

// Only one start: says_main_ stays false and lost() is never asked. With own_errors_ false, the
// destructor leaves the test's file in place.
Started::Started(const std::filesystem::path& program, const std::wstring& arguments,
                 const std::filesystem::path& error_stream)
    : program_(program), arguments_(arguments), errors_(error_stream), failed_before_(::testing::Test::HasFailure()),
      own_errors_(false) {
  caller_traced_ = environment(L"KESTRUNE_TRACE") == L"1";
  start();
}

Started::~Started() {
  // A test that failed while the program ran is told what the program had
  // done by then (before it is ended here).
  if (!failed_before_ && ::testing::Test::HasFailure()) {
    std::ostringstream report;
    report << now();
    std::fprintf(stderr, "%s: %s\n", utf8(program_.wstring()).c_str(), report.str().c_str());
  }
  if (process_) {
    // A program still running is ended with code 1. The infinite wait then makes sure it has gone
    // before its error file is removed.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
  }
  if (own_errors_) {
    std::error_code ignored;
    std::filesystem::remove(errors_, ignored);
  }
}

bool Started::start() {
  // A retry closes the lost run's handle first. CREATE_ALWAYS below empties the error file, so the
  // retry's stream replaces the lost one.
  if (process_) {
    CloseHandle(process_);
    process_ = nullptr;
    id_ = 0;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Shared for writing and deleting too: a child of the program may still
  // hold it.
  HANDLE file = CreateFileW(errors_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "could not make %s: error %lu\n", utf8(errors_.wstring()).c_str(), GetLastError());
    return false;
  }
  std::wstring line = L"\"" + program_.wstring() + L"\"";
  if (!arguments_.empty()) line += L" " + arguments_;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = file;
  PROCESS_INFORMATION info{};
  // With a null environment block the child copies this process's, so the variable is set here
  // only around CreateProcessW. The error is read before SetEnvironmentVariableW can overwrite it.
  if (!caller_traced_) SetEnvironmentVariableW(L"KESTRUNE_TRACE", L"1");
  const BOOL started =
      CreateProcessW(program_.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  const DWORD error = GetLastError();
  if (!caller_traced_) SetEnvironmentVariableW(L"KESTRUNE_TRACE", nullptr);
  // The child holds its own inherited copy of the handle, so this one can be closed at once.
  CloseHandle(file);
  if (!started) {
    std::fprintf(stderr, "could not start %s: error %lu\n", utf8(program_.wstring()).c_str(),
                 static_cast<unsigned long>(error));
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  id_ = info.dwProcessId;
  return true;
}

bool Started::lost() {
  if (!says_main_) return false;
  // Until the program says it reached its wmain, or ends without having
  // said so. The limit is only against a start that hangs for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!reached_main()) {
    // The program can write its wmain line just before it ends, so reached_main() is asked again
    // once the end is seen.
    if (WaitForSingleObject(process_, 20) == WAIT_OBJECT_0) {
      if (reached_main()) return false;
      DWORD code = 0;
      GetExitCodeProcess(process_, &code);
      std::fprintf(stderr, "%s ended with %s before it reached its wmain: Wine lost its start\n",
                   utf8(program_.wstring()).c_str(), describe_code(static_cast<std::int32_t>(code)).c_str());
      return true;
    }
    // A start that hangs past the limit is not counted as lost, so the constructor keeps it.
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return false;
}

bool Started::reached_main() const { return read_file(errors_).find(kMainLine) != std::string::npos; }

std::string Started::said() const {
  std::string text = read_file(errors_);
  if (caller_traced_) return text;
  // Without the trace lines this start turned on: the program says what it
  // would have said without them.
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    // 15 is the length of "kestrune-trace ". A line starting with it is dropped along with its
    // line feed; a last line without a line feed ends at text.size().
    if (text.compare(start, 15, "kestrune-trace ") != 0) kept.append(text, start, end - start);
    start = end;
  }
  return kept;
}

Ran Started::now() const {
  Ran ran;
  DWORD code = 0;
  // An exit code is recorded only once the program has ended, so a running program's STILL_ACTIVE
  // never shows up as a code.
  if (process_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(process_, &code)) {
    ran.code = static_cast<std::int32_t>(code);
  }
  ran.reached_main = process_ && reached_main();
  ran.said = said();
  return ran;
}

Ran Started::end(std::chrono::milliseconds limit) {
  if (process_) {
    // milliseconds::max() stands for waiting without a limit. The default of two minutes waits
    // 120000 ms.
    const DWORD wait = limit == std::chrono::milliseconds::max() ? INFINITE : static_cast<DWORD>(limit.count());
    WaitForSingleObject(process_, wait);
  }
  return now();
}

Ran run_to_end(const std::filesystem::path& program, const std::wstring& arguments) {
  Started started(program, arguments);
  Ran ran = started.end(std::chrono::milliseconds::max());
  // The error stream is passed on, without the trace lines this start turned on, once the program
  // has ended.
  std::fputs(ran.said.c_str(), stderr);
  return ran;
}

Ran run_to_end(const std::filesystem::path& program, const std::wstring& arguments,
               const std::filesystem::path& errors) {
  Started started(program, arguments);
  Ran ran = started.end(std::chrono::milliseconds::max());
  write_file(errors, ran.said);
  return ran;
}

bool in_death_child() { return std::getenv("KESTRUNE_DEATH_CHILD") != nullptr; }

// The child is this same executable, run with --gtest_filter=Suite.Name so that only the current
// test runs in it. KESTRUNE_DEATH_CHILD is set only around the child's start, and the child
// inherits it.
std::optional<std::string> died_in_child() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // A path exactly MAX_PATH long may be cut short, so it counts as not found.
  if (length == 0 || length == MAX_PATH) return std::nullopt;
  SetEnvironmentVariableW(L"KESTRUNE_DEATH_CHILD", L"1");
  Started child(std::filesystem::path(self, self + length),
                L"--gtest_filter=" + wide(std::string(test->test_suite_name()) + "." + test->name()));
  SetEnvironmentVariableW(L"KESTRUNE_DEATH_CHILD", nullptr);
  const Ran ran = child.end(std::chrono::milliseconds::max());
  // An exit code of zero, or none at all, answers none; only a failure code returns what the child
  // said.
  if (!ran.code || *ran.code == 0) return std::nullopt;
  return ran.said;
}

}  // namespace kestrune::wine_test
