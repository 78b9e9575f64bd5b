// The host layer's core on the recorded window system: the command bridge
// and its rejections, the capability, window events, events to pages, and
// window operations asked from workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "kestrune/fw/app.hpp"
#include "kestrune/fw/json_words.hpp"
#include "kestrune/fw/operations.hpp"
#include "recording_window_system.hpp"

namespace kestrune::fw {
namespace {

using testing::RecordingWindowSystem;

// Tests the host layer's App against a recorded window system whose event loop runs on a test
// thread. Commands sent from pages are checked against a capability and then answered or rejected
// with fixed texts. Window events can stop a close or keep a run alive, and window operations
// asked from worker threads are carried over to the UI thread. Most tests build an App through
// AppBuilder, start it inside Running, drive it with the recorded system's user_close, invoke and
// sync, then read back the recorded log and window state. test_context supplies the shared setup:
// one hidden main window and a capability granting the default operations plus minimize to main
// and to labels matching copy-*.
AppContext test_context() {
  AppContext c;
  c.identifier = "app.kestrune.test";
  c.product_name = "Test";
  c.version = "1.2.3";
  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.visible = false;
  c.windows.push_back(main);
  Capability cap;
  cap.windows = {"main", "copy-*"};
  for (auto op : op::core_default_set()) cap.operations.emplace_back(op);
  cap.operations.emplace_back(op::kWindowMinimize);
  c.capabilities.push_back(cap);
  return c;
}

// Runs an App on a recorded window system whose loop has its own thread.
class Running {
 public:
  // A raw pointer to the recorded system is kept before the unique_ptr is moved into build, so the
  // test can drive it afterward. run() sets exit_code only when the loop returns, so a value of -1
  // means the loop is still going.
  explicit Running(AppBuilder builder, AppContext context = test_context()) {
    auto system = std::make_unique<RecordingWindowSystem>();
    recorded = system.get();
    std::string error;
    app = builder.build(std::move(context), std::move(system), {"test"}, "/", &error);
    EXPECT_TRUE(app) << error;
    loop = std::thread([this] { exit_code = app->run(); });
    recorded->sync([] {});  // the loop is ready and main exists
  }
  // If the test has not already joined the loop, closing every window the recorded system still
  // lists lets the last close end the loop, so join can return.
  ~Running() {
    if (loop.joinable()) {
      for (const auto& label : recorded->labels()) recorded->user_close(label);
      loop.join();
    }
  }
  // Sends a command as if from the page in the given window and blocks on the future for the
  // bridge's answer. The answer is the ok flag plus JSON text: the resolved value, or the
  // rejection message as a JSON string. Arguments default to an empty object.
  std::pair<bool, std::string> call(const std::string& label, const std::string& command,
                                    const std::string& args = "{}") {
    return recorded->invoke(label, command, args).get();
  }
  // For tests that end the loop themselves; the destructor then skips its close-and-join because
  // the thread is no longer joinable.
  void join() { loop.join(); }

  std::unique_ptr<App> app;
  RecordingWindowSystem* recorded = nullptr;
  std::thread loop;
  // Stays -1 until run returns, which lets a test check that the loop is still going.
  int exit_code = -1;
};

// The handler returns true when it takes a command and false to let it fall through, and the
// bridge reports a fall-through as not found. echo resolves only when text is a string; the cases
// below show that a missing or mistyped text is answered with an argument rejection instead.
AppBuilder echo_builder() {
  AppBuilder b;
  b.invoke_handler([](App& app, Invoke& call) {
    if (call.command() == "echo") {
      auto text = call.string_arg("text");
      if (text) call.resolve(nlohmann::json(*text).dump());
      return true;
    }
    if (call.command() == "later") {
      // Moving the Invoke into the worker lambda lets it outlive the handler. The answer comes
      // from the task thread, and the caller still receives it.
      app.tasks().spawn([call = std::move(call)]() mutable { call.resolve("\"from a worker\""); });
      return true;
    }
    // The Invoke is destroyed without a resolve, and the cases show the bridge then rejects with
    // "was not answered", so the caller's future still completes.
    if (call.command() == "dropped") return true;  // taken and never answered
    return false;
  });
  return b;
}

TEST(CommandBridge, AnswersAndRejectsInTheBridgesWords) {
  Running r(echo_builder());
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    std::string answer;
  };
  const Case cases[] = {
      {"echo", R"({"text":"caf\u00e9 / \"q\""})", true, "\"caf\u00E9 / \\\"q\\\"\""},
      {"echo", "{}", false, "\"command echo missing required key text\""},
      {"echo", R"({"text":5})", false, "\"invalid args `text` for command `echo`: invalid type: integer `5`, expected a string\""},
      {"echo", R"({"text":null})", false, "\"invalid args `text` for command `echo`: invalid type: null, expected a string\""},
      {"Echo", R"({"text":"x"})", false, "\"Command Echo not found\""},
      {"later", "{}", true, "\"from a worker\""},
      {"dropped", "{}", false, "\"command dropped was not answered\""},
      {"echo", "[1]", false, "\"invalid args for command echo: the arguments are not a JSON object\""},
  };
  for (const auto& c : cases) {
    auto [ok, answer] = r.call("main", c.command, c.args);
    EXPECT_EQ(ok, c.ok) << c.command << " " << c.args;
    EXPECT_EQ(answer, c.answer) << c.command << " " << c.args;
  }
}

