// A web view: its controller, its ICoreWebView2 and its settings.
#include "protocol.hpp"
#include "standin.hpp"

namespace kestrune::webview_standin {

namespace {

// An event's add_ and remove_ members: the handler is kept under the event's
// name until removed.
#define STANDIN_EVENT(Name, Handler)                                                                  \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override {    \
    if (HRESULT hr = enter(view_->place, view_.get(), "add_" #Name); FAILED(hr)) return hr;           \
    return view_->handlers.add(#Name, reinterpret_cast<IUnknown*>(handler), token);                   \
  }                                                                                                   \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                    \
    if (HRESULT hr = enter(view_->place, view_.get(), "remove_" #Name, {num(token.value)}); FAILED(hr)) \
      return hr;                                                                                      \
    view_->handlers.remove(token);                                                                    \
    return S_OK;                                                                                      \
  }

// A member the stand-in does not implement: recorded, and E_NOTIMPL.
#define STANDIN_NOT_IMPLEMENTED(Name)                                         \
  if (HRESULT hr = enter(view_->place, view_.get(), #Name); FAILED(hr)) return hr; \
  return E_NOTIMPL

// A BOOL property kept in `field`.
#define STANDIN_FLAG(Name, field)                                                                \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {                                   \
    if (HRESULT hr = enter(view_->place, view_.get(), "get_" #Name); FAILED(hr)) return hr;      \
    if (value == nullptr) return E_POINTER;                                                      \
    *value = field;                                                                              \
    return S_OK;                                                                                 \
  }                                                                                              \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                                    \
    if (HRESULT hr = enter(view_->place, view_.get(), "put_" #Name, {num(value)}); FAILED(hr)) return hr; \
    field = value ? TRUE : FALSE;                                                                \
    return S_OK;                                                                                 \
  }

// Class of the child window that each web view places in its parent. make_view_window registers it
// once per process.
constexpr wchar_t kViewClass[] = L"KestruneWebViewStandIn";

// Makes the web view's child window inside `parent`, at zero size until put_Bounds or
// SetBoundsAndZoomFactor places it. Only the first call registers the class, through a
// function-local static that is initialised once. Its procedure is DefWindowProcW, so the window
// handles no message itself beyond painting the white stock brush.
HWND make_view_window(HWND parent) {
  static const ATOM registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kViewClass;
    return RegisterClassW(&window_class);
  }();
  (void)registered;
  // The page's own window, as the runtime puts one into the host's window.
  return CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// Settings of one web view. Com answers QueryInterface for ICoreWebView2Settings, Settings2 and
// Settings3 with the same pointer, each unless KESTRUNE_WEBVIEW_LACKS names it, because the three
// form one chain of single inheritance. Most flags live in this object. IsWebMessageEnabled is
// kept in the shared View, so code that holds only the View can see it.
class Settings final : public Com<ICoreWebView2Settings3, ICoreWebView2Settings, ICoreWebView2Settings2,
                                  ICoreWebView2Settings3> {
 public:
  // The View is held by shared_ptr, and the View holds this object through view.settings.
  // shut_view breaks that cycle by resetting view.settings.
  explicit Settings(std::shared_ptr<View> view) : view_(std::move(view)) {}

  // Each flag is recorded on get and on put. put stores any non-zero value as TRUE, so
  // `put_IsScriptEnabled 5` reads back as 1.
  STANDIN_FLAG(IsScriptEnabled, script_)
  STANDIN_FLAG(IsWebMessageEnabled, view_->web_messages)
  STANDIN_FLAG(AreDefaultScriptDialogsEnabled, script_dialogs_)
  STANDIN_FLAG(IsStatusBarEnabled, status_bar_)
  STANDIN_FLAG(AreDevToolsEnabled, dev_tools_)
  STANDIN_FLAG(AreDefaultContextMenusEnabled, context_menus_)
  STANDIN_FLAG(AreHostObjectsAllowed, host_objects_)
  STANDIN_FLAG(IsZoomControlEnabled, zoom_control_)
  STANDIN_FLAG(IsBuiltInErrorPageEnabled, error_page_)

  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
    // The call is recorded and checked before the out-pointer is looked at. co_string copies the
    // agent into CoTaskMemAlloc'd memory that the host frees.
    if (HRESULT hr = enter(view_->place, view_.get(), "get_UserAgent"); FAILED(hr)) return hr;
    return co_string(user_agent_, value);
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "put_UserAgent", {str(value)}); FAILED(hr)) return hr;
    // enter has already logged a null agent as (null), so a refused put still leaves its line in
    // the log.
    if (value == nullptr) return E_INVALIDARG;
    user_agent_ = value;
    return S_OK;
  }

  STANDIN_FLAG(AreBrowserAcceleratorKeysEnabled, accelerator_keys_)

 private:
  std::shared_ptr<View> view_;
  // These flags belong to this Settings object only; none of them is copied into the View.
  BOOL script_ = TRUE, script_dialogs_ = TRUE, status_bar_ = TRUE, dev_tools_ = TRUE,
       context_menus_ = TRUE, host_objects_ = TRUE, zoom_control_ = TRUE, error_page_ = TRUE, accelerator_keys_ = TRUE;
  // A fixed literal, answered until put_UserAgent replaces it.
  std::wstring user_agent_ =
      L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
      L"Safari/537.36 Edg/131.0.0.0";
};

// The ICoreWebView2 of one web view. Com answers for ICoreWebView2 and ICoreWebView2_2 with the
// same pointer. Every member starts with enter, which records the call and refuses it from another
// thread or once the web view is closed.
class WebView final : public Com<ICoreWebView2_2, ICoreWebView2, ICoreWebView2_2> {
 public:
  explicit WebView(std::shared_ptr<View> view) : view_(std::move(view)) {}

  // Hands out the one Settings object the View owns, with one more reference for the caller, so
  // every call returns the same object. After shut_view resets view_->settings, enter refuses the
  // call before Get could yield null.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "get_Settings"); FAILED(hr)) return hr;
    if (settings == nullptr) return E_POINTER;
    ICoreWebView2Settings* first = view_->settings.Get();
    first->AddRef();
    *settings = first;
    return S_OK;
  }

  // Answers about:blank until a top-level navigation that was not cancelled changes view_->source.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "get_Source"); FAILED(hr)) return hr;
    return co_string(view_->source, uri);
  }

  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "Navigate", {str(uri)}); FAILED(hr)) return hr;
    if (uri == nullptr || std::wstring_view(uri).find(L':') == std::wstring_view::npos) return E_INVALIDARG;
    navigate_by_host(view_, uri);
    return S_OK;
  }

