// The stand-in web-view runtime, in a prefix made with --web-view: found
// where a loader looks, keeping the runtime's apartment and timing rules,
// and driving a host (webview-probe) from a script with everything in the
// log. The Windows host's own tests build on these formats.
#include "host_kit.hpp"
#include "wine_test.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace kestrune::webview_test;
namespace wt = kestrune::wine_test;

namespace {

// Registry key under HKEY_LOCAL_MACHINE whose "pv" value the first test expects to read as the
// same version that ends the runtime's folder path.
constexpr wchar_t kClientKey[] =
    L"Software\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Runs `body` on a thread of its own in a single-threaded apartment.
void on_ui_thread(const std::function<void()>& body) {
  // The thread captures body by reference, which holds only because join below keeps on_ui_thread
  // from returning before the thread ends.
  std::thread thread([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // A failed ASSERT inside body returns only from body, so CoUninitialize still runs and the
    // caller carries on after join. ComPtrs declared inside body are released when it returns,
    // before the apartment is left.
    body();
    CoUninitialize();
  });
  thread.join();
}

// Joins name onto the user's temp folder. The names are fixed per test, so every run reuses the
// same paths, which is why the script tests clear their folder first.
std::filesystem::path temporary(const std::wstring& name) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  return std::filesystem::path(folder) / name;
}

// Both results start as E_PENDING so an unset value is told from a real answer: completed stays
// E_PENDING when the entry call itself failed and no wait took place.
struct Environment {
  HRESULT call = E_PENDING;      // what the entry point answered
  HRESULT completed = E_PENDING;  // what its handler was given
  // Null unless the completion handler was given an environment.
  ComPtr<ICoreWebView2Environment> environment;
};

// Makes an environment and waits for its completion on this thread's loop.
Environment make_environment(const Runtime& runtime, const std::wstring& folder, const std::wstring& language,
                             bool* invoked_inside = nullptr) {
  Environment out;
  // inside is true only while the entry point is running, so the handler reports through
  // invoked_inside only when it ran synchronously, during the call.
  bool inside = true;
  bool done = false;
  ComPtr<Options> options;
  // Attach adopts the object made by new without adding a reference, so options holds the one
  // reference it began with.
  options.Attach(new Options(language, {L"kestrune"}));
  out.call = runtime.entry(
      true, 0, folder.c_str(), static_cast<ICoreWebView2EnvironmentOptions*>(options.Get()),
      callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>([&](HRESULT hr, ICoreWebView2Environment* env) {
        if (inside && invoked_inside != nullptr) *invoked_inside = true;
        out.completed = hr;
        out.environment = env;
        done = true;
        return S_OK;
      }).Get());
  // From here on, any handler call counts as deferred, made later from the message loop.
  inside = false;
  // The loop is pumped only after a successful call: a failing entry point is not expected to call
  // the handler, so done would never be set and the wait would not end.
  if (SUCCEEDED(out.call)) pump_until([&] { return done; });
  return out;
}

// The completion's HRESULT is dropped here; a failure shows only as a null controller, which the
// caller checks with ASSERT_TRUE.
ComPtr<ICoreWebView2Controller> make_controller(ICoreWebView2Environment* environment, HWND parent) {
  ComPtr<ICoreWebView2Controller> out;
  bool done = false;
  environment->CreateCoreWebView2Controller(
      parent, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>([&](HRESULT, ICoreWebView2Controller* c) {
                out = c;
                done = true;
                return S_OK;
              }).Get());
  pump_until([&] { return done; });
  return out;
}

