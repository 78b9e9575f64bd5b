// kestrune-reader: opens reading copies, one per window, and writes the
// reader's marks straight into them. The same start-up on both systems; only
// the window system, the entry and the way the arguments arrive differ.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config.hpp"
#include "kestrune/fw/app.hpp"
#ifdef _WIN32
#include "kestrune/fw/wide_text.hpp"
#include "kestrune/fw/win32.hpp"
#else
#include "kestrune/fw/gtk.hpp"
#endif
#include "kestrune/fw/trace.hpp"
#include "page_assets.hpp"
#include "reader.hpp"

namespace {

namespace fw = kestrune::fw;

constexpr int kFailedStart = 101;
constexpr std::size_t kConfigurationStack = 8u * 1024u * 1024u;

int failed_start(const std::string& why) {
  const std::string sentence = "Kestrune Reader failed to start: " + why;
  std::cerr << sentence << std::endl;
#ifdef _WIN32
  // Started from Explorer, nobody reads the error stream.
  fw::show_failed_start("Kestrune Reader", sentence);
#endif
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

// Builds the reader on the window system that `make_system` makes and runs
// it until its last window has closed. The window system is made only once
// this start is known to be the program's only one: a later start hands its
// arguments over and ends without making a window.
int run_reader(const std::vector<std::string>& args, const std::string& working_folder,
               fw::AppBuilder::WindowSystemFactory make_system) {
  fw::AppBuilder builder = kestrune::reader_builder(args);

  auto context = configure();
  if (const int* failed = std::get_if<int>(&context)) return *failed;
  fw::trace_step("configured");

  std::string error;
  auto app = builder.build(std::move(std::get<fw::AppContext>(context)), std::move(make_system), args, working_folder,
                           &error);
  if (!app) return failed_start(error);
  fw::trace_step("built");
  const int code = app->run();
  if (app->start_error()) return failed_start(*app->start_error());
  return code;
}

}  // namespace

#ifdef _WIN32

// The arguments arrive as UTF-16; an unpaired surrogate in one becomes
// U+FFFD, so a damaged name still reaches the ".proof" test as text.
int wmain(int argc, wchar_t** argv) {
  fw::trace_wmain();
  // Libraries loaded from now on come from the system's folder only, never
  // from the folder a download or a copy lies in.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(fw::utf8(argv[i]));
  std::string working_folder;
  if (const DWORD size = GetCurrentDirectoryW(0, nullptr)) {
    std::wstring folder(size, L'\0');
    const DWORD written = GetCurrentDirectoryW(size, folder.data());
    folder.resize(written < size ? written : 0);
    working_folder = fw::utf8(folder);
  }
  return run_reader(args, working_folder, [](std::string* why) { return fw::make_win32_window_system(why); });
}

#else

int main(int argc, char** argv) {
  kestrune::fw::trace_step("main");
  const std::vector<std::string> args(argv, argv + argc);
  std::string working_folder;
  if (char* cwd = ::getcwd(nullptr, 0)) {
    working_folder = cwd;
    std::free(cwd);
  }
  return run_reader(args, working_folder,
                    [&argc, &argv](std::string* why) { return fw::make_gtk_window_system(argc, argv, why); });
}

#endif