// other and copy-3 are added as configured windows. copy-3 is granted through the copy-* pattern,
// while other matches no entry in cap.windows.
TEST(CommandBridge, FrameworkOperationsFollowTheCapability) {
  AppContext context = test_context();
  WindowConfig other;
  other.label = "other";
  context.windows.push_back(other);
  WindowConfig copy;
  copy.label = "copy-3";
  context.windows.push_back(copy);
  Running r(AppBuilder{}, context);

  // Framework commands are named fw:<group>|<op>, and an operation with no return value resolves
  // to the JSON text null.
  EXPECT_EQ(r.call("main", "fw:window|minimize"), std::make_pair(true, std::string("null")));
  EXPECT_EQ(r.call("copy-3", "fw:window|minimize"), std::make_pair(true, std::string("null")));
  EXPECT_TRUE(r.recorded->window("main")->minimized);
  EXPECT_EQ(r.call("main", "fw:window|is_minimized"), std::make_pair(true, std::string("true")));
  // app|version answers from AppContext.version, so the answer is 1.2.3 as a JSON string.
  EXPECT_EQ(r.call("main", "fw:app|version"), std::make_pair(true, std::string("\"1.2.3\"")));

  // Not granted: the operation, or the window.
  EXPECT_EQ(r.call("main", "fw:window|close"),
            std::make_pair(false, std::string("\"window|close is not allowed for the window main\"")));
  // This refusal comes from the window rather than the operation: minimize is granted, but only
  // for main and copy-* labels.
  EXPECT_EQ(r.call("other", "fw:window|minimize"),
            std::make_pair(false, std::string("\"window|minimize is not allowed for the window other\"")));
  // The refused call never reached the window system, so other is still not minimized.
  EXPECT_FALSE(r.recorded->window("other")->minimized);
  EXPECT_EQ(r.call("main", "fw:dialog|open"),
            std::make_pair(false, std::string("\"dialog|open is not allowed for the window main\"")));
}

// The dialog operation is added to the capability and b.dialogs() is called; without both,
// dialog|open is refused as in the previous test.
TEST(CommandBridge, OpenDialogAnswersThePathOrNull) {
  AppContext context = test_context();
  context.capabilities[0].operations.emplace_back(op::kDialogOpen);
  AppBuilder b;
  b.dialogs();
  Running r(std::move(b), context);
  // Primes the result the recorded dialog gives. With multiple false, the single path comes back
  // as a JSON string rather than an array.
  r.recorded->answer_dialog(std::vector<std::string>{"/books/Tale.proof"});
  EXPECT_EQ(r.call("main", "fw:dialog|open",
                   R"({"filters":[{"name":"Reading copy","extensions":["proof"]}],"multiple":false})"),
            std::make_pair(true, std::string("\"/books/Tale.proof\"")));
  const auto dialog = r.recorded->last_dialog();
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>{"proof"});
  // The dialog belongs to the window that asked for it.
  const auto log = r.recorded->log();
  EXPECT_NE(std::find(log.begin(), log.end(), "dialog main"), log.end());
  // No answer is primed this time, so the recorded dialog acts as cancelled and the bridge
  // resolves with null.
  EXPECT_EQ(r.call("main", "fw:dialog|open", "{}"), std::make_pair(true, std::string("null")));  // cancelled
}

