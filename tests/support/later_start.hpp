// A later start of a program, made by a test in a process of its own: the
// test program itself, run again from /proc/self/exe with only the one test
// selected and the start's arguments in KESTRUNE_LATER_START. Never a bare
// fork of the test: a test that already runs threads (a listener, a window
// loop) could leave the copy a lock that one of them held at the fork, the
// allocator's under the sanitisers, and the copy would wait on it for ever.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

// The arguments of the later start this process was run to make; none in a
// test run of its own.
std::optional<std::vector<std::string>> later_start_arguments();

// Runs the test `test` ("Suite.Name") of this program again, in a fresh
// process, as the later start with `args` (no line feed in any), and waits
// for it: its exit code, or -1 when it could not start or did not exit.
int run_later_start(const std::string& test, const std::vector<std::string>& args);

}  // namespace kestrune::testing