// A zero-size message-only STATIC window: it gives controllers a parent HWND without showing
// anything, and each caller destroys it after closing its controller.
HWND message_window() {
  return CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

// Sets an environment variable for as long as it lives.
class Variable {
 public:
  // The value is set in this process's environment, so both the in-process runtime and any child
  // started while the object lives see it.
  Variable(const wchar_t* name, const std::wstring& value) : name_(name) { SetEnvironmentVariableW(name, value.c_str()); }
  // Passing null deletes the variable, so a value it held before construction is not put back.
  ~Variable() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  // Only the pointer is kept, so the name must outlive the object; every use in this file passes a
  // string literal.
  const wchar_t* name_;
};

TEST(StandInRuntime, IsInstalledWhereTheLoaderAndTheSetupLook) {
  auto runtime = find_runtime();
  ASSERT_TRUE(runtime) << "no EBWebView value, library or entry point in the prefix";
  // The folder must end in the version directory under the application path where a loader looks
  // for the runtime.
  EXPECT_TRUE(runtime->folder.ends_with(L"\\Microsoft\\EdgeWebView\\Application\\131.0.2903.70"))
      << wt::utf8(runtime->folder);
  EXPECT_EQ(wt::registry_text(HKEY_LOCAL_MACHINE, kClientKey, L"pv"), "131.0.2903.70");

  on_ui_thread([&] {
    auto made = make_environment(*runtime, temporary(L"standin-version").wstring(), L"en-GB");
    ASSERT_EQ(made.completed, S_OK);
    LPWSTR version = nullptr;
    // Reading the version needs a completed environment, which only exists inside a
    // single-threaded apartment.
    ASSERT_EQ(made.environment->get_BrowserVersionString(&version), S_OK);
    // Out-strings are the task allocator's, for the caller to free.
    ComPtr<IMalloc> allocator;
    // The first argument, 1, is the task-memory context, the only one CoGetMalloc accepts.
    CoGetMalloc(1, &allocator);
    // DidAlloc answers 1 only for a block this allocator handed out, so the runtime must use the
    // task allocator for out-strings.
    EXPECT_EQ(allocator->DidAlloc(version), 1);
    EXPECT_EQ(take(version), L"131.0.2903.70");
  });

  // The damaged install the host's loader must report: a library without
  // the entry point.
  HMODULE damaged = LoadLibraryW(wt::host_file("KESTRUNE_NO_ENTRY_RUNTIME").c_str());
  // The library itself must load; only its entry point is absent, so a loader can tell a damaged
  // install from a missing one.
  ASSERT_NE(damaged, nullptr);
  EXPECT_EQ(GetProcAddress(damaged, kCreateWebViewEnvironmentEntryName), nullptr);
}

TEST(StandInRuntime, RefusesCallersOutsideASingleThreadedApartment) {
  auto runtime = find_runtime();
  ASSERT_TRUE(runtime);
  // Each case names the apartment state of a fresh thread and the code the entry point must return
  // for it.
  struct Case {
    const char* name;
    bool com;
    HRESULT expected;
  } cases[] = {
      {"without COM", false, CO_E_NOTINITIALIZED},
      {"in a multi-threaded apartment", true, RPC_E_CHANGED_MODE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HRESULT answer = S_OK;
    bool invoked = false;
    // A new thread per case keeps one case's COM initialisation from carrying into the next.
    std::thread thread([&] {
      if (c.com) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      // No options are passed, so the refusal has to come from the apartment check alone.
      answer = runtime->entry(true, 0, temporary(L"standin-apartment").c_str(), nullptr,
                              callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                                  [&](HRESULT, ICoreWebView2Environment*) {
                                    invoked = true;
                                    return S_OK;
                                  })
                                  .Get());
      if (c.com) CoUninitialize();
    });
    thread.join();
    EXPECT_EQ(answer, c.expected);
    // The thread runs no message loop, so this confirms the handler was not called during the
    // refused entry call itself.
    EXPECT_FALSE(invoked);
  }
}

TEST(StandInRuntime, CompletesEveryCallLaterFromTheCallersLoopAndOnlyThere) {
  auto runtime = find_runtime();
  ASSERT_TRUE(runtime);
  on_ui_thread([&] {
    // Kept to compare with the thread that later runs the controller's completion.
    DWORD ui = GetCurrentThreadId();
    bool inside = false;
    auto made = make_environment(*runtime, temporary(L"standin-timing").wstring(), L"en-GB", &inside);
    EXPECT_EQ(made.call, S_OK);
    // inside stays false only when the completion arrived through the loop after the entry point
    // returned.
    EXPECT_FALSE(inside) << "the environment completed inside the entry point";
    ASSERT_EQ(made.completed, S_OK);

    HWND parent = message_window();
    bool controller_done = false;
    DWORD controller_thread = 0;
    ComPtr<ICoreWebView2Controller> controller;
    ASSERT_EQ(made.environment->CreateCoreWebView2Controller(
                  parent, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                              [&](HRESULT hr, ICoreWebView2Controller* c) {
                                EXPECT_EQ(hr, S_OK);
                                controller = c;
                                controller_thread = GetCurrentThreadId();
                                controller_done = true;
                                return S_OK;
                              })
                              .Get()),
              S_OK);
    // Checked before any pumping: a true value here means the handler ran within
    // CreateCoreWebView2Controller.
    EXPECT_FALSE(controller_done) << "the controller completed inside the call";
    pump_until([&] { return controller_done; });
    // Completions must come on the calling thread, the one whose loop is pumped, and on no other.
    EXPECT_EQ(controller_thread, ui);

    ComPtr<ICoreWebView2> webview;
    ASSERT_EQ(controller->get_CoreWebView2(&webview), S_OK);
    bool started = false, script_added = false, executed = false;
    EventRegistrationToken token;
    // The token is not used again; the handler only marks that the event fired.
    webview->add_NavigationStarting(callback<ICoreWebView2NavigationStartingEventHandler>(
                                        [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) {
                                          started = true;
                                          return S_OK;
                                        })
                                        .Get(),
                                    &token);
    ASSERT_EQ(webview->Navigate(L"kestrune://app/index.html"), S_OK);
    ASSERT_EQ(webview->AddScriptToExecuteOnDocumentCreated(
                  L"1", callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([&](HRESULT hr, LPCWSTR id) {
                          EXPECT_EQ(hr, S_OK);
                          EXPECT_NE(id, nullptr);
                          script_added = true;
                          return S_OK;
                        }).Get()),
              S_OK);
    ASSERT_EQ(webview->ExecuteScript(L"2", callback<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT hr, LPCWSTR result) {
                                           EXPECT_EQ(hr, S_OK);
                                           EXPECT_STREQ(result, L"null");
                                           executed = true;
                                           return S_OK;
                                         }).Get()),
              S_OK);
    // Navigate, AddScriptToExecuteOnDocumentCreated and ExecuteScript all returned before any of
    // their handlers may run.
    EXPECT_FALSE(started || script_added || executed) << "an event or a completion arrived inside its call";
    pump_until([&] { return started && script_added && executed; });

    // Objects belong to the thread that made them.
    HRESULT from_elsewhere = S_OK;
    // The new thread has no COM apartment and did not make the web view, so the call must be
    // refused with RPC_E_WRONG_THREAD rather than carried out.
    std::thread([&] { from_elsewhere = webview->Navigate(L"kestrune://app/other.html"); }).join();
    EXPECT_EQ(from_elsewhere, RPC_E_WRONG_THREAD);

    ASSERT_EQ(controller->Close(), S_OK);
    LPWSTR source = nullptr;
    // After Close the web view answers with an invalid-state error, so source is never set and
    // there is nothing to free.
    EXPECT_EQ(webview->get_Source(&source), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    DestroyWindow(parent);
  });
}

