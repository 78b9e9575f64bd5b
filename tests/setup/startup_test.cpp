// The setup's start-up natively: the command-line tests, the runtime test and
// the window title as tables; the whole start through `setup_main` with
// stand-ins for Windows and the engines; and the windowed run on the
// recorded window system (the window, its delayed show, a later start, the
// close refused while busy, the self-delete at exit).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <thread>

#include "kestrune/fw/operations.hpp"
#include "kestrune/fw/permissions.hpp"
#include "later_start.hpp"
#include "page_assets.hpp"
#include "recording_window_system.hpp"
#include "setup_config.hpp"
#include "setup_window.hpp"
#include "startup.hpp"
#include "test_files.hpp"

namespace kestrune::setup {
namespace {

using fw::testing::RecordingWindowSystem;
using testing::TempDir;
using namespace std::chrono_literals;

// Tests the setup's start-up in three layers. First the pure choices: start_path over the
// arguments, webview2_present over three registry keys, and the mode built from a payload with its
// window title. Then setup_main driven by Machine, whose StartupServices callbacks log each call
// so a test can compare the exact order of calls and the exit code. Then the windowed run built by
// setup_builder on a RecordingWindowSystem, whose loop runs on its own thread inside
// WindowedSetup. Tests steer close, exit and page loss by setting the shared Setup state directly:
// busy, the run record and the pending_self_delete lock.
std::shared_ptr<const Payload> payload_named(const std::string& name) {
  auto payload = std::make_shared<Payload>();
  payload->manifest.package = Package{"kestrune", name};
  return payload;
}

Mode install_mode() { return Mode{Mode::Install{payload_named("Kestrune Reader")}}; }

// The local record is named Kestrune Reader, and the removal title test depends on that name.
Mode remove_mode() {
  auto local = std::make_shared<Local>();
  local->name = "Kestrune Reader";
  return Mode{Mode::Remove{"C:\\Program Files\\Kestrune Reader", local}};
}

// The expected paths show the order of checks. Without an exact, case-sensitive --remove anywhere,
// the path is payload. Otherwise an argument starting with _?= forwards, even alongside /S or
// --quiet. Otherwise exactly /S, /s or --quiet gives quiet, and anything else gives record.
// Arguments are compared whole, so a trailing blank or a leading x breaks the match.
TEST(StartPath, WholeArgumentsInTheirOrderOfTests) {
  struct Case {
    std::vector<std::string> args;
    StartPath path;
  };
  const Case cases[] = {
      {{}, StartPath::payload},
      {{"--REMOVE"}, StartPath::payload},
      {{"--Remove", "/S"}, StartPath::payload},
      {{"--remove "}, StartPath::payload},
      {{"/S", "--quiet", "_?=C:\\x"}, StartPath::payload},  // nothing counts without --remove
      {{"--remove"}, StartPath::record},
      {{"x", "--remove", "y"}, StartPath::record},
      {{"--remove", "/s"}, StartPath::quiet},
      {{"/S", "--remove"}, StartPath::quiet},
      {{"--remove", "--quiet"}, StartPath::quiet},
      {{"--remove", "--Quiet"}, StartPath::record},
      {{"--remove", "--QUIET"}, StartPath::record},
      {{"--remove", "/S "}, StartPath::record},
      {{"--remove", "-S"}, StartPath::record},
      {{"--remove", "/ſ"}, StartPath::record},  // no byte but the letter folds
      {{"--remove", "_?="}, StartPath::forward},
      {{"--remove", "_?=C:\\Program Files\\Kestrune Reader"}, StartPath::forward},
      {{"/S", "--quiet", "--remove", "_?=C:\\x"}, StartPath::forward},
      {{"--remove", "_?"}, StartPath::record},
      {{"--remove", "x_?=C:\\x"}, StartPath::record},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(start_path(c.args), c.path) << shown;
  }
}

TEST(WebView2, AValueThatCountsUnderAnyOfTheThreeKeys) {
  const auto keys = webview2_keys();
  EXPECT_EQ(keys[0], "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
                     "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
  EXPECT_EQ(keys[1], "HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
  EXPECT_EQ(keys[2], "HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");

  using Values = std::array<std::optional<std::string>, 3>;
  struct Case {
    Values values;
    bool present;
    int reads;  // keys read before the answer
  };
  const Case cases[] = {
      {{std::nullopt, std::nullopt, std::nullopt}, false, 3},
      {{"", "", ""}, false, 3},
      {{"0.0.0.0", "0.0.0.0", "0.0.0.0"}, false, 3},
      {{"120.0.2210.91", std::nullopt, std::nullopt}, true, 1},
      {{"0.0.0.0", std::nullopt, "120.0.2210.91"}, true, 3},
      {{"", "1", std::nullopt}, true, 2},
      {{"0.0.0.0 ", std::nullopt, std::nullopt}, true, 1},  // only the exact text means removed
  };
  for (const auto& c : cases) {
    int reads = 0;
    // The reader checks each key against the expected order and counts reads, so skipping,
    // repeating or reordering a key fails the case.
    const bool present = webview2_present([&](std::string_view key, std::string_view name) {
      EXPECT_EQ(name, "pv");
      EXPECT_EQ(key, keys[reads]);
      return c.values[reads++];
    });
    EXPECT_EQ(present, c.present);
    EXPECT_EQ(reads, c.reads);
  }
}

// mode_from_payload keeps the same shared payload pointer, turns a broken outcome into its
// message, and turns an empty outcome into an empty mode. Titles use the package or record name
// for install and remove, and fall back to Kestrune Setup for broken and empty modes.
TEST(Modes, FromThePayloadAndTheirTitles) {
  const auto payload = payload_named("Kestrune Reader");
  const Mode install = mode_from_payload(PayloadOutcome{PayloadOutcome::Kind::install, "", payload});
  ASSERT_TRUE(install.install());
  EXPECT_EQ(install.install()->payload, payload);  // shared, not copied
  const Mode broken = mode_from_payload(PayloadOutcome{PayloadOutcome::Kind::broken, std::string(kSetupDamaged), {}});
  ASSERT_TRUE(broken.broken());
  EXPECT_EQ(broken.broken()->message, "This setup file is damaged. Download it again.");
  EXPECT_TRUE(mode_from_payload(PayloadOutcome{}).empty());

  EXPECT_EQ(window_title(install), "Kestrune Reader Setup");
  EXPECT_EQ(window_title(Mode{Mode::Install{payload_named("Ash & Oak")}}), "Ash & Oak Setup");
  EXPECT_EQ(window_title(remove_mode()), "Remove Kestrune Reader");
  EXPECT_EQ(window_title(broken), "Kestrune Setup");
  EXPECT_EQ(window_title(Mode{}), "Kestrune Setup");
}

// A handle from lock tests true while the lock is usable. An exception thrown while a handle is
// held poisons the lock, and every later lock tests false, as the repeated check shows.
TEST(PendingSelfDelete, AFaultWhileHoldingTheLockPoisonsIt) {
  PoisonableLock<std::optional<std::filesystem::path>> pending;
  {
    auto held = pending.lock();
    ASSERT_TRUE(held);
    **held = "C:\\app\\setup.exe";
  }
  EXPECT_EQ(**pending.lock(), std::filesystem::path("C:\\app\\setup.exe"));
  try {
    auto held = pending.lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(pending.lock());
  EXPECT_FALSE(pending.lock());  // for good
}

// Stand-ins for Windows and the engines that write down what was asked.
struct Machine {
  PayloadOutcome payload;
  std::optional<LoadedLocal> record;
  std::optional<std::string> pv;  // under the first key
  std::vector<std::string> calls;
  std::mutex mutex;

  // Every recorded call goes through here and appends under mutex.
  void call(std::string what) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(what));
  }

  // Each callback logs its name and returns its own exit code, 41 to 44, so the code alone tells
  // which path ran. The registry read answers only under the first WebView2 key, with pv. Without
  // a factory, making a window system logs "window system" and fails with a fixed reason.
  StartupServices services(fw::AppBuilder::WindowSystemFactory windows = nullptr) {
    StartupServices s;
    s.read_payload = [this] {
      call("read_payload");
      return payload;
    };
    s.load_local = [this] {
      call("load_local");
      return record;
    };
    s.forward_to_uninstaller = [this](const std::vector<std::string>& args) {
      std::string joined;
      for (const auto& a : args) joined += " " + a;
      call("forward" + joined);
      return 41;
    };
    s.quiet_remove = [this] {
      call("quiet_remove");
      return 42;
    };
    s.silent_remove = [this] {
      call("silent_remove");
      return 43;
    };
    s.run_fallback_installers = [this](const Payload& p) {
      call("run_fallback_installers " + p.manifest.package.name);
      return 44;
    };
    s.reg_read_value = [this](std::string_view key, std::string_view) -> std::optional<std::string> {
      if (key == webview2_keys()[0]) return pv;
      return std::nullopt;
    };
    s.schedule_self_delete = [this](const std::filesystem::path& p) { call("schedule_self_delete " + p.string()); };
    s.configuration = [] { return setup_context(); };
    // The reason written here appears after the colon in the failed-start sentence that a later
    // test expects.
    s.make_window_system = windows ? windows : [this](std::string* why) -> std::unique_ptr<fw::WindowSystem> {
      call("window system");
      *why = "no window system here";
      return nullptr;
    };
    return s;
  }
};

PayloadOutcome install_payload() { return PayloadOutcome{PayloadOutcome::Kind::install, "", payload_named("Kestrune Reader")}; }
PayloadOutcome broken_payload() { return PayloadOutcome{PayloadOutcome::Kind::broken, std::string(kSetupDamaged), {}}; }
// The record's folder matches the folder in remove_mode.
LoadedLocal a_record() { return LoadedLocal{"C:\\Program Files\\Kestrune Reader", Local{}}; }

// Each case runs on a fresh Machine and compares both the exit code and the exact calls. The
// distinct codes 41 to 44 name the forward, quiet, silent and fallback paths, and 1 means nothing
// could be done.
TEST(SetupMain, WindowlessPathsAndTheirExitCodes) {
  struct Case {
    std::vector<std::string> args;
    PayloadOutcome payload;
    bool record;
    std::optional<std::string> pv;
    int code;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      // The remover without arguments and without the runtime: 1, nothing else.
      {{"setup.exe"}, PayloadOutcome{}, false, std::nullopt, 1, {"read_payload"}},
      {{"setup.exe", "--REMOVE"}, PayloadOutcome{}, true, std::nullopt, 1, {"read_payload"}},
      {{"setup.exe"}, broken_payload(), false, "0.0.0.0", 1, {"read_payload"}},
      {{"kestrune-setup.exe", "/S", "--quiet"}, install_payload(), false, std::nullopt, 44,
       {"read_payload", "run_fallback_installers Kestrune Reader"}},
      // "--remove" never reads the payload, whatever the program carries.
      {{"kestrune-setup.exe", "--remove"}, install_payload(), false, "1.0", 43, {"load_local", "silent_remove"}},
      {{"setup.exe", "--remove"}, PayloadOutcome{}, true, std::nullopt, 43, {"load_local", "silent_remove"}},
      {{"setup.exe", "--remove", "/s"}, PayloadOutcome{}, true, "1.0", 42, {"quiet_remove"}},
      {{"setup.exe", "--remove", "--Quiet"}, PayloadOutcome{}, true, std::nullopt, 43,
       {"load_local", "silent_remove"}},
      {{"setup.exe", "/S", "--remove", "--quiet", "_?=C:\\Kestrune Reader"}, PayloadOutcome{}, true, "1.0", 41,
       {"forward /S --remove --quiet _?=C:\\Kestrune Reader"}},
      // The program's own name is never looked at.
      {{"--remove"}, PayloadOutcome{}, false, std::nullopt, 1, {"read_payload"}},
  };
  for (const auto& c : cases) {
    Machine m;
    m.payload = c.payload;
    if (c.record) m.record = a_record();
    m.pv = c.pv;
    // The last argument labels the failure message, so the cases can be told apart.
    EXPECT_EQ(setup_main(c.args, "C:\\", m.services()), c.code) << c.args.back();
    EXPECT_EQ(m.calls, c.calls) << c.args.back();
  }
}

// With pv set the runtime is present, and the default factory makes the window fail. The exit code
// is 101, and in every case the sentence goes to standard error. It is also passed to
// show_failed_start unless the arguments hold exactly /S, /s or --quiet; /Silent is not one of
// these.
TEST(SetupMain, AWindowedStartWithoutAWindowSystemIsAFailedStartShownUnlessQuiet) {
  TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const std::string sentence = "Kestrune Setup failed to start: no window system here";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {{"setup.exe"}, {sentence}},
      {{"setup.exe", "/S"}, {}},
      {{"setup.exe", "/s"}, {}},
      {{"setup.exe", "--quiet"}, {}},
      {{"setup.exe", "/Silent"}, {sentence}},
  };
  for (const auto& c : cases) {
    Machine m;
    m.pv = "120.0.2210.91";
    auto services = m.services();
    std::vector<std::string> shown;
    services.show_failed_start = [&shown](const std::string& text) { shown.push_back(text); };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(setup_main(c.args, "/", services), 101) << c.args.back();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), sentence + "\n") << c.args.back();
    EXPECT_EQ(shown, c.shown) << c.args.back();
    EXPECT_EQ(m.calls, (std::vector<std::string>{"read_payload", "window system"})) << c.args.back();
  }
}

