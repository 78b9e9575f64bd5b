#include "web_view.hpp"

#include <iostream>
#include <utility>

#include "bridge_script.hpp"
#include "com_objects.hpp"
#include "kestrune/fw/wide_text.hpp"
#include "reporting.hpp"
#include "win32_window_system.hpp"

namespace kestrune::fw::win32_backend {

namespace {

// The address of a page key under `origin`: "setup.html" or "/setup.html"
// both give "<origin>/setup.html".
std::string page_address(std::string_view origin, std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(origin) + "/" + std::string(page);
}

}  // namespace

WebView::WebView(Win32WindowSystem& system, std::string label)
    : system_(system),
      label_(label),
      link_(std::make_shared<ViewLink>()),
      pages_(system),
      bridge_(system, std::move(label)) {
  link_->view = this;
}

WebView::~WebView() { close(); }

std::optional<std::string> WebView::create(HWND parent, const Environment& environment, const WindowConfig& config,
                                           const std::function<bool()>& parent_gone) {
  parent_ = parent;
  environment_ = environment.environment;
  origin_ = environment.origin;
  browser_gone_ = false;
  tokens_ = {};
  if (!link_->view) {
    // Made anew after its browser process ended: the old view's link stays
    // cut, so an answer meant for the old page reaches nothing.
    link_ = std::make_shared<ViewLink>();
    link_->view = this;
  }

  struct Made {
    bool done = false;
    bool abandoned = false;  // the window went first
    HRESULT result = E_FAIL;
    ComPtr<ICoreWebView2Controller> controller;
  };
  auto made = std::make_shared<Made>();
  ComPtr<ControllerCompleted> completed;
  completed.Attach(make_handler<ControllerCompleted>([made](HRESULT result, ICoreWebView2Controller* controller) {
    made->done = true;
    made->result = result;
    made->controller = controller;
    // A web view that comes after its window has gone has nothing to show
    // in: it is closed at once.
    if (made->abandoned && controller) controller->Close();
    return S_OK;
  }));
  HRESULT result = environment_->CreateCoreWebView2Controller(parent, completed.Get());
  if (FAILED(result)) return failure("be made", result);
  // Messages are dispatched meanwhile: the native window may be closed
  // before the runtime answers, and the window then fails at once.
  const bool answered = system_.wait_for([made, &parent_gone] { return made->done || parent_gone(); });
  if (parent_gone()) {
    made->abandoned = true;
    if (made->controller) made->controller->Close();
    return std::string("the window was closed while its web view was being made");
  }
  if (!answered) return "the web view could not be made: " + system_.unanswered();
  // An environment whose browser process has ended makes no more views.
  if (made->result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) browser_gone_ = true;
  if (FAILED(made->result)) return failure("be made", made->result);
  if (!made->controller) return failure("be made", E_POINTER);
  controller_ = made->controller;

  if (FAILED(result = controller_->get_CoreWebView2(&webview_))) return failure("give its view", result);
  if (FAILED(result = webview_->get_Settings(&settings_))) return failure("give its settings", result);
  pages_.attach(environment_, origin_);
  bridge_.attach(webview_, origin_, link_);
  return set_up(config, parent_gone);
}

std::optional<std::string> WebView::set_up(const WindowConfig& config, const std::function<bool()>& parent_gone) {
  HRESULT result = S_OK;
  // Zoom by keys and wheel stays off, as for every window of the programs.
  if (FAILED(result = settings_->put_IsZoomControlEnabled(FALSE))) return failure("turn its zoom off", result);
  if (!config.file_drop) {
    // A file dropped on the page then neither reaches it nor replaces it;
    // a runtime too old to offer the switch is left as it is.
    ComPtr<ICoreWebView2Controller4> controller4;
    if (SUCCEEDED(controller_.As(&controller4))) {
      if (FAILED(result = controller4->put_AllowExternalDrop(FALSE))) return failure("refuse file drops", result);
    }
  }

  std::weak_ptr<ViewLink> link = link_;
  for (const bool frame : {false, true}) {
    ComPtr<NavigationStarting> navigation;
    navigation.Attach(make_handler<NavigationStarting>(
        [link, frame](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          auto held = link.lock();
          return held && held->view ? held->view->on_navigation_starting(args, frame) : S_OK;
        }));
    result = frame ? webview_->add_FrameNavigationStarting(navigation.Get(), &tokens_.frame_navigation)
                   : webview_->add_NavigationStarting(navigation.Get(), &tokens_.navigation);
    if (FAILED(result)) return failure("take its navigation handler", result);
  }
  ComPtr<NewWindowRequested> new_window;
  new_window.Attach(make_handler<NewWindowRequested>([link](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
    auto held = link.lock();
    return held && held->view ? held->view->on_new_window_requested(args) : S_OK;
  }));
  if (FAILED(result = webview_->add_NewWindowRequested(new_window.Get(), &tokens_.new_window))) {
    return failure("take its new-window handler", result);
  }
  ComPtr<WebMessageReceived> message;
  message.Attach(make_handler<WebMessageReceived>([link](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
    auto held = link.lock();
    return held && held->view ? held->view->bridge_.on_web_message(args) : S_OK;
  }));
  if (FAILED(result = webview_->add_WebMessageReceived(message.Get(), &tokens_.message))) {
    return failure("take its message handler", result);
  }
  ComPtr<WebResourceRequested> resource;
  resource.Attach(make_handler<WebResourceRequested>([link](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
    auto held = link.lock();
    return held && held->view ? held->view->pages_.on_web_resource_requested(args) : E_FAIL;
  }));
  if (FAILED(result = webview_->add_WebResourceRequested(resource.Get(), &tokens_.resource))) {
    return failure("take its page service", result);
  }
  // A page that closes its window (window.close()) asks as the user
  // would: the close request may refuse it.
  ComPtr<WindowCloseRequested> close;
  close.Attach(make_handler<WindowCloseRequested>([link](ICoreWebView2*, IUnknown*) {
    auto held = link.lock();
    if (held && held->view) PostMessageW(held->view->parent_, WM_CLOSE, 0, 0);
    return S_OK;
  }));
  if (FAILED(result = webview_->add_WindowCloseRequested(close.Get(), &tokens_.close))) {
    return failure("take its close handler", result);
  }
  ComPtr<ProcessFailed> process_failed;
  process_failed.Attach(make_handler<ProcessFailed>([link](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
    auto held = link.lock();
    return held && held->view ? held->view->on_process_failed(args) : S_OK;
  }));
  if (FAILED(result = webview_->add_ProcessFailed(process_failed.Get(), &tokens_.process_failed))) {
    return failure("take its process-failure handler", result);
  }
  const std::wstring filter = wide(origin_ + "/*");
  if (FAILED(result = webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL))) {
    return failure("route the app's origin to its page service", result);
  }

