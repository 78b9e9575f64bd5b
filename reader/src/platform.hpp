// What the reader asks of the operating system, in one place:
// platform_unix.cpp holds the Linux forms and platform_windows.cpp the
// Windows forms. Paths are UTF-8 text on both systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::platform {

// What separates a folder from a name in the paths this system gives.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The user's roaming application-data folder: on Windows the known folder for
// roaming application data, on Linux the configuration folder
// ($XDG_CONFIG_HOME, else ~/.config). None when it cannot be had.
std::optional<std::string> roaming_app_data();

// The path under which the system knows the file, links resolved; none when
// the file does not exist or cannot be reached. On Windows: the path the
// system reports for the opened file (links and junctions resolved, every
// name in the letter case stored on disk, no short names) in the
// extended-length form "\\?\C:\...".
std::optional<std::string> canonical_path(const std::string& path);

// The running program's own file.
std::optional<std::string> own_program_path();

// A file's last-write time in whole milliseconds since 1970-01-01 UTC, links
// followed; none when it cannot be read or lies before 1970.
std::optional<std::uint64_t> last_write_ms(const std::string& path);

// Whether the file's metadata can be read, links followed.
bool metadata_readable(const std::string& path);

// The size of a plain file, links followed; none when its metadata cannot be
// read or it is no plain file (a folder, a pipe, a device).
std::optional<std::uintmax_t> plain_file_size(const std::string& path);

// The first `limit` bytes of a file (all of it when it is shorter); none
// when it cannot be opened or read.
std::optional<std::string> read_file_start(const std::string& path, std::size_t limit);

// The system's text for one of its error numbers: "{message} (os error
// {code})", the message as the system words it.
std::string os_error_text(std::uint32_t code);

// Hands `target` (an address or a file) to the desktop's opener without
// waiting for it: on Windows the shell (explorer) with `target` as its one
// argument, on Linux xdg-open. The system's text for a failed start, "{message} (os error
// {code})", or none when it started.
std::optional<std::string> open_with_desktop(const std::string& target);

}  // namespace kestrune::platform
