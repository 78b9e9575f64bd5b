// The GTK window system end to end: real GTK windows with real WebKit web
// views under a real X server (Xvfb in CI), a real App from the portable
// core, and real second processes of this same program (`--probe`).
//
// Each test runs the App's loop on the main thread and drives it from a
// second thread, as the task runner's workers do: window operations go
// through the App and so run on the UI thread. Waits have long deadlines
// only so that a broken run ends instead of hanging; nothing is timed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "kestrune/fw/gtk.hpp"
#include "kestrune/fw/json_words.hpp"
#include "kestrune/fw/gtk_testing.hpp"
#include "pointer.hpp"
#include "probe_app.hpp"

extern char** environ;

namespace kestrune::fw::gtk_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kLimit = std::chrono::seconds(90);

// ------------------------------------------------------------ driving an App

// Runs the App's loop here and `body` on a driver thread. When `body`
// returns with windows still open the loop is ended with 77, so that a
// test can tell a loop that ended by itself (0) from one that was stopped.
int run_driven(App& app, const std::function<void(App&)>& body) {
  std::thread driver([&] {
    body(app);
    app.system().post([&app] { app.system().quit(77); });
  });
  const int code = app.run();
  driver.join();
  return code;
}

// Polls `condition` on the UI thread until it holds.
bool eventually(App& app, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (app.on_ui(condition)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

gtk_testing::WebViewState state_of(App& app, const std::string& label) {
  return app.on_ui([&] { return gtk_testing::state(app.system(), label); }).value_or(gtk_testing::WebViewState{});
}

// Runs a script in the window's page; its result as JSON, none on failure.
std::optional<std::string> evaluate(App& app, const std::string& label, const std::string& script) {
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = answer->get_future();
  const bool started = app.on_ui([&] {
    return gtk_testing::evaluate(app.system(), label, script,
                                 [answer](std::optional<std::string> json) { answer->set_value(std::move(json)); });
  });
  if (!started || result.wait_for(kLimit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// A private folder under the test's temporary root.
std::string fresh_folder(const std::string& name) {
  static int counter = 0;
  const fs::path path = fs::path(std::getenv("KESTRUNE_TEST_ROOT")) / (name + "-" + std::to_string(++counter));
  fs::create_directories(path);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
  return path.string();
}

// ------------------------------------------------------------ child processes

// A real process of this test program in probe mode, its stdout read line
// by line.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const bool replaced = std::any_of(env.begin(), env.end(),
                                        [&](const auto& kv) { return entry.rfind(kv.first + "=", 0) == 0; });
      if (!replaced) environment.push_back(entry);
    }
    for (const auto& [key, value] : env) environment.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {"/proc/self/exe", "--probe"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      std::string pending;
      char buffer[4096];
      for (;;) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto at = pending.find('\n'); at != std::string::npos; at = pending.find('\n')) {
          std::lock_guard lock(mutex_);
          lines_.push_back(pending.substr(0, at));
          pending.erase(0, at + 1);
          changed_.notify_all();
        }
      }
      ::close(fd);
    });
  }

  ~Child() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  bool started() const { return pid_ > 0; }

  // The first line that begins with `prefix`, without the prefix.
  std::optional<std::string> wait_line(const std::string& prefix) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, kLimit, [&] {
      for (const auto& line : lines_) {
        if (line.rfind(prefix, 0) == 0) {
          found = line.substr(prefix.size());
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // The exit code; none when it did not end normally in time.
  std::optional<int> wait_exit() {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!exit_code_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    return exit_code_;
  }

  std::string output() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    return all;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// What a probe's page reported with "ready".
std::optional<json> ready_report(Child& child) {
  auto line = child.wait_line("call main ready ");
  if (!line) return std::nullopt;
  return json::parse(*line);
}

// ------------------------------------------------------------ the tests

class GtkHost : public ::testing::Test {
 protected:
  std::unique_ptr<App> build(ProbeOptions options) {
    std::string error;
    auto app = build_probe(assets_, std::move(options), recorder_, {"gtk_host_test"}, &error);
    EXPECT_TRUE(app) << error;
    return app;
  }

  TestAssets assets_{probe_files()};
  Recorder recorder_;
};

// The page comes from the asset table: its module script, and the module it
// imports, load and run under the policy, which stops the inline script and
// eval; every answer of the bridge reaches the page as the core gave it.
TEST_F(GtkHost, ServesThePageAndCarriesCommandsBothWays) {
  ProbeOptions options;
  options.windows = {probe_window("main")};
  auto app = build(options);
  ASSERT_TRUE(app);
  json report;
  const int code = run_driven(*app, [&](App& app) {
    auto ready = recorder_.wait_for("ready");
    ASSERT_TRUE(ready) << "the page never reported";
    report = ready->args;
    EXPECT_EQ(ready->window, "main");

    // Events reach every listener of their name, with their payload, and
    // an unlistened handler no more.
    app.emit("ping", R"({"n":1,"text":"ünï"})");
    app.emit("ping", R"([true,null])");
    auto second = recorder_.wait_for("pong", 2);
    ASSERT_TRUE(second);
    const auto pongs = recorder_.calls("pong");
    ASSERT_EQ(pongs.size(), 2u);
    EXPECT_EQ(pongs[0].args, json({{"payload", {{"n", 1}, {"text", "ünï"}}}, {"first", true}}));
    EXPECT_EQ(pongs[1].args, json({{"payload", {true, nullptr}}, {"first", true}}));

    // A resize by the user reaches the core and, as "fw:window-resized",
    // the page; the least size holds.
    ASSERT_TRUE(app.on_ui([&] { return gtk_testing::resize(app.system(), "main", 100, 100); }));
    EXPECT_TRUE(recorder_.wait_for("resized"));
    EXPECT_TRUE(recorder_.wait_for_event("resized main"));
    EXPECT_TRUE(eventually(app, [&] {
      auto size = app.system().find("main")->inner_size();
      return size && size->first == 320 && size->second == 240;
    }));

    // Closing the last window ends the loop by itself, with 0.
    EXPECT_TRUE(app.close("main"));
    EXPECT_TRUE(recorder_.wait_for_event("destroyed main"));
  });
  EXPECT_EQ(code, 0);

  EXPECT_EQ(report["label"], "main");
  EXPECT_EQ(report["href"], "kestrune://app/index.html");
  EXPECT_EQ(report["shout"], "HI!") << "the imported module did not run";
  EXPECT_EQ(report["evalBlocked"], true) << "the policy header was not applied";
  EXPECT_TRUE(recorder_.calls("inline_ran").empty()) << "an inline script ran despite the policy";
  EXPECT_EQ(report["secure"], true);
  EXPECT_EQ(report["stored"], nullptr);
  EXPECT_EQ(report["missing"], 404);
  EXPECT_EQ(report["data"], json({{"status", 200}, {"type", "application/json"}, {"body", {{"answer", 42}}}}));
  EXPECT_EQ(report["echo"], json({{"ok", true}, {"value", {{"text", "grüß — \u2028 \"q\""}, {"n", {1, 2.5, nullptr}}}}}));
  EXPECT_EQ(report["refuse"], json({{"ok", false}, {"value", {{"why", "refused on purpose"}}}}));
  EXPECT_EQ(report["missingKey"], json({{"ok", false}, {"value", "command needs_path missing required key path"}}));
  EXPECT_EQ(report["badArgs"],
            json({{"ok", false},
                  {"value", "invalid args `path` for command `needs_path`: invalid type: integer `7`, expected a string"}}));
  EXPECT_EQ(report["unknown"], json({{"ok", false}, {"value", "Command no_such_command not found"}}));
  EXPECT_EQ(report["notAllowed"], json({{"ok", false}, {"value", "window|minimize is not allowed for the window main"}}));
  EXPECT_EQ(report["size"], json({{"ok", true}, {"value", {{"width", 500.0}, {"height", 400.0}}}}));
  EXPECT_EQ(report["title"], json({{"ok", true}, {"value", "Probe main"}}));
}


// The lock-down: before it, the browser's own keys act (F5 reloads) and
// developer tools are on; after it, developer tools, the context menu and
// the browser keys are off, while the page still sees every key.
TEST_F(GtkHost, LockDownTurnsTheBrowserOffButLeavesThePageItsKeys) {
  ProbeOptions options;
  options.windows = {probe_window("main")};
  auto app = build(options);
  ASSERT_TRUE(app);
  run_driven(*app, [&](App& app) {
    ASSERT_TRUE(recorder_.wait_for("ready"));
    const auto before = state_of(app, "main");
    EXPECT_TRUE(before.developer_extras);
    EXPECT_TRUE(before.context_menu);
    EXPECT_TRUE(before.accelerator_keys);

    // Unlocked, F5 reaches the page and then reloads it.
    ASSERT_TRUE(app.on_ui([&] { return gtk_testing::press_key(app.system(), "main", "F5"); }));
    auto key = recorder_.wait_for("key");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->args["key"], "F5");
    auto reloaded = recorder_.wait_for("ready", 2);
    ASSERT_TRUE(reloaded) << "F5 did not reload an unlocked view";
    EXPECT_EQ(reloaded->args["loads"], 2);

    ASSERT_TRUE(app.with_webview("main", [](WebViewSettings& settings) {
      EXPECT_TRUE(settings.set_developer_tools(false));
      EXPECT_TRUE(settings.set_default_context_menu(false));
      EXPECT_TRUE(settings.set_browser_accelerator_keys(false));
    }));
    const auto after = state_of(app, "main");
    EXPECT_FALSE(after.developer_extras);
    EXPECT_FALSE(after.context_menu);
    EXPECT_FALSE(after.accelerator_keys);

    // Locked, the page still gets F5, Ctrl+R and Ctrl+Shift+I; none of them
    // does its browser work when the page leaves it alone.
    for (const char* accelerator : {"F5", "<Control>r", "<Control><Shift>i"}) {
      ASSERT_TRUE(app.on_ui([&] { return gtk_testing::press_key(app.system(), "main", accelerator); }));
    }
    auto last = recorder_.wait_for("key", 4);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->args, json({{"key", "i"}, {"ctrl", true}, {"shift", true}}));
    ASSERT_TRUE(eventually(app, [&] { return gtk_testing::state(app.system(), "main")->browser_keys.size() == 4; }));
    const auto keys = state_of(app, "main").browser_keys;
    EXPECT_TRUE(keys[0].acted) << keys[0].key;
    for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_FALSE(keys[i].acted) << keys[i].key;

    // A right click reaches the page; its browser menu is refused.
    ASSERT_TRUE(app.on_ui([&] { return gtk_testing::click(app.system(), "main", 3, 50, 50); }));
    EXPECT_TRUE(recorder_.wait_for("contextmenu"));
    EXPECT_TRUE(eventually(app, [&] { return gtk_testing::state(app.system(), "main")->context_menus_blocked == 1; }));

    // The view never leaves the program's own pages: a foreign address is
    // refused and the page stays. (File addresses, which a dropped file
    // would load, WebKit already refuses to a page of this origin.)
    evaluate(app, "main", "location.href = 'https://example.invalid/elsewhere.html'; null");
    ASSERT_TRUE(eventually(app, [&] { return !gtk_testing::state(app.system(), "main")->refused_navigations.empty(); }));
    EXPECT_EQ(state_of(app, "main").refused_navigations.front(), "https://example.invalid/elsewhere.html");
    EXPECT_EQ(evaluate(app, "main", "window.__marker"), "\"still here\"");
    EXPECT_EQ(recorder_.calls("ready").size(), 2u);
  });
}

// Runs a script that leaves its outcome in `window.__outcome` (set to
// "pending" first) and waits for it.
std::optional<std::string> outcome_of(App& app, const std::string& label, const std::string& script) {
  if (!evaluate(app, label, "window.__outcome = 'pending'; " + script + "; null")) return std::nullopt;
  std::optional<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = evaluate(app, label, "window.__outcome");
    if (seen != "\"pending\"") return seen;
    std::this_thread::sleep_for(20ms);
  }
  return seen;
}

