// The setup and the remover as built, with their window, in a prefix where
// the stand-in web-view runtime stands in for the system's: what the
// program asked of the web view (through the stand-in's relay, whose peer
// this test is and which plays the page's part), and the native window
// itself as Windows reports it. The install and the removal are real: the
// reader's package is installed into the prefix and removed again, and the
// remover deletes itself once its window has closed.
#include <gtest/gtest.h>

#include <thread>

#include "relay_kit.hpp"
#include "wine_test.hpp"

namespace kestrune::wine_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kReaderFolder = L"C:\\Program Files\\Kestrune Reader";
const std::wstring kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune Reader";

Json reply(const std::string& id) {
  return call("PostWebMessageAsJson", Json::array({Json{{"json", {{"kind", "reply"}, {"id", id}}}}}));
}
Json event(const char* name) {
  return call("PostWebMessageAsJson", Json::array({Json{{"json", {{"kind", "event"}, {"event", name}}}}}));
}

// Waits for `done`, looking every 50 ms, for at most `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The top-level window of process `id` titled `title`; none yet.
HWND window_of(DWORD id, const std::wstring& title) {
  return find_window(id, [&](HWND hwnd) {
    wchar_t text[256] = {};
    GetWindowTextW(hwnd, text, 256);
    return title == text;
  });
}

// One windowed run of a program: the relay peer, the program, its bridge
// key as the host's bridge script carries it, and the page's commands.
class Session {
 public:
  Session(const fs::path& program, const std::wstring& arguments) {
    SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_RELAY", (L"127.0.0.1:" + std::to_wstring(peer_.port())).c_str());
    running_.emplace(program, arguments);
    SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_RELAY", nullptr);
    connected_ = running_->handle() && peer_.connect(running_->handle());
  }

  bool connected() const { return connected_; }
  RelayPeer& peer() { return peer_; }
  Started& program() { return *running_; }
  std::string said() const { return running_->said(); }

  std::optional<Json> await(const Json& record, std::size_t from = 0, std::size_t* at = nullptr) {
    return peer_.await(record, from, at);
  }

  // Sends a command as the page's bridge does; answers its id.
  std::string send(const std::string& command, const Json& args) {
    if (key_.empty()) {
      // The page's messages are heard once the host's navigation to it has
      // started: before then the web view holds a blank document, whose
      // messages are refused.
      peer_.await({{"record", "NavigationStarting"}, {"by", "host"}, {"cancelled", 0}});
      if (const auto script = peer_.await(call("AddScriptToExecuteOnDocumentCreated", {"~var key = "}))) {
        key_ = bridge_key(*script);
      }
    }
    std::string id = "c";
    id += std::to_string(++sent_);
    peer_.send({{"page", "message"},
                {"view", view_},
                {"message", {{"key", key_}, {"id", id}, {"command", command}, {"args", args.dump()}}}});
    return id;
  }

  // Sends a command with the call id `id`: a page that came back numbers
  // its calls from the start again, so its ids are its predecessor's.
  void send_as(const std::string& id, const std::string& command, const Json& args) {
    peer_.send({{"page", "message"},
                {"view", view_},
                {"message", {{"key", key_}, {"id", id}, {"command", command}, {"args", args.dump()}}}});
  }

  // How many answers to the call id `id` the page was given.
  int answers_to(const std::string& id) {
    int n = 0;
    for (const auto& seen : peer_.seen()) n += matches(reply(id), seen) ? 1 : 0;
    return n;
  }

  // The page's commands come from web view `view` from now on (a web view
  // made anew in the window).
  void use_view(int view) { view_ = view; }

  // The command's answer: {ok, value}; none when none came.
  std::optional<Json> answer(const std::string& id, std::size_t* at = nullptr) {
    const auto seen = peer_.await(reply(id), 0, at);
    if (!seen) return std::nullopt;
    return Json::parse((*seen)["args"][0].get<std::string>());
  }

  std::optional<Json> run(const std::string& command, const Json& args = Json::object()) {
    return answer(send(command, args));
  }

 private:
  RelayPeer peer_;
  std::optional<Started> running_;
  bool connected_ = false;
  std::string key_;
  int sent_ = 0;
  int view_ = 0;
};

