// Text, the dispatcher, the records and the bookkeeping every object shares.
#include "protocol.hpp"
#include "standin.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace kestrune::webview_standin {

// ---- Text. The stand-in is a test library of its own, loaded into programs
// whose code it must not lean on, so it keeps its own two conversions.

std::string utf8(std::wstring_view text) {
  // An empty view returns at once. Otherwise the first call only measures the UTF-8 byte count,
  // and that count sizes the string the second call fills. The result carries no terminator of its
  // own.
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// This mirrors utf8: the first call measures the UTF-16 unit count and the second fills a string
// of exactly that length.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// The copy is allocated with CoTaskMemAlloc, so the caller frees it with CoTaskMemFree. One extra
// unit holds the terminator: "ab" takes three wchar_t.
HRESULT co_string(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  *out = copy;
  return S_OK;
}

std::string hresult_text(HRESULT hr) {
  char buffer[16];
  // The value is printed as eight upper-case hex digits, so an HRESULT of 5 becomes "0x00000005".
  // At most 11 bytes fit in the 16-byte buffer.
  std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(hr));
  return buffer;
}

// The first call returns the size the value needs, counting its terminator. The second returns the
// length without it, so the resize drops the terminator: for "abc", 4 then 3. A first result of
// zero, as for an unset variable, gives an empty string.
std::string environment_variable(const char* name) {
  std::wstring wname = wide(name);
  DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wname.c_str(), value.data(), size);
  value.resize(size);
  return utf8(value);
}

// The block is a run of NUL-ended entries, closed by an empty one. The search for '=' starts at
// index 1 so that entries whose name itself begins with '=' still split at their second '='.
Json runtime_variables() {
  Json found = Json::object();
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return found;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring text = entry;
    const std::size_t equals = text.find(L'=', 1);
    if (equals == std::wstring::npos) continue;
    const std::wstring name = text.substr(0, equals);
    // The comparison ignores case and covers at most nine characters of the name. A shorter name
    // is compared at its own length against nine and never matches. So "WebView2_Foo=1" is kept as
    // "WebView2_Foo": "1".
    if (CompareStringOrdinal(name.c_str(), static_cast<int>(std::min<std::size_t>(name.size(), 9)), L"WEBVIEW2_", 9,
                             TRUE) == CSTR_EQUAL) {
      found[utf8(name)] = utf8(text.substr(equals + 1));
    }
  }
  FreeEnvironmentStringsW(block);
  return found;
}

// The variable holds a comma-separated list compared exactly, with no trimming. "A,B" yields "A"
// and "B", but "A, B" yields " B", which never matches "B". The `<=` lets the empty item after a
// trailing comma, or an empty list, be compared too.
bool lacks(std::string_view interface_name) {
  std::string list = environment_variable(kLacksVariable);
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (std::string_view(list).substr(start, end - start) == interface_name) return true;
    start = end + 1;
  }
  return false;
}

// Only the six interfaces listed here can be withheld through the lacks list. Any other IID is
// reported as offered.
bool offered(REFIID iid) {
  static const struct {
    IID iid;
    const char* name;
  } optional[] = {
      {__uuidof(ICoreWebView2_2), "ICoreWebView2_2"},
      {__uuidof(ICoreWebView2Controller2), "ICoreWebView2Controller2"},
      {__uuidof(ICoreWebView2Controller3), "ICoreWebView2Controller3"},
      {__uuidof(ICoreWebView2Controller4), "ICoreWebView2Controller4"},
      {__uuidof(ICoreWebView2Settings2), "ICoreWebView2Settings2"},
      {__uuidof(ICoreWebView2Settings3), "ICoreWebView2Settings3"},
  };
  for (const auto& entry : optional) {
    if (entry.iid == iid) return !lacks(entry.name);
  }
  return true;
}

// ---- The dispatcher

namespace {

// This function's own address names the module that holds it. UNCHANGED_REFCOUNT means the handle
// needs no FreeLibrary.
HINSTANCE own_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&own_module), &module);
  return module;
}

constexpr UINT kWorkMessage = WM_APP + 1;
constexpr wchar_t kDispatcherClass[] = L"KestruneWebViewStandInDispatcher";

}  // namespace

