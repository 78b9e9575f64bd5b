// The Windows window system against the stand-in web-view runtime: the probe
// program (webview_probe.cpp) runs in a prefix made with --web-view, and this
// test is the stand-in's relay peer. It sees every call the host makes on the
// web view and every record of what the stand-in did, and it plays the page:
// requests, messages (with the window's key, read from the bridge script the
// host added, as only the page could know it), navigations, new windows and
// closes. One table of cases, one probe run each.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The relay kit first: it brings winsock2.h, which must come before windows.h.
#include "relay_kit.hpp"
#include "wine_test.hpp"

namespace kestrune::wine_test {
namespace {

namespace fs = std::filesystem;

// How long the peer waits for a record before the case fails: a failure
// guard only, never what a case waits for.
constexpr auto kCasePatience = std::chrono::seconds(60);

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// What the prefix's runtime looks like for a case.
enum class Runtime {
  Installed,           // the stand-in, as wine-prefix --web-view put it
  Older,               // the stand-in without the interfaces of later runtimes
  Missing,             // no channel names a folder
  NoEntryPoint,        // a library without the entry point
  FailingEnvironment,  // every environment completes with E_FAIL
  Holding,             // web views come only when the test releases them
  TooOld,              // the stand-in in a folder of a version older than the oldest usable
  FailingScript,       // every added script completes with E_FAIL
};

// A step of a case: a page event to send ("send"), a record to wait for
// ("expect", among every record seen so far or to come; "then", among those
// after the record the step before it waited for), or a close of the
// probe's native window as the user would ("close-window"). In what is
// sent, @KEY@ stands for the window's bridge key.
struct Step {
  const char* kind;
  Json value;
};

struct Case {
  const char* name;
  Runtime runtime;
  std::vector<Step> steps;
  // Records that must be seen exactly `count` times over the whole run.
  std::vector<std::pair<Json, int>> counts;
  // The probe's exit code and the lines its error stream must hold, in order.
  int exit_code;
  std::vector<std::string> said;
  const wchar_t* arguments = L"";
  // The case ends the program itself; otherwise the page closes it.
  bool ends_itself = false;
  // Lines its error stream must not hold.
  std::vector<std::string> unsaid = {};
};

Step to(Json event) { return {"send", std::move(event)}; }
Step close_window() { return {"close-window", nullptr}; }
// Explorer's word that it made the window's taskbar button (anew).
Step taskbar_button_created() { return {"taskbar-button", nullptr}; }
// The user cancels the probe's open dialog once it shows (the one titled
// `title`, when given).
Step cancel_dialog(const char* title = nullptr) { return {"cancel-dialog", title ? Json(title) : Json(nullptr)}; }
// Waits until the probe's open dialog shows.
Step dialog_shown() { return {"dialog-shown", nullptr}; }
Step expect(Json record) { return {"expect", std::move(record)}; }
Step then(Json record) { return {"then", std::move(record)}; }

Json reply(const char* id, bool ok, Json value) {
  return call("PostWebMessageAsJson", Json::array({Json{{"json", {{"kind", "reply"}, {"id", id}, {"ok", ok}, {"value", value}}}}}));
}
Json command(const char* id, const char* name, Json args, const char* source = nullptr, bool keyed = true) {
  Json message = {{"id", id}, {"command", name}, {"args", args.dump()}};
  if (keyed) message["key"] = "@KEY@";
  Json event = {{"page", "message"}, {"message", message}};
  if (source) event["source"] = source;
  return event;
}
// The same, from the page of web view `view`.
Json command_in(int view, const char* id, const char* name, Json args) {
  Json event = command(id, name, std::move(args));
  event["view"] = view;
  return event;
}
// A call of the host on web view `view` (null: the environment).
Json call_on(Json view, const char* member, Json args) {
  Json record = call(member, std::move(args));
  record["view"] = std::move(view);
  return record;
}
Json crash(int kind, int view = 0) { return {{"page", "crash"}, {"kind", kind}, {"view", view}}; }

const std::string kRefusal = "the command bridge answers only the window's own page";

std::vector<Case> cases() {
  const Json opened = call("Navigate", {"http://kestrune.localhost/setup.html"});
  // The page is there once its navigation has started: what the page says
  // before then comes from the blank document the web view starts with, and
  // is refused as any other document's would be. Its document runs the
  // bridge (script 1): the host opened the page only once the runtime had
  // put the bridge in place.
  const Json loaded = {{"record", "NavigationStarting"}, {"uri", "http://kestrune.localhost/setup.html"},
                       {"by", "host"}, {"cancelled", 0}, {"scripts", {"1"}}};
  const Json loaded_in_1 = {{"record", "NavigationStarting"}, {"view", 1},
                            {"uri", "http://kestrune.localhost/setup.html"}, {"by", "host"},
                            {"cancelled", 0}, {"scripts", {"1"}}};
  return {
      {"the web view is locked down, no scheme registered, the page opened at the local origin and the focus moved into it",
       Runtime::Installed,
       {expect({{"record", "EnvironmentOptions"}, {"targetCompatibleBrowserVersion", "86.0.616.0"}, {"customSchemes", nullptr}}),
        expect({{"record", "EnvironmentCompleted"}, {"result", "0x00000000"}, {"folder", "~kestrune-probe-webview"}}),
        expect(call("put_IsZoomControlEnabled", {0})), expect(call("put_AllowExternalDrop", {0})),
        expect(call("AddWebResourceRequestedFilter", {"http://kestrune.localhost/*", 0})),
        expect(call("AddScriptToExecuteOnDocumentCreated", {"~window.chrome.webview"})),
        expect(call("put_Bounds", {0, 0, 640, 500})), expect(opened), expect(call("MoveFocus", {0})),
        expect(call("put_AreDevToolsEnabled", {0})), expect(call("put_AreDefaultContextMenusEnabled", {0})),
        expect(call("put_AreBrowserAcceleratorKeysEnabled", {0}))},
       {},
       0,
       {"lock-down tools menu keys", "close requested main: allowed", "destroyed main"}},

      {"the own page is served with its policy; a path outside the table gets 404, another method 405",
       Runtime::Installed,
       {expect(loaded), to({{"page", "request"}, {"uri", "http://kestrune.localhost/setup.html"}, {"context", "document"}}),
        expect({{"record", "WebResourceRequested"},
                {"uri", "http://kestrune.localhost/setup.html"},
                {"status", 200},
                {"headers",
                 {{"Content-Type", "~text/html"},
                  {"X-Content-Type-Options", "nosniff"},
                  {"Content-Security-Policy", "~script-src 'self' 'sha256-"}}},
                {"body", "~<!DOCTYPE html>"}}),
        to({{"page", "request"}, {"uri", "http://kestrune.localhost/no-such-page.js"}, {"context", "script"}}),
        expect({{"record", "WebResourceRequested"},
                {"uri", "http://kestrune.localhost/no-such-page.js"},
                {"status", 404},
                {"headers", {{"X-Content-Type-Options", "nosniff"}}}}),
        to({{"page", "request"}, {"uri", "http://kestrune.localhost/setup.html"}, {"method", "POST"}}),
        expect({{"record", "WebResourceRequested"}, {"method", "POST"}, {"answered", 1}, {"status", 405}})},
       {},
       0,
       {}},

      {"a command is answered once; unknown commands, foreign frames and documents and unkeyed messages are refused",
       Runtime::Installed,
       {expect(loaded), to(command("c1", "probe_echo", {{"word", "quill"}})),
        expect(reply("c1", true, {{"word", "quill"}})), to(command("c2", "probe_nothing", Json::object())),
        expect(reply("c2", false, "Command probe_nothing not found")),
        to(command("c3", "probe_echo", Json::object(), "https://elsewhere.example/frame.html")),
        expect(reply("c3", false, kRefusal)),
        to(command("c4", "probe_echo", Json::object(), "about:blank")), expect(reply("c4", false, kRefusal)),
        to(command("c5", "probe_echo", Json::object(), nullptr, false)), expect(reply("c5", false, kRefusal)),
        // An origin that only begins like the app's is another origin.
        to(command("c6", "probe_echo", Json::object(), "http://kestrune.localhost.elsewhere/setup.html")),
        expect(reply("c6", false, kRefusal))},
       {{reply("c1", true, {{"word", "quill"}}), 1}, {{{"call", "PostWebMessageAsJson"}}, 6}},
       0,
       {"ran probe_echo", "close requested main: allowed"}},

      {"navigations away from the page service are cancelled (a frame may be blank) and a new window is handled with none",
       Runtime::Installed,
       {expect(loaded), to({{"page", "navigate"}, {"uri", "https://elsewhere.example/"}}),
        expect({{"record", "NavigationStarting"}, {"uri", "https://elsewhere.example/"}, {"cancelled", 1}}),
        to({{"page", "navigate"}, {"uri", "https://elsewhere.example/frame.html"}, {"frame", true}}),
        expect({{"record", "FrameNavigationStarting"}, {"uri", "https://elsewhere.example/frame.html"}, {"cancelled", 1}}),
        to({{"page", "navigate"}, {"uri", "http://kestrune.localhostx/setup.html"}}),
        expect({{"record", "NavigationStarting"}, {"uri", "http://kestrune.localhostx/setup.html"}, {"cancelled", 1}}),
        to({{"page", "navigate"}, {"uri", "about:blank"}}),
        expect({{"record", "NavigationStarting"}, {"uri", "about:blank"}, {"cancelled", 1}}),
        to({{"page", "navigate"}, {"uri", "about:blank"}, {"frame", true}}),
        expect({{"record", "FrameNavigationStarting"}, {"uri", "about:blank"}, {"cancelled", 0}}),
        to({{"page", "navigate"}, {"uri", "http://kestrune.localhost/setup.html"}}),
        expect({{"record", "NavigationStarting"}, {"uri", "http://kestrune.localhost/setup.html"}, {"by", "page"}, {"cancelled", 0}}),
        to({{"page", "open"}, {"uri", "https://elsewhere.example/"}}),
        expect({{"record", "NewWindowRequested"}, {"handled", 1}, {"newWindow", 0}})},
       {},
       0,
       {}},

      {"events reach the page, work from a worker reaches the UI thread, the taskbar shows progress, and a resize reaches the web view's bounds",
       Runtime::Installed,
       {expect(loaded), to(command("e1", "probe_emit", {{"n", 7}})),
        expect(call("PostWebMessageAsJson",
                     Json::array({Json{{"json", {{"kind", "event"}, {"event", "probe-event"}, {"payload", {{"n", 7}}}}}}}))),
        expect(reply("e1", true, nullptr)), to(command("w1", "probe_later", Json::object())),
        expect(call("PostWebMessageAsJson", Json::array({Json{{"json", {{"kind", "event"}, {"event", "probe-later"}}}}}))),
        expect(reply("w1", true, {{"labels", {"main"}}, {"scale", 1.0}})),
        to(command("t1", "fw:window|set_progress", {{"state", "normal"}, {"progress", 40}})),
        expect(reply("t1", true, nullptr)), taskbar_button_created(),
        to(command("r1", "probe_resize", {{"width", 900}, {"height", 700}})),
        expect(call("put_Bounds", {0, 0, 900, 700})),
        expect(call("PostWebMessageAsJson",
                     Json::array({Json{{"json", {{"kind", "event"}, {"event", "fw:window-resized"}}}}}))),
        expect(reply("r1", true, true))},
       {},
       0,
       {"kestrune-trace taskbar progress re-applied", "resized main"}},

      {"an exception of the program inside a window's message stops there: the window and its page go on",
       Runtime::Installed,
       {expect(loaded), to(command("x1", "probe_resize", {{"width", 900}, {"height", 700}})),
        expect(reply("x1", true, true)), to(command("x2", "probe_echo", {{"after", "throw"}})),
        expect(reply("x2", true, {{"after", "throw"}}))},
       {},
       0,
       {"resized main", "kestrune: a window's message failed: the probe's hook fails on a resize",
        "close requested main: allowed", "destroyed main"},
       L"--throw-on-resize"},

      {"work posted while the open dialog shows runs after the work posted before it",
       Runtime::Installed,
       {expect(loaded), to(command("d1", "probe_dialog_order", Json::object())), expect(reply("d1", true, nullptr)),
        expect(call("PostWebMessageAsJson",
                    Json::array({Json{{"json", {{"kind", "event"}, {"event", "probe-dialog-answered"}}}}})))},
       {},
       0,
       {"posted A", "posted B", "posted C", "dialog answered", "close requested main: allowed"}},

      {"a second open dialog for a window that shows one is refused with a sentence, the first still answered",
       Runtime::Installed,
       {expect(loaded), to(command("o1", "fw:dialog|open", {{"title", "First"}})),
        to(command("o2", "fw:dialog|open", {{"title", "Second"}})),
        expect(reply("o2", false, "the window main is showing an open dialog already")), cancel_dialog(),
        expect(reply("o1", true, nullptr)), to(command("o3", "fw:dialog|open", {{"title", "Third"}})), cancel_dialog(),
        expect(reply("o3", true, nullptr))},
       {{reply("o1", true, nullptr), 1}, {reply("o2", false, "the window main is showing an open dialog already"), 1}},
       0,
       {"close requested main: allowed"}},

      {"an open dialog for a window that is gone is refused, not shown without an owner",
       Runtime::Installed,
       {expect(loaded), to(command("g1", "probe_dialog_gone", Json::object())),
        expect(reply("g1", true, "the window nowhere is gone"))},
       {},
       0,
       {"close requested main: allowed"}},

      {"a close request is refused once, then allowed, and the window is destroyed",
       Runtime::Installed,
       {expect(loaded), to({{"page", "close"}}), expect({{"record", "WindowCloseRequested"}, {"handlers", 1}}),
        to(command("k1", "probe_echo", {{"still", "open"}})), expect(reply("k1", true, {{"still", "open"}})),
        to(command("k2", "fw:window|close", Json::object()))},
       {},
       0,
       {"close requested main: prevented", "close requested main: allowed", "destroyed main"},
       L"--prevent-first-close",
       true},

      {"an older runtime serves the pages under the same local origin, with no drop or key switches",
       Runtime::Older,
       {expect({{"record", "EnvironmentOptions"}, {"customSchemes", nullptr}}),
        expect(call("AddWebResourceRequestedFilter", {"http://kestrune.localhost/*", 0})),
        expect(call("Navigate", {"http://kestrune.localhost/setup.html"})),
        to({{"page", "request"}, {"uri", "http://kestrune.localhost/setup.html"}}),
        expect({{"record", "WebResourceRequested"}, {"status", 200}, {"headers", {{"Content-Type", "~text/html"}}}}),
        to(command("o1", "probe_echo", {{"word", "old"}})), expect(reply("o1", true, {{"word", "old"}}))},
       {{call("put_AllowExternalDrop", {0}), 0}, {call("put_AreBrowserAcceleratorKeysEnabled", {0}), 0}},
       0,
       {"lock-down tools menu"}},

      {"no runtime installed", Runtime::Missing, {}, {}, 101,
       {"kestrune-probe failed to start: the window main could not be made: the WebView2 runtime is not installed"},
       L"", true},

      {"a runtime library without its entry point", Runtime::NoEntryPoint, {}, {}, 101,
       {"has no entry point CreateWebViewEnvironmentWithOptionsInternal"}, L"", true},

      {"a window closed while its web view is being made fails at once, and the core never hears of it",
       Runtime::Holding,
       {expect(call("CreateCoreWebView2Controller", {"~0x"})), close_window()},
       {{call("Navigate", {"~"}), 0}},
       101,
       {"kestrune-probe failed to start: the window main could not be made: the window was closed while its web "
        "view was being made"},
       L"",
       true,
       {"close requested", "destroyed main"}},

      {"a runtime older than the oldest usable is refused, and the loader says so", Runtime::TooOld, {}, {}, 101,
       {"the window main could not be made: the WebView2 runtime cannot be used: the runtime at C:\\Program Files "
        "(x86)\\kestrune-old\\85.0.564.70 is refused: version 85.0.564.70 is older than 86.0.616.0"},
       L"", true},

      {"a runtime that cannot make its environment", Runtime::FailingEnvironment,
       {expect({{"record", "EnvironmentCompleted"}, {"result", "0x80004005"}})}, {}, 101,
       {"the WebView2 runtime could not make a web-view environment for", "(HRESULT 0x80004005)"}, L"", true},

      {"a bridge the runtime fails to put in place fails the window's making, and no page is opened",
       Runtime::FailingScript,
       {expect({{"record", "ScriptAdded"}, {"result", "0x80004005"}})},
       {{call("Navigate", {"~"}), 0}},
       101,
       {"kestrune-probe failed to start: the window main could not be made: the web view could not take its "
        "command bridge: ",
        "(HRESULT 0x80004005)"},
       L"",
       true},

      {"a renderer that ends is reloaded in the same view, which keeps its bridge and lock-down, and the program "
       "hears of it",
       Runtime::Installed,
       {expect(loaded), to(crash(1)), expect({{"record", "ProcessFailed"}, {"kind", 1}, {"handlers", 1}}),
        then(call("Reload", Json::array())), then(loaded), to(command("r1", "probe_echo", {{"after", "reload"}})),
        expect(reply("r1", true, {{"after", "reload"}}))},
       {{loaded, 2},
        {call("AddScriptToExecuteOnDocumentCreated", {"~"}), 1},
        {call("CreateCoreWebView2Controller", {"~"}), 1},
        {call("put_AreDevToolsEnabled", {0}), 1}},
       0,
       {"lock-down tools menu keys", "kestrune: window main: its page's renderer process ended; its page is loaded anew",
        "web view restarted main", "ran probe_echo", "close requested main: allowed", "destroyed main"}},

      {"a browser process that ends gets a new environment and web view in the same window, locked down and "
       "bridged before its page is opened again",
       Runtime::Installed,
       {expect(loaded), to(crash(0)), expect({{"record", "ProcessFailed"}, {"kind", 0}, {"handlers", 1}}),
        then(call("CreateWebViewEnvironmentWithOptionsInternal", {1, 0, "~kestrune-probe-webview"})),
        then({{"record", "EnvironmentCompleted"}, {"result", "0x00000000"}}),
        then(call_on(nullptr, "CreateCoreWebView2Controller", {"~0x"})),
        then({{"record", "ControllerCompleted"}, {"view", 1}, {"result", "0x00000000"}}),
        then(call_on(1, "AddWebResourceRequestedFilter", {"http://kestrune.localhost/*", 0})),
        then(call_on(1, "AddScriptToExecuteOnDocumentCreated", {"~window.chrome.webview"})),
        then(call_on(1, "put_AreDevToolsEnabled", {0})), then(call_on(1, "put_AreDefaultContextMenusEnabled", {0})),
        then(call_on(1, "put_AreBrowserAcceleratorKeysEnabled", {0})),
        then({{"record", "ScriptAdded"}, {"view", 1}, {"result", "0x00000000"}}),
        then(call_on(1, "Navigate", {"http://kestrune.localhost/setup.html"})), then(loaded_in_1),
        to(command_in(1, "b1", "probe_echo", {{"after", "browser"}})),
        expect(reply("b1", true, {{"after", "browser"}})), to({{"page", "close"}, {"view", 1}})},
       {{{{"record", "EnvironmentCompleted"}, {"result", "0x00000000"}}, 2}},
       0,
       {"lock-down tools menu keys",
        "kestrune: window main: the WebView2 runtime's browser process ended; its page is loaded anew",
        "web view restarted main", "ran probe_echo", "close requested main: allowed", "destroyed main"},
       L"",
       true,
       // The ended view is asked nothing more: the new one takes the focus.
       {"could not take the focus"}},

      {"a renderer that stops answering is waited for: its reports, repeated as the runtime repeats them, reload "
       "nothing, end nothing and count not toward a failure soon after",
       Runtime::Installed,
       {expect(loaded), to(crash(2)), expect({{"record", "ProcessFailed"}, {"kind", 2}}), to(crash(2)),
        then({{"record", "ProcessFailed"}, {"kind", 2}}), to(crash(2)), then({{"record", "ProcessFailed"}, {"kind", 2}}),
        to(command("h1", "probe_echo", {{"after", "hang"}})), expect(reply("h1", true, {{"after", "hang"}})),
        to(crash(1)), then(call("Reload", Json::array())), then(loaded),
        to(command("r1", "probe_echo", {{"after", "reload"}})), expect(reply("r1", true, {{"after", "reload"}}))},
       {{call("Reload", Json::array()), 1}},
       0,
       {"kestrune: window main: its page's renderer process stopped answering; waiting for it", "ran probe_echo",
        "kestrune: window main: its page's renderer process ended; its page is loaded anew", "web view restarted main",
        "ran probe_echo", "close requested main: allowed", "destroyed main"},
       L"",
       false,
       {"failed to start", "again within a minute"}},

      {"the answer to a call of a page whose renderer ended goes to nobody, not to the page that comes after it",
       Runtime::Installed,
       {expect(loaded), to(command("1", "fw:dialog|open", {{"title", "Gone"}})), dialog_shown(), to(crash(1)),
        then(call("Reload", Json::array())), then(loaded), to(command("1", "fw:dialog|open", {{"title", "Anew"}})),
        cancel_dialog("Anew"), expect(reply("1", true, nullptr))},
       // The dialog of the page that ended went with it, answering nobody;
       // the new page's own was shown, not refused.
       {{reply("1", true, nullptr), 1}, {reply("1", false, "the window main is showing an open dialog already"), 0}},
       0,
       {"kestrune: window main: its page's renderer process ended; its page is loaded anew", "web view restarted main",
        "close requested main: allowed"}},

      {"a window asked for while the browser process ends is made on the environment made anew, not the ended one",
       Runtime::Holding,
       {expect(call("CreateCoreWebView2Controller", {"~0x"})), to({{"page", "release"}}), expect(loaded),
        to(command("w1", "probe_window", Json::object())), then(call_on(nullptr, "CreateCoreWebView2Controller", {"~0x"})),
        to(crash(0)), then(call("CreateWebViewEnvironmentWithOptionsInternal", {1, 0, "~kestrune-probe-webview"})),
        then(call_on(nullptr, "CreateCoreWebView2Controller", {"~0x"})), to({{"page", "release"}}),
        expect({{"record", "ControllerCompleted"}, {"result", "0x8007139F"}}),
        then(call_on(nullptr, "CreateCoreWebView2Controller", {"~0x"})), to({{"page", "release"}}),
        expect({{"record", "NavigationStarting"}, {"view", 2}, {"uri", "http://kestrune.localhost/setup.html"}}),
        to(command_in(1, "b1", "probe_echo", {{"after", "both"}})), expect(reply("b1", true, {{"after", "both"}})),
        to({{"page", "close"}, {"view", 1}})},
       {{{{"record", "EnvironmentCompleted"}, {"result", "0x00000000"}}, 2},
        {{{"record", "ControllerCompleted"}, {"result", "0x8007139F"}}, 1}},
       0,
       {"kestrune: window main: the WebView2 runtime's browser process ended; its page is loaded anew",
        "kestrune: window second: the web view could not be made", "made again on a new environment",
        "window second made"},
       L"",
       true,
       {"window second could not be made"}},
  };
}

// The machine-wide registration of the stand-in, as wine-prefix wrote it.
constexpr wchar_t kClientState[] =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::optional<std::wstring> runtime_folder() {
  wchar_t buffer[1024];
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kClientState, L"EBWebView", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr,
                   buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buffer);
}

void set_runtime_folder(const std::optional<std::wstring>& folder) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClientState, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (folder) {
    RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder->c_str()),
                   static_cast<DWORD>((folder->size() + 1) * sizeof(wchar_t)));
  } else {
    RegDeleteValueW(key, L"EBWebView");
  }
  RegCloseKey(key);
}

