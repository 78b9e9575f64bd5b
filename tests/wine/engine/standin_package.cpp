// An installer package for the install engine's tests: what it was started
// with is written down, and what it does is told by its environment, per app
// (the engine writes it out as "<id>-setup.exe"; <ID> is the id upper-cased):
//
//   KESTRUNE_PACKAGE_LOG          a file that gets "<id> <command line>" a line
//   KESTRUNE_PACKAGE_<ID>_MOVE    "FROM|TO[|FROM|TO...]": renames files in the
//                                 /D= folder first, as the reader's package sets
//                                 its old files aside
//   KESTRUNE_PACKAGE_<ID>_WRITE   "NAME|BYTES|MS": writes NAME into the /D=
//                                 folder in eight pieces over MS milliseconds
//   KESTRUNE_PACKAGE_<ID>_LIST    "PRODUCT|VERSION[|FOLDER]": lists the app in
//                                 the Uninstall key with FOLDER, else the /D=
//                                 folder, quoted
//   KESTRUNE_PACKAGE_<ID>_EXIT    the exit code, signed decimal (0 when unset)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestrune/fw/wide_text.hpp"

namespace {

std::wstring env(const std::wstring& name) {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetEnvironmentVariableW(name.c_str(), buffer.data(), 32768);
  if (n == 0 || n >= 32768) return {};
  return std::wstring(buffer.data(), n);
}

std::vector<std::wstring> split(const std::wstring& text) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (;;) {
    const auto bar = text.find(L'|', start);
    parts.push_back(text.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
    if (bar == std::wstring::npos) return parts;
    start = bar + 1;
  }
}

void set_value(HKEY key, const wchar_t* name, const std::wstring& value) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

int wmain() {
  wchar_t own[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring name(own, n);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  std::wstring id = name.substr(0, name.rfind(L"-setup.exe"));
  std::wstring upper = id;
  for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
  const std::wstring prefix = L"KESTRUNE_PACKAGE_" + upper + L"_";

  const std::wstring line = GetCommandLineW();
  const std::wstring log = env(L"KESTRUNE_PACKAGE_LOG");
  if (!log.empty()) {
    if (FILE* out = _wfopen(log.c_str(), L"ab")) {
      const std::string text = kestrune::fw::utf8(id + L" " + line) + "\n";
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
  }
  const auto d = line.rfind(L" /D=");
  const std::wstring folder = d == std::wstring::npos ? L"" : line.substr(d + 4);

  const auto moves = split(env(prefix + L"MOVE"));
  for (std::size_t i = 0; i + 1 < moves.size() && !folder.empty(); i += 2) {
    MoveFileExW((folder + L"\\" + moves[i]).c_str(), (folder + L"\\" + moves[i + 1]).c_str(), 0);
  }

  const auto write = split(env(prefix + L"WRITE"));
  if (write.size() == 3 && !folder.empty()) {
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring file = folder + L"\\" + write[0];
    const long long bytes = std::wcstoll(write[1].c_str(), nullptr, 10);
    const long ms = std::wcstol(write[2].c_str(), nullptr, 10);
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      const std::string piece(static_cast<std::size_t>(bytes / 8), 'k');
      for (int i = 0; i < 8; ++i) {
        const std::string& chunk = i == 7 ? std::string(static_cast<std::size_t>(bytes - bytes / 8 * 7), 'k') : piece;
        DWORD written = 0;
        WriteFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr);
        FlushFileBuffers(h);
        Sleep(static_cast<DWORD>(ms / 8));
      }
      CloseHandle(h);
    }
  }

  const auto list = split(env(prefix + L"LIST"));
  if (list.size() == 2 || list.size() == 3) {
    const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + list[0];
    HKEY opened = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                        &opened, nullptr) == ERROR_SUCCESS) {
      set_value(opened, L"DisplayName", list[0]);
      set_value(opened, L"DisplayVersion", list[1]);
      set_value(opened, L"InstallLocation", L"\"" + (list.size() == 3 ? list[2] : folder) + L"\"");
      RegCloseKey(opened);
    }
  }

  const std::wstring code = env(prefix + L"EXIT");
  ExitProcess(code.empty() ? 0 : static_cast<UINT>(std::wcstoll(code.c_str(), nullptr, 10)));
}