Dispatcher& Dispatcher::current() {
  // Each thread that makes an environment gets its own; none is ever freed,
  // as the objects posting to it may outlive any owner.
  thread_local Dispatcher* dispatcher = new Dispatcher();
  return *dispatcher;
}

Dispatcher::Dispatcher() : thread_(GetCurrentThreadId()) {
  // The class is registered once per process by this static's initializer. Every dispatcher then
  // makes its own message-only window on its own thread, so posted work runs in that thread's
  // message loop.
  static const ATOM registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &Dispatcher::procedure;
    window_class.hInstance = own_module();
    window_class.lpszClassName = kDispatcherClass;
    return RegisterClassW(&window_class);
  }();
  (void)registered;
  window_ = CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, own_module(), nullptr);
  // The procedure finds its dispatcher through this. Messages that arrive before it is set see
  // null and go to DefWindowProcW.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// The work is queued before the message is posted, so the procedure always finds an item for each
// message. The mutex lets other threads post.
void Dispatcher::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  PostMessageW(window_, kWorkMessage, 0, 0);
}

LRESULT CALLBACK Dispatcher::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Dispatcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr && message == kWorkMessage) {
    // One message, one piece of work: the host's own posted messages and a
    // script's steps take turns in the order they were posted.
    std::function<void()> work;
    {
      std::lock_guard lock(self->mutex_);
      // If the queue is empty, the message is ignored.
      if (self->queue_.empty()) return 0;
      work = std::move(self->queue_.front());
      self->queue_.erase(self->queue_.begin());
    }
    // The work runs outside the lock, so it may post further work without deadlocking.
    work();
    return 0;
  }
  // Socket notifications go to on_socket only once a handler has been installed; until then they
  // fall through to DefWindowProcW.
  if (self != nullptr && message == kSocketMessage && self->on_socket) {
    self->on_socket(wparam, lparam);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// ---- Records

Arg num(long long value) {
  Arg arg{Arg::Kind::number};
  arg.number = value;
  return arg;
}

Arg real(double value) {
  Arg arg{Arg::Kind::real};
  arg.real = value;
  return arg;
}

// A null pointer is kept apart from an empty string. It is logged as "(null)" and sent as JSON
// null.
Arg str(LPCWSTR value) {
  Arg arg{Arg::Kind::text};
  if (value == nullptr) {
    arg.null_text = true;
  } else {
    arg.text = utf8(value);
  }
  return arg;
}

Arg handle(const void* value) {
  Arg arg{Arg::Kind::handle};
  char buffer[32];
  // The pointer is printed in lower-case hex with no padding, so 0x1a0 stays "0x1a0".
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(value)));
  arg.text = buffer;
  return arg;
}

namespace {

// log_lines holds every line of this process, guarded by log_mutex, and count_lines searches it.
std::mutex log_mutex;
std::vector<std::string> log_lines;

// Backslash, the control bytes and DEL are escaped; 0x01 becomes \x01. Bytes from 0x80 up pass
// unchanged, so UTF-8 survives. A double quote is escaped only when the text is quoted: a"b gives
// "a\"b" quoted and a"b bare.
std::string escaped(const std::string& text, bool quoted) {
  std::string out;
  if (quoted) out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"':
        out += quoted ? "\\\"" : "\"";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  if (quoted) out += '"';
  return out;
}

std::string real_text(double value) {
  char buffer[32];
  // %g gives the shortest form: 0.5 stays "0.5" and 1e20 becomes "1e+20".
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

std::string name_with_view(const char* name, int view) {
  std::string out = name;
  // Only positive views are marked: ("Navigate", 2) gives "Navigate@2", while views 0 and -1 give
  // the bare name.
  if (view > 0) out += "@" + std::to_string(view);
  return out;
}

void write_line(const std::string& line) {
  {
    std::lock_guard lock(log_mutex);
    log_lines.push_back(line);
    // Looked up for each line, so that a test may move the log elsewhere.
    const std::wstring path = wide(environment_variable(kLogVariable));
    if (!path.empty()) {
      // Opened for each line: flushed at once, and shared by every process
      // that names the same file.
      HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        std::string bytes = line + "\n";
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
      }
    }
  }
  // This is called after log_mutex is released, outside the lock, so whatever it leads to may take
  // the lock again through count_lines.
  log_grew();
}

}  // namespace

