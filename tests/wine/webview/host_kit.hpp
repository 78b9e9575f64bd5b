// A minimal host side for the stand-in runtime's own tests: finding the
// installed runtime as a loader does, completion handlers made from
// lambdas, and the environment options object with custom schemes.
#pragma once

#include <kestrune/fw/win32/webview_abi.hpp>

#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::webview_test {

using Microsoft::WRL::ComPtr;

// A COM object implementing one interface `I` whose own member is Invoke.
template <class I, class... A>
class Callback final : public I {
 public:
  // The reference count starts at 1, so `callback` can Attach a new object without an extra AddRef
  // and the returned ComPtr holds its only reference.
  explicit Callback(std::function<HRESULT(A...)> body) : body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(I)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is atomic, so an AddRef and a Release on different threads cannot lose an update.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    // `left` is taken before the delete because the member is gone afterwards; the object deletes
    // itself once the last reference is released.
    if (left == 0) delete this;
    return left;
  }
  // Each argument is passed on to body_ as given, and body_'s HRESULT is what the caller of the
  // handler receives.
  HRESULT STDMETHODCALLTYPE Invoke(A... arguments) override { return body_(arguments...); }

 private:
  std::function<HRESULT(A...)> body_;
  std::atomic<ULONG> references_{1};
};

// CallbackFor is only declared; the one specialisation matches a pointer to I's Invoke and takes
// its argument list A from that signature, so `callback` needs no argument types spelled out.
template <class I, class Member>
struct CallbackFor;
template <class I, class... A>
struct CallbackFor<I, HRESULT (STDMETHODCALLTYPE I::*)(A...)> {
  using type = Callback<I, A...>;
};

// callback<ICoreWebView2...Handler>([](HRESULT, ...) { ... })
template <class I, class Body>
ComPtr<I> callback(Body body) {
  using Type = typename CallbackFor<I, decltype(&I::Invoke)>::type;
  // Attach adopts the initial count of 1 rather than adding one: on return the count is 1, and the
  // handler lives until the runtime and the caller have released it.
  ComPtr<I> out;
  out.Attach(new Type(std::move(body)));
  return out;
}

// The buffer comes from CoTaskMemAlloc, so whoever receives it frees it with CoTaskMemFree, as
// `take` does; L"en-GB" (5 characters) takes 6 wchar_t, or 12 bytes.
inline LPWSTR co_copy(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  // std::wstring::copy writes no terminator, so the next line adds it.
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  return copy;
}

// Ownership of the buffer passes in: its text is copied out and the buffer is freed, with null
// giving an empty string.
inline std::wstring take(LPWSTR text) {
  std::wstring out = text == nullptr ? std::wstring() : std::wstring(text);
  CoTaskMemFree(text);
  return out;
}

// Holds a scheme name, its allowed origins and two flags, each flag TRUE until a put method
// changes it.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
 public:
  SchemeRegistration(std::wstring scheme, std::vector<std::wstring> origins)
      : scheme_(std::move(scheme)), origins_(std::move(origins)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(ICoreWebView2CustomSchemeRegistration)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // Each call hands out a fresh copy that the caller frees.
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    *name = co_copy(scheme_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    *value = secure_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
    secure_ = value;
    return S_OK;
  }
  // Each origin is a fresh copy, so the caller frees every string and then the array.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    *count = static_cast<UINT32>(origins_.size());
    *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * (origins_.size() + 1)));
    for (std::size_t i = 0; i < origins_.size(); ++i) (*origins)[i] = co_copy(origins_[i]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
    // The list is replaced by copies of the given strings; a count of 0 empties it.
    origins_.assign(origins, origins + count);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    *value = authority_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
    authority_ = value;
    return S_OK;
  }

 private:
  std::wstring scheme_;
  std::vector<std::wstring> origins_;
  BOOL secure_ = TRUE;
  BOOL authority_ = TRUE;
  std::atomic<ULONG> references_{1};
};

