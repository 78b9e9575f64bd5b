// A program with the reader's file name for the tests that need "a running
// reader" which opens no window: the engines' tests find it running, refuse
// to replace or delete it, and see it end. The package carries the real reader.
//   --linger N    keeps it running for N seconds, as an open reader would be;
//   --until NAME  keeps it running until the named event (made by whoever
//                 started it) is set: a test that needs it running for as
//                 long as it looks then says when it may end.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    const std::wstring option = argv[i];
    if (option == L"--linger") {
      const long seconds = std::wcstol(argv[i + 1], nullptr, 10);
      if (seconds > 0) Sleep(static_cast<DWORD>(seconds) * 1000);
    } else if (option == L"--until") {
      HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, argv[i + 1]);
      if (!event) return 2;
      WaitForSingleObject(event, INFINITE);
      CloseHandle(event);
    }
  }
  return 0;
}
