// The public face of the GTK backend: making the window system, and where
// a program's web view keeps its storage.
#include "kestrune/fw/gtk.hpp"

#include <cstdlib>

#include "gtk_window_system.hpp"

namespace kestrune::fw {

std::unique_ptr<WindowSystem> make_gtk_window_system(int& argc, char**& argv, std::string* error) {
  if (!gtk_init_check(&argc, &argv)) {
    if (error) *error = "cannot open the display";
    return nullptr;
  }
  return std::make_unique<gtk_backend::GtkWindowSystem>();
}

std::string default_webview_folder(std::string_view identifier) {
  if (identifier.empty()) return {};
  std::string base;
  // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    base = std::string(g_get_home_dir()) + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + std::string(identifier) + "/webview";
}

}  // namespace kestrune::fw