TEST(StandInRuntime, TakesOneSetOfOptionsPerDataFolder) {
  auto runtime = find_runtime();
  ASSERT_TRUE(runtime);
  std::wstring first = temporary(L"standin-folder-a").wstring();
  std::wstring second = temporary(L"standin-folder-b").wstring();
  // Each case is one more environment request after the folder has been claimed with en-GB
  // options.
  struct Case {
    const char* name;
    std::wstring folder;
    const wchar_t* language;
    HRESULT expected;
  } cases[] = {
      {"the same folder, the same options", first, L"en-GB", S_OK},
      {"the same folder written otherwise", first + L"\\", L"en-GB", S_OK},
      {"the same folder, other options", first, L"de-DE", HRESULT_FROM_WIN32(ERROR_INVALID_STATE)},
      {"another folder, other options", second, L"de-DE", S_OK},
  };
  on_ui_thread([&] {
    // This first request ties the folder to en-GB; the cases below are judged against it.
    ASSERT_EQ(make_environment(*runtime, first, L"en-GB").completed, S_OK);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto made = make_environment(*runtime, c.folder, c.language);
      // The call succeeds in every case; a mismatch of options is reported only through the
      // completion. For example, first with de-DE completes with ERROR_INVALID_STATE, while first
      // plus a trailing backslash counts as the same folder and succeeds.
      EXPECT_EQ(made.call, S_OK);
      EXPECT_EQ(made.completed, c.expected);
      // An environment is handed over exactly when the completion reports success.
      EXPECT_EQ(made.environment != nullptr, SUCCEEDED(c.expected));
    }
  });
  // The test never creates this folder itself, so its presence is left to the runtime.
  EXPECT_TRUE(std::filesystem::is_directory(first)) << "the runtime makes its data folder";
}

