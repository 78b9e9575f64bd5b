// The program under test: a real App on the GTK window system, showing the
// probe page from a run-time asset table, with a command handler that
// records every call. Used in-process by the tests and, as a real second
// process, by `gtk_host_test --probe`.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrune/fw/app.hpp"
#include "test_assets.hpp"

namespace kestrune::fw::gtk_test {

struct Call {
  std::string window;
  std::string command;
  nlohmann::json args;
};

// Every command the page called, and every window event; waits with a
// deadline only so that a broken run ends instead of hanging.
class Recorder {
 public:
  void add(Call call);
  void add_event(std::string entry);
  // Waits until `count` calls of `command` have come; the last of them.
  std::optional<Call> wait_for(const std::string& command, std::size_t count = 1,
                               std::chrono::seconds limit = std::chrono::seconds(90));
  bool wait_for_event(const std::string& entry, std::chrono::seconds limit = std::chrono::seconds(90));
  std::vector<Call> calls(const std::string& command) const;
  std::vector<std::string> events() const;
  // Each call and event is also written to stdout, one line each.
  bool echo = false;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::vector<std::string> events_;
};

struct ProbeOptions {
  std::string identifier = "app.kestrune.gtk-probe";
  std::vector<WindowConfig> windows;
  // What the page is told to do once it has reported: {"store": text,
  // "close": bool}, per window.
  std::function<nlohmann::json(const std::string& label)> plan;
  // Keeps a window open on its first close request.
  std::vector<std::string> refuse_first_close;
  std::optional<SecondStartHook> second_start;
  std::function<bool(App&)> setup;
};

WindowConfig probe_window(std::string label);

// Builds the App; none (with the reason in `error`) when it cannot.
std::unique_ptr<App> build_probe(const TestAssets& assets, ProbeOptions options, Recorder& recorder,
                                 std::vector<std::string> args, std::string* error);

}  // namespace kestrune::fw::gtk_test
