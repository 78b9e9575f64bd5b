// The steps of a program's start, told when the start-up benchmark asks for
// them: with KESTRUNE_TRACE=1 in the environment, each step writes
// "kestrune-trace NAME MS" (milliseconds since 1970) to the error stream, and
// the pages' own steps come out of their console. Nothing otherwise.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kestrune::fw {

bool tracing();
void trace_step(std::string_view name);

// The first line of a Windows program's wmain: "kestrune-trace wmain MS"
// under KESTRUNE_TRACE=1, or under KESTRUNE_TRACE_WMAIN=1, which asks for this
// line alone and for this process alone (the variable is taken out of the
// environment the program's own children inherit). The Windows tests read it
// to tell a program that ran and failed from a start that Wine lost before
// the program ran (the new process died while it was set up); they know a
// program says it by this line's text in the program's file, so it is
// written here in full, in every program that calls it, and needs no library.
inline void trace_wmain() {
  const char* alone = std::getenv("KESTRUNE_TRACE_WMAIN");
  const bool asked_alone = alone && *alone == '1';
  if (alone) {
#ifdef _WIN32
    _putenv("KESTRUNE_TRACE_WMAIN=");
#else
    unsetenv("KESTRUNE_TRACE_WMAIN");
#endif
  }
  const char* value = std::getenv("KESTRUNE_TRACE");
  if (!asked_alone && (!value || *value != '1')) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::fprintf(stderr, "kestrune-trace wmain %.1f\n", std::chrono::duration<double, std::milli>(now).count());
  std::fflush(stderr);
}

}  // namespace kestrune::fw
