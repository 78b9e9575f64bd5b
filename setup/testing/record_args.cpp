// A child for tests that must see a command line byte for byte: it writes
// what it was started with to the file that KESTRUNE_RECORD names (UTF-8,
// one item a line: the whole command line, the working folder, then each
// argument as the C run-time split it) and ends with the exit code that
// KESTRUNE_RECORD_EXIT gives in signed decimal (0 when unset), so callers can
// also be shown codes such as -1 or 259.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestrune/fw/wide_text.hpp"

namespace {

using kestrune::fw::utf8;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* record = _wgetenv(L"KESTRUNE_RECORD");
  if (record && *record) {
    std::string text = utf8(GetCommandLineW()) + "\n";
    wchar_t folder[32768];
    const DWORD n = GetCurrentDirectoryW(32768, folder);
    text += utf8(std::wstring(folder, n < 32768 ? n : 0)) + "\n";
    for (int i = 1; i < argc; ++i) text += utf8(argv[i]) + "\n";
    if (FILE* file = _wfopen(record, L"wb")) {
      std::fwrite(text.data(), 1, text.size(), file);
      std::fclose(file);
    }
  }
  const wchar_t* code = _wgetenv(L"KESTRUNE_RECORD_EXIT");
  ExitProcess(code ? static_cast<UINT>(std::wcstoll(code, nullptr, 10)) : 0);
}