// The web view's folder is the one the service makes, never one of the
// environment's: it is made before the window, kept while the application
// lives and let go when the run ends; one that cannot be made fails the start.
TEST(SetupMain, TheWebViewsFolderIsMadeForTheRunAndLetGoAfterIt) {
  TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  {
    Machine m;
    m.pv = "120.0.2210.91";
    auto services = m.services();
    // The folder handle is a shared_ptr holding null whose deleter logs a call. Its release must
    // come after "window system", so the folder outlives the attempt to make the window.
    services.make_webview_folder = [&m]() -> std::variant<WebViewFolder, std::string> {
      m.call("webview folder");
      return WebViewFolder{"C:\\Program Files\\Kestrune Setup Files\\77-view\\webview",
                           std::shared_ptr<void>(nullptr, [&m](void*) { m.call("webview folder gone"); })};
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(setup_main({"setup.exe"}, "/", services), 101);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.calls, (std::vector<std::string>{"read_payload", "webview folder", "window system", "webview folder gone"}));
  }
  {
    Machine m;
    m.pv = "120.0.2210.91";
    auto services = m.services();
    std::vector<std::string> shown;
    services.show_failed_start = [&shown](const std::string& text) { shown.push_back(text); };
    // A folder that cannot be made fails the start with its reason after the usual prefix, and no
    // window system is asked for.
    services.make_webview_folder = [&m]() -> std::variant<WebViewFolder, std::string> {
      m.call("webview folder");
      return std::string("Setup could not make a folder to work in: Access is denied. (os error 5)");
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(setup_main({"setup.exe"}, "/", services), 101);
    const std::string sentence =
        "Kestrune Setup failed to start: Setup could not make a folder to work in: Access is denied. (os error 5)";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), sentence + "\n");
    EXPECT_EQ(shown, std::vector<std::string>{sentence});
    EXPECT_EQ(m.calls, (std::vector<std::string>{"read_payload", "webview folder"})) << "no window without its folder";
  }
}

