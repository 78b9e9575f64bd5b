// The entry of the setup and of the remover: the same sources, the remover
// built with an empty payload block. Everything start-up decides is in
// `setup_main`; this file hands it Windows, the engines and the window host.
//
// The Windows window system (framework/win32) is linked but not handed to
// start-up yet, so a windowed start — one on a machine with the runtime —
// ends as a failed start: a sentence on the error stream and exit code 101.
// Every windowless path is whole.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commands.hpp"
#include "install.hpp"
#include "machine.hpp"
#include "payload_block.hpp"
#include "removal.hpp"
#include "setup_config.hpp"
#include "startup.hpp"
#include "wide_text.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::setup;

std::unique_ptr<fw::WindowSystem> no_window_system(std::string* why) {
  if (why) *why = "this build has no web-view window host for Windows (WebView2)";
  return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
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
  services.make_window_system = no_window_system;
  return setup_main(args, working_folder, services);
}
