// webview-probe: a small host of the system web view for the stand-in
// runtime's tests. It does what a well-behaved host does, so that the
// stand-in's log, script and relay can be seen against it:
//
//   webview-probe.exe DATA-FOLDER [--windows N] [--no-schemes] [--messages-off VIEW]
//                     [--child SECONDS]
//
// It finds the runtime through the registry as a loader does, makes an
// environment on DATA-FOLDER (options: language en-GB, the custom scheme
// "kestrune" unless --no-schemes) and N web views (default 1), each in a
// message-only window, and for each: external drop off, bounds 0 0 640 500,
// developer tools, context menus and browser keys off (and web messages too
// in web view VIEW, counted from 0 in the order made), one script added,
// the filter kestrune://app/*, then ExecuteScript("document.title"), and
// Navigate(kestrune://app/index.html) once the script is in place. It answers
//   - kestrune://app/index.html: 200, text/html with a policy header;
//     kestrune://app/slow.js: 200 later, through a deferral completed from a
//     posted message; any other path: 404;
//   - navigations and frame navigations: cancelled unless kestrune://app/;
//   - new-window requests: handled, with no window;
//   - every message: PostWebMessageAsJson {"source":SOURCE,"message":MESSAGE};
//     a message {"navigate":URI} then has it Navigate(URI) (index.html with
//     a query is the same page);
//   - ExecuteScript's result: PostWebMessageAsJson {"executed":RESULT};
//   - a close request: Close on that controller.
// With --child, once its environment is made, it starts a command
// interpreter that waits SECONDS, handing it every inheritable handle (as
// a host that starts an installer does), and does not wait for it.
// It ends with 0 once every web view is closed; with 2 when the runtime is
// missing and 3 when the environment or a controller fails (the HRESULT on
// standard error).
#include "host_kit.hpp"

#include <shlwapi.h>

#include <cstdio>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>

#include "kestrune/fw/trace.hpp"

using namespace kestrune::webview_test;
using Json = nlohmann::ordered_json;

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Work for later on this thread, one message each.
std::deque<std::function<void()>> later;
HWND home = nullptr;
constexpr UINT kLater = WM_APP + 7;

LRESULT CALLBACK home_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kLater && !later.empty()) {
    auto work = std::move(later.front());
    later.pop_front();
    work();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void post_later(std::function<void()> work) {
  later.push_back(std::move(work));
  PostMessageW(home, kLater, 0, 0);
}

[[noreturn]] void fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "webview-probe: %s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
  std::exit(3);
}

ComPtr<ICoreWebView2WebResourceResponse> response(ICoreWebView2Environment* environment, int status,
                                                  const wchar_t* reason, const wchar_t* headers,
                                                  const std::string& body) {
  IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
  ComPtr<ICoreWebView2WebResourceResponse> out;
  HRESULT hr = environment->CreateWebResourceResponse(stream, status, reason, headers, &out);
  stream->Release();
  if (FAILED(hr)) fail("CreateWebResourceResponse", hr);
  return out;
}

int open_views = 0;
int made_views = 0;
int messages_off = -1;
int child_seconds = 0;