  // The bridge goes in before the first page: scripts added so run before
  // any script of every document created after them, but only once the
  // runtime has answered that the script is in place (below).
  struct Added {
    bool done = false;
    HRESULT result = E_FAIL;
  };
  auto added = std::make_shared<Added>();
  const std::wstring bridge = wide(bridge_script(label_, bridge_.key(), origin_));
  ComPtr<ScriptAdded> completed;
  completed.Attach(make_handler<ScriptAdded>([added](HRESULT outcome, LPCWSTR) {
    added->done = true;
    added->result = outcome;
    return S_OK;
  }));
  if (FAILED(result = webview_->AddScriptToExecuteOnDocumentCreated(bridge.c_str(), completed.Get()))) {
    return failure("take its command bridge", result);
  }

  if (config.locked_down) {
    // Before the page: the runtime applies a setting changed after a
    // navigation has started only from the next one, and these windows
    // never navigate again.
    if (FAILED(result = settings_->put_AreDevToolsEnabled(FALSE))) return failure("turn its developer tools off", result);
    if (FAILED(result = settings_->put_AreDefaultContextMenusEnabled(FALSE))) {
      return failure("turn its context menu off", result);
    }
    // Only the settings' third version has the switch; an older runtime
    // keeps its keys.
    ComPtr<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings_.As(&settings3))) {
      if (FAILED(result = settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE))) {
        return failure("turn the browser's keys off", result);
      }
    }
  }
  // A view made anew takes what the program set on the one it replaces.
  if (developer_tools_ && !set_developer_tools(*developer_tools_)) {
    std::cerr << "kestrune: window " << label_ << ": its developer tools setting could not be given again\n";
  }
  if (default_context_menu_ && !set_default_context_menu(*default_context_menu_)) {
    std::cerr << "kestrune: window " << label_ << ": its context menu setting could not be given again\n";
  }
  if (browser_accelerator_keys_ && !set_browser_accelerator_keys(*browser_accelerator_keys_)) {
    std::cerr << "kestrune: window " << label_ << ": its browser keys setting could not be given again\n";
  }

  // A page opened before the runtime has answered may get a document
  // without the bridge, and these windows never navigate again: every
  // command of that page would fail. Messages are dispatched meanwhile, as
  // while the view was being made.
  const bool answered = system_.wait_for([&] { return added->done || browser_gone_ || parent_gone(); });
  if (parent_gone()) return std::string("the window was closed while its web view was being made");
  if (browser_gone_) return std::string("the web view could not be made: the WebView2 runtime's browser process ended");
  if (!answered) return std::string("the web view could not take its command bridge: the WebView2 runtime did not answer");
  if (FAILED(added->result)) return failure("take its command bridge", added->result);
  return std::nullopt;
}