// Developer tools, the browser's context menu and its keys off, and file
// drops refused, all before the host opens the page: the runtime applies a
// setting changed after a navigation has started only from the next one,
// and the window never navigates again.
void expect_locked_down_before_its_page(Session& session) {
  std::size_t opened = 0;
  ASSERT_TRUE(session.await({{"call", "Navigate"}}, 0, &opened));
  for (const auto& lock : {call("put_AreDevToolsEnabled", {0}), call("put_AreDefaultContextMenusEnabled", {0}),
                           call("put_AreBrowserAcceleratorKeysEnabled", {0}), call("put_AllowExternalDrop", {0})}) {
    std::size_t at = 0;
    ASSERT_TRUE(session.await(lock, 0, &at)) << lock.dump();
    EXPECT_LT(at, opened) << lock.dump() << " after the page was opened";
  }
}

class SetupWindow : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry_text(HKEY_LOCAL_MACHINE,
                              L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
                              L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                              L"pv"))
        << "the prefix has no web-view runtime: wine-prefix --web-view makes one";
  }
};

TEST_F(SetupWindow, TheSetupsWindowIsMadeHiddenLockedDownAndShownByThePage) {
  // The temporary folder as a user may set it (HKCU\Environment, read by
  // the elevated program too): the web view's data never goes there.
  const fs::path user_temp = L"C:\\users\\Public\\chosen-temp";
  fs::create_directories(user_temp);
  wchar_t old_tmp[MAX_PATH] = {};
  wchar_t old_temp[MAX_PATH] = {};
  GetEnvironmentVariableW(L"TMP", old_tmp, MAX_PATH);
  GetEnvironmentVariableW(L"TEMP", old_temp, MAX_PATH);
  SetEnvironmentVariableW(L"TMP", user_temp.c_str());
  SetEnvironmentVariableW(L"TEMP", user_temp.c_str());
  // So are the runtime's own settings, a debugging port among them: the
  // elevated setup's runtime gets none of them.
  const std::pair<const wchar_t*, const wchar_t*> runtime_settings[] = {
      {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--remote-debugging-port=9222"},
      {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"C:\\users\\Public\\browser"},
      {L"WEBVIEW2_USER_DATA_FOLDER", L"C:\\users\\Public\\data"},
      {L"webview2_release_channel_preference", L"1"},
  };
  for (const auto& [name, value] : runtime_settings) SetEnvironmentVariableW(name, value);
  Session setup(host_file("KESTRUNE_SETUP"), L"");
  for (const auto& [name, value] : runtime_settings) SetEnvironmentVariableW(name, nullptr);
  SetEnvironmentVariableW(L"TMP", old_tmp);
  SetEnvironmentVariableW(L"TEMP", old_temp);
  ASSERT_TRUE(setup.connected()) << setup.said();
  const auto opened = setup.await(call("Navigate", {"http://kestrune.localhost/setup.html"}));
  ASSERT_TRUE(opened) << setup.peer().history();
  const auto navigated = Clock::now();

  // The web view's data lies in a folder of this run's own under Program
  // Files, where only administrators can write, whatever the environment
  // says; and the page's web view is locked down before its page is opened.
  const auto environment = setup.await({{"record", "EnvironmentCompleted"}, {"result", "0x00000000"}});
  ASSERT_TRUE(environment);
  const fs::path run_folder =
      L"C:\\Program Files\\Kestrune Setup Files\\" + std::to_wstring(setup.program().id()) + L"-view";
  EXPECT_EQ((*environment)["folder"], utf8((run_folder / L"webview").wstring()));
  EXPECT_TRUE(fs::is_directory(run_folder));
  // The stand-in tells every WEBVIEW2_ variable it finds as the environment
  // is made, before it completes.
  for (const auto& record : setup.peer().seen()) {
    EXPECT_NE(record.value("record", ""), "RuntimeVariables") << record.dump();
  }
  expect_locked_down_before_its_page(setup);

  // The native window: titled by the mode, hidden, no frame of the
  // system's, no maximise box and no sizing border, 640 x 500 at the
  // window's scale, centred in the work area.
  HWND window = nullptr;
  ASSERT_TRUE(eventually([&] { return (window = window_of(setup.program().id(), L"Kestrune Reader Setup")); }));
  EXPECT_FALSE(IsWindowVisible(window)) << "shown before the page asked, "
                                        << std::chrono::duration<double>(Clock::now() - navigated).count() << " s";
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  const double scale = GetDpiForWindow(window) / 96.0;
  RECT client{};
  RECT outer{};
  GetClientRect(window, &client);
  GetWindowRect(window, &outer);
  EXPECT_EQ(client.right - client.left, std::lround(640 * scale));
  EXPECT_EQ(client.bottom - client.top, std::lround(500 * scale));
  EXPECT_EQ(outer.right - outer.left, client.right - client.left) << "a frame of the system's";
  EXPECT_EQ(outer.bottom - outer.top, client.bottom - client.top) << "a title bar of the system's";
  EXPECT_TRUE(setup.await(call("put_Bounds", {0, 0, std::lround(640 * scale), std::lround(500 * scale)})));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  EXPECT_LE(std::abs((outer.left + outer.right) - (monitor.rcWork.left + monitor.rcWork.right)), 2);
  EXPECT_LE(std::abs((outer.top + outer.bottom) - (monitor.rcWork.top + monitor.rcWork.bottom)), 2);

  // The page's show() shows it.
  EXPECT_EQ(setup.run("fw:window|show"), (Json{{"kind", "reply"}, {"id", "c1"}, {"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(IsWindowVisible(window));

  // What the page may ask of its window, and what it may not.
  struct Ask {
    const char* operation;
    Json args;
    bool allowed;
  };
  const Ask asks[] = {
      {"fw:window|minimize", Json::object(), true},
      {"fw:window|title", Json::object(), true},
      {"fw:window|is_visible", Json::object(), true},
      {"fw:window|set_progress", {{"state", "normal"}, {"progress", 40}}, true},
      {"fw:window|set_progress", {{"state", "none"}}, true},
      {"fw:window|toggle_maximize", Json::object(), false},
      {"fw:app|version", Json::object(), true},
  };
  for (const auto& ask : asks) {
    const auto answer = setup.run(ask.operation, ask.args);
    ASSERT_TRUE(answer) << ask.operation;
    EXPECT_EQ((*answer)["ok"], ask.allowed) << ask.operation << " " << answer->dump();
    if (!ask.allowed) {
      EXPECT_EQ((*answer)["value"], std::string(ask.operation).substr(3) + " is not allowed for the window main");
    }
  }
  EXPECT_TRUE(eventually([&] { return IsIconic(window) != FALSE; }));
  EXPECT_EQ((*setup.run("fw:window|title"))["value"], "Kestrune Reader Setup");

  setup.peer().send({{"page", "close"}});
  setup.peer().drain(setup.program().handle());
  EXPECT_EQ(setup.program().end(), 0);
  EXPECT_EQ(setup.said(), "");
  // The run's folder goes with the run.
  EXPECT_TRUE(eventually([&] { return !fs::exists(run_folder); }, std::chrono::seconds(10))) << utf8(run_folder.wstring());
  EXPECT_FALSE(fs::exists(user_temp / L"kestrune-setup-webview"));
}

TEST_F(SetupWindow, ThePageThatNeverShowsItsWindowHasItShownAfterThreeSecondsAndALaterStartBringsItForward) {
  Session remover(host_file("KESTRUNE_REMOVER"), L"");
  ASSERT_TRUE(remover.connected()) << remover.said();
  ASSERT_TRUE(remover.await(call("Navigate", {"http://kestrune.localhost/setup.html"})));
  const auto navigated = Clock::now();
  expect_locked_down_before_its_page(remover);
  HWND window = nullptr;
  ASSERT_TRUE(eventually([&] { return (window = window_of(remover.program().id(), L"Kestrune Setup")); }));
  ASSERT_TRUE(eventually([&] { return IsWindowVisible(window) != FALSE; }, std::chrono::seconds(30)));
  // The show comes three seconds after the window was made; the page was
  // opened before that, and this test saw it a little after.
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - navigated).count(), 2.5);

  // A later start hands over and ends with 0; the window comes forward.
  ASSERT_EQ((*remover.run("fw:window|minimize"))["ok"], true);
  ASSERT_TRUE(eventually([&] { return IsIconic(window) != FALSE; }));
  const fs::path later_errors = fs::temp_directory_path() / L"kestrune-setup-window-later.txt";
  EXPECT_EQ(run_to_end(host_file("KESTRUNE_SETUP"), L"", later_errors), 0);
  EXPECT_TRUE(eventually([&] { return IsIconic(window) == FALSE; })) << "still minimised";

  remover.peer().send({{"page", "close"}});
  remover.peer().drain(remover.program().handle());
  EXPECT_EQ(remover.program().end(), 0);
}

TEST_F(SetupWindow, AWebViewThatFailsIsBroughtBackInTheSameWindowAndASecondFailureSoonAfterEndsTheStart) {
  const Json opened = {{"record", "NavigationStarting"}, {"uri", "http://kestrune.localhost/setup.html"},
                       {"by", "host"}, {"cancelled", 0}, {"scripts", {"1"}}};
  {
    // A renderer that ends: the page is loaded anew in the same view, whose
    // bridge and lock-down stay.
    Session setup(host_file("KESTRUNE_SETUP"), L"");
    ASSERT_TRUE(setup.connected()) << setup.said();
    ASSERT_EQ((*setup.run("fw:window|show"))["ok"], true);
    setup.peer().send({{"page", "crash"}, {"kind", 1}});
    std::size_t reloaded = 0;
    ASSERT_TRUE(setup.await(call("Reload", Json::array()), 0, &reloaded)) << setup.peer().history();
    ASSERT_TRUE(setup.await(opened, reloaded));
    EXPECT_EQ((*setup.run("fw:window|title"))["value"], "Kestrune Reader Setup");
    setup.peer().send({{"page", "close"}});
    setup.peer().drain(setup.program().handle());
    EXPECT_EQ(setup.program().end(), 0u) << setup.said();
    EXPECT_NE(setup.said().find("its page's renderer process ended; its page is loaded anew"), std::string::npos)
        << setup.said();
  }

  // The browser process ends: a new web view in the same native window,
  // locked down before its page is opened again; then its renderer ends
  // soon after, and the setup ends as a failed start.
  Session setup(host_file("KESTRUNE_SETUP"), L"");
  ASSERT_TRUE(setup.connected()) << setup.said();
  ASSERT_EQ((*setup.run("fw:window|show"))["ok"], true);
  HWND window = nullptr;
  ASSERT_TRUE(eventually([&] { return (window = window_of(setup.program().id(), L"Kestrune Reader Setup")); }));
  setup.peer().send({{"page", "crash"}, {"kind", 0}});
  Json again = opened;
  again["view"] = 1;
  std::size_t navigated = 0;
  ASSERT_TRUE(setup.await(again, 0, &navigated)) << setup.peer().history();
  std::size_t opened_again = 0;
  ASSERT_TRUE(setup.await({{"call", "Navigate"}, {"view", 1}}, 0, &opened_again));
  for (const char* member : {"put_AreDevToolsEnabled", "put_AreDefaultContextMenusEnabled",
                             "put_AreBrowserAcceleratorKeysEnabled", "put_AllowExternalDrop"}) {
    std::size_t at = 0;
    ASSERT_TRUE(setup.await({{"call", member}, {"view", 1}, {"args", {0}}}, 0, &at)) << member;
    EXPECT_LT(at, opened_again) << member << " after the page was opened again";
  }
  EXPECT_EQ(window_of(setup.program().id(), L"Kestrune Reader Setup"), window) << "another native window";
  EXPECT_TRUE(IsWindowVisible(window));
  setup.use_view(1);
  EXPECT_EQ((*setup.run("fw:window|title"))["value"], "Kestrune Reader Setup");

  setup.peer().send({{"page", "crash"}, {"kind", 1}, {"view", 1}});
  setup.peer().drain(setup.program().handle());
  EXPECT_EQ(setup.program().end(), 101u);
  EXPECT_NE(setup.said().find("Kestrune Setup failed to start: the window main lost its web view: its page's renderer "
                              "process ended again within a minute"),
            std::string::npos)
      << setup.said();
}

// The text of a message box's message.
std::wstring message_of(HWND box) {
  std::wstring found;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(child, name, 16);
        wchar_t text[1024] = {};
        GetWindowTextW(child, text, 1024);
        if (_wcsicmp(name, L"Static") == 0 && text[0] != L'\0') *reinterpret_cast<std::wstring*>(data) = text;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST_F(SetupWindow, AFailedStartThatNobodyHearsIsShownInAMessageBox) {
  // Started as Explorer starts it: no error stream.
  const fs::path program = host_file("KESTRUNE_SETUP");
  std::wstring line = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION info{};
  SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_FAIL", L"0x80004005");
  const BOOL started =
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_FAIL", nullptr);
  ASSERT_TRUE(started) << GetLastError();
  HWND box = nullptr;
  std::string message;
  // The box's window is found by its title before its text is filled in.
  const bool shown = eventually([&] {
    box = window_of(info.dwProcessId, L"Kestrune Setup");
    if (box) message = utf8(message_of(box));
    return box != nullptr && !message.empty();
  });
  if (shown) {
    wchar_t name[16] = {};
    GetClassNameW(box, name, 16);
    EXPECT_STREQ(name, L"#32770");
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
    EXPECT_EQ(message.rfind("Kestrune Setup failed to start: ", 0), 0u) << message;
    EXPECT_NE(message.find("0x80004005"), std::string::npos) << message;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  } else {
    ADD_FAILURE() << (box ? "the message box showed no text" : "no message box showed");
    TerminateProcess(info.hProcess, 1);
  }
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 60'000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, 101u);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

// Sends close while the command `id` works, once its first progress event
// was posted: the close is refused, the window stays, and the command is
// answered afterwards.
void close_refused_while_busy(Session& session, const std::string& id, HWND window) {
  std::size_t progress = 0;
  ASSERT_TRUE(session.await(event("setup-progress"), 0, &progress)) << session.peer().history();
  session.peer().send({{"page", "close"}});
  std::size_t closed = 0;
  ASSERT_TRUE(session.await({{"record", "WindowCloseRequested"}, {"handlers", 1}}, progress, &closed));
  EXPECT_TRUE(IsWindow(window));
  std::size_t answered = 0;
  const auto answer = session.answer(id, &answered);
  ASSERT_TRUE(answer) << session.peer().history();
  EXPECT_EQ(*answer, (Json{{"kind", "reply"}, {"id", id}, {"ok", true}, {"value", nullptr}}));
  EXPECT_GT(answered, closed) << "the close came after the work had ended";
  EXPECT_TRUE(IsWindow(window)) << "closed while the work ran";
}

TEST_F(SetupWindow, AnInstallAndTheRemoversRemovalRefuseTheCloseWhileTheyWorkAndTheRemoverDeletesItself) {
  registry_delete_tree(HKEY_LOCAL_MACHINE, kUninstallKey);
  ASSERT_TRUE(remove_tree(kReaderFolder));
  {
    Session setup(host_file("KESTRUNE_SETUP"), L"");
    ASSERT_TRUE(setup.connected()) << setup.said();
    HWND window = nullptr;
    ASSERT_TRUE(eventually([&] { return (window = window_of(setup.program().id(), L"Kestrune Reader Setup")); }));
    setup.run("fw:window|show");
    const auto install =
        setup.send("setup_install", {{"apps", {"reader"}}, {"desktop", false}, {"startMenu", false}});
    close_refused_while_busy(setup, install, window);
    setup.peer().send({{"page", "close"}});
    setup.peer().drain(setup.program().handle());
    EXPECT_EQ(setup.program().end(), 0);
  }
  for (const char* file : {"kestrune-reader.exe", "setup.exe", "setup.json", "uninstall.exe"}) {
    EXPECT_TRUE(fs::exists(kReaderFolder / file)) << file;
  }

  {
    Session remover(kReaderFolder / L"setup.exe", L"--remove");
    ASSERT_TRUE(remover.connected()) << remover.said();
    HWND window = nullptr;
    ASSERT_TRUE(eventually([&] { return (window = window_of(remover.program().id(), L"Remove Kestrune Reader")); }));
    const auto look = remover.run("setup_look");
    ASSERT_TRUE(look) << "no answer; the program said: " << remover.said() << "\nthe relay saw:\n"
                      << remover.peer().history();
    EXPECT_EQ((*look)["value"]["mode"], "remove");
    const auto removal = remover.send("setup_remove", Json::object());
    close_refused_while_busy(remover, removal, window);
    EXPECT_FALSE(fs::exists(kReaderFolder / L"kestrune-reader.exe"));
    // The remover is still there while its window is open.
    EXPECT_TRUE(fs::exists(kReaderFolder / L"setup.exe"));
    remover.peer().send({{"page", "close"}});
    remover.peer().drain(remover.program().handle());
    EXPECT_EQ(remover.program().end(), 0);
  }
  EXPECT_TRUE(eventually([] { return !fs::exists(kReaderFolder); }, std::chrono::seconds(120)))
      << "the remover did not delete itself and its folder";
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kUninstallKey));
}

// While `id` (an install or a removal) works: its page's renderer ends, and
// again soon after. Each time the page is loaded anew and the run goes on;
// the page that came back asks the look with the same call id and learns of
// the run, and of its end (from the look, after the run's end event). The
// answer to the first page's call never reaches it. Answers the run's end.
Json ride_two_failures(Session& session, const std::string& id, const std::string& work) {
  const Json opened = {{"record", "NavigationStarting"}, {"uri", "http://kestrune.localhost/setup.html"},
                       {"by", "host"}, {"cancelled", 0}};
  std::size_t at = 0;
  EXPECT_TRUE(session.await(event("setup-progress"), 0, &at)) << session.peer().history();
  for (int failure = 0; failure < 2; ++failure) {
    session.peer().send({{"page", "crash"}, {"kind", 1}});
    EXPECT_TRUE(session.await(call("Reload", Json::array()), at + 1, &at)) << session.peer().history();
    EXPECT_TRUE(session.await(opened, at + 1, &at)) << session.peer().history();
  }
  session.send_as(id, "setup_look", Json::object());
  auto look = session.answer(id);
  if (!look || !(*look)["value"].contains("run")) {
    ADD_FAILURE() << "the look told no run: " << (look ? look->dump() : "no answer") << "\n" << session.said();
    return nullptr;
  }
  Json run = (*look)["value"]["run"];
  EXPECT_EQ(run["work"], work);
  if (run["ended"].is_null()) {
    EXPECT_TRUE(session.await(event("setup-run-ended"), at + 1)) << session.peer().history();
    look = session.run("setup_look");
    if (!look) return nullptr;
    run = (*look)["value"]["run"];
  }
  // One answer to the id: the look's; the run's went to nobody.
  EXPECT_EQ(session.answers_to(id), 1) << session.peer().history();
  EXPECT_NE(session.said().find("Kestrune Setup goes on with its work: the window main lost its web view: its page's "
                                "renderer process ended again within a minute"),
            std::string::npos)
      << session.said();
  return run["ended"];
}

TEST_F(SetupWindow, AnInstallAndARemovalGoOnThroughTwoRendererFailuresAndThePageThatCameBackShowsTheirEnd) {
  registry_delete_tree(HKEY_LOCAL_MACHINE, kUninstallKey);
  ASSERT_TRUE(remove_tree(kReaderFolder));
  {
    Session setup(host_file("KESTRUNE_SETUP"), L"");
    ASSERT_TRUE(setup.connected()) << setup.said();
    setup.run("fw:window|show");
    const auto install = setup.send("setup_install", {{"apps", {"reader"}}, {"desktop", false}, {"startMenu", false}});
    const Json ended = ride_two_failures(setup, install, "install");
    EXPECT_EQ(ended, (Json{{"ok", true}, {"value", nullptr}}));
    setup.peer().send({{"page", "close"}});
    setup.peer().drain(setup.program().handle());
    EXPECT_EQ(setup.program().end(), 0) << setup.said();
  }
  EXPECT_TRUE(fs::exists(kReaderFolder / L"kestrune-reader.exe"));
  EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, kUninstallKey));
  {
    Session remover(kReaderFolder / L"setup.exe", L"--remove");
    ASSERT_TRUE(remover.connected()) << remover.said();
    ASSERT_TRUE(remover.run("setup_look"));
    const auto removal = remover.send("setup_remove", Json::object());
    const Json ended = ride_two_failures(remover, removal, "remove");
    EXPECT_EQ(ended, (Json{{"ok", true}, {"value", nullptr}}));
    remover.peer().send({{"page", "close"}});
    remover.peer().drain(remover.program().handle());
    EXPECT_EQ(remover.program().end(), 0) << remover.said();
  }
  EXPECT_TRUE(eventually([] { return !fs::exists(kReaderFolder); }, std::chrono::seconds(120)))
      << "the remover did not delete itself and its folder";
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kUninstallKey));
}

}  // namespace
}  // namespace kestrune::wine_test
