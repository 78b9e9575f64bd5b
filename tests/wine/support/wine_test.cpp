#include "wine_test.hpp"
#include "disk.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace kestrune::wine_test {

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

std::optional<std::string> registry_text(HKEY root, const std::wstring& key, const std::wstring& name) {
  DWORD type = 0, size = 0;
  if (RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND |
                                                        RRF_SUBKEY_WOW6464KEY,
                   &type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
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
  ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &opened, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(opened, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(opened);
}

void registry_delete_tree(HKEY root, const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &opened) != ERROR_SUCCESS) return;
  RegDeleteTreeW(opened, nullptr);
  RegCloseKey(opened);
  RegDeleteKeyExW(root, key.c_str(), KEY_WOW64_64KEY, 0);
}

namespace {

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

std::optional<std::int32_t> run_with(const std::filesystem::path& program, const std::wstring& arguments,
                                     HANDLE errors) {
  std::wstring line = L"\"" + program.wstring() + L"\"";
  if (!arguments.empty()) line += L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (errors) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = errors;
  }
  PROCESS_INFORMATION info{};
  // Once, on a loaded machine, Wine failed a start of the package that
  // worked a moment before and after, without saying why; a start that fails
  // is said on the error stream with its code and tried once more, so that a
  // program that cannot start still fails its test.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, errors ? TRUE : FALSE, 0, nullptr, nullptr,
                       &startup, &info)) {
      break;
    }
    const DWORD error = GetLastError();
    std::fprintf(stderr, "could not start %s (attempt %d): error %lu\n", utf8(program.wstring()).c_str(), attempt,
                 static_cast<unsigned long>(error));
    if (attempt == 2) return std::nullopt;
    Sleep(1000);
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<std::int32_t>(code);
}

}  // namespace

std::optional<std::int32_t> run_to_end(const std::filesystem::path& program, const std::wstring& arguments) {
  return run_with(program, arguments, nullptr);
}

std::optional<std::int32_t> run_to_end(const std::filesystem::path& program, const std::wstring& arguments,
                                       const std::filesystem::path& errors) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Shared for writing too: a child of the program may still hold it.
  HANDLE file = CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  const auto code = run_with(program, arguments, file);
  CloseHandle(file);
  return code;
}

bool in_death_child() { return std::getenv("KESTRUNE_DEATH_CHILD") != nullptr; }

std::optional<std::string> died_in_child() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return std::nullopt;
  const auto errors = std::filesystem::temp_directory_path() /
                      (L"kestrune-death-" + std::to_wstring(GetCurrentProcessId()) + L".txt");
  SetEnvironmentVariableW(L"KESTRUNE_DEATH_CHILD", L"1");
  const auto code = run_to_end(std::filesystem::path(self, self + length),
                               L"--gtest_filter=" + wide(std::string(test->test_suite_name()) + "." + test->name()),
                               errors);
  SetEnvironmentVariableW(L"KESTRUNE_DEATH_CHILD", nullptr);
  std::string said = read_file(errors);
  std::error_code ignored;
  std::filesystem::remove(errors, ignored);
  if (!code || *code == 0) return std::nullopt;
  return said;
}

}  // namespace kestrune::wine_test
