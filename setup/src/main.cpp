// The entry of the setup and of the remover.
//
// Their start-up (the modes, the windowless paths with their exit codes) and
// their window are still to be built, and a window could not open here
// anyway: the Windows host for the page needs WebView2, which this tree
// cannot build yet. Until then every start is a failed start, reported as
// every failed start is: a sentence on the error stream and exit code 101.
#include <cstdio>

int wmain(int, wchar_t**) {
  std::fputs("Kestrune Setup failed to start: this build has no window system for Windows\n", stderr);
  return 101;
}