  // Recorded without its argument, then E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    (void)html;
    STANDIN_NOT_IMPLEMENTED(NavigateToString);
  }

  // Each STANDIN_EVENT pair records the call and keeps the handler in view_->handlers under the
  // event's name. A kept handler is not proof that the event is ever raised: in this file only
  // GotFocus handlers are invoked.
  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    // The id is taken before enter so that the relay's call record can carry it. next_script
    // advances only once enter and the null check pass, so a refused call leaves the same id for
    // the next one. For example, the first accepted script is "1" and the second is "2".
    std::wstring id = std::to_wstring(view_->next_script);
    if (HRESULT hr = enter(view_->place, view_.get(), "AddScriptToExecuteOnDocumentCreated", {str(script)},
                           {{"id", utf8(id)}});
        FAILED(hr)) {
      return hr;
    }
    if (script == nullptr) return E_INVALIDARG;
    ++view_->next_script;
    // In place only from its completion on, two turns of the loop later: a
    // navigation started right after this call comes first, and its
    // document goes without the script.
    std::string failure = environment_variable(kAddScriptFailVariable);
    // Parsed with base 0, so "0x80004005" and a decimal value both work. When the variable is
    // empty the outcome is S_OK.
    HRESULT outcome = failure.empty() ? S_OK : static_cast<HRESULT>(std::stoul(failure, nullptr, 0));
    // The ComPtr adds a reference, so the handler outlives this call. The View is captured weakly
    // so that a pending completion does not keep a shut web view alive.
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
    std::weak_ptr<View> weak = view_;
    std::wstring text = script;
    // The outer job only posts the inner one, so the completion runs on the second turn of the
    // loop. A navigation that Navigate posts right after this call therefore starts first, without
    // the script.
    Dispatcher::current().post([weak, done, id, text, outcome] {
      Dispatcher::current().post([weak, done, id, text, outcome] {
        auto view = weak.lock();
        HRESULT result = outcome;
        // When the View has gone or was closed in the meantime, the completion reports
        // ERROR_INVALID_STATE instead of the configured outcome, and the script is not kept.
        if (!view || view->closed) result = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // Only here does the script join view->scripts, the list that a navigation's "scripts"
        // field reports.
        if (SUCCEEDED(result)) view->scripts.emplace_back(id, text);
        // When the View itself has gone there is no index to log under, so no ScriptAdded is
        // written; the handler is still called.
        if (view) record_event(view->index, "ScriptAdded", {{"view", view->index}, {"id", utf8(id)}, {"result", hresult_text(result)}});
        // The id is passed only on success; on failure the handler gets null. id.c_str() points
        // into the lambda's own copy, which lives for the whole call.
        if (done) done->Invoke(result, SUCCEEDED(result) ? id.c_str() : nullptr);
      });
    });
    return S_OK;
  }

  // Removes every in-place entry with this id. An unknown id still answers S_OK and removes
  // nothing.
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "RemoveScriptToExecuteOnDocumentCreated", {str(id)}); FAILED(hr)) {
      return hr;
    }
    if (id == nullptr) return E_INVALIDARG;
    std::erase_if(view_->scripts, [&](const auto& entry) { return entry.first == id; });
    return S_OK;
  }

  // `relayed` is decided first because the id from relay_execute goes into the record that enter
  // writes. Only a call with a handler, on the web view's thread, with a peer connected goes to
  // the peer. A call from another thread gets no id, and enter refuses it with RPC_E_WRONG_THREAD.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    bool relayed = relay_connected() && handler != nullptr && GetCurrentThreadId() == view_->place.thread;
    int id = relayed ? relay_execute(handler) : 0;
    if (HRESULT hr = enter(view_->place, view_.get(), "ExecuteScript", {str(script)},
                           relayed ? Json{{"id", id}} : Json(nullptr));
        FAILED(hr)) {
      return hr;
    }
    if (script == nullptr) return E_INVALIDARG;
    // With the relay, the handler completes when the peer answers "executed" for this id. Without
    // it, the completion is posted and answers the JSON text "null".
    if (!relayed && handler != nullptr) {
      // Without a browser there is no page to run it in: every script ends
      // with no value.
      ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
      Dispatcher::current().post([done] { done->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream* stream,
                                           ICoreWebView2CapturePreviewCompletedHandler* handler) override {
    (void)format, (void)stream, (void)handler;
    STANDIN_NOT_IMPLEMENTED(CapturePreview);
  }

  // Navigates again to view_->source: the last top-level URI not cancelled, or about:blank.
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (HRESULT hr = enter(view_->place, view_.get(), "Reload"); FAILED(hr)) return hr;
    navigate_by_host(view_, view_->source);
    return S_OK;
  }

  // Only checks that the UTF-8 text is valid JSON. The message reaches a browser only through the
  // call record that enter sends to the relay peer.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "PostWebMessageAsJson", {str(json)}); FAILED(hr)) return hr;
    if (json == nullptr || !Json::accept(utf8(json))) return E_INVALIDARG;
    return S_OK;
  }

  // A null string is refused; anything else is accepted and only recorded.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "PostWebMessageAsString", {str(text)}); FAILED(hr)) return hr;
    return text == nullptr ? E_INVALIDARG : S_OK;
  }

  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)

  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR parameters,
                                                       ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override {
    (void)method, (void)parameters, (void)handler;
    STANDIN_NOT_IMPLEMENTED(CallDevToolsProtocolMethod);
  }

  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "get_BrowserProcessId"); FAILED(hr)) return hr;
    if (id == nullptr) return E_POINTER;
    *id = GetCurrentProcessId();
    return S_OK;
  }

  // No history is kept, so both getters answer FALSE.
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "get_CanGoBack"); FAILED(hr)) return hr;
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "get_CanGoForward"); FAILED(hr)) return hr;
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }

  // Recorded, and nothing else is done.
  HRESULT STDMETHODCALLTYPE GoBack() override { return enter(view_->place, view_.get(), "GoBack"); }
  HRESULT STDMETHODCALLTYPE GoForward() override { return enter(view_->place, view_.get(), "GoForward"); }

  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR name,
                                                             ICoreWebView2DevToolsProtocolEventReceiver** receiver) override {
    (void)name, (void)receiver;
    STANDIN_NOT_IMPLEMENTED(GetDevToolsProtocolEventReceiver);
  }

  // Recorded like GoBack: only enter's result is returned.
  HRESULT STDMETHODCALLTYPE Stop() override { return enter(view_->place, view_.get(), "Stop"); }

  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)

  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    // No document is ever loaded here, so the title is always the empty string.
    if (HRESULT hr = enter(view_->place, view_.get(), "get_DocumentTitle"); FAILED(hr)) return hr;
    return co_string(L"", title);
  }

  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) override {
    (void)name, (void)object;
    STANDIN_NOT_IMPLEMENTED(AddHostObjectToScript);
  }

  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override {
    (void)name;
    STANDIN_NOT_IMPLEMENTED(RemoveHostObjectFromScript);
  }

  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { STANDIN_NOT_IMPLEMENTED(OpenDevToolsWindow); }

  STANDIN_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler)

  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "get_ContainsFullScreenElement"); FAILED(hr)) return hr;
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }

  STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)

  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // The context must lie between ALL and OTHER inclusive. The pair is appended even when it is
    // already present, so duplicates are kept as separate entries.
    if (HRESULT hr = enter(view_->place, view_.get(), "AddWebResourceRequestedFilter", {str(uri), num(context)});
        FAILED(hr)) {
      return hr;
    }
    if (uri == nullptr || context < COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ||
        context > COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER) {
      return E_INVALIDARG;
    }
    view_->filters.push_back({uri, context});
    return S_OK;
  }

  // Removes only the first filter equal in both exact URI text and context. A pair added twice
  // therefore needs two removes, and no match answers E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri,
                                                             const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "RemoveWebResourceRequestedFilter", {str(uri), num(context)});
        FAILED(hr)) {
      return hr;
    }
    if (uri == nullptr) return E_INVALIDARG;
    auto& filters = view_->filters;
    for (auto it = filters.begin(); it != filters.end(); ++it) {
      if (it->uri == uri && it->context == context) {
        filters.erase(it);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

  STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)

  // ICoreWebView2_2
  STANDIN_EVENT(WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler)

  HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) override {
    (void)request;
    STANDIN_NOT_IMPLEMENTED(NavigateWithWebResourceRequest);
  }

  STANDIN_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler)

  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** manager) override {
    (void)manager;
    STANDIN_NOT_IMPLEMENTED(get_CookieManager);
  }

  // CopyTo adds a reference to the environment that the View holds.
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "get_Environment"); FAILED(hr)) return hr;
    if (environment == nullptr) return E_POINTER;
    return view_->environment.CopyTo(environment);
  }

 private:
  std::shared_ptr<View> view_;
};

