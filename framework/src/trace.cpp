/*
 * Prints a step's name and the wall-clock time in milliseconds, with one decimal, to standard
 * error, only when KESTRUNE_TRACE begins with '1'.
 */
#include "kestrune/fw/trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace kestrune::fw {

bool tracing() {
  // Read once; changing the variable later has no effect.
  static const bool on = [] {
    const char* value = std::getenv("KESTRUNE_TRACE");
    return value && *value == '1';
  }();
  return on;
}

void trace_step(std::string_view name) {
  if (!tracing()) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::fprintf(stderr, "kestrune-trace %.*s %.1f\n", static_cast<int>(name.size()), name.data(),
               std::chrono::duration<double, std::milli>(now).count());
  std::fflush(stderr);
}

}  // namespace kestrune::fw
