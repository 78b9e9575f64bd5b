// What the reader asks of the operating system, in one place. The Linux forms
// stand here; the Windows forms sit beside them under _WIN32, so the Windows
// port has one module to fill.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::platform {

// The user's roaming application-data folder: on Linux the configuration
// folder ($XDG_CONFIG_HOME, else ~/.config). None when it cannot be had.
std::optional<std::string> roaming_app_data();

// The path under which the system knows the file, links resolved; none when
// the file does not exist or cannot be reached.
std::optional<std::string> canonical_path(const std::string& path);

// The running program's own file.
std::optional<std::string> own_program_path();

// A file's last-write time in whole milliseconds since 1970-01-01 UTC, links
// followed; none when it cannot be read or lies before 1970.
std::optional<std::uint64_t> last_write_ms(const std::string& path);

// Hands `target` (an address or a file) to the desktop's opener without
// waiting for it. The system's text for a failed start, "{message} (os error
// {code})", or none when it started.
std::optional<std::string> open_with_desktop(const std::string& target);

}  // namespace kestrune::platform
