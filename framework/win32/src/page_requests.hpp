// The page service's route into one web view: every request of the
// program's origin is answered from the asset table, by the window system's
// page service, as a response of the runtime's own making.
#pragma once

#include <string>
#include <wrl/client.h>

#include "kestrune/fw/assets.hpp"
#include "kestrune/fw/win32/webview_abi.hpp"

namespace kestrune::fw::win32_backend {

class Win32WindowSystem;

class PageRequests {
 public:
  explicit PageRequests(const Win32WindowSystem& system) : system_(system) {}

  // From now on requests under `origin` are answered with responses that
  // `environment` makes; `detach` ends that before the view goes.
  void attach(Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment, std::string origin);
  void detach();

  HRESULT on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);

 private:
  // Puts `response` as the answer to the request of `args`.
  HRESULT put_response(ICoreWebView2WebResourceRequestedEventArgs* args, const PageResponse& response);

  const Win32WindowSystem& system_;
  Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
  std::string origin_;
};

}  // namespace kestrune::fw::win32_backend