// Puts the prefix's runtime as `runtime` asks for the life of the object.
class RuntimeAs {
 public:
  explicit RuntimeAs(Runtime runtime) : installed_(runtime_folder()) {
    switch (runtime) {
      case Runtime::Installed: break;
      case Runtime::Older:
        SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_LACKS",
                                L"ICoreWebView2EnvironmentOptions4,ICoreWebView2Controller4,ICoreWebView2Settings3");
        break;
      case Runtime::Missing: set_runtime_folder(std::nullopt); break;
      case Runtime::NoEntryPoint: {
        const fs::path folder = L"C:\\Program Files\\kestrune-no-entry\\131.0.2903.70";
        fs::create_directories(folder / L"EBWebView\\x64");
        fs::copy_file(host_file("KESTRUNE_NO_ENTRY_RUNTIME"), folder / L"EBWebView\\x64\\EmbeddedBrowserWebView.dll",
                      fs::copy_options::overwrite_existing);
        set_runtime_folder(folder.wstring());
        break;
      }
      case Runtime::FailingEnvironment: SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_FAIL", L"0x80004005"); break;
      case Runtime::FailingScript:
        SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_ADD_SCRIPT_FAIL", L"0x80004005");
        break;
      case Runtime::Holding: SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_HOLD", L"1"); break;
      case Runtime::TooOld: {
        const fs::path folder = L"C:\\Program Files (x86)\\kestrune-old\\85.0.564.70";
        fs::create_directories(folder / L"EBWebView\\x64");
        fs::copy_file(fs::path(*installed_) / L"EBWebView\\x64\\EmbeddedBrowserWebView.dll",
                      folder / L"EBWebView\\x64\\EmbeddedBrowserWebView.dll", fs::copy_options::overwrite_existing);
        set_runtime_folder(folder.wstring());
        break;
      }
    }
  }
  ~RuntimeAs() {
    SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_HOLD", nullptr);
    SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_LACKS", nullptr);
    SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_FAIL", nullptr);
    SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_ADD_SCRIPT_FAIL", nullptr);
    set_runtime_folder(installed_);
  }

 private:
  std::optional<std::wstring> installed_;
};