// The host's own operations read their arguments by type: a wrong type, a
// null, a number out of range or a missing key answers that call with the
// bridge's refusal, and the program goes on.
TEST(CommandBridge, FrameworkOperationsRefuseArgumentsOfTheWrongShape) {
  // set_progress and dialog open are granted so that every refusal below comes from argument
  // checking, not from the capability.
  AppContext context = test_context();
  context.capabilities[0].operations.emplace_back(op::kDialogOpen);
  context.capabilities[0].operations.emplace_back(op::kWindowSetProgress);
  AppBuilder b;
  b.dialogs();
  Running r(std::move(b), context);
  // Builds the expected rejection. The message is turned into a JSON string and dumped, so quotes
  // inside it come out escaped, as in string \"50\".
  auto invalid = [](const std::string& key, const std::string& command, const std::string& text) {
    return std::make_pair(false, nlohmann::json("invalid args `" + key + "` for command `" + command + "`: " + text).dump());
  };
  const std::string progress = "fw:window|set_progress";
  const std::string dialog = "fw:dialog|open";
  const std::string emit = "fw:event|emit";
  // progress accepts numbers from 0 to 100. Values out of range and values of the wrong type both
  // get this suffix, after "invalid value" or "invalid type".
  const std::string range = ", expected a number from 0 to 100";
  struct Case {
    std::string command;
    std::string args;
    std::pair<bool, std::string> answer;
  };
  // float_text formats 1e300 the same way the bridge does, so the expected text follows that
  // formatting. 18446744073709551615, the largest unsigned 64-bit value, is still named as an
  // integer. A missing event key gets the plain missing-key text without backticks.
  const Case cases[] = {
      {progress, R"({"state":1})", invalid("state", progress, "invalid type: integer `1`, expected a string")},
      {progress, R"({"state":null})", invalid("state", progress, "invalid type: null, expected a string")},
      {progress, R"({"state":"normal","progress":1e300})",
       invalid("progress", progress, "invalid value: floating point `" + float_text(1e300) + "`" + range)},
      {progress, R"({"state":"normal","progress":-1})", invalid("progress", progress, "invalid value: integer `-1`" + range)},
      {progress, R"({"state":"normal","progress":101})", invalid("progress", progress, "invalid value: integer `101`" + range)},
      {progress, R"({"state":"normal","progress":18446744073709551615})",
       invalid("progress", progress, "invalid value: integer `18446744073709551615`" + range)},
      {progress, R"({"state":"normal","progress":"50"})", invalid("progress", progress, "invalid type: string \"50\"" + range)},
      {progress, R"({"state":"normal","progress":null})", invalid("progress", progress, "invalid type: null" + range)},
      {progress, R"({"state":"sideways"})", invalid("state", progress, "unknown progress state sideways")},
      {emit, R"({})", {false, "\"command fw:event|emit missing required key event\""}},
      {emit, R"({"event":null})", invalid("event", emit, "invalid type: null, expected a string")},
      {emit, R"({"event":["x"]})", invalid("event", emit, "invalid type: sequence, expected a string")},
      {dialog, R"({"title":1})", invalid("title", dialog, "invalid type: integer `1`, expected a string")},
      {dialog, R"({"defaultPath":null})", invalid("defaultPath", dialog, "invalid type: null, expected a string")},
      {dialog, R"({"directory":"yes"})", invalid("directory", dialog, "invalid type: string \"yes\", expected a boolean")},
      {dialog, R"({"multiple":1e300})",
       invalid("multiple", dialog, "invalid type: floating point `" + float_text(1e300) + "`, expected a boolean")},
      {dialog, R"({"filters":{}})", invalid("filters", dialog, "invalid type: map, expected a sequence")},
      {dialog, R"({"filters":[null]})", invalid("filters", dialog, "invalid type: null, expected a filter with name and extensions")},
      {dialog, R"({"filters":[{"name":"Copies"}]})", invalid("filters", dialog, "missing field `extensions`")},
      {dialog, R"({"filters":[{"extensions":["proof"]}]})", invalid("filters", dialog, "missing field `name`")},
      {dialog, R"({"filters":[{"name":7,"extensions":[]}]})", invalid("filters", dialog, "invalid type: integer `7`, expected a string")},
      {dialog, R"({"filters":[{"name":"Copies","extensions":"proof"}]})",
       invalid("filters", dialog, "invalid type: string \"proof\", expected a sequence")},
      {dialog, R"({"filters":[{"name":"Copies","extensions":["proof",null]}]})",
       invalid("filters", dialog, "invalid type: null, expected a string")},
      // The first wrong key in reading order is the one named.
      {dialog, R"({"defaultPath":5,"title":false})", invalid("title", dialog, "invalid type: boolean `false`, expected a string")},
  };
  // Every malformed call is answered as a refusal, and the program keeps taking calls afterward.
  for (const auto& c : cases) {
    EXPECT_EQ(r.call("main", c.command, c.args), c.answer) << c.command << " " << c.args;
  }
  // None of them reached the window system.
  for (const auto& entry : r.recorded->log()) {
    EXPECT_FALSE(entry.starts_with("dialog ") || entry.starts_with("set_progress ")) << entry;
  }
  EXPECT_TRUE(r.recorded->window("main")->events.empty());

  // Well-formed calls still go through: a fraction of a per cent is cut off,
  // the ends of the range count, a missing state is none, and operations
  // that take no arguments ignore what they are sent.
  EXPECT_EQ(r.call("main", progress, R"({"state":"normal","progress":50.7})"), std::make_pair(true, std::string("null")));
  EXPECT_EQ(r.call("main", progress, R"({"state":"paused","progress":100})"), std::make_pair(true, std::string("null")));
  EXPECT_EQ(r.call("main", progress, R"({"progress":0})"), std::make_pair(true, std::string("null")));
  // Only the ok flag is checked here, because the answer text is not what this call is about.
  EXPECT_EQ(r.call("main", "fw:window|title", R"({"title":1e300,"x":null})").first, true);
  EXPECT_EQ(r.call("main", emit, R"({"event":"e"})"), std::make_pair(true, std::string("null")));
  r.recorded->answer_dialog(std::vector<std::string>{"/books/Tale.proof"});
  EXPECT_EQ(r.call("main", dialog,
                   R"({"title":"Open","directory":false,"multiple":true,"defaultPath":"/books",)"
                   R"("filters":[{"name":"Copies","extensions":["proof"]}]})"),
            std::make_pair(true, std::string(R"(["/books/Tale.proof"])")));
  const auto log = r.recorded->log();
  // The last four log entries pin down the mapping. State normal logs as 1, paused as 3, and a
  // missing state as 0 with progress 0. 50.7 becomes 50, and the dialog is logged against the
  // window that asked for it.
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
            (std::vector<std::string>{"set_progress 1 50 main", "set_progress 3 100 main", "set_progress 0 0 main",
                                      "dialog main"}));
  // defaultPath from the call is passed through to the recorded dialog unchanged.
  EXPECT_EQ(r.recorded->last_dialog().default_path, "/books");
  // The emit from the page reaches main with the payload null, because the call gave no payload.
  EXPECT_EQ(r.recorded->window("main")->events,
            (std::vector<std::pair<std::string, std::string>>{{"e", "null"}}));
}

