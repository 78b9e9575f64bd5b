// Starting child processes on Windows: the one way the setup runs
// tasklist.exe, the reader's installer package, its uninstaller and cmd.exe.
//
// A command line is the program's path in double quotes, then each argument
// by the standard Windows quoting (each reaches the child's C run-time as
// exactly one argument), then at most one verbatim tail, appended after a
// blank exactly as given. The tail is for the switches that the reader's
// installer package and its uninstaller parse themselves and that must stand
// last and unquoted, blanks and all: "/D=<folder>" and "_?=<folder>".
//
// Any thread may start, query and wait for children; a `ChildProcess` itself
// belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrune/fw/windows_handle.hpp"

namespace kestrune::setup {

// The process-creation flag that starts a console program without a console
// window (windows.h calls it CREATE_NO_WINDOW).
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// A failed system call: its code and the text the setup shows for it, the
// system's own message followed by " (os error <code>)".
struct SystemError {
  std::uint32_t code = 0;
  std::string text;
};

struct ChildSpec {
  std::filesystem::path program;
  std::vector<std::string> args;             // UTF-8, standard quoting
  std::optional<std::string> verbatim_tail;  // UTF-8, appended as it stands
  std::uint32_t creation_flags = 0;
  std::optional<std::filesystem::path> working_folder;  // none: the setup's own
  // Standard input empty, standard error discarded and standard output kept
  // for `read_output`; otherwise the child shares the setup's handles.
  bool capture_output = false;
  // The child, and every process it starts, ends when the setup ends, however
  // it ends (Task Manager, a crash): an installer package or uninstaller left
  // running by a setup that is gone would work beside the next run.
  bool ends_with_setup = false;
};

// The whole command line a spec starts, UTF-8.
std::string child_command_line(const ChildSpec& spec);

// Whether a child has ended, asked without waiting.
struct ChildState {
  enum class Kind { Running, Ended, Failed } kind = Kind::Running;
  std::int32_t exit_code = 0;  // Ended: the code read as signed 32 bits
  SystemError error;           // Failed: why Windows could not say
};

class ChildProcess {
 public:
  // Starts the child; the system's error when it cannot be started.
  static std::variant<ChildProcess, SystemError> start(const ChildSpec& spec);

  // Going lets go of the handles; it never ends the child.

  // Answers at once: still running, ended with its code, or failed to say.
  ChildState poll();
  // Blocks until the child has ended (Ended or Failed, never Running).
  ChildState wait();
  // With `capture_output`: everything the child writes to standard output,
  // read until it closes it. Empty without.
  std::string read_output();
  // Lets go of the child without waiting: it runs on by itself.
  void release();
  // Ends the child, and with `ends_with_setup` every process it started, and
  // waits a while for it to go: whether it is seen gone.
  bool end();

 private:
  ChildProcess() = default;

  fw::UniqueHandle process_;
  fw::UniqueHandle output_;  // read end of the output pipe
};

// Runs a child with `capture_output` and waits for it: its exit code and
// standard output (raw bytes), or the error when it cannot be started.
struct ChildResult {
  std::int32_t exit_code = 0;
  std::string output;
};
std::variant<ChildResult, SystemError> run_and_capture(ChildSpec spec);

// Asks after a running child every `every_ms` milliseconds until it has ended
// or Windows can no longer say (never Running), calling `between` after each
// answer that found it still running: an installer's or uninstaller's run,
// followed on the disk while it works.
ChildState poll_until_ended(ChildProcess& child, std::uint32_t every_ms, const std::function<void()>& between);

}  // namespace kestrune::setup