// The probe's native window (hidden or shown); none when it has none.
HWND probe_window(DWORD process) {
  return find_window(process, [](HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return std::wstring(name) == L"KestruneWindow";
  });
}

TEST(WebViewHost, TheProbeAgainstTheStandInRuntime) {
  ASSERT_TRUE(runtime_folder()) << "the prefix has no web-view runtime: wine-prefix --web-view makes one";
  const fs::path probe = host_file("KESTRUNE_WEBVIEW_HOST_PROBE");
  // The host's steps on the error stream, among them a progress re-applied.
  SetEnvironmentVariableW(L"KESTRUNE_TRACE", L"1");
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    RuntimeAs runtime(c.runtime);
    RelayPeer peer(kCasePatience);
    SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_RELAY", (L"127.0.0.1:" + std::to_wstring(peer.port())).c_str());
    Started probe_run(probe, c.arguments);
    ASSERT_TRUE(probe_run.handle()) << "the probe would not start";
    peer.connect(probe_run.handle());
    std::string key;
    std::size_t last = 0;  // where the record the last step waited for stands
    for (const Step& step : c.steps) {
      if (std::string(step.kind) == "taskbar-button") {
        const HWND window = probe_window(probe_run.id());
        ASSERT_TRUE(window) << "the probe has no window";
        PostMessageW(window, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
        continue;
      }
      if (std::string(step.kind) == "cancel-dialog" || std::string(step.kind) == "dialog-shown") {
        const ULONGLONG until = GetTickCount64() + 60'000;
        HWND dialog = nullptr;
        const std::wstring title = step.value.is_string() ? wide(step.value.get<std::string>()) : std::wstring();
        while (!dialog && GetTickCount64() < until) {
          dialog = find_window(probe_run.id(), [&title](HWND hwnd) {
            wchar_t name[16] = {};
            GetClassNameW(hwnd, name, 16);
            wchar_t text[64] = {};
            GetWindowTextW(hwnd, text, 64);
            return std::wstring(name) == L"#32770" && IsWindowVisible(hwnd) && (title.empty() || title == text);
          });
          if (!dialog) Sleep(25);
        }
        ASSERT_TRUE(dialog) << "the probe's open dialog never showed";
        if (std::string(step.kind) == "cancel-dialog") PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        continue;
      }
      if (std::string(step.kind) == "close-window") {
        const HWND window = probe_window(probe_run.id());
        ASSERT_TRUE(window) << "the probe has no window";
        PostMessageW(window, WM_CLOSE, 0, 0);
        // A web view that still comes, comes to a window that is gone.
        peer.send({{"page", "release"}});
        continue;
      }
      if (std::string(step.kind) == "expect" || std::string(step.kind) == "then") {
        const bool after = std::string(step.kind) == "then";
        const auto seen = peer.await(step.value, after ? last + 1 : 0, &last);
        ASSERT_TRUE(seen) << "never seen" << (after ? " after the record before: " : ": ") << step.value.dump()
                          << "\nseen:\n" << peer.history() << "\nthe probe said:\n" << probe_run.said();
        if ((*seen).value("call", "") == "AddScriptToExecuteOnDocumentCreated") key = bridge_key(*seen);
        continue;
      }
      std::string line = step.value.dump();
      // The key is read once a message needs it: a runtime that holds its
      // web views adds no script before the test releases them.
      if (key.empty() && line.find("@KEY@") != std::string::npos) {
        const auto script = peer.await(call("AddScriptToExecuteOnDocumentCreated", {"~var key = "}));
        ASSERT_TRUE(script);
        key = bridge_key(*script);
        ASSERT_FALSE(key.empty());
      }
      replace_all(line, "@KEY@", key);
      peer.send(Json::parse(line));
    }
    if (!c.ends_itself) peer.send(Json{{"page", "close"}});
    peer.drain(probe_run.handle());
    const Ran ran = probe_run.end();
    ASSERT_TRUE(ran) << "the probe did not end: " << ran;
    EXPECT_EQ(ran, c.exit_code);
    for (const auto& [record, count] : c.counts) {
      int n = 0;
      for (const auto& seen : peer.seen()) n += matches(record, seen) ? 1 : 0;
      EXPECT_EQ(n, count) << record.dump();
    }
    const std::string& said = ran.said;
    std::size_t at = 0;
    for (const auto& line : c.said) {
      const auto found = said.find(line, at);
      EXPECT_NE(found, std::string::npos) << "not said (in order): " << line << "\nsaid:\n" << said;
      if (found != std::string::npos) at = found + line.size();
    }
    for (const auto& line : c.unsaid) EXPECT_EQ(said.find(line), std::string::npos) << "said: " << line << "\n" << said;
  }
  SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_RELAY", nullptr);
  SetEnvironmentVariableW(L"KESTRUNE_TRACE", nullptr);
}