// pv makes the runtime present, but webview_runtime_fault reports a fault. Each mode then takes
// its windowless path and one line goes to standard error. An install runs the fallback
// installers, a removal with a record removes silently, and no payload or a broken one ends with
// 1. For the removal the record is loaded before the runtime is asked.
TEST(SetupMain, ARuntimeThatCannotStartLeavesEachModeItsWindowlessPath) {
  struct Case {
    std::vector<std::string> args;
    PayloadOutcome payload;
    bool record;
    int code;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{"kestrune-setup.exe"}, install_payload(), false, 44,
       {"read_payload", "runtime", "run_fallback_installers Kestrune Reader"}},
      {{"setup.exe", "--remove"}, PayloadOutcome{}, true, 43, {"load_local", "runtime", "silent_remove"}},
      {{"setup.exe"}, PayloadOutcome{}, false, 1, {"read_payload", "runtime"}},
      {{"setup.exe"}, broken_payload(), false, 1, {"read_payload", "runtime"}},
  };
  for (const auto& c : cases) {
    Machine m;
    m.payload = c.payload;
    if (c.record) m.record = a_record();
    m.pv = "131.0.2903.70";
    auto services = m.services();
    services.webview_runtime_fault = [&m]() -> std::optional<std::string> {
      m.call("runtime");
      return "the runtime's library could not be loaded";
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(setup_main(c.args, "C:\\", services), c.code) << c.args.back();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Kestrune Setup goes on without its window: the runtime's library could not be loaded\n");
    EXPECT_EQ(m.calls, c.calls) << c.args.back();
  }
}