void start_child() {
  std::wstring line = L"cmd.exe /d /c ping -n " + std::to_wstring(child_seconds + 1) + L" 127.0.0.1";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
    fail("the child", HRESULT_FROM_WIN32(GetLastError()));
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

void set_up(ICoreWebView2Environment* environment, ICoreWebView2Controller* controller) {
  int index = made_views++;
  ComPtr<ICoreWebView2Controller4> fourth;
  if (SUCCEEDED(controller->QueryInterface(IID_PPV_ARGS(&fourth)))) fourth->put_AllowExternalDrop(FALSE);
  controller->put_Bounds(RECT{0, 0, 640, 500});
  ComPtr<ICoreWebView2> webview;
  controller->get_CoreWebView2(&webview);
  ComPtr<ICoreWebView2Settings> settings;
  webview->get_Settings(&settings);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  if (index == messages_off) settings->put_IsWebMessageEnabled(FALSE);
  ComPtr<ICoreWebView2Settings3> third;
  if (SUCCEEDED(settings.As(&third))) third->put_AreBrowserAcceleratorKeysEnabled(FALSE);

  // The page is opened once the script is in place: a document made
  // before then would go without it.
  ComPtr<ICoreWebView2> opener = webview;
  webview->AddScriptToExecuteOnDocumentCreated(
      L"window.probe = 1;\n",
      callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([opener](HRESULT, LPCWSTR) {
        opener->Navigate(L"kestrune://app/index.html");
        return S_OK;
      }).Get());
  webview->AddWebResourceRequestedFilter(L"kestrune://app/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);

  ComPtr<ICoreWebView2Environment> env(environment);
  EventRegistrationToken token;
  webview->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler>([env](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        ComPtr<ICoreWebView2WebResourceRequest> request;
        args->get_Request(&request);
        LPWSTR raw = nullptr;
        request->get_Uri(&raw);
        std::wstring uri = take(raw);
        if (uri == L"kestrune://app/index.html" || uri.rfind(L"kestrune://app/index.html?", 0) == 0) {
          args->put_Response(response(env.Get(), 200, L"OK",
                                      L"Content-Type: text/html\r\nContent-Security-Policy: default-src 'self'",
                                      "<!doctype html><p>probe</p>")
                                 .Get());
        } else if (uri == L"kestrune://app/slow.js") {
          ComPtr<ICoreWebView2Deferral> deferral;
          args->GetDeferral(&deferral);
          ComPtr<ICoreWebView2WebResourceRequestedEventArgs> held(args);
          post_later([env, deferral, held] {
            held->put_Response(response(env.Get(), 200, L"OK", L"Content-Type: text/javascript", "slow();").Get());
            deferral->Complete();
          });
        } else {
          args->put_Response(response(env.Get(), 404, L"Not Found", L"Content-Type: text/plain", "not found").Get());
        }
        return S_OK;
      }).Get(),
      &token);

  auto guard = callback<ICoreWebView2NavigationStartingEventHandler>(
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        static const std::wstring own = L"kestrune://app/";
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        std::wstring uri = take(raw);
        if (uri.compare(0, own.size(), own) != 0) args->put_Cancel(TRUE);
        return S_OK;
      });
  webview->add_NavigationStarting(guard.Get(), &token);
  webview->add_FrameNavigationStarting(guard.Get(), &token);

  webview->add_NewWindowRequested(callback<ICoreWebView2NewWindowRequestedEventHandler>(
                                      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                        args->put_Handled(TRUE);
                                        return S_OK;
                                      })
                                      .Get(),
                                  &token);

  webview->add_WebMessageReceived(
      callback<ICoreWebView2WebMessageReceivedEventHandler>([](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
        LPWSTR source = nullptr;
        LPWSTR json = nullptr;
        args->get_Source(&source);
        args->get_WebMessageAsJson(&json);
        Json answer = {{"source", utf8(take(source))}, {"message", Json::parse(utf8(take(json)))}};
        sender->PostWebMessageAsJson(wide(answer.dump()).c_str());
        const Json& message = answer["message"];
        if (message.is_object() && message.contains("navigate") && message["navigate"].is_string()) {
          sender->Navigate(wide(message["navigate"].get<std::string>()).c_str());
        }
        return S_OK;
      }).Get(),
      &token);

  ComPtr<ICoreWebView2Controller> held(controller);
  webview->add_WindowCloseRequested(callback<ICoreWebView2WindowCloseRequestedEventHandler>([held](ICoreWebView2*, IUnknown*) {
                                      held->Close();
                                      if (--open_views == 0) PostQuitMessage(0);
                                      return S_OK;
                                    }).Get(),
                                    &token);

  ComPtr<ICoreWebView2> target = webview;
  webview->ExecuteScript(L"document.title",
                         callback<ICoreWebView2ExecuteScriptCompletedHandler>([target](HRESULT hr, LPCWSTR result) {
                           Json answer = {{"executed", SUCCEEDED(hr) && result ? Json::parse(utf8(result)) : Json("failed")}};
                           target->PostWebMessageAsJson(wide(answer.dump()).c_str());
                           return S_OK;
                         }).Get());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  kestrune::fw::trace_wmain();
  if (argc < 2) {
    std::fprintf(stderr, "usage: webview-probe DATA-FOLDER [--windows N] [--no-schemes] [--messages-off VIEW]\n");
    return 64;
  }
  std::wstring folder = argv[1];
  int windows = 1;
  bool schemes = true;
  for (int i = 2; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--windows" && i + 1 < argc) windows = std::stoi(argv[++i]);
    if (arg == L"--no-schemes") schemes = false;
    if (arg == L"--messages-off" && i + 1 < argc) messages_off = std::stoi(argv[++i]);
    if (arg == L"--child" && i + 1 < argc) child_seconds = std::stoi(argv[++i]);
  }

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = home_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"KestruneWebViewProbe";
  RegisterClassW(&window_class);
  home = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         window_class.hInstance, nullptr);

  auto runtime = find_runtime();
  if (!runtime) {
    std::fprintf(stderr, "webview-probe: no runtime\n");
    return 2;
  }
  ComPtr<Options> options;
  options.Attach(new Options(L"en-GB", {L"kestrune"}, schemes));
  HRESULT hr = runtime->entry(
      true, 0, folder.c_str(), static_cast<ICoreWebView2EnvironmentOptions*>(options.Get()),
      callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>([windows](HRESULT hr, ICoreWebView2Environment* environment) {
        if (FAILED(hr)) fail("the environment", hr);
        if (child_seconds > 0) start_child();
        ComPtr<ICoreWebView2Environment> env(environment);
        for (int i = 0; i < windows; ++i) {
          HWND parent = CreateWindowExW(0, L"KestruneWebViewProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
          ++open_views;
          env->CreateCoreWebView2Controller(
              parent, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                          [env](HRESULT hr, ICoreWebView2Controller* controller) {
                            if (FAILED(hr)) fail("a controller", hr);
                            set_up(env.Get(), controller);
                            return S_OK;
                          })
                          .Get());
        }
        return S_OK;
      }).Get());
  if (FAILED(hr)) fail("the entry point", hr);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
