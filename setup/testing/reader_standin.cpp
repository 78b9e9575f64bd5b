// A program with the reader's file name for the tests that need "a running
// reader" which opens no window: the engines' tests find it running, refuse
// to replace or delete it, and see it end. `--linger N` keeps it running for
// N seconds, as an open reader would be. The package carries the real reader.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wstring(argv[i]) == L"--linger") {
      const long seconds = std::wcstol(argv[i + 1], nullptr, 10);
      if (seconds > 0) Sleep(static_cast<DWORD>(seconds) * 1000);
    }
  }
  return 0;
}