// A configuration that throws ends the start with 101 and a fixed line on standard error, and
// nothing after the payload read is called.
TEST(SetupMain, AConfigurationThatFailsIsAFailedStart) {
  Machine m;
  m.pv = "1";
  auto services = m.services();
  services.configuration = []() -> fw::AppContext { throw std::bad_alloc(); };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(setup_main({"setup.exe"}, "/", services), 101);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "the generated application context failed during its creation\n");
  EXPECT_EQ(m.calls, (std::vector<std::string>{"read_payload"}));
}

TEST(SetupMain, TheConfigurationIsBuiltOnAThreadWithAnEightMebibyteStack) {
  Machine m;
  m.pv = "1";
  auto services = m.services();
  std::size_t stack = 0;
  // The callback reads the stack size of the thread it runs on, so the test can require at least
  // kConfigurationStack. The rest of the windowed start only serves to reach this callback, and
  // its result is ignored.
  services.configuration = [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return setup_context();
  };
  TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  ::testing::internal::CaptureStderr();
  setup_main({"setup.exe"}, "/", services);
  ::testing::internal::GetCapturedStderr();
  EXPECT_GE(stack, kConfigurationStack);
}

// The windowed setup, assembled as start-up assembles it, on the recorded
// window system with its loop on a thread of its own.
const std::string kDataFolder = "C:\\Program Files\\Kestrune Setup Files\\77-view\\webview";
// Owns a built setup App whose run loop works on its own thread. Every path passed to the
// self-delete callback is collected in deleted. The destructor clears busy and closes every window
// when the loop is still running, so run returns and the thread can be joined. Tests that end the
// run themselves use close_and_end or join loop.
class WindowedSetup {
 public:
  explicit WindowedSetup(Mode mode, std::string title = "Kestrune Reader Setup") {
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    auto system = std::make_unique<RecordingWindowSystem>();
    // The raw pointer is taken before the unique_ptr is moved into build, which empties system;
    // from then on ownership has passed to build.
    recorded = system.get();
    fw::AppBuilder builder = setup_builder(std::move(mode), std::move(title), kDataFolder, nullptr,
                                           [this](const std::filesystem::path& p) { deleted.push_back(p); });
    std::string error;
    app = builder.build(setup_context(), std::move(system), {"setup.exe"}, "/", &error);
    EXPECT_TRUE(app) << error;
    // run's result lands in exit_code, which is read only after loop has been joined.
    loop = std::thread([this] { exit_code = app->run(); });
    recorded->sync([] {});
  }
  ~WindowedSetup() {
    if (!loop.joinable()) return;
    // Clears busy first, because a busy setup refuses to close and the join would then never
    // return.
    app->state<Setup>().busy = false;
    for (const auto& label : recorded->labels()) recorded->user_close(label);
    loop.join();
  }
  Setup& state() { return app->state<Setup>(); }
  // Closes main as the user would and joins, so exit_code holds run's result afterwards.
  void close_and_end() {
    recorded->user_close("main");
    loop.join();
  }