// A handler that fails with an exception answers its call with a rejection
// that says so; it never ends the program.
TEST(CommandBridge, AHandlerThatThrowsRejectsItsCallAndTheProgramGoesOn) {
  AppBuilder b;
  b.invoke_handler([](App&, Invoke& call) {
    if (call.command() == "strict") {
      // nlohmann's own reading throws on a present key of another type.
      call.resolve(nlohmann::json(call.args().value("text", std::string())).dump());
      return true;
    }
    // A thrown value that is not a std::exception carries no message, so the rejection is only
    // "command odd failed" with no colon part.
    if (call.command() == "odd") throw 42;
    return false;
  });
  Running r(std::move(b));
  auto [ok, answer] = r.call("main", "strict", R"({"text":null})");
  EXPECT_FALSE(ok);
  // Only the prefix is checked; the text after "failed: " is the what() of the exception nlohmann
  // threw.
  EXPECT_TRUE(answer.starts_with("\"command strict failed: ")) << answer;
  EXPECT_EQ(r.call("main", "odd"), std::make_pair(false, std::string("\"command odd failed\"")));
  // A third call that succeeds shows the loop and the bridge survived both throws.
  EXPECT_EQ(r.call("main", "strict", R"({"text":"still here"})"), std::make_pair(true, std::string("\"still here\"")));
}

TEST(WindowEvents, CloseCanBePreventedAndTheLastWindowEndsTheLoop) {
  std::vector<std::string> seen;
  // Captured by reference and read each time a close request arrives, so the test can change the
  // outcome between the two closes.
  bool keep_open = true;
  AppBuilder b;
  b.on_window_event([&](App&, const std::string& label, WindowEvent& event) {
    if (event.kind == WindowEventKind::CloseRequested) {
      seen.push_back("close-requested " + label);
      // prevent_close set to true keeps the window open; the second user_close sees false and lets
      // the close go ahead.
      event.prevent_close = keep_open;
    }
    if (event.kind == WindowEventKind::Destroyed) seen.push_back("destroyed " + label);
  });
  bool setup_ran = false;
  b.setup([&](App& app) {
    setup_ran = true;
    // setup's result is the result of show, so a failed show would fail the start. main is
    // configured hidden, so its being visible afterward shows setup ran before Running's
    // constructor returned.
    return app.show("main");
  });
  Running r(std::move(b));
  EXPECT_TRUE(setup_ran);
  EXPECT_TRUE(r.recorded->window("main")->visible);

  r.recorded->user_close("main");
  // The first close was prevented, so main still exists.
  EXPECT_TRUE(r.recorded->window("main").has_value());
  keep_open = false;
  r.recorded->user_close("main");
  // Closing the last window ends the loop, and join waits until run has returned its exit code.
  r.join();
  EXPECT_EQ(r.exit_code, 0);
  // Destroyed fires once, after the second close request. The prevented close leaves only its
  // close-requested entry.
  EXPECT_EQ(seen, (std::vector<std::string>{"close-requested main", "close-requested main", "destroyed main"}));
}