TEST(WebViewHost, TheWebViewOfAResizableUndecoratedWindowCoversItsWholeClientAreaOfTheConfiguredSize) {
  const fs::path probe = host_file("KESTRUNE_WEBVIEW_HOST_PROBE");
  RelayPeer peer(kCasePatience);
  SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_RELAY", (L"127.0.0.1:" + std::to_wstring(peer.port())).c_str());
  Started probe_run(probe, L"--resizable");
  SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_RELAY", nullptr);
  ASSERT_TRUE(probe_run.handle());
  peer.connect(probe_run.handle());
  ASSERT_TRUE(peer.await(call("Navigate", {"~"}))) << peer.history();
  const HWND window = probe_window(probe_run.id());
  ASSERT_TRUE(window);
  const double scale = GetDpiForWindow(window) / 96.0;
  RECT outer{};
  RECT client{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  // The page is as large as configured, and the web view has all of the
  // client area: no strip of the window's own above the page.
  EXPECT_EQ(client.right, std::lround(640 * scale));
  EXPECT_EQ(client.bottom, std::lround(500 * scale));
  EXPECT_TRUE(peer.await(call("put_Bounds", {0, 0, client.right, client.bottom}))) << peer.history();
  // The sides and the bottom are the window's resize borders; the top edge
  // is the page's, which starts a resize from there itself.
  const int middle = (outer.left + outer.right) / 2;
  struct Point {
    int x;
    int y;
    LRESULT hit;
  };
  const Point points[] = {
      {middle, outer.top, HTCLIENT},
      {outer.left, (outer.top + outer.bottom) / 2, HTLEFT},
      {outer.right - 1, (outer.top + outer.bottom) / 2, HTRIGHT},
      {middle, outer.bottom - 1, HTBOTTOM},
  };
  for (const Point& p : points) {
    EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)), p.hit) << p.x << "," << p.y;
  }
  peer.send({{"page", "close"}});
  peer.drain(probe_run.handle());
  EXPECT_EQ(probe_run.end(), 0);
}

