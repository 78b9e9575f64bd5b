#include "com_objects.hpp"

#include "runtime_loader.hpp"

#include <cstring>
#include <exception>
#include <iostream>

namespace kestrune::fw::win32_backend {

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

void report_exception(const char* where) noexcept {
  try {
    throw;
  } catch (const std::exception& fault) {
    std::cerr << "kestrune: " << where << " failed: " << fault.what() << std::endl;
  } catch (...) {
    std::cerr << "kestrune: " << where << " failed: an exception of unknown kind" << std::endl;
  }
}

// ---------------------------------------------------------------- options

namespace {

// The runtime calls the options' setters: a copy that cannot be made is its
// failure to hear of, never an exception unwinding into its frame.
HRESULT keep_text(std::wstring& kept, LPCWSTR value) noexcept {
  try {
    kept = value ? value : L"";
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

// The runtime reads the oldest version this host can use as the version it
// was written against.
EnvironmentOptions::EnvironmentOptions() : target_version_(kOldestRuntimeVersion) {}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) { return co_task_copy(arguments_, value); }
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
  return keep_text(arguments_, value);
}
HRESULT EnvironmentOptions::get_Language(LPWSTR* value) { return co_task_copy(language_, value); }
HRESULT EnvironmentOptions::put_Language(LPCWSTR value) {
  return keep_text(language_, value);
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
  return co_task_copy(target_version_, value);
}
HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) {
  return keep_text(target_version_, value);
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

}  // namespace kestrune::fw::win32_backend
