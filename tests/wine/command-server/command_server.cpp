// The setup's command server for the browser tests: the setup's own windowed
// application (its mode, its managed state, its real command handler, its
// two hooks and its setup hook) on the recorded window system, driven by
// JSON lines over standard input and output instead of a web view. The
// native setup-test-host starts it under Wine and relays the page's calls to
// it and its events back. It is built like the setup, once with a payload
// block and once without (the remover that block carries), so that an
// install through it writes a remover that is a command server too.
//
//   command-server [--remove]     the arguments decide the mode as the setup's do
//
// Lines in (one JSON object each):
//   {"call": N, "window": L, "command": C, "args": {...}}   a page's call
//   {"close": N, "window": L}                               the user closes window L
// Lines out:
//   {"ready": {"mode": M, "window": {...}}}   first: the mode and the window it made
//   {"failed": TEXT}                          instead, when it cannot start
//   {"answer": N, "ok": B, "json": TEXT}      a call's answer, its JSON text as written
//   {"event": E, "payload": TEXT}             an event the application sent
//   {"closed": N, "prevent": B}               whether the close was refused
//
// Once a close is not refused the application ends as the setup's does: the
// run-event handler starts a pending self-delete, and the process exits 0.
// When its input ends without that, the process exits at once.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "hosted_window_system.hpp"
#include "local.hpp"
#include "payload_block.hpp"
#include "removal.hpp"
#include "setup_config.hpp"
#include "setup_window.hpp"
#include "startup.hpp"
#include "wide_text.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::setup;
using Json = nlohmann::ordered_json;

std::mutex out_mutex;

// One line to the host; the lock keeps lines from several threads whole.
void send(const Json& line) {
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::lock_guard lock(out_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// One line from the host, without its line feed; false at the end of input.
bool read_line(std::string& line) {
  line.clear();
  for (int c; (c = std::fgetc(stdin)) != EOF;) {
    if (c == '\n') return true;
    line += static_cast<char>(c);
  }
  return !line.empty();
}

const char* mode_name(const Mode& mode) {
  if (mode.install()) return "install";
  if (mode.remove()) return "remove";
  if (mode.broken()) return "broken";
  return "empty";
}

Json window_json(const fw::WindowConfig& c) {
  return Json{{"label", c.label},
              {"page", c.page},
              {"title", c.title},
              {"width", c.width},
              {"height", c.height},
              {"decorations", c.decorations},
              {"visible", c.visible},
              {"center", c.center},
              {"resizable", c.resizable},
              {"maximizable", c.maximizable},
              {"minimizable", c.minimizable},
              {"closable", c.closable},
              {"focused", c.focused},
              {"fileDrop", c.file_drop},
              {"dataFolder", c.data_folder}};
}

// The mode as the setup's start-up chooses it for a windowed run; none,
// with the reason, for a command line that takes a windowless path.
std::optional<Mode> windowed_mode(const std::vector<std::string>& args, std::string& why) {
  switch (start_path(args)) {
    case StartPath::payload: return mode_from_payload(read_payload(payload_block()));
    case StartPath::record: {
      auto loaded = load_local();
      if (!loaded) {
        why = "no install record beside the program: the setup would remove without a window";
        return std::nullopt;
      }
      return Mode{Mode::Remove{loaded->folder, std::make_shared<const Local>(std::move(loaded->local))}};
    }
    case StartPath::forward:
    case StartPath::quiet: break;
  }
  why = "this command line takes a windowless path";
  return std::nullopt;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8_from_utf16(reinterpret_cast<const char16_t*>(argv[i])));

  std::string why;
  auto mode = windowed_mode(args, why);
  if (!mode) {
    send(Json{{"failed", why}});
    return 1;
  }
  const std::string mode_text = mode_name(*mode);
  const std::string title = window_title(*mode);
  fw::AppBuilder builder =
      setup_builder(std::move(*mode), title, "", invoke_handler, [](const std::filesystem::path& program) {
        schedule_self_delete(program);
      });

  // Events reach every window; the setup has one, and each of its events
  // goes to the host once.
  auto system = std::make_unique<fw::testing::HostedWindowSystem>(
      [](std::string_view label, std::string_view event, std::string_view payload) {
        if (label != kSetupWindow) return;
        send(Json{{"event", std::string(event)}, {"payload", std::string(payload)}});
      });
  auto* windows = system.get();
  // The server shows no page, so its configuration needs no asset table.
  fw::AppContext context;
  context.identifier = std::string(kSetupIdentifier);
  std::vector<std::string> app_args = {"command-server"};
  app_args.insert(app_args.end(), args.begin(), args.end());
  auto app = builder.build(std::move(context), std::move(system), app_args, ".", &why);
  if (!app) {
    send(Json{{"failed", "the application could not be built: " + why}});
    return 1;
  }
  int exit_code = 0;
  std::thread loop([&] { exit_code = app->run(); });
  // The loop has made the window and run the setup hook once it takes work.
  windows->sync([] {});
  const auto made = windows->window(kSetupWindow);
  if (!made) {
    windows->end_loop();
    loop.join();
    send(Json{{"failed", app->start_error().value_or("the setup made no window")}});
    return 1;
  }
  send(Json{{"ready", Json{{"mode", mode_text}, {"window", window_json(made->config)}}}});

  std::vector<std::thread> waiting;
  bool closed = false;
  for (std::string text; !closed && read_line(text);) {
    const auto line = Json::parse(text, nullptr, false);
    if (!line.is_object()) continue;
    const std::string window = line.value("window", std::string(kSetupWindow));
    if (line.contains("call")) {
      const auto id = line["call"];
      const std::string args_json = line.contains("args") ? line["args"].dump() : std::string("{}");
      auto answer = windows->invoke(window, line.value("command", std::string()), args_json);
      waiting.emplace_back([id, answer = std::move(answer)]() mutable {
        auto [ok, json] = answer.get();
        send(Json{{"answer", id}, {"ok", ok}, {"json", json}});
      });
    } else if (line.contains("close")) {
      windows->user_close(window);
      const bool kept = windows->window(window).has_value();
      send(Json{{"closed", line["close"]}, {"prevent", kept}});
      // The setup has one window: once it has gone, the program ends.
      closed = !kept;
    }
  }
  if (!closed) {
    // The host has gone: nothing waits for what is still running here.
    std::fflush(stdout);
    ExitProcess(0);
  }
  for (auto& t : waiting) t.join();
  // The window has gone and the application asked to end: the loop ends and
  // the exit event runs the setup's own run-event handler.
  windows->end_loop();
  loop.join();
  return exit_code;
}