// A window whose page is larger than the screen's work area: the first one,
// centred or where the system puts it, and one cascaded from it, each lies
// wholly in the work area, its top edge (the page's title bar) in reach.
TEST(WebViewHost, AWindowLargerThanTheWorkAreaIsMadeToFitIt) {
  const fs::path probe = host_file("KESTRUNE_WEBVIEW_HOST_PROBE");
  const auto inside = [](HWND window) -> std::string {
    RECT outer{};
    GetWindowRect(window, &outer);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    const RECT& work = info.rcWork;
    const std::string where = "window " + std::to_string(outer.left) + "," + std::to_string(outer.top) + " to " +
                              std::to_string(outer.right) + "," + std::to_string(outer.bottom) + ", work area " +
                              std::to_string(work.left) + "," + std::to_string(work.top) + " to " +
                              std::to_string(work.right) + "," + std::to_string(work.bottom);
    const bool fits = outer.left >= work.left && outer.top >= work.top && outer.right <= work.right &&
                      outer.bottom <= work.bottom;
    return fits ? std::string() : where;
  };
  for (const wchar_t* arguments : {L"--large --resizable", L"--large --resizable --not-centred"}) {
    SCOPED_TRACE(utf8(arguments));
    RelayPeer peer(kCasePatience);
    SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_RELAY", (L"127.0.0.1:" + std::to_wstring(peer.port())).c_str());
    Started probe_run(probe, arguments);
    SetEnvironmentVariableW(L"KESTRUNE_WEBVIEW_RELAY", nullptr);
    ASSERT_TRUE(probe_run.handle());
    peer.connect(probe_run.handle());
    const auto script = peer.await(call("AddScriptToExecuteOnDocumentCreated", {"~var key = "}));
    ASSERT_TRUE(script) << peer.history();
    ASSERT_TRUE(peer.await({{"record", "NavigationStarting"}, {"by", "host"}, {"cancelled", 0}})) << peer.history();
    const HWND window = probe_window(probe_run.id());
    ASSERT_TRUE(window);
    EXPECT_EQ(inside(window), "");
    std::string cascade = command("c1", "probe_cascade", Json::object()).dump();
    replace_all(cascade, "@KEY@", bridge_key(*script));
    peer.send(Json::parse(cascade));
    ASSERT_TRUE(peer.await(reply("c1", true, nullptr))) << peer.history() << probe_run.said();
    const HWND cascaded = find_window(probe_run.id(), [](HWND hwnd) {
      wchar_t title[64] = {};
      GetWindowTextW(hwnd, title, 64);
      return std::wstring(title) == L"Kestrune Probe Cascaded";
    });
    ASSERT_TRUE(cascaded);
    EXPECT_EQ(inside(cascaded), "");
    PostMessageW(cascaded, WM_CLOSE, 0, 0);
    peer.send({{"page", "close"}});
    peer.drain(probe_run.handle());
    EXPECT_EQ(probe_run.end(), 0);
  }
}