// The command channel is there in every frame and every document of the
// view; only the window's own page, in its top document, is heard. A frame's
// message, a message without the bridge's key, and any message from a
// document that is no page of the page service are answered with a refusal
// and never reach the program.
TEST_F(GtkHost, OnlyTheWindowsOwnPageIsHeardOnTheCommandChannel) {
  ProbeOptions options;
  options.windows = {probe_window("main")};
  auto app = build(options);
  ASSERT_TRUE(app);
  run_driven(*app, [&](App& app) {
    ASSERT_TRUE(recorder_.wait_for("ready"));
    const std::string refused =
        json(std::string(R"({"ok":false,"value":"the command bridge answers only the window's own page"})")).dump();
    const std::string settle = ".then((t) => { window.__outcome = t; }, (e) => { window.__outcome = 'failed ' + e; })";

    // A blank frame of the page: no bridge in it, and its own message is refused.
    EXPECT_EQ(evaluate(app, "main",
                       "const f = document.createElement('iframe'); document.body.appendChild(f); "
                       "[f.contentWindow.location.href, typeof f.contentWindow.__kestrune]"),
              R"(["about:blank","undefined"])");
    EXPECT_EQ(outcome_of(app, "main",
                         "document.querySelector('iframe').contentWindow.webkit.messageHandlers.kestrune"
                         ".postMessage({command: 'framed', args: '{}'})" + settle),
              refused);
    // The page's own document, but not through its bridge: no key, or a wrong one.
    EXPECT_EQ(outcome_of(app, "main", "window.webkit.messageHandlers.kestrune.postMessage({command: 'keyless', args: '{}'})" + settle),
              refused);
    EXPECT_EQ(outcome_of(app, "main",
                         "window.webkit.messageHandlers.kestrune.postMessage({command: 'guessed', args: '{}', key: "
                         "'00000000000000000000000000000000'})" + settle),
              refused);
    // The bridge itself still carries the page's commands.
    EXPECT_EQ(outcome_of(app, "main", "window.__kestrune.invoke('echo', {n: 1}).then((v) => { window.__outcome = v; })"),
              R"({"n":1})");

    // A blank top document gets no bridge, and the channel refuses it.
    evaluate(app, "main", "location.href = 'about:blank'; null");
    ASSERT_TRUE(eventually(app, [&] { return gtk_testing::state(app.system(), "main")->uri == "about:blank"; }));
    EXPECT_EQ(evaluate(app, "main", "typeof window.__kestrune"), "\"undefined\"");
    EXPECT_EQ(outcome_of(app, "main", "window.webkit.messageHandlers.kestrune.postMessage({command: 'blank', args: '{}'})" + settle),
              refused);

    EXPECT_EQ(state_of(app, "main").refused_messages, 4);
    for (const char* command : {"framed", "keyless", "guessed", "blank"}) {
      EXPECT_TRUE(recorder_.calls(command).empty()) << command << " reached the program";
    }
    EXPECT_EQ(recorder_.calls("echo").back().args, json({{"n", 1}}));
  });
}

// The page's calls of the host's own operations with arguments of the
// wrong shape are refused in the bridge's words, inside the web view's
// message handler, and the program goes on.
TEST_F(GtkHost, FrameworkOperationsRefuseArgumentsOfTheWrongShape) {
  ProbeOptions options;
  options.windows = {probe_window("main")};
  auto app = build(options);
  ASSERT_TRUE(app);
  run_driven(*app, [&](App& app) {
    ASSERT_TRUE(recorder_.wait_for("ready"));
    const auto outcomes = outcome_of(app, "main", R"(
      Promise.all([
        ["fw:dialog|open", {defaultPath: null}],
        ["fw:dialog|open", {title: 1}],
        ["fw:dialog|open", {filters: [{extensions: ["proof"]}]}],
        ["fw:window|set_progress", {state: "normal", progress: 1e300}],
        ["fw:window|set_progress", {state: null}],
        ["fw:event|emit", {}],
        ["fw:event|emit", {event: 5}],
      ].map(([command, args]) => window.__kestrune.invoke(command, args).then((v) => ({ok: v}), (e) => ({error: e}))))
      .then((all) => { window.__outcome = all; }))");
    ASSERT_TRUE(outcomes);
    auto invalid = [](const std::string& key, const std::string& command, const std::string& text) {
      return json({{"error", "invalid args `" + key + "` for command `" + command + "`: " + text}});
    };
    EXPECT_EQ(json::parse(*outcomes),
              json::array({
                  invalid("defaultPath", "fw:dialog|open", "invalid type: null, expected a string"),
                  invalid("title", "fw:dialog|open", "invalid type: integer `1`, expected a string"),
                  invalid("filters", "fw:dialog|open", "missing field `name`"),
                  invalid("progress", "fw:window|set_progress",
                          "invalid value: floating point `" + float_text(1e300) + "`, expected a number from 0 to 100"),
                  invalid("state", "fw:window|set_progress", "invalid type: null, expected a string"),
                  json({{"error", "command fw:event|emit missing required key event"}}),
                  invalid("event", "fw:event|emit", "invalid type: integer `5`, expected a string"),
              }));
    EXPECT_FALSE(app.on_ui([&] { return gtk_testing::open_dialog_seen(app.system()).has_value(); }));
    EXPECT_FALSE(state_of(app, "main").progress.has_value());

    // Still running, and a well-formed call is carried out.
    EXPECT_EQ(outcome_of(app, "main",
                         "window.__kestrune.invoke('fw:window|set_progress', {state: 'normal', progress: 50})"
                         ".then((v) => { window.__outcome = v; })"),
              "null");
    const auto progress = state_of(app, "main").progress;
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->first, ProgressState::Normal);
    EXPECT_EQ(progress->second, 50);
  });
}

// Windows are made as configured (file drop included); focus, close
// requests (refused and granted) and the end of the last window reach the
// core.
TEST_F(GtkHost, MakesWindowsAsConfiguredAndReportsTheirEvents) {
  auto placed = probe_window("main");
  placed.decorations = false;
  placed.position = LogicalPosition{100, 50};
  placed.width = 300;
  placed.height = 200;
  placed.resizable = false;
  auto centred = probe_window("copy-1");
  centred.file_drop = true;
  centred.visible = false;
  centred.center = true;
  centred.width = 400;
  centred.height = 300;
  ProbeOptions options;
  options.windows = {placed, centred};
  options.refuse_first_close = {"copy-1"};
  auto app = build(options);
  ASSERT_TRUE(app);
  const int code = run_driven(*app, [&](App& app) {
    ASSERT_TRUE(recorder_.wait_for("ready", 2));
    const auto main_state = state_of(app, "main");
    EXPECT_FALSE(main_state.decorated);
    EXPECT_FALSE(main_state.resizable);
    EXPECT_TRUE(state_of(app, "copy-1").decorated);
    // File drop: the web view of copy-1 takes dropped files; that of main,
    // made without, is no drop site at all.
    EXPECT_FALSE(main_state.drop_site);
    EXPECT_TRUE(main_state.drop_targets.empty());
    const auto dropping = state_of(app, "copy-1");
    EXPECT_TRUE(dropping.drop_site);
    EXPECT_NE(std::find(dropping.drop_targets.begin(), dropping.drop_targets.end(), "text/uri-list"),
              dropping.drop_targets.end());
    EXPECT_EQ(main_state.uri, "kestrune://app/index.html");
    EXPECT_EQ(main_state.data_folder, std::string(std::getenv("XDG_DATA_HOME")) + "/app.kestrune.gtk-probe/webview");

    auto labels = app.window_labels();
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"copy-1", "main"}));
    EXPECT_TRUE(eventually(app, [&] {
      auto position = app.system().find("main")->outer_position();
      return position && position->x == 100 && position->y == 50;
    }));
    EXPECT_EQ(app.scale_factor("main"), 1.0);
    EXPECT_EQ(app.on_ui([&] { return app.system().find("main")->inner_size(); }), std::make_pair(300.0, 200.0));

    // The hidden window loaded its page all the same; shown, it is centred.
    EXPECT_EQ(app.on_ui([&] { return app.system().find("copy-1")->is_visible(); }), false);
    EXPECT_TRUE(app.show("copy-1"));
    const auto monitor = app.on_ui([] {
      GdkRectangle area{};
      gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
      return area;
    });
    EXPECT_TRUE(eventually(app, [&] {
      auto position = app.system().find("copy-1")->outer_position();
      return position && position->x == monitor.x + (monitor.width - 400) / 2 &&
             position->y == monitor.y + (monitor.height - 300) / 2;
    }));

    // Focus moves between the windows and the core hears of it.
    EXPECT_TRUE(app.focus("main"));
    EXPECT_TRUE(eventually(app, [&] { return app.system().find("main")->is_focused() == true; }));
    EXPECT_TRUE(recorder_.wait_for_event("focused main"));
    EXPECT_TRUE(app.focus("copy-1"));
    EXPECT_TRUE(eventually(app, [&] { return app.system().find("copy-1")->is_focused() == true; }));
    EXPECT_TRUE(recorder_.wait_for_event("blurred main"));
    EXPECT_EQ(app.is_focused("main"), false);

    // The first close of copy-1 is refused by the hook: it stays.
    EXPECT_TRUE(app.close("copy-1"));
    EXPECT_TRUE(recorder_.wait_for_event("close-requested copy-1"));
    EXPECT_TRUE(app.has_window("copy-1"));
    EXPECT_TRUE(app.close("copy-1"));
    EXPECT_TRUE(recorder_.wait_for_event("destroyed copy-1"));
    EXPECT_EQ(app.window_labels(), std::vector<std::string>{"main"});

    // A window made later, from a worker, as the reader makes copy-{n},
    // here with a web-view folder of its own.
    auto later = probe_window("copy-2");
    later.position = LogicalPosition{24, 32};
    later.data_folder = fresh_folder("own-webview");
    EXPECT_EQ(app.build_window(later), std::nullopt);
    EXPECT_EQ(app.build_window(later), "a window labelled copy-2 exists");
    ASSERT_TRUE(recorder_.wait_for("ready", 3));
    EXPECT_EQ(recorder_.calls("ready").back().window, "copy-2");
    EXPECT_EQ(state_of(app, "copy-2").data_folder, later.data_folder);
    EXPECT_TRUE(eventually(app, [&] {
      auto position = app.system().find("copy-2")->outer_position();
      return position && position->x == 24 && position->y == 32;
    }));

    // The page closes its own window through the bridge.
    // (After the script's own answer, so that the answer finds its view.)
    EXPECT_TRUE(evaluate(app, "copy-2", "setTimeout(() => window.__kestrune.invoke('fw:window|close', {})); null"));
    EXPECT_TRUE(recorder_.wait_for_event("destroyed copy-2"));
    EXPECT_TRUE(app.close("main"));
    EXPECT_TRUE(recorder_.wait_for_event("destroyed main"));
  });
  EXPECT_EQ(code, 0);
  const auto events = recorder_.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "close-requested copy-1"), 2);
}