TEST(StandInRuntime, PlaysAFailingOrAnOlderRuntimeOnRequest) {
  auto runtime = find_runtime();
  ASSERT_TRUE(runtime);
  auto log = temporary(L"standin-older.log");
  // Removing the old log means lines_of sees only this run's lines, which the count below relies
  // on.
  std::filesystem::remove(log);
  Variable logging(L"KESTRUNE_WEBVIEW_LOG", log.wstring());
  on_ui_thread([&] {
    {
      // The runtime's own settings in the environment are told.
      Variable failing(L"KESTRUNE_WEBVIEW_FAIL", L"0x80004005");
      Variable arguments(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--remote-debugging-port=9222");
      // 0x80004005 is E_FAIL's value, so the requested failure arrives in the completion while the
      // call itself still succeeds.
      auto made = make_environment(*runtime, temporary(L"standin-failing").wstring(), L"en-GB");
      EXPECT_EQ(made.call, S_OK);
      EXPECT_EQ(made.completed, E_FAIL);
      EXPECT_EQ(made.environment, nullptr);
    }
    // Leaving the block above deleted the failing and argument variables, so this environment
    // succeeds, and the arguments are logged for the failing one only.
    Variable older(L"KESTRUNE_WEBVIEW_LACKS",
                   L"ICoreWebView2Controller4,ICoreWebView2Settings3,ICoreWebView2EnvironmentOptions4");
    auto made = make_environment(*runtime, temporary(L"standin-older").wstring(), L"en-GB");
    ASSERT_EQ(made.completed, S_OK);
    HWND parent = message_window();
    auto controller = make_controller(made.environment.Get(), parent);
    ASSERT_TRUE(controller);
    ComPtr<ICoreWebView2Controller4> fourth;
    ComPtr<ICoreWebView2Controller3> third;
    EXPECT_EQ(controller.As(&fourth), E_NOINTERFACE);
    EXPECT_EQ(controller.As(&third), S_OK);
    ComPtr<ICoreWebView2> webview;
    controller->get_CoreWebView2(&webview);
    ComPtr<ICoreWebView2Settings> settings;
    webview->get_Settings(&settings);
    ComPtr<ICoreWebView2Settings3> settings3;
    ComPtr<ICoreWebView2Settings2> settings2;
    EXPECT_EQ(settings.As(&settings3), E_NOINTERFACE);
    EXPECT_EQ(settings.As(&settings2), S_OK);
    controller->Close();
    DestroyWindow(parent);
  });
  // Read after on_ui_thread returns, so every line written by both environments is in the file.
  auto lines = wt::lines_of(log);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  auto begins = [&](const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
  };
  // Only the start is matched; the entry goes on with further fields such as the folder.
  EXPECT_TRUE(begins("EnvironmentCompleted {\"result\":\"0x80004005\","));
  // Exactly one: the variable was set only while the failing environment was made.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "RuntimeVariables {\"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS\":\"--remote-debugging-port=9222\"}"),
            1);
  // The older runtime never asks for the custom schemes.
  EXPECT_TRUE(has("EnvironmentOptions {\"additionalBrowserArguments\":\"\",\"language\":\"en-GB\","
                  "\"targetCompatibleBrowserVersion\":\"131.0.2903.40\",\"allowSingleSignOnUsingOSPrimaryAccount\":0,"
                  "\"customSchemes\":null}"));
}