std::optional<std::string> WebView::reload() {
  if (!webview_) return std::string("the web view is gone");
  bridge_.new_document();
  if (const HRESULT result = webview_->Reload(); FAILED(result)) return failure("load its page again", result);
  return std::nullopt;
}

std::optional<std::string> WebView::navigate(const WindowConfig& config) {
  const std::wstring address = wide(page_address(origin_, config.page));
  if (const HRESULT result = webview_->Navigate(address.c_str()); FAILED(result)) return failure("open its page", result);
  return std::nullopt;
}

void WebView::fit(const RECT& bounds) {
  if (!controller_) return;
  if (const HRESULT result = controller_->put_Bounds(bounds); FAILED(result)) report("take the window's size", result);
}

void WebView::set_shown(bool shown) {
  if (!controller_) return;
  if (const HRESULT result = controller_->put_IsVisible(shown ? TRUE : FALSE); FAILED(result)) {
    report("follow its window", result);
  }
}

void WebView::follow_move() {
  if (!controller_) return;
  if (const HRESULT result = controller_->NotifyParentWindowPositionChanged(); FAILED(result)) {
    report("follow its window's move", result);
  }
}

void WebView::take_focus() {
  // The controller of an ended browser process takes nothing: the window
  // gets the focus back once its view is made anew. The focus may come back
  // to the window (its view's windows gone) before the runtime says that the
  // browser process ended; the ended controller then answers
  // ERROR_INVALID_STATE, and the ending is told by the runtime's own event.
  if (!controller_ || browser_gone_) return;
  const HRESULT result = controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  if (FAILED(result) && result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) report("take the focus", result);
}

void WebView::close() {
  // The view is going whatever the runtime answers: a handler it failed to
  // take off, or a late answer of the core, can only reach the cut link.
  link_->view = nullptr;
  if (webview_) {
    webview_->remove_NavigationStarting(tokens_.navigation);
    webview_->remove_FrameNavigationStarting(tokens_.frame_navigation);
    webview_->remove_NewWindowRequested(tokens_.new_window);
    webview_->remove_WebMessageReceived(tokens_.message);
    webview_->remove_WebResourceRequested(tokens_.resource);
    webview_->remove_WindowCloseRequested(tokens_.close);
    webview_->remove_ProcessFailed(tokens_.process_failed);
  }
  if (controller_) controller_->Close();
  bridge_.detach();
  pages_.detach();
  settings_.Reset();
  webview_.Reset();
  controller_.Reset();
  environment_.Reset();
}

bool WebView::set_developer_tools(bool enabled) {
  developer_tools_ = enabled;
  return settings_ && SUCCEEDED(settings_->put_AreDevToolsEnabled(enabled ? TRUE : FALSE));
}

bool WebView::set_default_context_menu(bool enabled) {
  default_context_menu_ = enabled;
  return settings_ && SUCCEEDED(settings_->put_AreDefaultContextMenusEnabled(enabled ? TRUE : FALSE));
}

bool WebView::set_browser_accelerator_keys(bool enabled) {
  browser_accelerator_keys_ = enabled;
  // Only the settings' third version has the switch; an older runtime
  // keeps its keys.
  ComPtr<ICoreWebView2Settings3> settings3;
  if (!settings_ || FAILED(settings_.As(&settings3))) return false;
  return SUCCEEDED(settings3->put_AreBrowserAcceleratorKeysEnabled(enabled ? TRUE : FALSE));
}

HRESULT WebView::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool frame) {
  CoTaskText uri;
  if (const HRESULT result = args->get_Uri(uri.out()); FAILED(result)) {
    // A navigation that cannot be told is no navigation of ours.
    return args->put_Cancel(TRUE);
  }
  // The window shows its own pages only; a frame may also hold the blank
  // document frames begin with, which reaches nothing.
  const std::string address = utf8(uri.str());
  if (frame ? own_address(address, origin_) : own_page(address, origin_)) {
    if (!frame) bridge_.new_document();
    return S_OK;
  }
  return args->put_Cancel(TRUE);
}

HRESULT WebView::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The view and its environment are dead: a view being made fails.
      browser_gone_ = true;
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: break;
    default:
      // A frame's renderer or a helper of the runtime (the GPU's, a
      // utility's): the runtime starts them again itself and the page goes on.
      return S_OK;
  }
  // The window brings the view back later, from its loop: that waits for
  // the runtime, which is no work for the runtime's own event.
  PostMessageW(parent_, kWebViewFailedMessage, static_cast<WPARAM>(kind), 0);
  return S_OK;
}

HRESULT WebView::on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Pages open no windows of their own: handled, and no window given.
  return args->put_Handled(TRUE);
}

}  // namespace kestrune::fw::win32_backend