// A file dragged from another window with the pointer and let go over a
// window: one made with file drop takes it (its page sees the drop); one made
// without is no drop site, so its page sees nothing of the drag, and neither
// page is replaced. The drag over the refusing window sits between two drags
// over the taking one, so that the pointer is known to drag files then.
TEST_F(GtkHost, ADroppedFileReachesOnlyAWindowThatTakesFileDrops) {
  const std::string file = fresh_folder("drop") + "/dropped.proof";
  std::ofstream(file) << "a file from the desktop";
  auto refusing = probe_window("main");
  refusing.file_drop = false;
  refusing.position = LogicalPosition{300, 0};
  auto taking = probe_window("copy-1");
  taking.file_drop = true;
  taking.position = LogicalPosition{300, 450};
  ProbeOptions options;
  options.windows = {refusing, taking};
  auto app = build(options);
  ASSERT_TRUE(app);
  run_driven(*app, [&](App& app) {
    ASSERT_TRUE(recorder_.wait_for("ready", 2));
    // The other window, as a file manager's: it offers the file as a URI list
    // and keeps the drag under way where the test can see it.
    GtkWidget* box = nullptr;
    GtkWidget* source = app.on_ui([&] {
      GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
      gtk_window_move(GTK_WINDOW(window), 0, 0);
      box = gtk_event_box_new();
      gtk_container_add(GTK_CONTAINER(window), box);
      GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
      gtk_drag_source_set(box, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
      g_object_set_data_full(G_OBJECT(box), "uri", g_filename_to_uri(file.c_str(), nullptr, nullptr), g_free);
      using DataGet = void (*)(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint, gpointer);
      const DataGet give = [](GtkWidget* widget, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
        gchar* uris[] = {static_cast<gchar*>(g_object_get_data(G_OBJECT(widget), "uri")), nullptr};
        gtk_selection_data_set_uris(data, uris);
      };
      using DragStep = void (*)(GtkWidget*, GdkDragContext*, gpointer);
      const DragStep began = [](GtkWidget* widget, GdkDragContext* context, gpointer) {
        g_object_set_data_full(G_OBJECT(widget), "drag", g_object_ref(context), g_object_unref);
      };
      const DragStep ended = [](GtkWidget* widget, GdkDragContext*, gpointer) {
        g_object_set_data(G_OBJECT(widget), "drag", nullptr);
      };
      g_signal_connect(box, "drag-data-get", G_CALLBACK(give), nullptr);
      g_signal_connect(box, "drag-begin", G_CALLBACK(began), nullptr);
      g_signal_connect(box, "drag-end", G_CALLBACK(ended), nullptr);
      gtk_widget_show_all(window);
      return window;
    });
    ASSERT_TRUE(eventually(app, [&] { return gtk_widget_get_mapped(source) != FALSE; }));
    auto dragging = [&] { return static_cast<GdkDragContext*>(g_object_get_data(G_OBJECT(box), "drag")); };
    const auto centre_of = [&](const std::string& label) {
      const auto corner = app.outer_position(label).value_or(PhysicalPosition{});
      return ScreenPoint{corner.x + 250, corner.y + 200};
    };
    const ScreenPoint from = app.on_ui([&] {
      int x = 0;
      int y = 0;
      gdk_window_get_origin(gtk_widget_get_window(source), &x, &y);
      return ScreenPoint{x + 100, y + 100};
    });

    // One drag onto `label`; over a window that takes files, it waits until
    // the window has said it will take the drop before letting go.
    auto drag_onto = [&](const std::string& label, bool taken) {
      PointerHand hand;
      ASSERT_TRUE(hand.ready()) << "no pointer to drag with";
      hand.press_at(from);
      hand.move_to({from.x + 30, from.y + 30});
      ASSERT_TRUE(eventually(app, [&] { return dragging() != nullptr; })) << "the drag never began";
      hand.move_to(centre_of(label));
      if (taken) {
        eventually(app, [&] { return gdk_drag_context_get_selected_action(dragging()) != 0; });
      } else {
        // Some further moves over it, each of which a drop site would answer.
        for (int i = 0; i < 10; ++i) hand.move_to({centre_of(label).x + (i % 2) * 4, centre_of(label).y});
      }
      hand.release();
      ASSERT_TRUE(eventually(app, [&] { return dragging() == nullptr; })) << "the drag never ended";
    };
    // A drop onto the window that takes files, until one arrives: on a busy
    // machine a drag can come to nothing, which says nothing of file drop.
    auto drop_onto_taking = [&](std::size_t count) {
      for (int attempt = 0; attempt < 5; ++attempt) {
        drag_onto("copy-1", true);
        if (recorder_.wait_for("dropped", count, std::chrono::seconds(20))) return true;
      }
      return false;
    };

    ASSERT_TRUE(drop_onto_taking(1)) << "the window with file drop never saw a drop";
    drag_onto("main", false);
    ASSERT_TRUE(drop_onto_taking(recorder_.calls("dropped").size() + 1));

    const auto drops = recorder_.calls("dropped");
    for (const auto& drop : drops) {
      EXPECT_EQ(drop.window, "copy-1");
      const auto& types = drop.args["types"];
      EXPECT_NE(std::find(types.begin(), types.end(), "text/uri-list"), types.end()) << drop.args.dump();
    }
    EXPECT_EQ(evaluate(app, "main", "[window.__enters, window.__drops]"), "[0,0]");
    EXPECT_EQ(evaluate(app, "copy-1", "window.__drops"), std::to_string(drops.size()));
    for (const char* label : {"main", "copy-1"}) {
      EXPECT_EQ(state_of(app, label).uri, "kestrune://app/index.html") << label;
    }
    app.on_ui([&] { gtk_widget_destroy(source); });
  });
}

// The page's open dialog: the desktop's file chooser with the filters the
// page asked for; a cancel answers null, a chosen file its path.
TEST_F(GtkHost, OpenDialogAnswersThePageWithTheChosenFile) {
  const std::string folder = fresh_folder("dialog");
  const std::string copy = folder + "/Tale.PROOF";
  std::ofstream(copy) << "not really a copy";
  ProbeOptions options;
  options.windows = {probe_window("main")};
  auto app = build(options);
  ASSERT_TRUE(app);
  run_driven(*app, [&](App& app) {
    ASSERT_TRUE(recorder_.wait_for("ready"));
    const std::string ask =
        "window.__kestrune.invoke('fw:dialog|open', {title: 'Open a copy', defaultPath: " + json(folder).dump() +
        ", filters: [{name: 'Reading copies', extensions: ['proof']}]})"
        ".then((path) => window.__kestrune.invoke('picked', {path}), (error) => window.__kestrune.invoke('picked', "
        "{error})); null";

    ASSERT_TRUE(evaluate(app, "main", ask));
    ASSERT_TRUE(eventually(app, [&] { return gtk_testing::open_dialog_seen(app.system()).has_value(); }));
    const auto seen = app.on_ui([&] { return gtk_testing::open_dialog_seen(app.system()); });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->title, "Open a copy");
    EXPECT_FALSE(seen->folders);
    ASSERT_EQ(seen->filters.size(), 1u);
    EXPECT_EQ(seen->filters[0].first, "Reading copies");
    EXPECT_EQ(seen->filters[0].second, std::vector<std::string>{"*.[pP][rR][oO][oO][fF]"});
    ASSERT_TRUE(eventually(app, [&] { return gtk_testing::answer_open_dialog(app.system(), std::nullopt); }));
    auto cancelled = recorder_.wait_for("picked");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->args, json({{"path", nullptr}}));

    ASSERT_TRUE(evaluate(app, "main", ask));
    ASSERT_TRUE(eventually(app, [&] { return gtk_testing::answer_open_dialog(app.system(), copy); }));
    auto chosen = recorder_.wait_for("picked", 2);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->args, json({{"path", copy}}));
  });
}

