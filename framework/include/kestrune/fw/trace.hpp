// The steps of a program's start, told when the start-up benchmark asks for
// them: with KESTRUNE_TRACE=1 in the environment, each step writes
// "kestrune-trace NAME MS" (milliseconds since 1970) to the error stream, and
// the pages' own steps come out of their console. Nothing otherwise.
#pragma once

#include <string_view>

namespace kestrune::fw {

bool tracing();
void trace_step(std::string_view name);

}  // namespace kestrune::fw
