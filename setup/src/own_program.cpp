#include "own_program.hpp"

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace kestrune::setup {

#ifdef _WIN32

std::optional<std::filesystem::path> own_program_path() {
  // The path can be longer than MAX_PATH; grow until it fits. A result equal
  // to the buffer's size means it was cut short.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

#else

std::optional<std::filesystem::path> own_program_path() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

#endif

}  // namespace kestrune::setup