  TempDir runtime_;
  std::unique_ptr<fw::App> app;
  RecordingWindowSystem* recorded = nullptr;
  std::thread loop;
  int exit_code = -1;
  std::vector<std::filesystem::path> deleted;
};

// Only one window, main, is made, and it starts hidden, so either the page or the delayed show
// decides when it appears.
TEST(SetupWindow, HiddenFixedUndecoratedAndLockedDown) {
  WindowedSetup s(remove_mode(), "Remove Kestrune Reader");
  const auto main = s.recorded->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(s.recorded->labels(), std::vector<std::string>{"main"});
  EXPECT_EQ(main->config.page, "setup.html");
  EXPECT_EQ(main->config.title, "Remove Kestrune Reader");
  EXPECT_EQ(main->config.width, 640);
  EXPECT_EQ(main->config.height, 500);
  EXPECT_FALSE(main->config.resizable);
  EXPECT_FALSE(main->config.maximizable);
  EXPECT_TRUE(main->config.minimizable);
  EXPECT_TRUE(main->config.closable);
  EXPECT_FALSE(main->config.decorations);
  EXPECT_FALSE(main->config.visible);
  EXPECT_TRUE(main->config.center);
  EXPECT_FALSE(main->config.file_drop);
  EXPECT_TRUE(main->config.locked_down);
  EXPECT_EQ(main->config.data_folder, kDataFolder);
  EXPECT_FALSE(main->developer_tools);
  EXPECT_FALSE(main->context_menu);
  EXPECT_FALSE(main->accelerator_keys);
  EXPECT_TRUE(s.state().mode.remove());
  EXPECT_FALSE(s.state().busy);
}

TEST(SetupWindow, ShownAfterThreeSecondsWhenThePageHasNotShownIt) {
  // Taken before the setup starts its timer: the window can be seen no
  // sooner than three seconds after this, however slowly the test runs.
  const auto start = std::chrono::steady_clock::now();
  WindowedSetup s(install_mode());
  // Polls every 20 ms for up to a minute, so a slow machine does not fail the test but a show that
  // never comes does.
  while (!s.recorded->window("main")->visible && std::chrono::steady_clock::now() - start < 60s) {
    std::this_thread::sleep_for(20ms);
  }
  const auto seen = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.recorded->window("main")->visible);
  // The show must not come earlier than kShowAtTheLatest after a moment taken before the setup was
  // built, and "show main" must appear exactly once.
  EXPECT_GE(seen - start, kShowAtTheLatest);
  const auto log = s.recorded->log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "show main"), 1);
}