// Controller of one web view, answering for Controller through Controller4, each unless the
// runtime "lacks" it. It publishes itself in view_->controller without taking a reference. The
// host's references decide its life, and its destructor shuts the view.
class Controller final : public Com<ICoreWebView2Controller4, ICoreWebView2Controller, ICoreWebView2Controller2,
                                    ICoreWebView2Controller3, ICoreWebView2Controller4> {
 public:
  explicit Controller(std::shared_ptr<View> view) : view_(std::move(view)) { view_->controller = this; }

  // The host's last Release lands here. controller is cleared first, so focus events posted by
  // MoveFocus find null and return without invoking handlers.
  ~Controller() override {
    // The host's last reference closes the web view, as Close would.
    view_->controller = nullptr;
    shut_view(*view_);
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "get_IsVisible"); FAILED(hr)) return hr;
    if (visible == nullptr) return E_POINTER;
    *visible = view_->visible;
    return S_OK;
  }

  // Visibility is stored even without a window. SW_SHOWNA shows the child without activating it.
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "put_IsVisible", {num(visible)}); FAILED(hr)) return hr;
    view_->visible = visible ? TRUE : FALSE;
    if (view_->window != nullptr) ShowWindow(view_->window, visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "get_Bounds"); FAILED(hr)) return hr;
    if (bounds == nullptr) return E_POINTER;
    *bounds = view_->bounds;
    return S_OK;
  }

  // The RECT is kept as given, and the child is moved to it in the parent's client coordinates.
  // `put_Bounds 0 0 640 500` gives a 640 by 500 window at the origin.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "put_Bounds",
                           {num(bounds.left), num(bounds.top), num(bounds.right), num(bounds.bottom)});
        FAILED(hr)) {
      return hr;
    }
    view_->bounds = bounds;
    place_window();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "get_ZoomFactor"); FAILED(hr)) return hr;
    if (zoom == nullptr) return E_POINTER;
    *zoom = view_->zoom;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "put_ZoomFactor", {real(zoom)}); FAILED(hr)) return hr;
    // `!(zoom > 0)` also rejects NaN, because every comparison with NaN is false. The zoom is only
    // stored: nothing is scaled and ZoomFactorChanged is not raised.
    if (!(zoom > 0)) return E_INVALIDARG;
    view_->zoom = zoom;
    return S_OK;
  }

  STANDIN_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler)

  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override {
    // Recorded with all five arguments before the check. A bad zoom leaves both the bounds and the
    // zoom unchanged.
    if (HRESULT hr = enter(view_->place, view_.get(), "SetBoundsAndZoomFactor",
                           {num(bounds.left), num(bounds.top), num(bounds.right), num(bounds.bottom), real(zoom)});
        FAILED(hr)) {
      return hr;
    }
    if (!(zoom > 0)) return E_INVALIDARG;
    view_->bounds = bounds;
    view_->zoom = zoom;
    place_window();
    return S_OK;
  }

  // The reason must lie in PROGRAMMATIC..PREVIOUS. SetFocus acts on the child at once, while
  // GotFocus handlers run later from the loop, with the controller as sender and null arguments.
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "MoveFocus", {num(reason)}); FAILED(hr)) return hr;
    if (reason < COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC || reason > COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS) {
      return E_INVALIDARG;
    }
    if (view_->window != nullptr) SetFocus(view_->window);
    std::weak_ptr<View> weak = view_;
    Dispatcher::current().post([weak] {
      auto view = weak.lock();
      // Skips the event when the View has gone, was closed, or its controller was deleted.
      if (!view || view->closed || view->controller == nullptr) return;
      // This reference keeps the controller alive even if a handler releases the host's last one
      // during the loop.
      ComPtr<ICoreWebView2Controller> sender(view->controller);
      // of() returns a copy, so a handler that removes itself does not disturb the iteration.
      for (auto& handler : view->handlers.of("GotFocus")) {
        reinterpret_cast<ICoreWebView2FocusChangedEventHandler*>(handler.Get())->Invoke(sender.Get(), nullptr);
      }
    });
    return S_OK;
  }

  STANDIN_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler)
  STANDIN_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler)
  STANDIN_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler)
  STANDIN_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler)

  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "get_ParentWindow"); FAILED(hr)) return hr;
    if (parent == nullptr) return E_POINTER;
    *parent = view_->parent;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "put_ParentWindow", {handle(parent)}); FAILED(hr)) return hr;
    // The window must exist. The child is re-parented, but its bounds are not applied again.
    if (!IsWindow(parent)) return E_INVALIDARG;
    view_->parent = parent;
    if (view_->window != nullptr) SetParent(view_->window, parent);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    return enter(view_->place, view_.get(), "NotifyParentWindowPositionChanged");
  }

  // Close does not go through enter: it is recorded even on a closed view, and only the thread is
  // checked. A second Close on the right thread answers S_OK, because shut_view returns early.
  HRESULT STDMETHODCALLTYPE Close() override {
    record_call(view_->place.view, "Close", {});
    if (GetCurrentThreadId() != view_->place.thread) return RPC_E_WRONG_THREAD;
    shut_view(*view_);
    return S_OK;
  }

  // Returns the same ICoreWebView2 object each time, with one reference added for the caller.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "get_CoreWebView2"); FAILED(hr)) return hr;
    if (webview == nullptr) return E_POINTER;
    ICoreWebView2* first = view_->webview.Get();
    first->AddRef();
    *webview = first;
    return S_OK;
  }

  // ICoreWebView2Controller2
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "get_DefaultBackgroundColor"); FAILED(hr)) return hr;
    if (color == nullptr) return E_POINTER;
    *color = view_->background;
    return S_OK;
  }

  // Recorded as A R G B, then checked, so a refused colour still appears in the log.
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "put_DefaultBackgroundColor",
                           {num(color.A), num(color.R), num(color.G), num(color.B)});
        FAILED(hr)) {
      return hr;
    }
    // The runtime takes only opaque or fully transparent colours.
    if (color.A != 0 && color.A != 255) return E_INVALIDARG;
    view_->background = color;
    return S_OK;
  }

  // ICoreWebView2Controller3
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "get_RasterizationScale"); FAILED(hr)) return hr;
    if (scale == nullptr) return E_POINTER;
    *scale = view_->scale;
    return S_OK;
  }

  // Same rule as the zoom: NaN, zero and negative values are refused, and the scale is only
  // stored.
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "put_RasterizationScale", {real(scale)}); FAILED(hr)) return hr;
    if (!(scale > 0)) return E_INVALIDARG;
    view_->scale = scale;
    return S_OK;
  }

  STANDIN_FLAG(ShouldDetectMonitorScaleChanges, view_->detect_scale)
  STANDIN_EVENT(RasterizationScaleChanged, ICoreWebView2RasterizationScaleChangedEventHandler)

  HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "get_BoundsMode"); FAILED(hr)) return hr;
    if (mode == nullptr) return E_POINTER;
    *mode = view_->bounds_mode;
    return S_OK;
  }

  // Only the two known modes are accepted. The mode is stored, and existing bounds are not
  // reinterpreted.
  HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) override {
    if (HRESULT hr = enter(view_->place, view_.get(), "put_BoundsMode", {num(mode)}); FAILED(hr)) return hr;
    if (mode != COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS && mode != COREWEBVIEW2_BOUNDS_MODE_USE_RASTERIZATION_SCALE) {
      return E_INVALIDARG;
    }
    view_->bounds_mode = mode;
    return S_OK;
  }

  // ICoreWebView2Controller4
  STANDIN_FLAG(AllowExternalDrop, view_->external_drop)

 private:
  // Converts the RECT to position and size: 10 20 650 520 puts the child at (10,20) with size 640
  // by 500. Does nothing once shut_view has destroyed the window.
  void place_window() {
    if (view_->window == nullptr) return;
    const RECT& b = view_->bounds;
    SetWindowPos(view_->window, nullptr, b.left, b.top, b.right - b.left, b.bottom - b.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }

  std::shared_ptr<View> view_;
};

