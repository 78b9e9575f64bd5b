// The public face of the Windows backend: making the window system, and
// where a program's web view keeps its storage.
#include "kestrune/fw/win32.hpp"

#include <shlobj.h>

#include <string>

#include "com_objects.hpp"
#include "runtime_loader.hpp"
#include "kestrune/fw/error_stream.hpp"
#include "kestrune/fw/wide_text.hpp"
#include "win32_window_system.hpp"

namespace kestrune::fw {

std::unique_ptr<WindowSystem> make_win32_window_system(std::string* error) {
  auto system = std::make_unique<win32_backend::Win32WindowSystem>();
  if (auto why = system->open()) {
    if (error) *error = *why;
    return nullptr;
  }
  return system;
}

std::optional<std::string> webview_runtime_fault() {
  std::string error;
  if (win32_backend::load_webview_runtime(error)) return std::nullopt;
  return error;
}

void show_failed_start(std::string_view program, std::string_view sentence) {
  // The sentence goes to the error stream where there is one; where it
  // leads nowhere (none, or the null device) the person who started the
  // program sees it in a box.
  if (error_stream_is_read()) return;
  MessageBoxW(nullptr, wide(sentence).c_str(), wide(program).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::string default_webview_folder(std::string_view identifier) {
  if (identifier.empty()) return {};
  win32_backend::CoTaskText local;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, local.out())) || !local.text) {
    return {};
  }
  return utf8(local.str()) + "\\" + std::string(identifier) + "\\webview";
}

}  // namespace kestrune::fw
