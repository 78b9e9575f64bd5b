// kestrune-reader: opens reading copies, one per window, and writes the
// reader's marks straight into them.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config.hpp"
#include "kestrune/fw/app.hpp"
#include "kestrune/fw/gtk.hpp"
#include "kestrune/fw/trace.hpp"
#include "page_assets.hpp"
#include "reader.hpp"

namespace {

namespace fw = kestrune::fw;

constexpr int kFailedStart = 101;
constexpr std::size_t kConfigurationStack = 8u * 1024u * 1024u;

int failed_start(const std::string& why) {
  std::cerr << "Kestrune Reader failed to start: " << why << std::endl;
  return kFailedStart;
}

// The configuration is built on a thread of its own with an 8 MiB stack, and
// completely, before the application is built.
std::variant<fw::AppContext, int> configure() {
  std::string thread_error;
  auto context = fw::build_context_on_thread(
      kConfigurationStack, [] { return kestrune::build_reader_context(kestrune::page_assets()); }, &thread_error);
  if (context) return std::move(*context);
  if (!thread_error.empty()) return failed_start("unable to create thread with 8MiB stack: " + thread_error);
  std::cerr << "the generated application context failed during its creation" << std::endl;
  return kFailedStart;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrune;
  fw::trace_step("main");
  const std::vector<std::string> args(argv, argv + argc);
  std::string working_folder;
  if (char* cwd = ::getcwd(nullptr, 0)) {
    working_folder = cwd;
    std::free(cwd);
  }

  fw::AppBuilder builder = reader_builder(args);

  auto context = configure();
  if (const int* failed = std::get_if<int>(&context)) return *failed;
  fw::trace_step("configured");

  // The window system is made only once this start is known to be the
  // program's only one: a later start hands its arguments over and ends
  // without needing a display.
  std::string error;
  auto app = builder.build(
      std::move(std::get<fw::AppContext>(context)), [&](std::string* why) { return fw::make_gtk_window_system(argc, argv, why); }, args,
      working_folder, &error);
  if (!app) return failed_start(error);
  fw::trace_step("built");
  const int code = app->run();
  if (app->start_error()) return failed_start(*app->start_error());
  return code;
}