TEST(SetupWindow, ThePageShowsItAndTheLateShowChangesNothing) {
  WindowedSetup s(install_mode());
  // The page's own show operation, named with the framework's prefix, makes the window visible at
  // once.
  auto shown = s.recorded->invoke("main", std::string(fw::op::kPrefix) + std::string(fw::op::kWindowShow), "{}").get();
  EXPECT_TRUE(shown.first) << shown.second;
  EXPECT_TRUE(s.recorded->window("main")->visible);
  // After 3.5 s the delayed show would have fired, and the window is still visible.
  std::this_thread::sleep_for(3500ms);
  EXPECT_TRUE(s.recorded->window("main")->visible);
  s.close_and_end();
  EXPECT_EQ(s.exit_code, 0);
}

TEST(SetupWindow, ALateShowAfterTheProgramEndedDoesNothing) {
  auto s = std::make_unique<WindowedSetup>(install_mode());
  s->close_and_end();
  s.reset();  // the delayed show still sleeps, and must find nothing to show
  std::this_thread::sleep_for(3500ms);
  SUCCEED();  // under the sanitisers, a show on the gone App ends the run
}

TEST(SetupWindow, AFailedWindowFailsTheStart) {
  TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  auto system = std::make_unique<RecordingWindowSystem>();
  // fail_create makes the recording system refuse main, so build still succeeds, but run returns
  // 101 and start_error names the window and the refusal.
  system->fail_create("main");
  fw::AppBuilder builder = setup_builder(install_mode(), "Kestrune Reader Setup", kDataFolder, nullptr, nullptr);
  std::string error;
  auto app = builder.build(setup_context(), std::move(system), {"setup.exe"}, "/", &error);
  ASSERT_TRUE(app) << error;
  EXPECT_EQ(app->run(), 101);
  ASSERT_TRUE(app->start_error());
  EXPECT_EQ(*app->start_error(), "the window main could not be made: the window system refused the window main");
}

TEST(SetupHooks, CloseRefusedWhileBusyAndTheRunEndsWithZero) {
  WindowedSetup s(install_mode());
  // With busy set, both the user's close and the page's close operation are refused and main
  // survives.
  s.state().busy = true;
  s.recorded->user_close("main");
  EXPECT_TRUE(s.recorded->window("main"));
  const auto log = s.recorded->log();
  EXPECT_NE(std::find(log.begin(), log.end(), "close-refused main"), log.end());
  // The page's own close button asks the same and is refused the same way.
  auto closed = s.recorded->invoke("main", std::string(fw::op::kPrefix) + std::string(fw::op::kWindowClose), "{}").get();
  // The operation itself reports success even though the close is refused.
  EXPECT_TRUE(closed.first);
  s.recorded->sync([] {});
  EXPECT_TRUE(s.recorded->window("main"));

  s.state().busy = false;
  // Once busy is cleared, closing ends the run with 0. No self-delete was set, so nothing is
  // deleted.
  s.close_and_end();
  EXPECT_FALSE(s.recorded->window("main"));
  EXPECT_EQ(s.exit_code, 0);
  EXPECT_TRUE(s.deleted.empty());  // no removal: nothing is deleted
}

TEST(SetupHooks, TheExitStartsTheSelfDeleteOfTheLastRemoval) {
  WindowedSetup s(remove_mode(), "Remove Kestrune Reader");
  **s.state().pending_self_delete.lock() = "C:\\Old\\setup.exe";
  **s.state().pending_self_delete.lock() = "C:\\Program Files\\Kestrune Reader\\setup.exe";
  // Only the last path written to pending_self_delete reaches the delete callback at exit, and the
  // slot is emptied.
  s.close_and_end();
  EXPECT_EQ(s.deleted, std::vector<std::filesystem::path>{"C:\\Program Files\\Kestrune Reader\\setup.exe"});
  EXPECT_EQ(**s.state().pending_self_delete.lock(), std::nullopt);  // taken out
}

TEST(SetupHooks, APoisonedLockLeavesTheRemoverOnDisk) {
  WindowedSetup s(remove_mode(), "Remove Kestrune Reader");
  **s.state().pending_self_delete.lock() = "C:\\Kestrune Reader\\setup.exe";
  try {
    auto held = s.state().pending_self_delete.lock();
    throw std::runtime_error("a removal's task ended abnormally here");
  } catch (const std::runtime_error&) {
  }
  // With the lock poisoned the exit cannot read the pending path, so nothing is deleted and the
  // run still ends with 0.
  s.close_and_end();
  EXPECT_TRUE(s.deleted.empty());
  EXPECT_EQ(s.exit_code, 0);
}

