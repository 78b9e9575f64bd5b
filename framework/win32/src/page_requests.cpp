/*
 * Answers each web resource request of the view with a response of the program's own making.
 * attach supplies the environment that builds responses and the origin to serve.
 * on_web_resource_requested reads the request's address and method and asks the window system's
 * page service. put_response wraps the body in a memory stream with a content type, nosniff and an
 * optional Content-Security-Policy header. A request that cannot be read, or a service that
 * throws, gets a 500 answer instead.
 */
#include "page_requests.hpp"

#include <shlwapi.h>

#include <utility>

#include "com_objects.hpp"
#include "kestrune/fw/wide_text.hpp"
#include "reporting.hpp"
#include "win32_window_system.hpp"

namespace kestrune::fw::win32_backend {

namespace {

// Any status other than these three is worded as a server error, so a 403 from the service would
// go out as "403 Internal Server Error".
const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Internal Server Error";
  }
}

}  // namespace

void PageRequests::attach(Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment, std::string origin) {
  environment_ = std::move(environment);
  origin_ = std::move(origin);
}

// After detach, put_response returns E_UNEXPECTED, so a request that still arrives has no response
// put and the failure is reported.
void PageRequests::detach() { environment_.Reset(); }

HRESULT PageRequests::on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  // Every request of the origin gets the program's own answer, a failure
  // too: one left unanswered would go to the network, where *.localhost is
  // this machine and another of its processes could answer at our origin.
  const PageResponse failed{500, "text/plain; charset=utf-8", "internal error", std::nullopt};
  PageResponse response = failed;
  try {
    Microsoft::WRL::ComPtr<ICoreWebView2WebResourceRequest> request;
    CoTaskText uri;
    CoTaskText method;
    HRESULT result = args->get_Request(&request);
    if (SUCCEEDED(result)) result = request->get_Uri(uri.out());
    if (SUCCEEDED(result)) result = request->get_Method(method.out());
    if (SUCCEEDED(result)) {
      response = system_.serve(origin_, utf8(uri.str()), utf8(method.str()));
    } else {
      report("read a request of its page", result);
    }
  } catch (...) {
    report_exception("the page service");
    response = failed;
  }
  HRESULT result = put_response(args, response);
  // The 500 fallback is tried only when the answer that failed was not already the 500, so there
  // is at most one retry.
  if (FAILED(result) && response.status != failed.status) result = put_response(args, failed);
  if (FAILED(result)) report("answer a request of its page", result);
  return result;
}

HRESULT PageRequests::put_response(ICoreWebView2WebResourceRequestedEventArgs* args, const PageResponse& response) {
  if (!environment_) return E_UNEXPECTED;
  Microsoft::WRL::ComPtr<IStream> body;
  body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                static_cast<UINT>(response.body.size())));
  // SHCreateMemStream gives null when it cannot make the stream, and that is reported as lack of
  // memory.
  if (!body) return E_OUTOFMEMORY;
  std::string headers = "Content-Type: " + response.content_type + "\r\nX-Content-Type-Options: nosniff";
  if (response.content_security_policy) headers += "\r\nContent-Security-Policy: " + *response.content_security_policy;
  Microsoft::WRL::ComPtr<ICoreWebView2WebResourceResponse> answer;
  const HRESULT result = environment_->CreateWebResourceResponse(
      body.Get(), response.status, wide(reason_phrase(response.status)).c_str(), wide(headers).c_str(), &answer);
  if (FAILED(result)) return result;
  return args->put_Response(answer.Get());
}

}  // namespace kestrune::fw::win32_backend
