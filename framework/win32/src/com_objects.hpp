// The COM objects the host hands to the system web view: its completion and
// event handlers, and the environment's options.
// Every object lives on the UI thread and is reference counted as COM asks;
// the runtime may hold one longer than the window it serves, so a handler
// reaches its window only through a link that the window cuts when it goes.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kestrune/fw/win32/webview_abi.hpp"

namespace kestrune::fw::win32_backend {

// A string the runtime gave us, freed as COM asks.
struct CoTaskText {
  LPWSTR text = nullptr;
  CoTaskText() = default;
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  ~CoTaskText() { CoTaskMemFree(text); }
  LPWSTR* out() { return &text; }
  std::wstring str() const { return text ? std::wstring(text) : std::wstring(); }
};

// A copy of `text` that the runtime frees, as an out-string must be.
HRESULT co_task_copy(const std::wstring& text, LPWSTR* out);

// Writes the exception being handled to the error stream, once, naming
// `where` it was stopped. Called from a catch block at every place where
// the system's code (user32, the web view's runtime) called ours: no
// exception may unwind through a frame of theirs.
void report_exception(const char* where) noexcept;

// IUnknown for an object of one interface.
template <class Interface>
class ComObject : public Interface {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(Interface))) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// A completion or event handler: every one of the runtime's handlers has a
// single `Invoke` of two arguments. The call goes to `act`.
template <class Interface, class First, class Second>
class Handler final : public ComObject<Interface> {
 public:
  using Act = std::function<HRESULT(First, Second)>;
  explicit Handler(Act act) : act_(std::move(act)) {}
  HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) override {
    try {
      return act_ ? act_(first, second) : S_OK;
    } catch (...) {
      // The runtime called us: what went wrong stops here, as a failure.
      report_exception("a handler of the web view");
      return E_UNEXPECTED;
    }
  }

 private:
  Act act_;
};

using EnvironmentCompleted =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using NavigationStarting =
    Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using WebMessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebMessageReceivedEventArgs*>;
using WebResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs*>;
using WindowCloseRequested = Handler<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ProcessFailed =
    Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;

// Makes a handler with one reference, which the caller hands on and then
// drops (the runtime takes its own).
template <class H>
H* make_handler(typename H::Act act) {
  return new H(std::move(act));
}

// The options of an environment: the runtime's defaults, and the oldest
// runtime version the host was written against.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions();

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override;
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override;

 private:
  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_;
  BOOL single_sign_on_ = FALSE;
};

}  // namespace kestrune::fw::win32_backend