// A window whose page is lost for good (a second failure within a minute):
// before any work a failed start; in the middle of a run the program goes
// on; after a run, the program ends with that run's own outcome, and a
// removal carried out still deletes its remover.
TEST(SetupHooks, APageLostForGoodEndsTheProgramAsItsWorkStands) {
  // With no run recorded, the page loss is a failed start with code 101 and the reason kept as
  // start_error. After a finished run, the run's own code is kept, and its message followed by the
  // loss goes to standard error.
  const std::string lost = "its renderer process ended again within a minute";
  struct Case {
    std::string name;
    bool removal;
    std::optional<PagelessEnd> run_ended;  // as a run leaves the record; none: no run yet
    int code;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"no run yet", false, std::nullopt, 101, "the window main lost its web view: " + lost},
      {"a removal carried out", true,
       PagelessEnd{0, "Kestrune Setup lost its window's page after its work. The removal was carried out."}, 0,
       "Kestrune Setup lost its window's page after its work. The removal was carried out. The window main lost "
       "its web view: " + lost},
      {"an install that failed", false,
       PagelessEnd{1, "Kestrune Setup lost its window's page after its work. The install failed: No room."}, 1,
       "Kestrune Setup lost its window's page after its work. The install failed: No room. The window main lost "
       "its web view: " + lost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path remover = "C:\\Program Files\\Kestrune Reader\\setup.exe";
    WindowedSetup s(c.removal ? remove_mode() : install_mode());
    if (c.run_ended) {
      // The record is written under run_mutex as a finished run leaves it; ended counts as a
      // success only when the run's code is 0.
      std::lock_guard lock(s.state().run_mutex);
      s.state().run = RunRecord{c.removal ? "remove" : "install", ""};
      s.state().run.ended = std::make_pair(c.run_ended->code == 0, std::string("null"));
      s.state().run.end_after = c.run_ended;
    }
    if (c.removal) **s.state().pending_self_delete.lock() = remover;
    ::testing::internal::CaptureStderr();
    // Reporting the loss of main's page ends the loop by itself, so loop is joined directly.
    s.recorded->web_view_failed("main", lost);
    s.loop.join();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.exit_code, c.code);
    if (c.code == 101) {
      ASSERT_TRUE(s.app->start_error());
      EXPECT_EQ(*s.app->start_error(), c.said);
    } else {
      EXPECT_FALSE(s.app->start_error());
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    // Only the removal case had a remover pending, and it is deleted even though the page was
    // lost.
    EXPECT_EQ(s.deleted, c.removal ? std::vector<std::filesystem::path>{remover} : std::vector<std::filesystem::path>{});
  }
  // In the middle of a run the program goes on, whatever its page does.
  WindowedSetup working(install_mode());
  // With busy set, the same loss neither closes main nor sets a start error.
  working.state().busy = true;
  ::testing::internal::CaptureStderr();
  working.recorded->web_view_failed("main", lost);
  working.recorded->sync([] {});
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(working.recorded->window("main"));
  EXPECT_FALSE(working.app->start_error());
}

// A later start in a process of its own, as start-up makes it: it hands its
// arguments over and ends with 0 before it makes a window or removes
// anything; the running setup brings its window forward.
//
// The later start is this same test run again in a fresh process
// (later_start.hpp): the window system here already runs threads.
TEST(SecondStart, HandsOverAndTheWindowComesForward) {
  // In the child process, later_start_arguments gives the arguments, and setup_main runs against
  // the setup already running in the parent. Returning at all means no hand-over happened, so the
  // child ends with 3 or 4, which the parent sees as not 0.
  if (const auto args = testing::later_start_arguments()) {
    Machine m;
    m.payload = install_payload();
    m.record = a_record();
    m.pv = "120.0.2210.91";
    const int code = setup_main(*args, "/elsewhere", m.services());
    // Reaching here means it did not hand over.
    _exit(code == 0 ? 3 : 4);
  }

  WindowedSetup s(install_mode());
  // main is minimized first, so the test can see each later start restore it.
  s.recorded->update("main", [](auto& w) { w.minimized = true; });
  for (const auto& args : {std::vector<std::string>{"kestrune-setup.exe"},
                           std::vector<std::string>{"setup.exe", "--remove"}}) {
    EXPECT_EQ(testing::run_later_start("SecondStart.HandsOverAndTheWindowComesForward", args), 0) << args.back();
  }
  // Waits up to about four seconds, 200 times 20 ms, for two focus entries, one for each later
  // start.
  for (int i = 0; i < 200; ++i) {
    const auto log = s.recorded->log();
    if (std::count(log.begin(), log.end(), "focus main") == 2) break;
    std::this_thread::sleep_for(20ms);
  }
  const auto w = s.recorded->window("main");
  EXPECT_FALSE(w->minimized);
  EXPECT_TRUE(w->focused);
  EXPECT_FALSE(w->visible);  // brought forward, not shown
  auto log = s.recorded->log();
  // Filtered down to restore and focus entries, the log must show unminimize then focus once for
  // each later start, in that order.
  std::erase_if(log, [](const std::string& e) { return e != "unminimize main" && e != "focus main"; });
  EXPECT_EQ(log, (std::vector<std::string>{"unminimize main", "focus main", "unminimize main", "focus main"}));
}

