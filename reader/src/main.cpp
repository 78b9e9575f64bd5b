// kestrune-reader: opens reading copies, one per window, and writes the
// reader's marks straight into them.
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "kestrune/fw/app.hpp"
#include "kestrune/fw/gtk.hpp"
#include "page_assets.hpp"
#include "reader.hpp"

namespace {

constexpr int kFailedStart = 101;
constexpr std::size_t kConfigurationStack = 8u * 1024u * 1024u;

int failed_start(const std::string& why) {
  std::cerr << "Kestrune Reader failed to start: " << why << std::endl;
  return kFailedStart;
}

struct ConfigurationJob {
  std::optional<kestrune::fw::AppContext> context;
};

void* build_configuration(void* raw) {
  auto* job = static_cast<ConfigurationJob*>(raw);
  try {
    job->context = kestrune::build_reader_context(kestrune::page_assets());
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

// The configuration is built on a thread of its own with an 8 MiB stack, and
// completely, before the application is built.
std::optional<int> configure(ConfigurationJob& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigurationStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_configuration, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return failed_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::cerr << "the generated application context failed during its creation" << std::endl;
    return kFailedStart;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrune;
  const std::vector<std::string> args(argv, argv + argc);
  std::string working_folder;
  if (char* cwd = ::getcwd(nullptr, 0)) {
    working_folder = cwd;
    std::free(cwd);
  }

  fw::AppBuilder builder = reader_builder(args);

  ConfigurationJob job;
  if (auto failed = configure(job)) return *failed;

  // The window system is made only once this start is known to be the
  // program's only one: a later start hands its arguments over and ends
  // without needing a display.
  std::string error;
  auto app = builder.build(
      std::move(*job.context), [&](std::string* why) { return fw::make_gtk_window_system(argc, argv, why); }, args,
      working_folder, &error);
  if (!app) return failed_start(error);
  const int code = app->run();
  if (app->start_error()) return failed_start(*app->start_error());
  return code;
}
