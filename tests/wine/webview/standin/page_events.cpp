// What the page does to the host: requests, messages, navigations, new
// windows, close requests and crashes, each with its event-args object, and
// the request and response objects of the page service.
#include "standin.hpp"

#include <cwctype>

namespace kestrune::webview_standin {

namespace {

// Compares a header name ordinally but ignoring case, so "content-type" finds "Content-Type". A
// null name never matches, so lookups with it report not found and Contains reports FALSE.
bool same_name(const std::wstring& a, LPCWSTR b) {
  return b != nullptr && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

// Every method calls enter with its own name and arguments before doing any work, and returns
// enter's failure at once. __VA_OPT__ drops the comma when a method passes no arguments. The macro
// reads place_, so each class using it needs that member.
#define STANDIN_ENTER(Name, ...) \
  if (HRESULT hr = enter(place_, nullptr, #Name __VA_OPT__(, ) __VA_ARGS__); FAILED(hr)) return hr

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// Headers of a request, kept in order in a plain list. Names repeat only where the list they were
// built from repeats them.
class RequestHeaders final : public Com<ICoreWebView2HttpRequestHeaders, ICoreWebView2HttpRequestHeaders> {
 public:
  RequestHeaders(Place place, HeaderList list) : place_(place), list_(std::move(list)) {}

  // Answers with the first entry whose name matches, ignoring case.
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    STANDIN_ENTER(GetHeader, {str(name)});
    for (const auto& [key, text] : list_) {
      if (same_name(key, name)) return co_string(text, value);
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  // Iterating headers is not supported; the caller gets E_NOTIMPL after enter has seen the call.
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator**) override {
    STANDIN_ENTER(GetHeaders, {str(name)});
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    STANDIN_ENTER(Contains, {str(name)});
    if (contains == nullptr) return E_POINTER;
    *contains = FALSE;
    for (const auto& entry : list_) {
      if (same_name(entry.first, name)) *contains = TRUE;
    }
    return S_OK;
  }
  // Removes every entry with that name before appending, so the header ends up once and at the end
  // of the list. For example, setting "Accept" on [Accept, Host] gives [Host, Accept].
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    STANDIN_ENTER(SetHeader, {str(name), str(value)});
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    std::erase_if(list_, [&](const auto& entry) { return same_name(entry.first, name); });
    list_.emplace_back(name, value);
    return S_OK;
  }
  // Removing a name that is absent, or null, leaves the list as it was and still succeeds.
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
    STANDIN_ENTER(RemoveHeader, {str(name)});
    std::erase_if(list_, [&](const auto& entry) { return same_name(entry.first, name); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator**) override {
    STANDIN_ENTER(GetIterator);
    return E_NOTIMPL;
  }

 private:
  Place place_;
  HeaderList list_;
};

// Headers of a response. Unlike request headers, appending keeps earlier entries of the same name,
// and describe later joins them.
class ResponseHeaders final : public Com<ICoreWebView2HttpResponseHeaders, ICoreWebView2HttpResponseHeaders> {
 public:
  ResponseHeaders(Place place, HeaderList list) : place_(place), list_(std::move(list)) {}

  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    STANDIN_ENTER(AppendHeader, {str(name), str(value)});
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    // No check for an existing name: two appends of "Set-Cookie" leave two entries.
    list_.emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    STANDIN_ENTER(Contains, {str(name)});
    if (contains == nullptr) return E_POINTER;
    *contains = FALSE;
    for (const auto& entry : list_) {
      if (same_name(entry.first, name)) *contains = TRUE;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    STANDIN_ENTER(GetHeader, {str(name)});
    for (const auto& [key, text] : list_) {
      if (same_name(key, name)) return co_string(text, value);
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator**) override {
    STANDIN_ENTER(GetHeaders, {str(name)});
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator**) override {
    STANDIN_ENTER(GetIterator);
    return E_NOTIMPL;
  }

  // Read by Response::describe to report the headers in the order they were added.
  const HeaderList& list() const { return list_; }

 private:
  Place place_;
  HeaderList list_;
};

// A response built by make_response, which a host may set on a request event and which describe
// later reports.
class Response final : public Com<ICoreWebView2WebResourceResponse, ICoreWebView2WebResourceResponse> {
 public:
  Response(Place place, IStream* content, int status, std::wstring reason, HeaderList headers)
      : place_(place), content_(content), status_(status), reason_(std::move(reason)) {
    headers_.Attach(new ResponseHeaders(place, std::move(headers)));
  }

  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    STANDIN_ENTER(get_Content);
    if (content == nullptr) return E_POINTER;
    // CopyTo adds a reference for the caller. With no content it hands back null and still
    // succeeds.
    return content_.CopyTo(content);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    STANDIN_ENTER(put_Content);
    // Null is allowed and leaves the response without a body.
    content_ = content;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
    STANDIN_ENTER(get_Headers);
    if (headers == nullptr) return E_POINTER;
    return headers_.CopyTo(headers);
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    STANDIN_ENTER(get_StatusCode);
    if (status == nullptr) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    STANDIN_ENTER(put_StatusCode, {num(status)});
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    STANDIN_ENTER(get_ReasonPhrase);
    return co_string(reason_, reason);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    STANDIN_ENTER(put_ReasonPhrase, {str(reason)});
    // Null is stored as an empty reason, as make_response also does.
    reason_ = reason == nullptr ? L"" : reason;
    return S_OK;
  }

  // What the page gets, read as the browser would read it.
  void describe(Json& out) const {
    // Builds the record fields from the response as it stands when the event finishes, after any
    // put_ calls the handlers made.
    out["status"] = status_;
    out["reason"] = utf8(reason_);
    Json headers = Json::object();
    for (const auto& [name, value] : headers_->list()) {
      std::string key = utf8(name);
      // Repeated names are joined with ", ". For example, two "X-A" entries of "1" and "2" become
      // "1, 2".
      if (headers.contains(key)) {
        headers[key] = headers[key].get<std::string>() + ", " + utf8(value);
      } else {
        headers[key] = utf8(value);
      }
    }
    out["headers"] = std::move(headers);
    std::string body;
    // Reads from the stream's current position until a read fails or returns no bytes. The stream
    // is left at its end, so a second call would read nothing more.
    if (content_) {
      char buffer[16384];
      ULONG read = 0;
      while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &read)) && read > 0) body.append(buffer, read);
    }
    // MultiByteToWideChar with MB_ERR_INVALID_CHARS returns 0 for bytes that are not valid UTF-8.
    // Text bodies and empty bodies go out as "body"; any other bytes go out base64-encoded as
    // "bodyBase64".
    if (body.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, body.data(), static_cast<int>(body.size()),
                                            nullptr, 0) > 0) {
      out["body"] = body;
    } else {
      out["bodyBase64"] = base64(body);
    }
  }