// The host's options: plain values, and (unless `with_schemes` is false)
// ICoreWebView2EnvironmentOptions4 with the given scheme registrations.
class Options final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
 public:
  // Each scheme name becomes a registration with no allowed origins and both flags TRUE;
  // with_schemes false only hides ICoreWebView2EnvironmentOptions4 from QueryInterface, and the
  // registrations are built either way.
  Options(std::wstring language, std::vector<std::wstring> schemes, bool with_schemes = true)
      : language_(std::move(language)), with_schemes_(with_schemes) {
    for (auto& scheme : schemes) {
      registrations_.emplace_back();
      // Attach adopts the new object's initial reference, so registrations_ holds the only one
      // until GetCustomSchemeRegistrations hands out more.
      registrations_.back().Attach(new SchemeRegistration(scheme, {}));
    }
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // With two COM bases, each cast picks that base's pointer; IUnknown is answered through
    // ICoreWebView2EnvironmentOptions, so every IUnknown query returns the same pointer.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (with_schemes_ && iid == __uuidof(ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // One AddRef covers whichever of the two interfaces was handed out.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // Always reports an empty string, and the put below ignores its value.
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    *value = co_copy(L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    *value = co_copy(language_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value;
    return S_OK;
  }
  // A fixed version string is reported, and the put below ignores its value.
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    *value = co_copy(L"131.0.2903.40");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }
  // Each pointer in the list has been AddRef'd, so the caller releases each one and frees the
  // array, while registrations_ keeps its own references.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** list) override {
    *count = static_cast<UINT32>(registrations_.size());
    *list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(void*) * (registrations_.size() + 1)));
    for (std::size_t i = 0; i < registrations_.size(); ++i) {
      registrations_[i]->AddRef();
      (*list)[i] = registrations_[i].Get();
    }
    return S_OK;
  }
  // The registrations are fixed when Options is constructed.
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  std::wstring language_;
  bool with_schemes_;
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> registrations_;
  std::atomic<ULONG> references_{1};
};

// The installed runtime as a loader finds it: the folder in the machine-wide
// EdgeUpdate value EBWebView (32-bit view), and the entry point of
// <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll.
struct Runtime {
  std::wstring folder;
  // Loaded by find_runtime and not freed here, so entry stays callable for the life of the
  // process.
  HMODULE module = nullptr;
  CreateWebViewEnvironmentEntry entry = nullptr;
};

// Returns nullopt in three cases: the registry value can't be read, the library doesn't load, or
// the export is missing.
inline std::optional<Runtime> find_runtime() {
  wchar_t folder[1024];
  // RegGetValueW takes and returns a size in bytes: 1024 wchar_t is 2048 bytes, and only a REG_SZ
  // value, read from the 32-bit view of the key, is accepted.
  DWORD size = sizeof folder;
  if (RegGetValueW(HKEY_LOCAL_MACHINE,
                   L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                   L"EBWebView", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, folder, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  Runtime runtime;
  runtime.folder = folder;
  runtime.module = LoadLibraryW((runtime.folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll").c_str());
  if (runtime.module == nullptr) return std::nullopt;
  // Through void*: the library's export has the entry point's type, which
  // GetProcAddress cannot say.
  runtime.entry = reinterpret_cast<CreateWebViewEnvironmentEntry>(
      reinterpret_cast<void*>(GetProcAddress(runtime.module, kCreateWebViewEnvironmentEntryName)));
  if (runtime.entry == nullptr) return std::nullopt;
  return runtime;
}

// Runs the thread's message loop until `done` holds (or WM_QUIT).
inline void pump_until(const std::function<bool()>& done) {
  // done() is checked before each wait, so a condition that already holds returns at once;
  // GetMessageW returns 0 on WM_QUIT and -1 on error, and both end the loop.
  MSG message;
  while (!done()) {
    if (GetMessageW(&message, nullptr, 0, 0) <= 0) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace kestrune::webview_test