// Once the last window has closed and the loop has ended, a worker that
// asks for a window (a later start's task finishing late) gets none: the
// window is not built on the worker, where WebKit would end the program.
TEST_F(GtkHost, AWindowAskedAfterTheEndIsNotBuilt) {
  ProbeOptions options;
  options.windows = {probe_window("main")};
  auto app = build(options);
  ASSERT_TRUE(app);
  // The loop ends by itself when main has gone; only a run that is stuck
  // is stopped, with 77.
  std::thread driver([&] {
    const bool closed = recorder_.wait_for("ready") && app->close("main") && recorder_.wait_for_event("destroyed main");
    if (!closed) app->system().post([&] { app->system().quit(77); });
  });
  const int code = app->run();
  driver.join();
  EXPECT_EQ(code, 0);
  std::optional<std::string> answer;
  std::thread worker([&] {
    answer = app->build_window(probe_window("copy-1"));
    EXPECT_FALSE(app->focus("main"));
  });
  worker.join();
  EXPECT_EQ(answer, "the program is ending");
  EXPECT_TRUE(app->system().labels().empty());
}

// A second start of the same program, a real process with the same
// identifier, hands its arguments and folder to the first and ends with 0.
TEST_F(GtkHost, SecondStartHandsItsArgumentsToTheFirstAndEnds) {
  const std::vector<std::pair<std::string, std::string>> env = {{"XDG_RUNTIME_DIR", fresh_folder("run")}};
  Child first({"app.kestrune.handover", "--close-on-second-start"}, env);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(ready_report(first)) << first.output();

  Child second({"app.kestrune.handover", "C:\\Books\\Tale.PROOF", "ünï"}, env);
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(second.output().find("started"), std::string::npos) << "the second start made its own application";

  auto handed = first.wait_line("second-start ");
  ASSERT_TRUE(handed) << first.output();
  const auto message = json::parse(*handed);
  EXPECT_EQ(message["args"], json({"/proc/self/exe", "--probe", "app.kestrune.handover", "C:\\Books\\Tale.PROOF", "ünï"}));
  EXPECT_EQ(message["cwd"], fs::current_path().string());
  // The first closes its window on the hand-over, and so ends, with 0.
  EXPECT_EQ(first.wait_exit(), 0) << first.output();

  // A program with another identifier is no second start of it.
  Child other({"app.kestrune.other", "--close"}, env);
  EXPECT_TRUE(ready_report(other));
  EXPECT_EQ(other.wait_exit(), 0);
}