TEST(WebViewHost, AFailedStartWhoseErrorStreamLeadsToTheNullDeviceIsShownInABox) {
  const fs::path probe = host_file("KESTRUNE_WEBVIEW_HOST_PROBE");
  // The system's message box of the probe, once it shows; none when the
  // probe ends first or after a minute.
  const auto box_of = [](Started& run) -> HWND {
    const ULONGLONG until = GetTickCount64() + 60'000;
    while (GetTickCount64() < until && WaitForSingleObject(run.handle(), 0) == WAIT_TIMEOUT) {
      const HWND box = find_window(run.id(), [](HWND hwnd) {
        wchar_t name[16] = {};
        GetClassNameW(hwnd, name, 16);
        return std::wstring(name) == L"#32770" && IsWindowVisible(hwnd);
      });
      if (box) return box;
      Sleep(25);
    }
    return nullptr;
  };
  {
    // An error stream that leads to a file takes the sentence: no box.
    Started run(probe, L"--show-failed-start");
    ASSERT_TRUE(run.handle());
    EXPECT_EQ(run.end(), 101);
  }
  {
    Started run(probe, L"--show-failed-start", L"NUL");
    ASSERT_TRUE(run.handle());
    const HWND box = box_of(run);
    ASSERT_TRUE(box) << "no box showed for an error stream sent to NUL";
    wchar_t title[64] = {};
    GetWindowTextW(box, title, 64);
    EXPECT_EQ(std::wstring(title), L"Kestrune Probe");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(run.end(), 101);
  }
}

}  // namespace
}  // namespace kestrune::wine_test
