// What the reader asks of Linux.
#include "platform.hpp"

#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

// posix_spawnp is handed this environment, so the opener sees the reader's own variables.
extern char** environ;

namespace kestrune::platform {

std::optional<std::string> roaming_app_data() {
  // Only an absolute XDG_CONFIG_HOME counts: "cfg" or "" falls through, and HOME=/home/a then
  // gives "/home/a/.config".
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') return std::string(config);
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config";
  return std::nullopt;
}

std::optional<std::string> canonical_path(const std::string& path) {
  // c_str would stop at an embedded NUL and name a different, shorter path, so such a path is
  // refused.
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  // With a null buffer realpath allocates the result with malloc, and it is freed once it has been
  // copied.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::optional<std::string> own_program_path() {
  std::vector<char> buf(PATH_MAX);
  const auto n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink writes no terminator and cuts silently, so a result that fills the whole buffer may
  // be cut short and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::optional<std::uint64_t> last_write_ms(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  // For example, 1700000000 s and 999999999 ns give 1700000000999 ms, because the nanoseconds are
  // truncated.
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
}

bool metadata_readable(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;  // names no file
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::uintmax_t> plain_file_size(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uintmax_t>(st.st_size);
}

std::optional<std::string> read_file_start(const std::string& path, std::size_t limit) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short file sets eof and fail but not bad, so it still returns the bytes it had; gcount then
  // gives the size.
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string os_error_text(std::uint32_t code) {
  return std::string(std::strerror(static_cast<int>(code))) + " (os error " + std::to_string(code) + ")";
}

std::optional<std::string> open_with_desktop(const std::string& target) {
  const char* program = "xdg-open";
  std::string program_text(program);
  std::string target_text(target);
  // argv needs writable char pointers; the two strings provide them and live until the spawn
  // returns.
  char* argv[] = {program_text.data(), target_text.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH for xdg-open and returns the error number itself rather than
  // setting errno.
  const int rc = ::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  if (rc != 0) return os_error_text(static_cast<std::uint32_t>(rc));
  // Nobody waits for the opener; a thread of its own reaps it when it ends.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  // None means only that xdg-open started; whether it could open the target is not seen here.
  return std::nullopt;
}

}  // namespace kestrune::platform
