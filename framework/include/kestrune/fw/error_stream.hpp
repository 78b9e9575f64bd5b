// Whether what a Windows program writes on its error stream reaches anyone:
// the one test every program of ours asks before it writes a sentence there
// or shows it in a box instead.
#pragma once

namespace kestrune::fw {

// True when the process's error stream leads somewhere: a console, a file,
// a pipe. False when it has none (a windowed program started from
// Explorer) or when it leads to the null device (started with 2>NUL).
bool error_stream_is_read();

}  // namespace kestrune::fw