// What the page keeps in its storage survives a restart of the program,
// and belongs to its identifier alone. Each run ends when its page closes
// its last window, with 0.
TEST_F(GtkHost, PageStorageOutlivesTheProcessAndStaysWithItsIdentifier) {
  const std::string data = fresh_folder("data");
  const std::vector<std::pair<std::string, std::string>> env = {{"XDG_DATA_HOME", data},
                                                                {"XDG_RUNTIME_DIR", fresh_folder("run")}};
  {
    Child writer({"app.kestrune.keeper", "--store", "kept — ✓", "--close"}, env);
    auto report = ready_report(writer);
    ASSERT_TRUE(report) << writer.output();
    EXPECT_EQ((*report)["stored"], nullptr);
    EXPECT_TRUE(writer.wait_line("call main stored "));
    EXPECT_EQ(writer.wait_exit(), 0) << writer.output();
  }
  EXPECT_TRUE(fs::is_directory(data + "/app.kestrune.keeper/webview"));
  {
    Child reader({"app.kestrune.keeper", "--close"}, env);
    auto report = ready_report(reader);
    ASSERT_TRUE(report) << reader.output();
    EXPECT_EQ((*report)["stored"], "kept — ✓");
    EXPECT_EQ(reader.wait_exit(), 0);
  }
  {
    Child stranger({"app.kestrune.stranger", "--close"}, env);
    auto report = ready_report(stranger);
    ASSERT_TRUE(report) << stranger.output();
    EXPECT_EQ((*report)["stored"], nullptr);
    EXPECT_EQ(stranger.wait_exit(), 0);
  }
}

}  // namespace
}  // namespace kestrune::fw::gtk_test

