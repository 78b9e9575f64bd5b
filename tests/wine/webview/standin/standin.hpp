// The stand-in runtime's inner parts, shared by its sources. The formats it
// writes and reads are described in protocol.hpp.
#pragma once

#include <kestrune/fw/win32/webview_abi.hpp>

#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::webview_standin {

using Json = nlohmann::ordered_json;
using Microsoft::WRL::ComPtr;

// ---- Text

std::string utf8(std::wstring_view text);
std::wstring wide(std::string_view text);
// A copy the caller frees with CoTaskMemFree, as the runtime's out-strings are.
HRESULT co_string(std::wstring_view text, LPWSTR* out);
std::string hresult_text(HRESULT hr);
std::string environment_variable(const char* name);
// The runtime's own settings in the process's environment (the variables
// whose names begin with WEBVIEW2_, in any case), name to value.
Json runtime_variables();
// Posts the controllers' completions held back so far (KESTRUNE_WEBVIEW_HOLD).
void release_held_completions();
// Whether the environment names `interface_name` among those the runtime lacks.
bool lacks(std::string_view interface_name);

// ---- The message loop of the caller's thread

// Runs work later on the thread that made it, through a message-only window,
// in the order posted.
class Dispatcher {
 public:
  // The dispatcher of the calling thread, made on first use.
  static Dispatcher& current();
  void post(std::function<void()> work);
  HWND window() const { return window_; }
  DWORD thread() const { return thread_; }
  // Socket messages of the relay arrive here.
  static constexpr UINT kSocketMessage = WM_APP + 2;
  std::function<void(WPARAM, LPARAM)> on_socket;

 private:
  Dispatcher();
  static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM);
  HWND window_ = nullptr;
  DWORD thread_ = 0;
  std::mutex mutex_;
  std::vector<std::function<void()>> queue_;
};

// ---- Records (the log, the relay, the script's waits)

// One argument of a recorded call, as protocol.hpp writes it.
struct Arg {
  enum class Kind { number, real, text, handle };
  explicit Arg(Kind k) : kind(k) {}
  Kind kind;
  long long number = 0;
  double real = 0;
  std::string text;
  bool null_text = false;
};
Arg num(long long value);
Arg real(double value);
Arg str(LPCWSTR value);
Arg handle(const void* value);

// Writes a call of the host: MEMBER[@VIEW] ARGS. view -1: no web view.
// `extra` is merged into the relay's call record.
void record_call(int view, const char* member, const std::vector<Arg>& args, const Json& extra = nullptr);
// Writes what the stand-in did or saw: NAME[@VIEW] {JSON}.
void record_event(int view, const char* name, const Json& object);
// The log lines written so far by this process.
std::size_t count_lines(const std::string& text, bool prefix);

// ---- COM objects

// Whether QueryInterface may answer for this interface (KESTRUNE_WEBVIEW_LACKS).
bool offered(REFIID iid);

// Reference counting and QueryInterface for an object whose interfaces form
// one chain of single inheritance ending in Top; Chain lists every interface
// of the chain that QueryInterface answers for.
template <class Top, class... Chain>
class Com : public Top {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    bool known = iid == __uuidof(IUnknown);
    ((known = known || (iid == __uuidof(Chain) && offered(iid))), ...);
    if (!known) return E_NOINTERFACE;
    *out = static_cast<Top*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Com() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// Where an object belongs: its thread, and the web view it serves (-1: none).
struct Place {
  DWORD thread = 0;
  int view = -1;
};

struct View;

// Records the call and answers whether it may go on: RPC_E_WRONG_THREAD from
// another thread, HRESULT_FROM_WIN32(ERROR_INVALID_STATE) once the web view
// is closed, else S_OK.
HRESULT enter(const Place& place, const View* view, const char* member, const std::vector<Arg>& args = {},
              const Json& extra = nullptr);

// Handlers of the events of one web view, by event name.
class Handlers {
 public:
  HRESULT add(const char* event, IUnknown* handler, EventRegistrationToken* token);
  void remove(EventRegistrationToken token);
  // A copy, so that a handler may remove itself while the event runs.
  std::vector<ComPtr<IUnknown>> of(const char* event) const;
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    std::string event;
    std::int64_t token;
    ComPtr<IUnknown> handler;
  };
  std::vector<Entry> entries_;
};

// One web view: what its controller, its ICoreWebView2 and its settings share.
struct View {
  int index = 0;
  Place place;
  bool closed = false;
  HWND parent = nullptr;
  HWND window = nullptr;  // the web view's own child window
  RECT bounds{};
  BOOL visible = TRUE;
  double zoom = 1.0;
  double scale = 1.0;
  BOOL detect_scale = TRUE;
  COREWEBVIEW2_BOUNDS_MODE bounds_mode = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  BOOL external_drop = TRUE;
  BOOL web_messages = TRUE;  // the settings' IsWebMessageEnabled
  std::wstring source = L"about:blank";
  std::uint64_t next_navigation = 1;
  struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  };
  std::vector<Filter> filters;
  std::vector<std::pair<std::wstring, std::wstring>> scripts;  // id, script: those in place
  int next_script = 1;
  Handlers handlers;
  ComPtr<ICoreWebView2Environment> environment;
  ICoreWebView2Controller* controller = nullptr;  // not owned: the host holds it
  ComPtr<ICoreWebView2_2> webview;
  ComPtr<ICoreWebView2Settings3> settings;
};

// The web views of this process, in the order made.
std::vector<std::shared_ptr<View>>& views();
std::shared_ptr<View> view_at(int index);

// Makes a web view in `parent` for `environment` (the stand-in's controller
// completion).
ComPtr<ICoreWebView2Controller> make_controller(ICoreWebView2Environment* environment, HWND parent, int* index);
// Ends a web view as Close does: its window goes, its handlers and objects
// let go, and every later call fails.
void shut_view(View& view);

// The browser process behind `environment` ended: it makes no more web views.
void end_browser_process(ICoreWebView2Environment* environment);
bool browser_process_ended(ICoreWebView2Environment* environment);

// Raising page events on a web view (page_events.cpp). `step` is a script or
// relay line; `by_host` marks the host's own Navigate.
void raise_request(View& view, const Json& step);
void raise_message(View& view, const Json& step);
void raise_navigation(View& view, const Json& step, bool by_host);
// The host's own navigation to `uri` (Navigate, Reload), raised from the
// message loop later, as the runtime starts one after the call returns.
void navigate_by_host(const std::shared_ptr<View>& view, const std::wstring& uri);
void raise_new_window(View& view, const Json& step);
void raise_close(View& view, const Json& step);
void raise_process_failed(View& view, const Json& step);
// Raises the page event `step` names; false (and the reason) for an unknown one.
bool raise_page_event(View& view, const Json& step, std::string* error);

// Response objects (page_events.cpp), made by the environment.
HRESULT make_response(const Place& place, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                      ICoreWebView2WebResourceResponse** out);

// ---- The script and the relay (script.cpp)

// Starts the script and the relay once, on the thread of the first
// environment. Fails when the relay cannot be reached.
HRESULT start_page_driver();
// Called after each log line: lets a waiting script look again, later.
void log_grew();
// Sends one JSON record to the relay peer, when there is one.
void relay_send(const Json& record);
bool relay_connected();
// ExecuteScript through the relay: the handler is completed when the peer
// answers call `id`.
int relay_execute(ICoreWebView2ExecuteScriptCompletedHandler* handler);

}  // namespace kestrune::webview_standin