 private:
  // Standard base64 with "=" padding, so the output is 4 characters per started group of 3 bytes.
  static std::string base64(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Whole groups of three bytes are packed into 24 bits, and each 6-bit slice picks one
    // character.
    for (; i + 2 < bytes.size(); i += 3) {
      unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
      out += alphabet[n >> 18];
      out += alphabet[(n >> 12) & 63];
      out += alphabet[(n >> 6) & 63];
      out += alphabet[n & 63];
    }
    // A tail of one or two bytes is padded. For example, "Ma" packs to 0x4D6100 and gives the
    // indices 19, 22 and 4, so "TWE" plus "=". One leftover byte gives two characters and "==".
    if (i < bytes.size()) {
      unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
      if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
      out += alphabet[n >> 18];
      out += alphabet[(n >> 12) & 63];
      out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
      out += '=';
    }
    return out;
  }

  Place place_;
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  ComPtr<ResponseHeaders> headers_;
};

// The request that a WebResourceRequested handler sees. The handler may rewrite its URI and
// method, and its headers live in a RequestHeaders object that it shares with the handler.
class Request final : public Com<ICoreWebView2WebResourceRequest, ICoreWebView2WebResourceRequest> {
 public:
  Request(Place place, std::wstring uri, std::wstring method, HeaderList headers)
      : place_(place), uri_(std::move(uri)), method_(std::move(method)) {
    headers_.Attach(new RequestHeaders(place, std::move(headers)));
  }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    STANDIN_ENTER(get_Uri);
    return co_string(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override {
    STANDIN_ENTER(put_Uri, {str(uri)});
    // Null URIs and methods are refused here, while reads always have a string to hand back.
    if (uri == nullptr) return E_INVALIDARG;
    uri_ = uri;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    STANDIN_ENTER(get_Method);
    return co_string(method_, method);
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override {
    STANDIN_ENTER(put_Method, {str(method)});
    if (method == nullptr) return E_INVALIDARG;
    method_ = method;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    STANDIN_ENTER(get_Content);
    if (content == nullptr) return E_POINTER;
    *content = nullptr;  // the page's requests carry no body
    return S_OK;
  }
  // The content is accepted and dropped, so get_Content still gives null afterwards.
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override {
    STANDIN_ENTER(put_Content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    STANDIN_ENTER(get_Headers);
    if (headers == nullptr) return E_POINTER;
    return headers_.CopyTo(headers);
  }

 private:
  Place place_;
  std::wstring uri_;
  std::wstring method_;
  ComPtr<RequestHeaders> headers_;
};

// What is left of an event once its handlers have run: it ends when every
// deferral taken has been completed.
struct Pending {
  int outstanding = 0;
  bool handlers_done = false;
  bool finished = false;
  std::function<void()> finish;
  void settle() {
    // finished guards against a second run if settle is reached again after the work is done.
    if (handlers_done && outstanding == 0 && !finished) {
      finished = true;
      // The work holds the event's objects, which hold this: let go of it.
      std::function<void()> work = std::move(finish);
      // A moved-from std::function is not guaranteed empty, so it is cleared explicitly.
      finish = nullptr;
      work();
    }
  }
};

// Ties one outstanding unit of a Pending to one handler-held object. A deferral that is never
// completed keeps its event from ever being recorded.
class Deferral final : public Com<ICoreWebView2Deferral, ICoreWebView2Deferral> {
 public:
  Deferral(Place place, std::shared_ptr<Pending> pending) : place_(place), pending_(std::move(pending)) {
    // The count goes up when the deferral is created. A deferral taken after the event has
    // finished raises the count, but finish never runs again.
    ++pending_->outstanding;
  }
  HRESULT STDMETHODCALLTYPE Complete() override {
    STANDIN_ENTER(Complete);
    // A second Complete fails and does not decrement again, so one deferral cannot end another's
    // share.
    if (completed_) return E_UNEXPECTED;
    completed_ = true;
    // The event's end comes later, from the message loop.
    std::shared_ptr<Pending> pending = pending_;
    // Posting means finish never runs inside the handler's Complete call. The posted work holds
    // its own shared_ptr, so the Pending outlives this deferral.
    Dispatcher::current().post([pending] {
      --pending->outstanding;
      pending->settle();
    });
    return S_OK;
  }

 private:
  Place place_;
  std::shared_ptr<Pending> pending_;
  bool completed_ = false;
};

// Holds the request, the context and the Pending shared with the raise_request call that created
// it. put_Response stores what the handler answers, for the finish work to read.
class ResourceArgs final
    : public Com<ICoreWebView2WebResourceRequestedEventArgs, ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(Place place, ComPtr<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
               std::shared_ptr<Pending> pending)
      : place_(place), request_(std::move(request)), context_(context), pending_(std::move(pending)) {}

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    STANDIN_ENTER(get_Request);
    if (request == nullptr) return E_POINTER;
    return request_.CopyTo(request);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    STANDIN_ENTER(get_Response);
    if (response == nullptr) return E_POINTER;
    *response = nullptr;
    // With no response set, the out value stays null and the call still succeeds.
    return response_ ? response_.CopyTo(response) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    STANDIN_ENTER(put_Response);
    // Only a response of this runtime can be read back.
    response_ = static_cast<Response*>(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    STANDIN_ENTER(GetDeferral);
    if (deferral == nullptr) return E_POINTER;
    *deferral = new Deferral(place_, pending_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    STANDIN_ENTER(get_ResourceContext);
    if (context == nullptr) return E_POINTER;
    *context = context_;
    return S_OK;
  }

  // Read by the finish work to decide whether the request was answered.
  const Response* response() const { return response_.Get(); }

 private:
  Place place_;
  ComPtr<Request> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  std::shared_ptr<Pending> pending_;
  ComPtr<Response> response_;
};

// The arguments of a message from the page. The JSON text is kept exactly as the step gave it.
class MessageArgs final
    : public Com<ICoreWebView2WebMessageReceivedEventArgs, ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(Place place, std::wstring source, std::wstring json)
      : place_(place), source_(std::move(source)), json_(std::move(json)) {}

  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    STANDIN_ENTER(get_Source);
    return co_string(source_, source);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    STANDIN_ENTER(get_WebMessageAsJson);
    return co_string(json_, json);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    STANDIN_ENTER(TryGetWebMessageAsString);
    if (text == nullptr) return E_POINTER;
    *text = nullptr;
    // Parsing with exceptions off yields a discarded value on bad JSON, which is not a string. For
    // example, "\"hi\"" gives hi, while "{\"a\":1}" or invalid text gives E_INVALIDARG with *text
    // left null.
    Json value = Json::parse(utf8(json_), nullptr, false);
    if (!value.is_string()) return E_INVALIDARG;
    return co_string(wide(value.get<std::string>()), text);
  }

 private:
  Place place_;
  std::wstring source_;
  std::wstring json_;
};

// The arguments of a navigation-start event. A handler may cancel the navigation, and
// raise_navigation reads the result once all handlers have returned.
class StartingArgs final
    : public Com<ICoreWebView2NavigationStartingEventArgs, ICoreWebView2NavigationStartingEventArgs> {
 public:
  StartingArgs(Place place, std::wstring uri, BOOL user, BOOL redirect, UINT64 id)
      : place_(place), uri_(std::move(uri)), user_(user), redirect_(redirect), id_(id) {
    // Navigations carry an empty, but modifiable, header list.
    headers_.Attach(new RequestHeaders(place, {}));
  }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    STANDIN_ENTER(get_Uri);
    return co_string(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    STANDIN_ENTER(get_IsUserInitiated);
    if (user == nullptr) return E_POINTER;
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirect) override {
    STANDIN_ENTER(get_IsRedirected);
    if (redirect == nullptr) return E_POINTER;
    *redirect = redirect_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
    STANDIN_ENTER(get_RequestHeaders);
    if (headers == nullptr) return E_POINTER;
    return headers_.CopyTo(headers);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    STANDIN_ENTER(get_Cancel);
    if (cancel == nullptr) return E_POINTER;
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    STANDIN_ENTER(put_Cancel, {num(cancel)});
    // Normalises any nonzero value to TRUE, so cancelled() is only TRUE or FALSE.
    cancel_ = cancel ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    STANDIN_ENTER(get_NavigationId);
    if (id == nullptr) return E_POINTER;
    *id = id_;
    return S_OK;
  }

  BOOL cancelled() const { return cancel_; }

 private:
  Place place_;
  std::wstring uri_;
  BOOL user_, redirect_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
  ComPtr<RequestHeaders> headers_;
};

class CompletedArgs final
    : public Com<ICoreWebView2NavigationCompletedEventArgs, ICoreWebView2NavigationCompletedEventArgs> {
 public:
  // success is the inverse of the starting event's cancel, and id repeats that navigation's id.
  CompletedArgs(Place place, BOOL success, UINT64 id) : place_(place), success_(success), id_(id) {}

  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    STANDIN_ENTER(get_IsSuccess);
    if (success == nullptr) return E_POINTER;
    *success = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    STANDIN_ENTER(get_WebErrorStatus);
    if (status == nullptr) return E_POINTER;
    *status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(0);  // "unknown": the stand-in has no network
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    STANDIN_ENTER(get_NavigationId);
    if (id == nullptr) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  Place place_;
  BOOL success_;
  UINT64 id_;
};

// The arguments of a new-window event. They share a Pending with raise_new_window, so the event is
// recorded only after every deferral completes, with Handled and NewWindow read at that time.
class NewWindowArgs final
    : public Com<ICoreWebView2NewWindowRequestedEventArgs, ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(Place place, std::wstring uri, BOOL user, std::shared_ptr<Pending> pending)
      : place_(place), uri_(std::move(uri)), user_(user), pending_(std::move(pending)) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    STANDIN_ENTER(get_Uri);
    return co_string(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    STANDIN_ENTER(put_NewWindow);
    // The window is kept with a reference added; null clears it.
    new_window_ = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    STANDIN_ENTER(get_NewWindow);
    if (window == nullptr) return E_POINTER;
    *window = nullptr;
    return new_window_ ? new_window_.CopyTo(window) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    STANDIN_ENTER(put_Handled, {num(handled)});
    handled_ = handled ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    STANDIN_ENTER(get_Handled);
    if (handled == nullptr) return E_POINTER;
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    STANDIN_ENTER(get_IsUserInitiated);
    if (user == nullptr) return E_POINTER;
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    STANDIN_ENTER(GetDeferral);
    if (deferral == nullptr) return E_POINTER;
    *deferral = new Deferral(place_, pending_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override {
    STANDIN_ENTER(get_WindowFeatures);
    return E_NOTIMPL;
  }

  BOOL handled() const { return handled_; }
  // Reports only whether a window was set, not which one.
  bool has_new_window() const { return static_cast<bool>(new_window_); }

 private:
  Place place_;
  std::wstring uri_;
  BOOL user_;
  std::shared_ptr<Pending> pending_;
  BOOL handled_ = FALSE;
  ComPtr<ICoreWebView2> new_window_;
};

class FailedArgs final : public Com<ICoreWebView2ProcessFailedEventArgs, ICoreWebView2ProcessFailedEventArgs> {
 public:
  FailedArgs(Place place, COREWEBVIEW2_PROCESS_FAILED_KIND kind) : place_(place), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    STANDIN_ENTER(get_ProcessFailedKind);
    if (kind == nullptr) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }

 private:
  Place place_;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

#undef STANDIN_ENTER

// Wraps a new object in a ComPtr without adding a reference, as the raise_ functions need for
// their event objects.
template <class Object, class... Arguments>
ComPtr<Object> make(Arguments&&... arguments) {
  ComPtr<Object> object;
  object.Attach(new Object(std::forward<Arguments>(arguments)...));
  return object;
}

// The runtime's filter patterns: `*` stands for any run of characters.
bool matches(std::wstring_view pattern, std::wstring_view text) {
  std::size_t p = 0, t = 0, star = std::wstring_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

// The index of each name is its context value, so "image" selects context 3. The order must follow
// the enum up to OTHER for both the numeric and the named forms in context_of.
const char* const kContextNames[] = {"all",    "document",      "stylesheet",   "image",     "media",
                                     "font",   "script",        "xml_http_request", "fetch", "text_track",
                                     "event_source", "websocket", "manifest",   "signed_exchange", "ping",
                                     "csp_violation_report", "other"};

// A step without "context" is a document request. An integer is accepted from 0 through OTHER, and
// a string must be one of kContextNames. Anything else throws, and raise_page_event turns that
// into the step's error.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_of(const Json& step) {
  if (!step.contains("context")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  const Json& value = step["context"];
  if (value.is_number_integer()) {
    int n = value.get<int>();
    if (n >= 0 && n <= COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER) return static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(n);
  } else if (value.is_string()) {
    std::string name = value.get<std::string>();
    for (int n = 0; n <= COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER; ++n) {
      if (name == kContextNames[n]) return static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(n);
    }
  }
  throw std::invalid_argument("unknown request context " + value.dump());
}

// A text field of a step, as the runtime hands text to the host: required
// when no `otherwise` is given.
std::wstring wide_field(const Json& step, const char* key) { return wide(step.at(key).get<std::string>()); }
// The one-argument form throws when the key is absent or not a string. With a fallback, only a
// present but non-string value throws.
std::wstring wide_field(const Json& step, const char* key, std::wstring otherwise) {
  return step.contains(key) ? wide_field(step, key) : std::move(otherwise);
}

// A yes-or-no field of a step, as the runtime's BOOL.
BOOL flag_field(const Json& step, const char* key, bool otherwise) { return step.value(key, otherwise) ? TRUE : FALSE; }

// Copies the step's "id" into the record, so the event can be matched to the step that caused it.
void echo_id(const Json& step, Json& record) {
  if (step.contains("id")) record["id"] = step["id"];
}

// Builds a referenced pointer to the view's web view, used as the sender of every handler call.
ComPtr<ICoreWebView2> sender_of(const View& view) {
  return ComPtr<ICoreWebView2>(view.webview.Get());
}

// Handlers are stored as IUnknown and called through the event's handler type with no
// QueryInterface. They must therefore be registered under the matching event name.
template <class Handler>
Handler* as(const ComPtr<IUnknown>& handler) {
  return reinterpret_cast<Handler*>(handler.Get());
}

}  // namespace

// Builds a Response from a header block. For example, "Content-Type: text/html\r\nX-A:  b" gives
// [("Content-Type","text/html"), ("X-A","b")]. Only leading spaces of a value are removed, and the
// last line needs no CR LF.
HRESULT make_response(const Place& place, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                      ICoreWebView2WebResourceResponse** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Headers come as "Name: value" lines joined by CR LF.
  HeaderList list;
  std::wstring_view text = headers == nullptr ? L"" : headers;
  while (!text.empty()) {
    std::size_t end = text.find(L"\r\n");
    std::wstring_view line = text.substr(0, end);
    text = end == std::wstring_view::npos ? std::wstring_view() : text.substr(end + 2);
    // Blank lines, including a trailing CR LF, are skipped rather than refused.
    if (line.empty()) continue;
    std::size_t colon = line.find(L':');
    // A line with no colon or with an empty name fails the whole call and leaves *out null.
    if (colon == 0 || colon == std::wstring_view::npos) return E_INVALIDARG;
    std::wstring_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == L' ') value.remove_prefix(1);
    list.emplace_back(std::wstring(line.substr(0, colon)), std::wstring(value));
  }
  *out = new Response(place, content, status, reason == nullptr ? L"" : reason, std::move(list));
  return S_OK;
}

// The request is matched against the view's filters, and only a matching request reaches the
// handlers. Its record is written when its Pending settles. That may happen before this returns,
// or later from the message loop once deferrals complete.
void raise_request(View& view, const Json& step) {
  std::wstring uri = wide_field(step, "uri");
  std::wstring method = wide_field(step, "method", L"GET");
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = context_of(step);
  HeaderList headers;
  if (step.contains("headers")) {
    // Header values must be strings; any other type throws out of the step.
    for (auto& [name, value] : step["headers"].items()) headers.emplace_back(wide(name), wide(value.get<std::string>()));
  }
  Json record = {{"view", view.index}, {"uri", utf8(uri)}, {"method", utf8(method)}, {"context", static_cast<int>(context)}};
  bool filtered = false;
  // A request is filtered when any filter matches both its context (or has context ALL) and its
  // URI.
  for (const auto& filter : view.filters) {
    if ((filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
        matches(filter.uri, uri)) {
      filtered = true;
    }
  }
  record["filtered"] = filtered ? 1 : 0;
  if (!filtered) {
    // The browser would go to the network; the stand-in has none.
    echo_id(step, record);
    record_event(view.index, "WebResourceRequested", record);
    return;
  }
  auto pending = std::make_shared<Pending>();
  auto request = make<Request>(view.place, uri, method, std::move(headers));
  auto args = make<ResourceArgs>(view.place, request, context, pending);
  // auto copies the handler list, so handlers added or removed while these run do not change this
  // event.
  auto handlers = view.handlers.of("WebResourceRequested");
  // Set before the lambda below copies the record, so the count is kept.
  record["handlers"] = handlers.size();
  int index = view.index;
  // The lambda keeps args, and with them the Pending, alive until settle runs it and drops it.
  pending->finish = [args, record, step, index]() mutable {
    const Response* response = args->response();
    record["answered"] = response != nullptr ? 1 : 0;
    if (response != nullptr) response->describe(record);
    echo_id(step, record);
    record_event(index, "WebResourceRequested", record);
  };
  auto sender = sender_of(view);
  for (auto& handler : handlers) as<ICoreWebView2WebResourceRequestedEventHandler>(handler)->Invoke(sender.Get(), args.Get());
  pending->handlers_done = true;
  // With no deferral taken, the record is written right here, before this function returns.
  pending->settle();
}

void raise_message(View& view, const Json& step) {
  std::string json;
  // "json" is passed to the handlers as raw text and is not checked. "message" is serialised
  // instead, so {"a":1} becomes the text {"a":1} and "hi" becomes "\"hi\"".
  if (step.contains("json")) {
    json = step["json"].get<std::string>();
  } else if (step.contains("message")) {
    json = step["message"].dump();
  } else {
    throw std::invalid_argument("a message needs \"message\" or \"json\"");
  }
  // Without a "source" key, the message comes from the view's current document URI, which
  // top-level navigations update.
  std::wstring source = wide_field(step, "source", view.source);
  auto args = make<MessageArgs>(view.place, source, wide(json));
  auto handlers = view.handlers.of("WebMessageReceived");
  // With web messages off in the settings, the page's messages go nowhere.
  if (!view.web_messages) handlers.clear();
  // Unlike request and new-window events, this one is recorded before its handlers run.
  Json record = {{"view", view.index}, {"source", utf8(source)}, {"json", json}, {"handlers", handlers.size()}};
  if (!view.web_messages) record["disabled"] = 1;
  echo_id(step, record);
  record_event(view.index, "WebMessageReceived", record);
  auto sender = sender_of(view);
  for (auto& handler : handlers) as<ICoreWebView2WebMessageReceivedEventHandler>(handler)->Invoke(sender.Get(), args.Get());
}

// Raises the starting event at once and posts the completion. Host navigations default to not
// user-initiated, and page navigations default to user-initiated.
void raise_navigation(View& view, const Json& step, bool by_host) {
  std::wstring uri = wide_field(step, "uri");
  bool frame = step.value("frame", false);
  BOOL user = flag_field(step, "user", !by_host);
  BOOL redirect = flag_field(step, "redirect", false);
  // Ids go up by one for each navigation of this view, whether frame, top-level, cancelled or not.
  UINT64 id = view.next_navigation++;
  const char* starting = frame ? "FrameNavigationStarting" : "NavigationStarting";
  auto args = make<StartingArgs>(view.place, uri, user, redirect, id);
  auto handlers = view.handlers.of(starting);
  auto sender = sender_of(view);
  for (auto& handler : handlers) as<ICoreWebView2NavigationStartingEventHandler>(handler)->Invoke(sender.Get(), args.Get());
  BOOL cancelled = args->cancelled();
  // The document it makes runs the scripts in place as it starts.
  Json scripts = Json::array();
  for (const auto& script : view.scripts) scripts.push_back(utf8(script.first));
  Json record = {{"view", view.index},         {"uri", utf8(uri)},
                 {"by", by_host ? "host" : "page"}, {"cancelled", cancelled ? 1 : 0},
                 {"handlers", handlers.size()}, {"scripts", std::move(scripts)}};
  echo_id(step, record);
  record_event(view.index, starting, record);
  // A handler that closed the view ends the navigation here: there is no source change and no
  // completion.
  if (view.closed) return;
  // Only a top-level navigation that went ahead changes the view's source; frames and cancelled
  // navigations leave it.
  if (!cancelled && !frame) view.source = uri;
  // The navigation ends later: successfully, or as cancelled.
  std::weak_ptr<View> weak = view_at(view.index);
  Place place = view.place;
  // The completion holds only a weak reference, so a view released or closed before the loop runs
  // gets no completed event.
  Dispatcher::current().post([weak, frame, cancelled, id, place] {
    auto view = weak.lock();
    if (!view || view->closed) return;
    auto completed = make<CompletedArgs>(place, cancelled ? FALSE : TRUE, id);
    auto sender = sender_of(*view);
    // The handler list is read when the completion runs, not when the navigation started.
    for (auto& handler : view->handlers.of(frame ? "FrameNavigationCompleted" : "NavigationCompleted")) {
      as<ICoreWebView2NavigationCompletedEventHandler>(handler)->Invoke(sender.Get(), completed.Get());
    }
  });
}

// Posting makes the navigation start after the host's call returns, not inside it. The weak
// reference drops it if the view is gone or closed by then.
void navigate_by_host(const std::shared_ptr<View>& view, const std::wstring& uri) {
  std::weak_ptr<View> weak = view;
  Json step = {{"uri", utf8(uri)}};
  Dispatcher::current().post([weak, step] {
    if (auto view = weak.lock(); view && !view->closed) raise_navigation(*view, step, true);
  });
}

// Same Pending flow as raise_request. The record is written once all handlers have returned and
// every deferral is complete, with Handled and NewWindow as they stand then.
void raise_new_window(View& view, const Json& step) {
  std::wstring uri = wide_field(step, "uri");
  // A page opening a window is user-initiated unless the step says otherwise.
  BOOL user = flag_field(step, "user", true);
  auto pending = std::make_shared<Pending>();
  auto args = make<NewWindowArgs>(view.place, uri, user, pending);
  auto handlers = view.handlers.of("NewWindowRequested");
  Json record = {{"view", view.index}, {"uri", utf8(uri)}, {"handlers", handlers.size()}};
  int index = view.index;
  pending->finish = [args, record, step, index]() mutable {
    record["handled"] = args->handled() ? 1 : 0;
    record["newWindow"] = args->has_new_window() ? 1 : 0;
    echo_id(step, record);
    record_event(index, "NewWindowRequested", record);
  };
  auto sender = sender_of(view);
  for (auto& handler : handlers) as<ICoreWebView2NewWindowRequestedEventHandler>(handler)->Invoke(sender.Get(), args.Get());
  pending->handlers_done = true;
  pending->settle();
}

void raise_close(View& view, const Json& step) {
  auto handlers = view.handlers.of("WindowCloseRequested");
  Json record = {{"view", view.index}, {"handlers", handlers.size()}};
  echo_id(step, record);
  record_event(view.index, "WindowCloseRequested", record);
  auto sender = sender_of(view);
  // Close requests have no argument object, so handlers are given null args.
  for (auto& handler : handlers) as<ICoreWebView2WindowCloseRequestedEventHandler>(handler)->Invoke(sender.Get(), nullptr);
}

// The default kind is a render-process exit, which reaches only this view. A browser-process exit
// reaches every open view of the same environment, this one included.
void raise_process_failed(View& view, const Json& step) {
  auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(
      step.value("kind", static_cast<int>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)));
  // The browser process serves every web view of the environment: each
  // hears of its end, and each is dead by the time it hears.
  std::vector<std::shared_ptr<View>> failed;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    for (const auto& other : views()) {
      if (!other->closed && other->environment.Get() == view.environment.Get()) failed.push_back(other);
    }
  } else {
    // view_at gives the shared owner of this view, so it can be kept in the list alongside the
    // others.
    failed.push_back(view_at(view.index));
  }
  struct Raised {
    std::shared_ptr<View> view;
    std::vector<ComPtr<IUnknown>> handlers;
    ComPtr<ICoreWebView2> sender;
  };
  std::vector<Raised> raised;
  // Handler lists and senders are captured before any view is shut. Each handler then still gets
  // its own view as sender, even though the views are ended before it runs.
  for (const auto& each : failed) raised.push_back({each, each->handlers.of("ProcessFailed"), sender_of(*each)});
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // The environment's browser process is ended before the views are shut and before any handler
    // hears of it.
    end_browser_process(view.environment.Get());
    for (const auto& each : failed) shut_view(*each);
  }
  for (auto& each : raised) {
    // Each view gets its own args object, with the same kind.
    auto args = make<FailedArgs>(each.view->place, kind);
    Json record = {{"view", each.view->index}, {"kind", static_cast<int>(kind)}, {"handlers", each.handlers.size()}};
    echo_id(step, record);
    record_event(each.view->index, "ProcessFailed", record);
    for (auto& handler : each.handlers) {
      as<ICoreWebView2ProcessFailedEventHandler>(handler)->Invoke(each.sender.Get(), args.Get());
    }
  }
}

// Dispatches one page step by its "page" value and reports problems through *error instead of
// throwing. A closed view, an unknown or missing "page" (which reads as ""), and any
// std::exception from a raise_ function all return false.
bool raise_page_event(View& view, const Json& step, std::string* error) {
  std::string page = step.value("page", std::string());
  try {
    // Checked inside the try, and before any work, so no event of any kind reaches a closed view.
    if (view.closed) {
      *error = "web view " + std::to_string(view.index) + " is closed";
      return false;
    }
    if (page == "request") {
      raise_request(view, step);
    } else if (page == "message") {
      raise_message(view, step);
    } else if (page == "navigate") {
      raise_navigation(view, step, false);
    } else if (page == "open") {
      raise_new_window(view, step);
    } else if (page == "close") {
      raise_close(view, step);
    } else if (page == "crash") {
      raise_process_failed(view, step);
    } else {
      *error = "unknown page event \"" + page + "\"";
      return false;
    }
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  return true;
}

}  // namespace kestrune::webview_standin