// ------------------------------------------------------------ probe mode

namespace {

// `--probe IDENTIFIER [--store TEXT] [--close] [--close-on-second-start]`:
// one run of the probe program, reporting on stdout.
int probe_main(int argc, char** argv) {
  using namespace kestrune::fw;
  using namespace kestrune::fw::gtk_test;
  if (argc < 3) return 2;
  ProbeOptions options;
  options.identifier = argv[2];
  options.windows = {probe_window("main")};
  std::optional<std::string> store;
  bool close = false;
  bool close_on_second_start = false;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--store" && i + 1 < argc) store = argv[++i];
    if (arg == "--close") close = true;
    if (arg == "--close-on-second-start") close_on_second_start = true;
  }
  options.plan = [store, close](const std::string&) {
    nlohmann::json plan = nlohmann::json::object();
    if (store) plan["store"] = *store;
    if (close) plan["close"] = true;
    return plan;
  };
  options.second_start = [close_on_second_start](App& app, std::vector<std::string> args, std::string cwd) {
    std::cout << "second-start " << nlohmann::json({{"args", args}, {"cwd", cwd}}).dump() << std::endl;
    if (close_on_second_start) app.close("main");
  };
  TestAssets assets(probe_files());
  Recorder recorder;
  recorder.echo = true;
  std::string error;
  auto app = build_probe(assets, options, recorder, std::vector<std::string>(argv, argv + argc), &error);
  if (!app) {
    std::cerr << "probe failed to start: " << error << "\n";
    return 101;
  }
  std::cout << "started" << std::endl;
  return app->run();
}

// Keeps every test's runtime, data and cache folders out of the user's own.
void private_folders() {
  namespace fs = std::filesystem;
  std::string root = (fs::temp_directory_path() / "kestrune-gtk-XXXXXX").string();
  if (!::mkdtemp(root.data())) std::abort();
  for (const char* sub : {"run", "data", "cache", "config"}) {
    fs::create_directories(fs::path(root) / sub);
    fs::permissions(fs::path(root) / sub, fs::perms::owner_all, fs::perm_options::replace);
  }
  ::setenv("KESTRUNE_TEST_ROOT", root.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--probe") return probe_main(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  private_folders();
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(std::getenv("KESTRUNE_TEST_ROOT"), ignored);
  return result;
}