TEST(WindowOperations, AskedFromAWorkerRunOnTheUiThreadInOrder) {
  Running r(AppBuilder{});
  App& app = *r.app;
  std::thread::id ui;
  // sync runs the lambda on the loop thread, which gives the test the UI thread's id.
  r.recorded->sync([&] { ui = std::this_thread::get_id(); });
  std::promise<void> done;
  // From a worker, each App call is carried to the UI thread and its answer waited for, so each
  // result is already in place when the call returns.
  app.tasks().spawn([&] {
    WindowConfig copy;
    copy.label = "copy-1";
    // build_window returns nullopt on success and an error text otherwise.
    EXPECT_EQ(app.build_window(copy), std::nullopt);
    EXPECT_TRUE(app.unminimize("copy-1"));
    EXPECT_TRUE(app.focus("copy-1"));
    // is_focused answers an optional bool; a later test shows it is nullopt once the loop is over.
    EXPECT_EQ(app.is_focused("copy-1"), true);
    EXPECT_FALSE(app.focus("copy-9"));  // no such window: nothing happens
    // on_ui runs the lambda on the UI thread and hands back its result, here whether it ran on the
    // captured thread.
    EXPECT_TRUE(app.on_ui([&] { return std::this_thread::get_id() == ui; }));
    done.set_value();
  });
  done.get_future().get();
  // The log keeps the order the worker asked in. The refused focus on copy-9 added no entry.
  EXPECT_EQ(r.recorded->log(), (std::vector<std::string>{"create main", "create copy-1", "unminimize copy-1", "focus copy-1"}));
}

// A worker that asks only after the loop has ended must get false back instead of waiting on a UI
// thread that no longer runs.
TEST(WindowOperations, AWorkerThatAsksAfterTheLastWindowClosedDoesNotHoldTheEndUp) {
  Running r(AppBuilder{});
  std::promise<void> go;
  std::promise<bool> answered;
  auto go_future = go.get_future().share();
  // go_future is captured by value as a shared_future, so the worker holds its own copy of it.
  r.app->tasks().spawn([&, go_future] {
    go_future.wait();
    answered.set_value(r.app->focus("main"));  // the window is gone by now
  });
  r.recorded->user_close("main");
  r.join();
  EXPECT_EQ(r.exit_code, 0);
  // The worker is released only after join, so its focus call always comes after the loop has
  // ended.
  go.set_value();
  auto result = answered.get_future();
  // The 30-second bound turns a hang into a failure instead of a stuck test.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(result.get());
}

