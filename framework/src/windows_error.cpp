/*
 * Turns Windows error codes into readable UTF-8 text. system_message asks the system for a code's
 * message, frees the buffer and trims it. The two formatters put a fallback phrase where no
 * message exists and add the code in brackets, in decimal for OS errors and as eight hex digits
 * for HRESULTs.
 */
#include "kestrune/fw/windows_error.hpp"

#include <cstdio>
#include <memory>

#include "kestrune/fw/wide_text.hpp"

namespace kestrune::fw {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Frees the buffer the system allocated with LocalFree on every return path, the empty one
  // included.
  const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
  if (n == 0 || !buffer) return {};
  // The system's messages end with a line break, which is no part of the text.
  std::size_t size = n;
  while (size > 0 && (buffer[size - 1] == L'\r' || buffer[size - 1] == L'\n' || buffer[size - 1] == L' ')) --size;
  return utf8({buffer, size});
}

std::string os_error_text(DWORD code) {
  std::string message = system_message(code);
  if (message.empty()) message = "Unknown error";
  return message + " (os error " + std::to_string(code) + ")";
}

std::string hresult_text(HRESULT result) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(result));
  std::string words = system_message(static_cast<DWORD>(result));
  while (!words.empty() && (words.back() == '.' || words.back() == ' ')) words.pop_back();
  if (words.empty()) words = "an error of the system web view";
  return words + " (HRESULT " + number + ")";
}

}  // namespace kestrune::fw
