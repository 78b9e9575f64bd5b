// Runs one program and writes its exact exit code, in signed decimal, to a
// file. Wine hands only the low 8 bits of a program's exit code to the
// shell, so tests that need -1 or 259 read them through this driver.
//
//   exit-code.exe RESULT-FILE PROGRAM [ARGUMENTS...]
//
// Everything after RESULT-FILE is passed on as the child's command line
// exactly as it stands in the driver's own, quoting included. The driver
// ends with 0 once it has written the code, 120 when it was called wrongly,
// 121 when the child would not start and 122 when the file cannot be written.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The rest of a command line after its first token, parsed by the same rules
// the C run-time uses for argv[0] (quotes group, no escapes in the program
// name) and for later arguments (quotes group, backslashes escape quotes).
const wchar_t* skip_token(const wchar_t* p, bool program) {
  while (*p == L' ' || *p == L'\t') ++p;
  bool quoted = false;
  while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
    if (!program && *p == L'\\') {
      const wchar_t* q = p;
      while (*q == L'\\') ++q;
      if (*q == L'"') {
        const auto count = q - p;
        p = q;
        if (count % 2 == 1) {
          ++p;  // an escaped quote
          continue;
        }
      } else {
        p = q;
        continue;
      }
    }
    if (*p == L'"') quoted = !quoted;
    ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fwprintf(stderr, L"usage: exit-code.exe RESULT-FILE PROGRAM [ARGUMENTS...]\n");
    return 120;
  }
  const wchar_t* tail = skip_token(skip_token(GetCommandLineW(), true), false);
  std::wstring command_line = tail;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A start that fails with "Internal error" (the new process died while it
  // was being set up, as Wine does now and then on a busy machine) is tried
  // once more, as the setup's own starts are. Every other failure, a missing
  // program among them, has a cause a second try keeps.
  DWORD error = 0;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
      error = 0;
      break;
    }
    error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
    std::fwprintf(stderr, L"exit-code.exe: the program did not start (error %lu), once more\n", error);
    Sleep(500);
  }
  if (error != 0) {
    std::fwprintf(stderr, L"exit-code.exe: cannot start the program (error %lu)\n", error);
    return 121;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  FILE* file = _wfopen(argv[1], L"wb");
  if (!file) return 122;
  std::fprintf(file, "%ld\n", static_cast<long>(static_cast<LONG>(code)));
  return std::fclose(file) == 0 ? 0 : 122;
}