// Holds the UI thread where the program has stopped taking later starts and
// is about to end its loop (its exit-requested run event), until released.
class ExitGate {
 public:
  // Only ExitRequested blocks. The hook marks reached and wakes any waiter, then parks the UI
  // thread on the same condition variable until open_ is set. Both flags only ever go from false
  // to true, so one gate serves one exit.
  RunEventHook hook() {
    return [this](App&, RunEvent event) {
      if (event != RunEvent::ExitRequested) return;
      std::unique_lock lock(mutex_);
      reached_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    };
  }
  // Returns false if the UI thread has not reached the exit request within 60 seconds; callers
  // turn that into an assertion failure.
  bool wait_reached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

TEST(WindowOperations, WorkAskedAsTheLoopEndsOrAfterIsDroppedNotRunElsewhere) {
  ExitGate gate;
  AppBuilder b;
  b.on_run_event(gate.hook());
  Running r(std::move(b));
  // The close is made from its own thread, so the test thread stays free while the exit is held at
  // the gate.
  std::thread closer([&] { r.recorded->user_close("main"); });
  ASSERT_TRUE(gate.wait_reached());

  // Asked while the UI thread ends the program: it never runs.
  auto while_ending = std::async(std::launch::async, [&] {
    WindowConfig copy;
    copy.label = "copy-1";
    return r.app->build_window(copy);
  });
  // Opening the gate lets the loop end with the build request pending or still to come; either way
  // it is answered with the ending text and never run.
  gate.open();
  closer.join();
  r.join();
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(while_ending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(while_ending.get(), "the program is ending");

  // Asked after the end, from a worker: dropped too, never carried out on
  // the worker (the recorded window system, like WebKit, ends the program
  // when a window is made off the UI thread).
  std::promise<void> done;
  // After run has returned, every call from this worker is answered at once: an error for
  // build_window, false for focus, no labels, and nullopt for is_focused.
  r.app->tasks().spawn([&] {
    WindowConfig copy;
    copy.label = "copy-2";
    EXPECT_EQ(r.app->build_window(copy), "the program is ending");
    EXPECT_FALSE(r.app->focus("main"));
    EXPECT_TRUE(r.app->window_labels().empty());
    EXPECT_EQ(r.app->is_focused("main"), std::nullopt);
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // Neither copy-1 nor copy-2 appears, so no window was made after the program began to end.
  EXPECT_EQ(r.recorded->log(), (std::vector<std::string>{"create main", "destroyed main"}));
}

// A runtime folder of the test's own, for the single-instance lock.
class RuntimeFolder {
 public:
  // mkdtemp replaces the XXXXXX in place, so the pattern's buffer must be writable, and path_
  // takes the folder it created. XDG_RUNTIME_DIR is pointed there so the single-instance lock
  // lives in this test's own folder.
  RuntimeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-app-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  // Restores the earlier value, or unsets the variable if it had none, then removes the folder
  // with whatever the lock left in it.
  ~RuntimeFolder() {
    if (old_) ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(path_);
  }

 private:
  std::string path_;
  // Empty when XDG_RUNTIME_DIR was unset before the test.
  std::optional<std::string> old_;
};

// A later start made on a thread, as another process would: "instance"
// when it became the instance itself, "handed over", or its error.
std::future<std::string> later_start(std::vector<std::string> args) {
  // acquire gives back something truthy when this call became the instance. Otherwise an empty
  // error means the arguments were handed to the running program. The given callback ignores what
  // it receives.
  return std::async(std::launch::async, [args] {
    std::string error;
    auto own = SingleInstance::acquire("app.kestrune.test", args, "/later", [](LaterStart) {}, &error);
    return own ? std::string("instance") : error.empty() ? std::string("handed over") : error;
  });
}

// Later starts are carried out on the UI thread while the program runs.
// Once it ends (its last window closed: the loop about to end, or ended and
// the process not yet gone), a later start is not taken and dropped: it
// waits, and becomes the instance itself once this program has gone.
TEST(LaterStarts, TakenWhileTheProgramRunsLetGoWhileItEnds) {
  // One folder serves both rounds. The second round can take the lock only because the first
  // round's later start, which became the instance, released it when its thread ended.
  RuntimeFolder runtime;
  // true holds the UI thread at the exit request; false lets the loop end fully before the second
  // later start is made.
  for (const bool at_exit_request : {true, false}) {
    SCOPED_TRACE(at_exit_request ? "held at the exit request" : "after the loop");
    std::mutex mutex;
    std::vector<std::vector<std::string>> taken;
    std::thread::id ui;
    // Starts true and is ANDed on each call, so one call off the UI thread makes it false for
    // good.
    bool on_ui = true;
    ExitGate gate;
    AppBuilder b;
    // Records the handed-over arguments and whether the hook ran on the UI thread. The mutex
    // guards both because the test thread reads them.
    b.single_instance([&](App& app, std::vector<std::string> args, std::string) {
      std::lock_guard lock(mutex);
      on_ui = on_ui && app.on_ui_thread();
      taken.push_back(std::move(args));
    });
    if (at_exit_request) b.on_run_event(gate.hook());
    Running r(std::move(b));

    // Made while main is open, so the running program takes it.
    EXPECT_EQ(later_start({"prog", "a.proof"}).get(), "handed over");
    // The answer goes out just before the hook runs, in the same turn of
    // the UI thread; a sync with it sees the hook done.
    r.recorded->sync([] {});
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(taken, (std::vector<std::vector<std::string>>{{"prog", "a.proof"}}));
      EXPECT_TRUE(on_ui);
    }

    std::thread closer([&] { r.recorded->user_close("main"); });
    if (at_exit_request) {
      ASSERT_TRUE(gate.wait_reached());
    } else {
      closer.join();
      r.join();
    }
    bool waited = false;
    // The test hook reports points inside acquire. The "waiting" point shows the later start is
    // blocked on the lock this program still holds.
    SingleInstance::set_test_hook([&](std::string_view point) {
      std::lock_guard lock(mutex);
      if (point == "waiting") waited = true;
    });
    auto later = later_start({"prog", "b.proof"});
    // It waits while this program still holds its lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls until the later start reports waiting, finishes, or 60 seconds pass; finishing first
    // would fail the checks at the end.
    while (later.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      std::lock_guard lock(mutex);
      if (waited) break;
    }
    // The hook is cleared before the lock is released, so it does not fire again once the waiting
    // start moves on.
    SingleInstance::set_test_hook(nullptr);
    if (at_exit_request) {
      gate.open();
      closer.join();
      r.join();
    }
    // Destroying the App releases the single-instance lock, which is what lets the waiting start
    // become the instance.
    r.app.reset();  // the process ends
    ASSERT_EQ(later.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(later.get(), "instance");
    std::lock_guard lock(mutex);
    EXPECT_TRUE(waited);
    // taken still holds only a.proof: b.proof was never handed to this program.
    EXPECT_EQ(taken.size(), 1u);
  }
}

// A later start taken just before the last window closes still gets its
// window: its task holds the program's end off until it has made it.
TEST(LaterStarts, ATakenStartsWindowIsMadeEvenWhenTheLastWindowClosesFirst) {
  RuntimeFolder runtime;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::promise<std::optional<std::string>> built;
  AppBuilder b;
  b.single_instance([&](App& app, std::vector<std::string>, std::string) {
    // The value from hold_end is moved into the task, so the program's end stays held until the
    // task finishes. opened makes the task wait until main has been closed.
    app.tasks().spawn([&app, &built, opened, hold = app.hold_end()] {
      opened.wait();
      WindowConfig copy;
      copy.label = "copy-1";
      built.set_value(app.build_window(copy));
    });
  });
  Running r(std::move(b));
  EXPECT_EQ(later_start({"prog", "a.proof"}).get(), "handed over");
  r.recorded->user_close("main");  // before the start's task has made its window
  gate.set_value();
  auto answer = built.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The window is made even though main closed first, because the hold kept the loop alive.
  EXPECT_EQ(answer.get(), std::nullopt);
  EXPECT_TRUE(r.recorded->window("copy-1"));
  // Still -1 because closing main did not end the loop: the hold was alive then, and copy-1 now
  // keeps the loop going.
  EXPECT_EQ(r.exit_code, -1);  // still running
  r.recorded->user_close("copy-1");
  r.join();
  EXPECT_EQ(r.exit_code, 0);
}

// fail_create makes the recorded system refuse main, so run returns 101 without calling setup.
// start_error wraps the window system's reason in the framework's wording.
TEST(WindowEvents, AConfiguredWindowThatCannotBeMadeFailsTheStart) {
  auto system = std::make_unique<RecordingWindowSystem>();
  system->fail_create("main");
  bool setup_ran = false;
  AppBuilder b;
  b.setup([&](App&) { return setup_ran = true; });
  std::string error;
  auto app = b.build(test_context(), std::move(system), {"test"}, "/", &error);
  ASSERT_TRUE(app) << error;
  EXPECT_EQ(app->run(), 101);
  EXPECT_FALSE(setup_ran);
  ASSERT_TRUE(app->start_error());
  EXPECT_EQ(*app->start_error(), "the window main could not be made: the window system refused the window main");
}

TEST(WindowEvents, ASetupHookThatAnswersFalseFailsTheStart) {
  struct Case {
    std::optional<std::string> reason;
    std::string error;
  };
  // Without fail_start the start error is a default text; with it, the given reason takes its
  // place. Ready never fires in either case.
  for (const auto& c : {Case{std::nullopt, "the setup hook failed"}, Case{"no room", "no room"}}) {
    bool ready = false;
    AppBuilder b;
    b.setup([&](App& app) {
      if (c.reason) app.fail_start(*c.reason);
      return false;
    });
    b.on_run_event([&](App&, RunEvent event) { ready = ready || event == RunEvent::Ready; });
    std::string error;
    auto app = b.build(test_context(), std::make_unique<RecordingWindowSystem>(), {"test"}, "/", &error);
    ASSERT_TRUE(app) << error;
    EXPECT_EQ(app->run(), 101);
    ASSERT_TRUE(app->start_error());
    EXPECT_EQ(*app->start_error(), c.error);
    EXPECT_FALSE(ready);
  }
}

// A web_view_failed with no reason stands for a restart, which the program hears as
// WebViewRestarted. The second, with a reason, ends the run with 101 and puts the reason in
// start_error, and no Destroyed event is heard.
TEST(WindowEvents, AWebViewBroughtBackIsTheProgramsToHearAndOneLostEndsTheRunAsAFailedStart) {
  std::vector<std::string> seen;
  AppBuilder b;
  b.on_window_event([&](App&, const std::string& label, WindowEvent& event) {
    if (event.kind == WindowEventKind::WebViewRestarted) seen.push_back("web view restarted " + label);
    if (event.kind == WindowEventKind::Destroyed) seen.push_back("destroyed " + label);
  });
  Running r(std::move(b));
  r.recorded->web_view_failed("main");
  r.recorded->sync([] {});
  EXPECT_EQ(seen, std::vector<std::string>{"web view restarted main"});
  EXPECT_TRUE(r.recorded->window("main").has_value());
  EXPECT_FALSE(r.app->start_error());

  r.recorded->web_view_failed("main", "its renderer process ended again within a minute");
  r.join();
  EXPECT_EQ(r.exit_code, 101);
  ASSERT_TRUE(r.app->start_error());
  EXPECT_EQ(*r.app->start_error(), "the window main lost its web view: its renderer process ended again within a minute");
  EXPECT_EQ(seen, std::vector<std::string>{"web view restarted main"});
}

TEST(WindowEvents, AProgramInTheMiddleOfWorkKeepsRunningWhenAWebViewIsLost) {
  std::vector<std::string> seen;
  std::atomic<bool> working{true};
  AppBuilder b;
  b.on_window_event([&](App&, const std::string& label, WindowEvent& event) {
    if (event.kind != WindowEventKind::WebViewLost) return;
    seen.push_back("lost " + label + ": " + event.why);
    // keep_running, read from working at the moment of the loss, decides whether the lost web view
    // ends the run.
    event.keep_running = working.load();
  });
  Running r(std::move(b));
  r.recorded->web_view_failed("main", "its renderer process ended again within a minute");
  r.recorded->sync([] {});
  EXPECT_FALSE(r.app->start_error());
  EXPECT_TRUE(r.recorded->window("main").has_value());
  // The work over, the window closes as any other, and the run ends with 0.
  working = false;
  r.recorded->user_close("main");
  r.join();
  // Once the loss was kept running, the later close is an ordinary last close, so the exit code is
  // 0 and there is no start error.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.app->start_error());
  EXPECT_EQ(seen, std::vector<std::string>{"lost main: its renderer process ended again within a minute"});
}

// The handle is taken in setup and used after the loop and after the App. show works from another
// thread while the loop runs, then answers false once run has returned and again once the App is
// destroyed.
TEST(WindowHandles, DoNothingOnceTheAppHasGone) {
  auto system = std::make_unique<RecordingWindowSystem>();
  RecordingWindowSystem* recorded = system.get();
  std::optional<WindowHandle> handle;
  AppBuilder b;
  b.setup([&](App& app) {
    handle = app.window_handle("main");
    return true;
  });
  std::string error;
  auto app = b.build(test_context(), std::move(system), {"test"}, "/", &error);
  ASSERT_TRUE(app) << error;
  std::thread loop([&] { app->run(); });
  recorded->sync([] {});
  ASSERT_TRUE(handle);
  EXPECT_TRUE(std::async(std::launch::async, [&] { return handle->show(); }).get());  // from another thread
  EXPECT_TRUE(recorded->window("main")->visible);
  recorded->user_close("main");
  loop.join();
  EXPECT_FALSE(handle->show());  // the loop is over
  app.reset();
  EXPECT_FALSE(handle->show());  // the App is gone
}

TEST(Events, ReachEveryWindow) {
  Running r(AppBuilder{});
  WindowConfig copy;
  copy.label = "copy-1";
  r.app->build_window(copy);
  // Emitted from the test thread. sync then waits for the UI thread, so delivery to both windows
  // has happened before the check.
  r.app->emit("progress", R"({"done":1})");
  r.recorded->sync([] {});
  for (const char* label : {"main", "copy-1"}) {
    auto events = r.recorded->window(label)->events;
    ASSERT_EQ(events.size(), 1u) << label;
    EXPECT_EQ(events[0], std::make_pair(std::string("progress"), std::string(R"({"done":1})")));
  }
}

TEST(JsonWords, NameTheValueThatWasNotExpected) {
  struct Case {
    const char* json;
    const char* words;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-3", "integer `-3`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"2.5", "floating point `2.5`"},
      {"5.0", "floating point `5.0`"},
      {"5e0", "floating point `5.0`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {"-0.0", "floating point `-0.0`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {R"("a\"b\\c\n\t\u0001")", R"(string "a\"b\\c\n\t\u{1}")"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_value_name(nlohmann::json::parse(c.json)), c.words) << c.json;
}

}  // namespace
}  // namespace kestrune::fw