// The context names no windows, so main comes from the builder. main, and only main, is granted
// each listed operation, while the plain toggle-maximize is not granted.
TEST(SetupConfiguration, IdentityPolicyAndTheGrantsOfMain) {
  const fw::AppContext c = setup_context();
  EXPECT_EQ(c.identifier, "app.kestrune.setup");
  EXPECT_EQ(c.version, "1.0.1");
  EXPECT_EQ(c.product_name, "Kestrune Reader Setup");
  EXPECT_EQ(c.package_name, "kestrune-setup");
  EXPECT_EQ(c.description, "Kestrune Setup \u2014 installs and removes Kestrune's apps");
  EXPECT_TRUE(c.windows.empty());
  EXPECT_EQ(c.content_security_policy.size(), 130u);

  for (auto granted : {fw::op::kWindowClose, fw::op::kWindowMinimize, fw::op::kWindowShow,
                       fw::op::kWindowStartDragging, fw::op::kWindowSetProgress, fw::op::kDialogOpen,
                       fw::op::kWindowInternalToggleMaximize, fw::op::kEventListen, fw::op::kWindowIsVisible}) {
    EXPECT_TRUE(c.allows("main", granted)) << granted;
    // Labels such as copy-1 and main-2 check that a grant matches the window label exactly, not by
    // prefix.
    EXPECT_FALSE(c.allows("copy-1", granted)) << granted;
    EXPECT_FALSE(c.allows("main-2", granted)) << granted;
  }
  EXPECT_FALSE(c.allows("main", fw::op::kWindowToggleMaximize));

  // The grants of main, written in the catalogue's names: the core's
  // default set and the six operations of the page, each once.
  ASSERT_EQ(c.permissions, &fw::host_permissions());
  ASSERT_EQ(c.capabilities.size(), 1u);
  EXPECT_EQ(c.capabilities[0].windows, std::vector<std::string>{"main"});
  // The capability must hold exactly the core default set plus the six page operations. Both lists
  // are sorted so order does not matter, and equality also rules out duplicates.
  std::vector<std::string> grants(fw::op::core_default_set().begin(), fw::op::core_default_set().end());
  for (auto six : {fw::op::kWindowClose, fw::op::kWindowMinimize, fw::op::kWindowShow, fw::op::kWindowStartDragging,
                   fw::op::kWindowSetProgress, fw::op::kDialogOpen}) {
    grants.emplace_back(six);
  }
  auto granted = c.capabilities[0].operations;
  std::sort(grants.begin(), grants.end());
  std::sort(granted.begin(), granted.end());
  EXPECT_EQ(granted, grants);

  // The window icon: 256 x 256 RGBA, not blank, its corner clear (the
  // medallion is round).
  ASSERT_TRUE(c.window_icon);
  EXPECT_EQ(c.window_icon->width, 256);
  EXPECT_EQ(c.window_icon->height, 256);
  // Byte 3 is the alpha of the top-left pixel. (128 * 256 + 128) * 4 + 3 is the alpha of the pixel
  // at row 128, column 128, the centre.
  EXPECT_EQ(c.window_icon->rgba[3], 0);
  EXPECT_EQ(c.window_icon->rgba[(128 * 256 + 128) * 4 + 3], 255);

  // The page is served with the table's script hashes after 'self'.
  ASSERT_TRUE(c.assets->find("/setup.html"));
  ASSERT_TRUE(c.assets->find("/build/setup.js"));
  // Serving the page adds script-src 'self' and then each script hash in table order after the
  // stored policy.
  const auto page = fw::serve_asset(*c.assets, c.content_security_policy, "/setup.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type.rfind("text/html", 0), 0u);
  ASSERT_TRUE(page.content_security_policy);
  std::string expected = c.content_security_policy + "; script-src 'self'";
  for (auto h : c.assets->script_hashes) expected += " " + std::string(h);
  EXPECT_EQ(*page.content_security_policy, expected);
  EXPECT_FALSE(c.assets->script_hashes.empty());
}

}  // namespace
}  // namespace kestrune::setup
