// The host layer's browser test host: the reader's embedded page and
// configuration, with a few commands of its own instead of the reader's, so
// that the browser tests see the bridge, the page service and the capability
// on their own.
//
//   echo       {text: string}  answers the text
//   fail       {}              rejects with "it failed"
//   slow_echo  {text: string}  answers the text from a worker of the task runner
#include <chrono>
#include <memory>
#include <thread>

#include "config.hpp"
#include "page_assets.hpp"
#include "test_host.hpp"

namespace {

using kestrune::fw::App;
using kestrune::fw::Invoke;

std::string json_string(const std::string& text) { return nlohmann::json(text).dump(); }

bool handle(App& app, Invoke& call) {
  if (call.command() == "echo") {
    if (auto text = call.string_arg("text")) call.resolve(json_string(*text));
    return true;
  }
  if (call.command() == "fail") {
    call.reject(json_string("it failed"));
    return true;
  }
  if (call.command() == "slow_echo") {
    auto text = call.string_arg("text");
    if (!text) return true;
    // The call goes to the worker whole; the handler returns at once and the
    // answer travels back from the worker.
    auto pending = std::make_shared<Invoke>(std::move(call));
    app.tasks().spawn([&app, pending, text = *text] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (app.on_ui_thread()) {
        pending->reject(json_string("slow_echo ran on the UI thread"));
      } else {
        pending->resolve(json_string(text));
      }
    });
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  kestrune::fw::AppBuilder builder;
  builder.invoke_handler(handle);
  return kestrune::fw::testing::run_test_host(argc, argv, kestrune::build_reader_context(kestrune::page_assets()),
                                              std::move(builder));
}