// The script's page events against a host with two web views, and the
// whole conversation in the log: what the host called, with its arguments,
// and what each event came to.
TEST(StandInRuntime, ScriptDrivesAHostAndTheLogShowsBothSides) {
  auto folder = temporary(L"standin-script");
  // Clearing the folder drops the previous run's log and data, since the paths are fixed.
  wt::remove_tree(folder);
  std::filesystem::create_directories(folder);
  auto script = folder / L"script.jsonl";
  auto log = folder / L"log.txt";
  wt::write_file(script, R"(# the page of the first web view, once the host has navigated
{"wait":"Navigate kestrune://app/index.html"}
{"page":"request","uri":"kestrune://app/index.html","id":"doc"}
{"page":"request","uri":"kestrune://app/missing.css","context":"stylesheet"}
{"page":"request","uri":"kestrune://app/slow.js","context":"script"}
{"page":"request","uri":"https://elsewhere.example/x.js"}
{"page":"message","message":{"id":7,"cmd":"hello"}}
{"page":"message","json":"\"text\"","source":"https://elsewhere.example/frame.html"}
{"page":"navigate","uri":"https://elsewhere.example/"}
{"page":"navigate","uri":"kestrune://app/other.html"}
{"page":"navigate","uri":"https://elsewhere.example/frame.html","frame":true}
{"page":"open","uri":"https://elsewhere.example/popup"}
{"page":"message","message":[1,"two\n"]}
{"wait":"WebResourceRequested {\"view\":0,\"uri\":\"kestrune://app/slow.js\""}
{"wait":"Navigate@1 "}
{"page":"message","view":1,"message":"unheard"}
{"page":"close","view":1}
{"page":"close"}
)");
  // Not created here; the runtime is left to make it.
  auto data = folder / L"data";
  wt::Ran code;
  {
    Variable logging(L"KESTRUNE_WEBVIEW_LOG", log.wstring());
    Variable scripted(L"KESTRUNE_WEBVIEW_SCRIPT", script.wstring());
    // Two web views, with messages off for view 1, which is why the log expects
    // put_IsWebMessageEnabled@1 0 and "disabled":1 for view 1's message. The variables exist only
    // for the child's run.
    code = wt::run_to_end(wt::host_file("KESTRUNE_WEBVIEW_PROBE"), L"\"" + data.wstring() + L"\" --windows 2 --messages-off 1");
  }
  ASSERT_EQ(code, 0);

  std::string escaped_data;
  // The log writes the folder inside JSON strings, so each backslash is doubled to match: a folder
  // of C:\t\d is compared as C:\\t\\d.
  for (char c : wt::utf8(data.wstring())) escaped_data += c == '\\' ? std::string("\\\\") : std::string(1, c);
  // In this order, with any other lines between them.
  const std::vector<std::string> expected = {
      "CreateWebViewEnvironmentWithOptionsInternal 1 0 " + escaped_data,
      R"(EnvironmentOptions {"additionalBrowserArguments":"","language":"en-GB","targetCompatibleBrowserVersion":"131.0.2903.40","allowSingleSignOnUsingOSPrimaryAccount":0,"customSchemes":[{"scheme":"kestrune","treatAsSecure":1,"hasAuthorityComponent":1,"allowedOrigins":[]}]})",
      "EnvironmentCompleted {\"result\":\"0x00000000\",\"folder\":\"" + escaped_data + "\"}",
      R"(ControllerCompleted {"view":0,"result":"0x00000000"})",
      "put_AllowExternalDrop 0",
      "put_Bounds 0 0 640 500",
      "put_AreDevToolsEnabled 0",
      "put_AreDefaultContextMenusEnabled 0",
      "put_AreBrowserAcceleratorKeysEnabled 0",
      R"(AddScriptToExecuteOnDocumentCreated window.probe = 1;\n)",
      R"(AddWebResourceRequestedFilter "kestrune://app/*" 0)",
      "ExecuteScript document.title",
      R"(ControllerCompleted {"view":1,"result":"0x00000000"})",
      "put_Bounds@1 0 0 640 500",
      "put_AreDevToolsEnabled@1 0",
      "put_IsWebMessageEnabled@1 0",
      R"(PostWebMessageAsJson {"executed":null})",
      // The script is in place two turns of the loop after its call, and
      // the probe opens its page only then: the document runs it.
      R"(ScriptAdded {"view":0,"id":"1","result":"0x00000000"})",
      "Navigate kestrune://app/index.html",
      R"(ScriptAdded@1 {"view":1,"id":"1","result":"0x00000000"})",
      "Navigate@1 kestrune://app/index.html",
      R"(NavigationStarting {"view":0,"uri":"kestrune://app/index.html","by":"host","cancelled":0,"handlers":1,"scripts":["1"]})",
      R"(CreateWebResourceResponse 200 "OK" Content-Type: text/html\r\nContent-Security-Policy: default-src 'self')",
      R"(WebResourceRequested {"view":0,"uri":"kestrune://app/index.html","method":"GET","context":1,"filtered":1,"handlers":1,"answered":1,"status":200,"reason":"OK","headers":{"Content-Type":"text/html","Content-Security-Policy":"default-src 'self'"},"body":"<!doctype html><p>probe</p>","id":"doc"})",
      R"(CreateWebResourceResponse 404 "Not Found" Content-Type: text/plain)",
      R"(WebResourceRequested {"view":0,"uri":"kestrune://app/missing.css","method":"GET","context":2,"filtered":1,"handlers":1,"answered":1,"status":404,"reason":"Not Found","headers":{"Content-Type":"text/plain"},"body":"not found"})",
      "GetDeferral",
      R"(WebResourceRequested {"view":0,"uri":"https://elsewhere.example/x.js","method":"GET","context":1,"filtered":0})",
      "Complete",
      R"(WebMessageReceived {"view":0,"source":"kestrune://app/index.html","json":"{\"id\":7,\"cmd\":\"hello\"}","handlers":1})",
      R"(PostWebMessageAsJson {"source":"kestrune://app/index.html","message":{"id":7,"cmd":"hello"}})",
      R"(WebResourceRequested {"view":0,"uri":"kestrune://app/slow.js","method":"GET","context":6,"filtered":1,"handlers":1,"answered":1,"status":200,"reason":"OK","headers":{"Content-Type":"text/javascript"},"body":"slow();"})",
      R"(WebMessageReceived {"view":0,"source":"https://elsewhere.example/frame.html","json":"\"text\"","handlers":1})",
      R"(PostWebMessageAsJson {"source":"https://elsewhere.example/frame.html","message":"text"})",
      "put_Cancel 1",
      R"(NavigationStarting {"view":0,"uri":"https://elsewhere.example/","by":"page","cancelled":1,"handlers":1,"scripts":["1"]})",
      R"(NavigationStarting {"view":0,"uri":"kestrune://app/other.html","by":"page","cancelled":0,"handlers":1,"scripts":["1"]})",
      R"(FrameNavigationStarting {"view":0,"uri":"https://elsewhere.example/frame.html","by":"page","cancelled":1,"handlers":1,"scripts":["1"]})",
      "put_Handled 1",
      R"(NewWindowRequested {"view":0,"uri":"https://elsewhere.example/popup","handlers":1,"handled":1,"newWindow":0})",
      // The allowed navigation has made other.html the page's document.
      R"(WebMessageReceived {"view":0,"source":"kestrune://app/other.html","json":"[1,\"two\\n\"]","handlers":1})",
      R"(PostWebMessageAsJson {"source":"kestrune://app/other.html","message":[1,"two\\n"]})",
      R"(WebMessageReceived@1 {"view":1,"source":"kestrune://app/index.html","json":"\"unheard\"","handlers":0,"disabled":1})",
      R"(WindowCloseRequested@1 {"view":1,"handlers":1})",
      "Close@1",
      R"(WindowCloseRequested {"view":0,"handlers":1})",
      "Close",
      R"(ScriptDone {"steps":17})",
  };
  // ScriptDone counts 17 steps: the 17 JSON lines of the script, not its leading comment line.
  auto lines = wt::lines_of(log);
  auto at = lines.begin();
  // Each expected line is searched for only after the previous match, so the list must appear as a
  // subsequence: extra lines may fall between, but a line out of order fails.
  for (const auto& line : expected) {
    auto found = std::find(at, lines.end(), line);
    ASSERT_NE(found, lines.end()) << "missing, or out of order: " << line;
    at = found + 1;
  }
  // Two navigations cancelled; nothing answered for the web view that hears no messages.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "put_Cancel 1"), 2);
  // View 1 has messages off, so the host must never post a reply to it.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("PostWebMessageAsJson@1 {\"source\""); }),
            0);
}

