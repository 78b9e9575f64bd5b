/*
 * Records what a probe App's page calls and what happens to its windows, and builds that App on
 * the GTK window system. Recorder is a log guarded by one mutex: add and add_event append, echo if
 * asked, and wake every waiter. wait_for and wait_for_event block on the condition variable until
 * a predicate over the whole log holds or the limit passes. build_probe fills the AppContext and
 * capability, then installs a window-event handler and a command handler that feed the Recorder.
 * They hold it by reference, so the Recorder must outlive the returned App.
 */
#include "probe_app.hpp"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "kestrune/fw/gtk.hpp"
#include "kestrune/fw/operations.hpp"

namespace kestrune::fw::gtk_test {

void Recorder::add(Call call) {
  std::lock_guard lock(mutex_);
  // Printing under the lock keeps lines from different threads from interleaving.
  if (echo) {
    std::cout << "call " << call.window << " " << call.command << " " << call.args.dump() << std::endl;
  }
  calls_.push_back(std::move(call));
  // notify_all, not notify_one: several waiters may each be watching for a different command or
  // event.
  changed_.notify_all();
}

void Recorder::add_event(std::string entry) {
  std::lock_guard lock(mutex_);
  if (echo) std::cout << "event " << entry << std::endl;
  events_.push_back(std::move(entry));
  changed_.notify_all();
}

// The predicate recounts from the start of the log on every wake. With count 2 and a log of echo,
// key, echo, it returns the third entry. On timeout `found` is never assigned and the result is
// empty.
std::optional<Call> Recorder::wait_for(const std::string& command, std::size_t count, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  std::optional<Call> found;
  changed_.wait_for(lock, limit, [&] {
    std::size_t seen = 0;
    for (const auto& call : calls_) {
      if (call.command == command && ++seen == count) {
        found = call;
        return true;
      }
    }
    return false;
  });
  return found;
}

// An entry already in the log before the call satisfies the wait at once.
bool Recorder::wait_for_event(const std::string& entry, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit,
                           [&] { return std::find(events_.begin(), events_.end(), entry) != events_.end(); });
}

// Returns a copy made under the lock, so callers can use it while other threads keep adding.
std::vector<Call> Recorder::calls(const std::string& command) const {
  std::lock_guard lock(mutex_);
  std::vector<Call> out;
  for (const auto& call : calls_) {
    if (call.command == command) out.push_back(call);
  }
  return out;
}

std::vector<std::string> Recorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

WindowConfig probe_window(std::string label) {
  WindowConfig config;
  config.label = std::move(label);
  config.page = "index.html";
  config.title = "Probe " + config.label;
  config.width = 500;
  config.height = 400;
  config.min_width = 320;
  config.min_height = 240;
  config.file_drop = false;
  return config;
}

std::unique_ptr<App> build_probe(const TestAssets& assets, ProbeOptions options, Recorder& recorder,
                                 std::vector<std::string> args, std::string* error) {
  AppContext context;
  context.identifier = options.identifier;
  context.product_name = "Kestrune Probe";
  context.version = "0.0.1";
  context.windows = options.windows;
  context.content_security_policy = std::string(kPolicy);
  context.assets = &assets.table();
  Capability capability;
  capability.windows = {"main", "copy-*"};
  for (auto op : op::core_default_set()) capability.operations.emplace_back(op);
  for (auto op : {op::kWindowClose, op::kWindowStartDragging, op::kWindowToggleMaximize, op::kDialogOpen,
                  op::kWindowSetProgress}) {
    capability.operations.emplace_back(op);
  }
  context.capabilities.push_back(std::move(capability));

  // With no plan given, "ready" still resolves with an empty JSON object.
  auto plan = options.plan ? options.plan : [](const std::string&) { return nlohmann::json::object(); };
  // The set is shared with the handler lambda and outlives this function. erase returns 1 only the
  // first time a label is removed, so only that label's first close request is prevented.
  auto refuse = std::make_shared<std::set<std::string>>(options.refuse_first_close.begin(),
                                                        options.refuse_first_close.end());
  AppBuilder builder;
  if (options.second_start) builder.single_instance(*options.second_start);
  builder.dialogs();
  builder.on_window_event([&recorder, refuse](App&, const std::string& label, WindowEvent& event) {
    switch (event.kind) {
      case WindowEventKind::CloseRequested:
        recorder.add_event("close-requested " + label);
        if (refuse->erase(label)) event.prevent_close = true;
        break;
      case WindowEventKind::Destroyed: recorder.add_event("destroyed " + label); break;
      case WindowEventKind::Focused: recorder.add_event("focused " + label); break;
      case WindowEventKind::Blurred: recorder.add_event("blurred " + label); break;
      case WindowEventKind::Resized: recorder.add_event("resized " + label); break;
      case WindowEventKind::WebViewRestarted: recorder.add_event("web view restarted " + label); break;
      case WindowEventKind::WebViewLost: recorder.add_event("web view lost " + label); break;
    }
  });
  // Returning false reports that this handler did not take the command. Every command is recorded
  // before dispatch, including those it does not take.
  builder.invoke_handler([&recorder, plan](App&, Invoke& call) -> bool {
    recorder.add(Call{call.window(), call.command(), call.args()});
    const std::string& command = call.command();
    if (command == "echo") {
      call.resolve(call.args().dump());
    } else if (command == "refuse") {
      call.reject(R"({"why":"refused on purpose"})");
    } else if (command == "needs_path") {
      // The path goes back as a JSON string, e.g. /a b becomes "/a b" with its quotes.
      if (auto path = call.string_arg("path")) call.resolve(nlohmann::json(*path).dump());
    } else if (command == "ready") {
      call.resolve(plan(call.window()).dump());
    } else if (command == "pong" || command == "key" || command == "contextmenu" || command == "inline_ran" ||
               command == "stored" || command == "resized" || command == "picked" || command == "dropped") {
      call.resolve("null");
    } else {
      return false;
    }
    return true;
  });
  if (options.setup) builder.setup(options.setup);

  // GTK gets a fixed one-entry argv, so it sees none of the test runner's flags. The arrays are
  // static so their storage outlives this call.
  int argc = 1;
  static char name[] = "gtk_host_test";
  static char* names[] = {name, nullptr};
  char** argv = names;
  auto system = make_gtk_window_system(argc, argv, error);
  if (!system) return nullptr;
  char folder[4096];
  // Falls back to "/" when getcwd fails, for instance on a path longer than the 4096-byte buffer.
  const std::string cwd = ::getcwd(folder, sizeof folder) ? folder : "/";
  return builder.build(std::move(context), std::move(system), std::move(args), cwd, error);
}

}  // namespace kestrune::fw::gtk_test