// Each call yields two forms: a text line for the log and a JSON record for the relay. Every text
// argument except the last is quoted. With view 1 and the arguments 3, "a b", "c d", the line
// reads: Member@1 3 "a b" c d.
void record_call(int view, const char* member, const std::vector<Arg>& args, const Json& extra) {
  std::string line = name_with_view(member, view);
  Json json_args = Json::array();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Arg& arg = args[i];
    line += ' ';
    switch (arg.kind) {
      case Arg::Kind::number:
        line += std::to_string(arg.number);
        json_args.push_back(arg.number);
        break;
      case Arg::Kind::real:
        line += real_text(arg.real);
        json_args.push_back(arg.real);
        break;
      case Arg::Kind::handle:
        line += arg.text;
        json_args.push_back(arg.text);
        break;
      case Arg::Kind::text:
        if (arg.null_text) {
          line += "(null)";
          json_args.push_back(nullptr);
        } else {
          line += escaped(arg.text, i + 1 < args.size());
          json_args.push_back(arg.text);
        }
        break;
    }
  }
  Json record = {{"call", member}, {"view", view < 0 ? Json(nullptr) : Json(view)}, {"args", json_args}};
  if (extra.is_object()) {
    // Keys in extra overwrite the record's own, "call" and "args" included.
    for (auto& [key, value] : extra.items()) record[key] = value;
  }
  // The relay is sent the record before the line is logged and any script step looks at it.
  relay_send(record);
  write_line(line);
}

void record_event(int view, const char* name, const Json& object) {
  // The replace handler substitutes invalid UTF-8 in the dump rather than throwing.
  std::string line = name_with_view(name, view) + " " + object.dump(-1, ' ', false, Json::error_handler_t::replace);
  Json record = {{"record", name}};
  // The object's keys may overwrite "record".
  for (auto& [key, value] : object.items()) record[key] = value;
  relay_send(record);
  write_line(line);
}

std::size_t count_lines(const std::string& text, bool prefix) {
  std::lock_guard lock(log_mutex);
  std::size_t count = 0;
  for (const auto& line : log_lines) {
    // A prefix test and a substring test differ: the prefix "Navigate" matches both "Navigate@1
    // ..." and "NavigateToString ...".
    if (prefix ? line.compare(0, text.size(), text) == 0 : line.find(text) != std::string::npos) ++count;
  }
  return count;
}

// ---- Objects' bookkeeping

HRESULT enter(const Place& place, const View* view, const char* member, const std::vector<Arg>& args,
              const Json& extra) {
  // The call is recorded before any check, so rejected calls appear in the log too. A wrong thread
  // is reported before a closed view.
  record_call(place.view, member, args, extra);
  if (GetCurrentThreadId() != place.thread) return RPC_E_WRONG_THREAD;
  if (view != nullptr && view->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  return S_OK;
}

HRESULT Handlers::add(const char* event, IUnknown* handler, EventRegistrationToken* token) {
  if (handler == nullptr || token == nullptr) return E_POINTER;
  // The counter is shared by every Handlers object and starts at 1, so within the process a token
  // is given at most once and 0 is never given.
  static std::int64_t next_token = 1;
  Entry entry{event, next_token++, handler};
  token->value = entry.token;
  entries_.push_back(std::move(entry));
  return S_OK;
}

// Only the first entry with the token is removed; an unknown token is silently ignored.
void Handlers::remove(EventRegistrationToken token) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->token == token.value) {
      entries_.erase(it);
      return;
    }
  }
}

// The matching handlers are returned as a copy, in order of registration, so a handler that
// removes itself does not disturb the walk.
std::vector<ComPtr<IUnknown>> Handlers::of(const char* event) const {
  std::vector<ComPtr<IUnknown>> out;
  for (const auto& entry : entries_) {
    if (entry.event == event) out.push_back(entry.handler);
  }
  return out;
}

std::vector<std::shared_ptr<View>>& views() {
  static std::vector<std::shared_ptr<View>> all;
  return all;
}

std::shared_ptr<View> view_at(int index) {
  auto& all = views();
  // An out-of-range index, such as -1 or the list's size, gives null.
  if (index < 0 || static_cast<std::size_t>(index) >= all.size()) return nullptr;
  return all[static_cast<std::size_t>(index)];
}

}  // namespace kestrune::webview_standin