#undef STANDIN_EVENT
#undef STANDIN_NOT_IMPLEMENTED
#undef STANDIN_FLAG

}  // namespace

// Runs at most once per View. closed is set first so that enter refuses every later call on the
// view's objects.
void shut_view(View& view) {
  if (view.closed) return;
  view.closed = true;
  if (view.window != nullptr) {
    DestroyWindow(view.window);
    view.window = nullptr;
  }
  // Handlers and the objects that point back at the view let go of it.
  view.handlers.clear();
  view.filters.clear();
  view.webview.Reset();
  view.settings.Reset();
}

// The index is the number of web views made so far in the process. Indexes count up from 0 across
// all environments and are never reused; this is the @VIEW of the log. The place records the
// calling thread, which every later call must match.
ComPtr<ICoreWebView2Controller> make_controller(ICoreWebView2Environment* environment, HWND parent, int* index) {
  auto view = std::make_shared<View>();
  view->index = static_cast<int>(views().size());
  view->place = {GetCurrentThreadId(), view->index};
  view->parent = parent;
  view->environment = environment;
  view->window = make_view_window(parent);
  // Attach takes over Com's initial count of 1 without adding a reference, so the View holds the
  // only reference to each object.
  view->webview.Attach(new WebView(view));
  view->settings.Attach(new Settings(view));
  // The View is in views() before its controller exists and before the caller learns its index.
  views().push_back(view);
  *index = view->index;
  ComPtr<ICoreWebView2Controller> controller;
  // The cast picks Com's Top base, the same pointer that QueryInterface hands out. The
  // controller's initial reference goes to the returned ComPtr and so to the caller.
  controller.Attach(static_cast<ICoreWebView2Controller4*>(new Controller(view)));
  return controller;
}

}  // namespace kestrune::webview_standin
