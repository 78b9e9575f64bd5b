// The entry of the setup and of the remover: the same sources, the remover
// built with an empty payload block. Everything start-up decides is in
// `setup_main`; this file hands it Windows, the engines and the window host.
//
// A windowed start — one on a machine with the web-view runtime — runs on
// the Windows window system; a runtime the registry names but that cannot
// be started leaves the run to its windowless path.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commands.hpp"
#include "install.hpp"
#include "kestrune/fw/trace.hpp"
#include "kestrune/fw/win32.hpp"
#include "machine.hpp"
#include "payload_block.hpp"
#include "removal.hpp"
#include "setup_config.hpp"
#include "startup.hpp"
#include "wide_text.hpp"

using namespace kestrune;
using namespace kestrune::setup;

int wmain(int argc, wchar_t** argv) {
  fw::trace_wmain();
  // Libraries loaded from now on come from the system's folder only, never
  // from the download folder the setup (run elevated) was started from.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const std::wstring_view arg(argv[i]);
    args.push_back(utf8_from_utf16(std::u16string(arg.begin(), arg.end())));
  }
  std::error_code error;
  const std::string working_folder = std::filesystem::current_path(error).string();

  StartupServices services;
  services.read_payload = [] { return read_payload(payload_block()); };
  services.load_local = [] { return load_local(); };
  services.forward_to_uninstaller = forward_to_uninstaller;
  services.quiet_remove = quiet_remove;
  services.silent_remove = silent_remove;
  services.run_fallback_installers = run_fallback_installers;
  services.reg_read_value = reg_read_value;
  services.schedule_self_delete = schedule_self_delete;
  services.configuration = setup_context;
  services.invoke_handler = invoke_handler;
  services.make_window_system = fw::make_win32_window_system;
  services.webview_runtime_fault = fw::webview_runtime_fault;
  services.show_failed_start = [](const std::string& sentence) { fw::show_failed_start("Kestrune Setup", sentence); };
  return setup_main(args, working_folder, services);
}
