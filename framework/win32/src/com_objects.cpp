#include "com_objects.hpp"

#include <cstring>

namespace kestrune::fw::win32_backend {

namespace {

// The oldest runtime whose environment this host can use; the runtime reads
// it as the version the host was written against.
constexpr wchar_t kTargetRuntimeVersion[] = L"86.0.616.0";

}  // namespace

HRESULT co_task_copy(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!copy) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  std::memcpy(copy, text.c_str(), bytes);
  *out = copy;
  return S_OK;
}

// ---------------------------------------------------------------- scheme

CustomSchemeRegistration::CustomSchemeRegistration(std::wstring scheme, std::vector<std::wstring> allowed_origins)
    : scheme_(std::move(scheme)), allowed_origins_(std::move(allowed_origins)) {}

HRESULT CustomSchemeRegistration::get_SchemeName(LPWSTR* name) { return co_task_copy(scheme_, name); }

HRESULT CustomSchemeRegistration::get_TreatAsSecure(BOOL* secure) {
  if (!secure) return E_POINTER;
  *secure = secure_;
  return S_OK;
}

HRESULT CustomSchemeRegistration::put_TreatAsSecure(BOOL secure) {
  secure_ = secure;
  return S_OK;
}

HRESULT CustomSchemeRegistration::GetAllowedOrigins(UINT32* count, LPWSTR** origins) {
  if (!count || !origins) return E_POINTER;
  *count = 0;
  *origins = nullptr;
  if (allowed_origins_.empty()) return S_OK;
  auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(allowed_origins_.size() * sizeof(LPWSTR)));
  if (!list) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < allowed_origins_.size(); ++i) {
    const HRESULT result = co_task_copy(allowed_origins_[i], &list[i]);
    if (FAILED(result)) {
      for (std::size_t k = 0; k < i; ++k) CoTaskMemFree(list[k]);
      CoTaskMemFree(list);
      return result;
    }
  }
  *count = static_cast<UINT32>(allowed_origins_.size());
  *origins = list;
  return S_OK;
}

HRESULT CustomSchemeRegistration::SetAllowedOrigins(UINT32 count, LPCWSTR* origins) {
  if (count && !origins) return E_POINTER;
  allowed_origins_.clear();
  for (UINT32 i = 0; i < count; ++i) allowed_origins_.emplace_back(origins[i] ? origins[i] : L"");
  return S_OK;
}

HRESULT CustomSchemeRegistration::get_HasAuthorityComponent(BOOL* has) {
  if (!has) return E_POINTER;
  *has = authority_;
  return S_OK;
}

HRESULT CustomSchemeRegistration::put_HasAuthorityComponent(BOOL has) {
  authority_ = has;
  return S_OK;
}

// ---------------------------------------------------------------- options

EnvironmentOptions::EnvironmentOptions(std::wstring scheme) : target_version_(kTargetRuntimeVersion) {
  // The scheme's pages live under scheme://app, which alone may reach them.
  schemes_.push_back(new CustomSchemeRegistration(scheme, {scheme + L"://app"}));
}

EnvironmentOptions::~EnvironmentOptions() {
  for (auto* scheme : schemes_) scheme->Release();
}

HRESULT EnvironmentOptions::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(ICoreWebView2EnvironmentOptions))) {
    *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
  } else if (IsEqualIID(iid, __uuidof(ICoreWebView2EnvironmentOptions4))) {
    *object = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG EnvironmentOptions::AddRef() { return ++references_; }

ULONG EnvironmentOptions::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) { return co_task_copy(arguments_, value); }
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
  arguments_ = value ? value : L"";
  return S_OK;
}
HRESULT EnvironmentOptions::get_Language(LPWSTR* value) { return co_task_copy(language_, value); }
HRESULT EnvironmentOptions::put_Language(LPCWSTR value) {
  language_ = value ? value : L"";
  return S_OK;
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
  return co_task_copy(target_version_, value);
}
HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) {
  target_version_ = value ? value : L"";
  return S_OK;
}
HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) {
  if (!allow) return E_POINTER;
  *allow = single_sign_on_;
  return S_OK;
}
HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) {
  single_sign_on_ = allow;
  return S_OK;
}

HRESULT EnvironmentOptions::GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** registrations) {
  if (!count || !registrations) return E_POINTER;
  *count = 0;
  *registrations = nullptr;
  schemes_read_ = true;
  if (schemes_.empty()) return S_OK;
  auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
      CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
  if (!list) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < schemes_.size(); ++i) {
    list[i] = schemes_[i];
    list[i]->AddRef();
  }
  *count = static_cast<UINT32>(schemes_.size());
  *registrations = list;
  return S_OK;
}

HRESULT EnvironmentOptions::SetCustomSchemeRegistrations(UINT32 count,
                                                         ICoreWebView2CustomSchemeRegistration** registrations) {
  if (count && !registrations) return E_POINTER;
  for (std::size_t i = 0; i < count; ++i) {
    if (registrations[i]) registrations[i]->AddRef();
  }
  for (auto* scheme : schemes_) scheme->Release();
  schemes_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (registrations[i]) schemes_.push_back(registrations[i]);
  }
  return S_OK;
}

}  // namespace kestrune::fw::win32_backend