// A step the stand-in cannot read ends the script, named by its line in
// the file (comments and blank lines count). The host's quit comes after
// the stand-in's posted work, so the step after the close still runs.
TEST(StandInRuntime, StopsTheScriptAtAStepItCannotRead) {
  auto folder = temporary(L"standin-bad-script");
  wt::remove_tree(folder);
  std::filesystem::create_directories(folder);
  auto script = folder / L"script.jsonl";
  auto log = folder / L"log.txt";
  wt::write_file(script, "{\"wait\":\"Navigate kestrune://app/index.html\"}\n# a comment\n\n{\"page\":\"close\"}\n{\"page\": \n");
  wt::Ran code;
  {
    Variable logging(L"KESTRUNE_WEBVIEW_LOG", log.wstring());
    Variable scripted(L"KESTRUNE_WEBVIEW_SCRIPT", script.wstring());
    // No window options are given, so the probe runs with its defaults.
    code = wt::run_to_end(wt::host_file("KESTRUNE_WEBVIEW_PROBE"), L"\"" + (folder / L"data").wstring() + L"\"");
  }
  // A script error does not change the probe's exit code.
  ASSERT_EQ(code, 0);
  auto lines = wt::lines_of(log);
  EXPECT_NE(std::find(lines.begin(), lines.end(), R"(ScriptError {"line":5,"error":"not a JSON object"})"), lines.end());
  // A script ended by an error never reports ScriptDone.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("ScriptDone"); }), 0);
}

}  // namespace
