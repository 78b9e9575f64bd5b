/*
 * Hands a later start's arguments to a fresh run of the test program through one environment
 * variable whose value joins them with line feeds. run_later_start builds that variable, execs
 * /proc/self/exe with a gtest filter for a single test, and waits for it. Inside that run,
 * later_start_arguments splits the value back into the list.
 */
#include "later_start.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace kestrune::testing {
namespace {

constexpr std::string_view kVariable = "KESTRUNE_LATER_START";

}  // namespace

std::optional<std::vector<std::string>> later_start_arguments() {
  // An unset variable gives nullopt. A set but empty one gives one empty argument, so a start made
  // with no arguments reads back as {""}.
  const char* later = std::getenv(std::string(kVariable).c_str());
  if (!later) return std::nullopt;
  std::vector<std::string> args;
  std::string_view rest = later;
  for (;;) {
    const auto end = rest.find('\n');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return args;
}

int run_later_start(const std::string& test, const std::vector<std::string>& args) {
  // Everything the new process needs is made before the fork: between the
  // fork and the exec only the exec itself runs.
  std::string joined;
  // For {"a", "b"} the value is "a\nb".
  for (const auto& a : args) joined += (joined.empty() ? "" : "\n") + a;
  std::vector<std::string> environment{std::string(kVariable) + "=" + joined};
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // Drops any inherited value so the new one is the only one. Checking for '=' keeps a longer
    // variable name with the same prefix.
    if (entry.starts_with(kVariable) && entry.substr(kVariable.size()).starts_with('=')) continue;
    environment.emplace_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {program.data(), filter.data(), nullptr};

  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::execve(argv[0], argv, envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stream flushing that the
    // copied parent state would otherwise run.
    _exit(127);
  }
  int status = 0;
  // A failed wait or a child ended by a signal also gives -1.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace kestrune::testing
