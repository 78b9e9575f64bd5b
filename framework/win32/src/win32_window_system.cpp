#include "win32_window_system.hpp"

// ntsecapi.h needs windows.h (through the header above) first.
#include <ntsecapi.h>
#include <shlwapi.h>
#include <windowsx.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

#include "bridge_script.hpp"
#include "com_objects.hpp"
#include "kestrune/fw/assets.hpp"
#include "kestrune/fw/trace.hpp"
#include "kestrune/fw/wide_text.hpp"
#include "kestrune/fw/windows_error.hpp"
#include "kestrune/fw/win32.hpp"

namespace kestrune::fw::win32_backend {

namespace {

constexpr wchar_t kWindowClass[] = L"KestruneWindow";
constexpr wchar_t kMessageClass[] = L"KestruneMessages";

// The messages of the window that carries posted work.
constexpr UINT kDrainMessage = WM_APP + 1;
constexpr UINT kReadyMessage = WM_APP + 2;

// How long the runtime may take to make an environment or a web view before
// the window counts as failed. Only a runtime that hangs reaches it.
constexpr ULONGLONG kRuntimeAnswerMs = 120'000;

// The refusal the bridge gives every message that is not a keyed command of
// the window's own page, in the GTK backend's words.
constexpr std::string_view kRefusal = "\"the command bridge answers only the window's own page\"";

// Writes a failure that nobody waits for to the error stream, in the
// layer's own words.
void report(const char* what, HRESULT result) {
  std::cerr << "kestrune: the web view could not " << what << ": " << hresult_text(result) << "\n";
}

// The text of a failed step of making a window.
std::string failure(const char* what, HRESULT result) {
  return std::string("the web view could not ") + what + ": " + hresult_text(result);
}

// A window's bridge key: 128 bits from the system's random source, as hex.
// The source is advapi32's (RtlGenRandom), a library the system always
// takes from its own folder: a program that imported bcrypt.dll for it
// would load whatever bcrypt.dll lay beside it, before its first line.
std::string new_bridge_key() {
  unsigned char bytes[16];
  if (!RtlGenRandom(bytes, sizeof bytes)) {
    // A key anyone could guess would let any script of a page send commands
    // past the bridge.
    std::cerr << "kestrune: no random source for the command bridge\n";
    std::abort();
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  for (const unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 0xF];
  }
  return key;
}

// The address of a page key under `origin`: "setup.html" or "/setup.html"
// both give "<origin>/setup.html".
std::string page_address(std::string_view origin, std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(origin) + "/" + std::string(page);
}

int physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Internal Server Error";
  }
}

// A command's answer goes back to the page once: the core answers through
// this, and a call it drops is answered for it.
class PendingReply {
 public:
  PendingReply(std::weak_ptr<WindowLink> link, std::string id) : link_(std::move(link)), id_(std::move(id)) {}
  ~PendingReply() {
    if (!answered_) answer(false, "\"the command was dropped unanswered\"");
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(bool ok, std::string_view json);

 private:
  std::weak_ptr<WindowLink> link_;
  std::string id_;
  bool answered_ = false;
};

}  // namespace

// ---------------------------------------------------------------- window

Win32Window::Win32Window(Win32WindowSystem& system, const WindowConfig& config, std::string data_folder)
    : system_(system),
      label_(config.label),
      data_folder_(std::move(data_folder)),
      bridge_key_(new_bridge_key()),
      decorated_(config.decorations),
      resizable_(config.resizable),
      maximizable_(config.maximizable && config.resizable),
      minimizable_(config.minimizable),
      min_width_(config.min_width),
      min_height_(config.min_height),
      link_(std::make_shared<WindowLink>()) {
  link_->window = this;
  // The caption stays in the style even when the page draws its own: it is
  // what gives the window its taskbar button's behaviour, Alt+Tab, the
  // minimise and maximise animations and Aero snap. WM_NCCALCSIZE takes
  // its room away again.
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  if (resizable_) style |= WS_THICKFRAME;
  if (minimizable_) style |= WS_MINIMIZEBOX;
  if (maximizable_) style |= WS_MAXIMIZEBOX;
  const std::wstring title = wide(config.title);
  hwnd_ = CreateWindowExW(WS_EX_APPWINDOW, system_.window_class(), title.c_str(), style, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, system_.instance(), this);
  if (!hwnd_) return;
  if (!config.closable) EnableMenuItem(GetSystemMenu(hwnd_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  // Explorer tells every window of its new taskbar buttons; an elevated
  // program hears a message of a lower process only when it lets it through.
  if (const UINT created = system_.taskbar_button_created()) {
    ChangeWindowMessageFilterEx(hwnd_, created, MSGFLT_ALLOW, nullptr);
  }
  place(config);
}

Win32Window::~Win32Window() {
  link_->window = nullptr;
  if (hwnd_) {
    // A window that never came to be, or one the system ends: nothing of
    // the native window may reach this object any more.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    on_destroy();
    DestroyWindow(std::exchange(hwnd_, nullptr));
  }
}

double Win32Window::scale() const {
  const UINT dpi = hwnd_ ? GetDpiForWindow(hwnd_) : 0;
  return dpi ? dpi / 96.0 : 1.0;
}

Win32Window::Insets Win32Window::frame_insets() const {
  if (decorated_ || !hwnd_) return {};
  const UINT dpi = GetDpiForWindow(hwnd_);
  const int padding = GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
  const int x = GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi) + padding;
  const int y = GetSystemMetricsForDpi(SM_CYSIZEFRAME, dpi) + padding;
  if (IsZoomed(hwnd_)) return {x, y, x, y};
  // The side and bottom borders are where the user resizes; the page's own
  // title bar runs to the top edge.
  if (resizable_) return {x, 0, x, y};
  return {};
}

void Win32Window::place(const WindowConfig& config) {
  double factor = scale();
  int x = 0;
  int y = 0;
  if (config.position) {
    // The scale of the monitor where the window is to stand.
    POINT at{physical(config.position->x, factor), physical(config.position->y, factor)};
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    if (SUCCEEDED(GetDpiForMonitor(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), MDT_EFFECTIVE_DPI, &dpi_x,
                                   &dpi_y)) &&
        dpi_x) {
      factor = dpi_x / 96.0;
    }
    x = physical(config.position->x, factor);
    y = physical(config.position->y, factor);
  }
  RECT outer{0, 0, physical(config.width, factor), physical(config.height, factor)};
  if (decorated_) {
    AdjustWindowRectExForDpi(&outer, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)),
                             static_cast<UINT>(std::lround(factor * 96)));
  } else {
    const Insets insets = frame_insets();
    outer.right += insets.left + insets.right;
    outer.bottom += insets.top + insets.bottom;
  }
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;
  if (config.position) {
    // The frame's corner stands at the position, as the window's outer
    // position reads it back.
  } else if (config.center) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    x = work.left + ((work.right - work.left) - width) / 2;
    y = work.top + ((work.bottom - work.top) - height) / 2;
  } else {
    flags |= SWP_NOMOVE;  // where the system puts a new window
  }
  // The size is the target monitor's already: the system's suggestion on
  // the way there (WM_DPICHANGED) would scale it a second time.
  placing_ = true;
  SetWindowPos(hwnd_, nullptr, x, y, width, height, flags);
  placing_ = false;
}

std::optional<std::string> Win32Window::attach(const Environment& environment, const WindowConfig& config) {
  if (!hwnd_) return std::string("the native window could not be made");
  environment_ = environment.environment;
  origin_ = environment.origin;

  struct Made {
    bool done = false;
    bool abandoned = false;  // the window went first
    HRESULT result = E_FAIL;
    ComPtr<ICoreWebView2Controller> controller;
  };
  auto made = std::make_shared<Made>();
  ComPtr<ControllerCompleted> completed;
  completed.Attach(make_handler<ControllerCompleted>([made](HRESULT result, ICoreWebView2Controller* controller) {
    made->done = true;
    made->result = result;
    made->controller = controller;
    // A web view that comes after its window has gone has nothing to show
    // in: it is closed at once.
    if (made->abandoned && controller) controller->Close();
    return S_OK;
  }));
  HRESULT result = environment_->CreateCoreWebView2Controller(hwnd_, completed.Get());
  if (FAILED(result)) return failure("be made", result);
  // Messages are dispatched meanwhile: the native window may be closed
  // before the runtime answers, and the window then fails at once.
  const bool answered = system_.wait_for([this, made] { return made->done || !hwnd_; });
  if (!hwnd_) {
    made->abandoned = true;
    if (made->controller) made->controller->Close();
    return std::string("the window was closed while its web view was being made");
  }
  if (!answered) return std::string("the web view could not be made: the WebView2 runtime did not answer");
  if (FAILED(made->result)) return failure("be made", made->result);
  if (!made->controller) return failure("be made", E_POINTER);
  controller_ = made->controller;

  if (FAILED(result = controller_->get_CoreWebView2(&webview_))) return failure("give its view", result);
  if (FAILED(result = webview_->get_Settings(&settings_))) return failure("give its settings", result);
  // Zoom by keys and wheel stays off, as for every window of the programs.
  if (FAILED(result = settings_->put_IsZoomControlEnabled(FALSE))) return failure("turn its zoom off", result);
  if (!config.file_drop) {
    // A file dropped on the page then neither reaches it nor replaces it;
    // a runtime too old to offer the switch is left as it is.
    ComPtr<ICoreWebView2Controller4> controller4;
    if (SUCCEEDED(controller_.As(&controller4))) {
      if (FAILED(result = controller4->put_AllowExternalDrop(FALSE))) return failure("refuse file drops", result);
    }
  }

  std::weak_ptr<WindowLink> link = link_;
  for (const bool frame : {false, true}) {
    ComPtr<NavigationStarting> navigation;
    navigation.Attach(make_handler<NavigationStarting>(
        [link, frame](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          auto held = link.lock();
          return held && held->window ? held->window->on_navigation_starting(args, frame) : S_OK;
        }));
    result = frame ? webview_->add_FrameNavigationStarting(navigation.Get(), &tokens_.frame_navigation)
                   : webview_->add_NavigationStarting(navigation.Get(), &tokens_.navigation);
    if (FAILED(result)) return failure("take its navigation handler", result);
  }
  ComPtr<NewWindowRequested> new_window;
  new_window.Attach(make_handler<NewWindowRequested>([link](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
    auto held = link.lock();
    return held && held->window ? held->window->on_new_window_requested(args) : S_OK;
  }));
  if (FAILED(result = webview_->add_NewWindowRequested(new_window.Get(), &tokens_.new_window))) {
    return failure("take its new-window handler", result);
  }
  ComPtr<WebMessageReceived> message;
  message.Attach(make_handler<WebMessageReceived>([link](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
    auto held = link.lock();
    return held && held->window ? held->window->on_web_message(args) : S_OK;
  }));
  if (FAILED(result = webview_->add_WebMessageReceived(message.Get(), &tokens_.message))) {
    return failure("take its message handler", result);
  }
  ComPtr<WebResourceRequested> resource;
  resource.Attach(make_handler<WebResourceRequested>([link](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
    auto held = link.lock();
    return held && held->window ? held->window->on_web_resource_requested(args) : E_FAIL;
  }));
  if (FAILED(result = webview_->add_WebResourceRequested(resource.Get(), &tokens_.resource))) {
    return failure("take its page service", result);
  }
  // A page that closes its window (window.close()) asks as the user
  // would: the close request may refuse it.
  ComPtr<WindowCloseRequested> close;
  close.Attach(make_handler<WindowCloseRequested>([link](ICoreWebView2*, IUnknown*) {
    auto held = link.lock();
    if (held && held->window) PostMessageW(held->window->hwnd(), WM_CLOSE, 0, 0);
    return S_OK;
  }));
  if (FAILED(result = webview_->add_WindowCloseRequested(close.Get(), &tokens_.close))) {
    return failure("take its close handler", result);
  }
  const std::wstring filter = wide(origin_ + "/*");
  if (FAILED(result = webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL))) {
    return failure("route the app's origin to its page service", result);
  }

  // The bridge goes in before the first page: scripts added so run before
  // any script of every document created after them.
  const std::wstring bridge = wide(bridge_script(label_, bridge_key_, origin_));
  ComPtr<ScriptAdded> added;
  added.Attach(make_handler<ScriptAdded>([label = label_](HRESULT outcome, LPCWSTR) {
    if (FAILED(outcome)) {
      std::cerr << "kestrune: window " << label << ": ";
      report("take its command bridge", outcome);
    }
    return S_OK;
  }));
  if (FAILED(result = webview_->AddScriptToExecuteOnDocumentCreated(bridge.c_str(), added.Get()))) {
    return failure("take its command bridge", result);
  }

  if (config.locked_down) {
    // Before the page: the runtime applies a setting changed after a
    // navigation has started only from the next one, and these windows
    // never navigate again.
    if (FAILED(result = settings_->put_AreDevToolsEnabled(FALSE))) return failure("turn its developer tools off", result);
    if (FAILED(result = settings_->put_AreDefaultContextMenusEnabled(FALSE))) {
      return failure("turn its context menu off", result);
    }
    // Only the settings' third version has the switch; an older runtime
    // keeps its keys.
    ComPtr<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings_.As(&settings3))) {
      if (FAILED(result = settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE))) {
        return failure("turn the browser's keys off", result);
      }
    }
  }

  fit_webview();
  const std::wstring address = wide(page_address(origin_, config.page));
  if (FAILED(result = webview_->Navigate(address.c_str()))) return failure("open its page", result);
  return std::nullopt;
}

void Win32Window::begin(const WindowConfig& config) {
  RECT client{};
  GetClientRect(hwnd_, &client);
  last_width_ = client.right - client.left;
  last_height_ = client.bottom - client.top;
  telling_ = true;
  if (config.visible) ShowWindow(hwnd_, config.focused ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
}

int Win32Window::top_resize_strip() const {
  if (decorated_ || !resizable_ || !hwnd_ || IsZoomed(hwnd_)) return 0;
  const UINT dpi = GetDpiForWindow(hwnd_);
  return GetSystemMetricsForDpi(SM_CYSIZEFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
}

void Win32Window::fit_webview() {
  if (!controller_) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  // The strip where the window is resized from its top edge stays the
  // window's own: the web view would take the mouse there.
  client.top = std::min<LONG>(client.bottom, client.top + top_resize_strip());
  if (const HRESULT result = controller_->put_Bounds(client); FAILED(result)) report("take the window's size", result);
}

LRESULT CALLBACK Win32Window::window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  try {
    return self->handle(message, wparam, lparam);
  } catch (...) {
    // user32 called us: an exception stops here, and the message counts as
    // handled, so that nothing of it (a close the program refused) happens
    // by default.
    report_exception("a window's message");
    return 0;
  }
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == system_.taskbar_button_created() && message != 0) {
    on_taskbar_button_created();
    return 0;
  }
  switch (message) {
    case WM_NCCALCSIZE: return on_nc_calc_size(wparam, lparam);
    case WM_GETMINMAXINFO:
      on_get_min_max_info(*reinterpret_cast<MINMAXINFO*>(lparam));
      return 0;
    case WM_SIZE:
      on_size(wparam);
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) {
        if (const HRESULT result = controller_->NotifyParentWindowPositionChanged(); FAILED(result)) {
          report("follow its window's move", result);
        }
      }
      break;
    case WM_ACTIVATE:
      on_activate(wparam);
      break;
    case WM_SETFOCUS:
      on_set_focus();
      return 0;
    case WM_DPICHANGED:
      on_dpi_changed(*reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_NCHITTEST: return on_nc_hit_test(wparam, lparam);
    case WM_ERASEBKGND: return on_erase_background(reinterpret_cast<HDC>(wparam));
    case WM_CLOSE:
      on_close();
      return 0;
    case WM_DESTROY:
      on_destroy();
      return 0;
    case WM_NCDESTROY:
      on_nc_destroy();  // this object is gone now
      return 0;
    default: break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

LRESULT Win32Window::on_nc_calc_size(WPARAM wparam, LPARAM lparam) {
  if (decorated_) return DefWindowProcW(hwnd_, WM_NCCALCSIZE, wparam, lparam);
  // The first rectangle is the window's; what is left of it is the page's.
  RECT& rect = wparam ? reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0] : *reinterpret_cast<RECT*>(lparam);
  const Insets insets = frame_insets();
  rect.left += insets.left;
  rect.top += insets.top;
  rect.right -= insets.right;
  rect.bottom -= insets.bottom;
  return 0;
}

LRESULT Win32Window::on_nc_hit_test(WPARAM wparam, LPARAM lparam) {
  const LRESULT hit = DefWindowProcW(hwnd_, WM_NCHITTEST, wparam, lparam);
  const int strip = top_resize_strip();
  if (strip == 0) return hit;
  // The page's title bar runs to the top edge, so the top few pixels of the
  // client area are where the window is resized from its top, and its
  // corners from the side borders' width in.
  const POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  RECT window{};
  GetWindowRect(hwnd_, &window);
  if (at.y < window.top || at.y >= window.top + strip) return hit;
  const Insets frame = frame_insets();
  const int corner = std::max(frame.left, strip);
  if (at.x < window.left + corner) return HTTOPLEFT;
  if (at.x >= window.right - corner) return HTTOPRIGHT;
  return HTTOP;
}

LRESULT Win32Window::on_erase_background(HDC dc) {
  // The web view covers the client area but for the top resize strip,
  // which gets the window's colour.
  const int strip = top_resize_strip();
  if (strip > 0 && dc) {
    RECT client{};
    GetClientRect(hwnd_, &client);
    client.bottom = std::min<LONG>(client.bottom, client.top + strip);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  }
  return 1;
}

void Win32Window::on_get_min_max_info(MINMAXINFO& info) {
  if (!resizable_ || (!min_width_ && !min_height_)) return;
  const double factor = scale();
  const Insets insets = frame_insets();
  if (min_width_) info.ptMinTrackSize.x = physical(*min_width_, factor) + insets.left + insets.right;
  if (min_height_) info.ptMinTrackSize.y = physical(*min_height_, factor) + insets.top + insets.bottom;
}

void Win32Window::on_size(WPARAM kind) {
  if (controller_) {
    const BOOL shown = kind != SIZE_MINIMIZED;
    if (const HRESULT result = controller_->put_IsVisible(shown); FAILED(result)) report("follow its window", result);
    if (shown) fit_webview();
  }
  if (kind == SIZE_MINIMIZED) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  if (width == last_width_ && height == last_height_) return;
  last_width_ = width;
  last_height_ = height;
  if (!telling_) return;  // the size it was made with
  if (BackendEvents* events = system_.events()) events->on_resized(label_);
}

void Win32Window::on_activate(WPARAM state) {
  if (!telling_) return;
  if (BackendEvents* events = system_.events()) events->on_focus_changed(label_, LOWORD(state) != WA_INACTIVE);
}

void Win32Window::on_set_focus() {
  // The keyboard belongs to the page.
  if (!controller_) return;
  if (const HRESULT result = controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC); FAILED(result)) {
    report("take the focus", result);
  }
}

void Win32Window::on_dpi_changed(const RECT& suggested) {
  if (placing_) return;  // sized for the new monitor already
  // The system's suggestion keeps the window's logical size on the new
  // monitor; the web view follows through WM_SIZE and scales itself.
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void Win32Window::on_close() {
  if (!telling_) {
    // A window still being made is none of the core's business yet: the
    // close ends its making, and the window fails.
    DestroyWindow(hwnd_);
    return;
  }
  BackendEvents* events = system_.events();
  if (events && !events->on_close_requested(label_)) return;
  DestroyWindow(hwnd_);  // ends this object too (WM_NCDESTROY)
}

void Win32Window::on_destroy() {
  // The window is going whatever the runtime answers: a handler it failed
  // to take off can only reach the cut link.
  if (webview_) {
    webview_->remove_NavigationStarting(tokens_.navigation);
    webview_->remove_FrameNavigationStarting(tokens_.frame_navigation);
    webview_->remove_NewWindowRequested(tokens_.new_window);
    webview_->remove_WebMessageReceived(tokens_.message);
    webview_->remove_WebResourceRequested(tokens_.resource);
    webview_->remove_WindowCloseRequested(tokens_.close);
  }
  if (controller_) controller_->Close();
  settings_.Reset();
  webview_.Reset();
  controller_.Reset();
  environment_.Reset();
}

void Win32Window::on_nc_destroy() {
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  hwnd_ = nullptr;
  // A window still being made belongs to create_window, which sees its
  // native window gone; a made one the system forgets, which deletes it.
  if (telling_) system_.forget(*this);
}

std::optional<bool> Win32Window::is_focused() { return GetForegroundWindow() == hwnd_; }
std::optional<bool> Win32Window::is_maximized() { return IsZoomed(hwnd_) != FALSE; }
std::optional<bool> Win32Window::is_minimized() { return IsIconic(hwnd_) != FALSE; }
std::optional<bool> Win32Window::is_visible() { return IsWindowVisible(hwnd_) != FALSE; }
std::optional<double> Win32Window::scale_factor() { return scale(); }

std::optional<PhysicalPosition> Win32Window::outer_position() {
  RECT rect{};
  if (!GetWindowRect(hwnd_, &rect)) return std::nullopt;
  return PhysicalPosition{rect.left, rect.top};
}

std::optional<std::pair<double, double>> Win32Window::inner_size() {
  RECT client{};
  if (!GetClientRect(hwnd_, &client)) return std::nullopt;
  const double factor = scale();
  return std::make_pair((client.right - client.left) / factor, (client.bottom - client.top) / factor);
}

std::string Win32Window::title() {
  const int length = GetWindowTextLengthW(hwnd_);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(hwnd_, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return utf8(text);
}

bool Win32Window::show() {
  if (!IsWindowVisible(hwnd_)) ShowWindow(hwnd_, SW_SHOW);
  return true;
}

bool Win32Window::unminimize() {
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  return true;
}

bool Win32Window::focus() {
  // Windows lets a program take the foreground only in some states; the
  // taskbar button flashes otherwise, which is the system's own answer.
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
  return true;
}

bool Win32Window::minimize() {
  if (!minimizable_) return false;
  ShowWindow(hwnd_, SW_MINIMIZE);
  return true;
}

bool Win32Window::toggle_maximize() {
  if (!maximizable_) return false;
  // A maximised window fills its monitor's work area, clear of the taskbar.
  ShowWindow(hwnd_, IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
  return true;
}

bool Win32Window::close() {
  // Later, from the loop: the page that asked gets its answer first, and a
  // window that has never been shown closes as well as a shown one.
  return PostMessageW(hwnd_, WM_CLOSE, 0, 0) != FALSE;
}

bool Win32Window::start_dragging() {
  // The system moves the window for as long as the button that started it
  // is held; without a held button there is nothing to drag by.
  const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if (!(GetAsyncKeyState(button) & 0x8000)) return false;
  POINT cursor{};
  GetCursorPos(&cursor);
  // The press belongs to the web view; handing it to the caption starts the
  // system's own move, with its snapping. Posted, so that the move's loop
  // runs from the message loop and not inside the page's call.
  ReleaseCapture();
  return PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y)) != FALSE;
}

void Win32Window::on_taskbar_button_created() {
  // The taskbar made the window's button anew (the window was first shown,
  // or Explorer started again): a progress it showed is gone with the old
  // button, and with a new Explorer the old taskbar object too.
  system_.renew_taskbar();
  if (progress_) {
    if (tracing()) trace_step("taskbar progress re-applied");
    apply_progress(progress_->first, progress_->second);
  }
}

bool Win32Window::set_progress(ProgressState state, std::optional<int> percent) {
  progress_ = std::make_pair(state, percent);
  return apply_progress(state, percent);
}

bool Win32Window::apply_progress(ProgressState state, std::optional<int> percent) {
  ITaskbarList3* taskbar = system_.taskbar();
  if (!taskbar) return false;
  TBPFLAG flag = TBPF_NOPROGRESS;
  switch (state) {
    case ProgressState::None: flag = TBPF_NOPROGRESS; break;
    case ProgressState::Normal: flag = TBPF_NORMAL; break;
    case ProgressState::Indeterminate: flag = TBPF_INDETERMINATE; break;
    case ProgressState::Paused: flag = TBPF_PAUSED; break;
    case ProgressState::Error: flag = TBPF_ERROR; break;
  }
  HRESULT result = taskbar->SetProgressState(hwnd_, flag);
  if (SUCCEEDED(result) && percent && state != ProgressState::None && state != ProgressState::Indeterminate) {
    const int clamped = *percent < 0 ? 0 : (*percent > 100 ? 100 : *percent);
    result = taskbar->SetProgressValue(hwnd_, static_cast<ULONGLONG>(clamped), 100);
  }
  if (FAILED(result)) report("show the taskbar progress", result);
  return SUCCEEDED(result);
}

bool Win32Window::with_webview(const std::function<void(WebViewSettings&)>& work) {
  if (!settings_) return false;
  work(*this);
  return true;
}

bool Win32Window::set_developer_tools(bool enabled) {
  return settings_ && SUCCEEDED(settings_->put_AreDevToolsEnabled(enabled ? TRUE : FALSE));
}

bool Win32Window::set_default_context_menu(bool enabled) {
  return settings_ && SUCCEEDED(settings_->put_AreDefaultContextMenusEnabled(enabled ? TRUE : FALSE));
}

bool Win32Window::set_browser_accelerator_keys(bool enabled) {
  // Only the settings' third version has the switch; an older runtime
  // keeps its keys.
  ComPtr<ICoreWebView2Settings3> settings3;
  if (!settings_ || FAILED(settings_.As(&settings3))) return false;
  return SUCCEEDED(settings3->put_AreBrowserAcceleratorKeysEnabled(enabled ? TRUE : FALSE));
}

std::string Win32Window::shown_address() {
  CoTaskText source;
  if (!webview_ || FAILED(webview_->get_Source(source.out()))) return {};
  return utf8(source.str());
}

void Win32Window::post_to_page(const std::string& message_json) {
  // Only a page of the page service hears the host: anything else in the
  // view never sees an answer or an event.
  if (!webview_ || !own_page(shown_address(), origin_)) return;
  const std::wstring text = wide(message_json);
  if (const HRESULT result = webview_->PostWebMessageAsJson(text.c_str()); FAILED(result)) {
    report("pass a message to its page", result);
  }
}

void Win32Window::answer_page(const std::string& id, bool ok, std::string_view json) {
  post_to_page(reply_message(id, ok, json));
}

void Win32Window::deliver_event(std::string_view event, std::string_view payload_json) {
  const auto message = event_message(event, payload_json);
  if (!message) {
    std::cerr << "kestrune: event " << event << " not delivered: its payload is not JSON\n";
    return;
  }
  post_to_page(*message);
}

HRESULT Win32Window::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool frame) {
  CoTaskText uri;
  if (const HRESULT result = args->get_Uri(uri.out()); FAILED(result)) {
    // A navigation that cannot be told is no navigation of ours.
    return args->put_Cancel(TRUE);
  }
  // The window shows its own pages only; a frame may also hold the blank
  // document frames begin with, which reaches nothing.
  const std::string address = utf8(uri.str());
  if (frame ? own_address(address, origin_) : own_page(address, origin_)) return S_OK;
  return args->put_Cancel(TRUE);
}

HRESULT Win32Window::on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Pages open no windows of their own: handled, and no window given.
  return args->put_Handled(TRUE);
}

HRESULT Win32Window::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoTaskText source;
  CoTaskText json;
  HRESULT result = args->get_Source(source.out());
  if (SUCCEEDED(result)) result = args->get_WebMessageAsJson(json.out());
  if (FAILED(result)) {
    report("read a message of its page", result);
    return S_OK;
  }
  const BridgeMessage message = read_bridge_message(utf8(json.str()));
  // A page without an id of its call can get no answer.
  if (!message.id) return S_OK;
  // A command is dispatched only when it carries this window's key, its
  // sender is a page of the page service and so is what the view shows.
  // The key is in the bridge script that every document runs, but only the
  // top document of an own page goes on to take it up, into the script's
  // closure, where the page's other scripts cannot read it. Anything else
  // is answered with the refusal, and never dispatched.
  if (!message.key || *message.key != bridge_key_ || !own_page(utf8(source.str()), origin_) ||
      !own_page(shown_address(), origin_)) {
    answer_page(*message.id, false, kRefusal);
    return S_OK;
  }
  if (!message.command || !message.args) {
    answer_page(*message.id, false, "\"a command message needs a command and its arguments\"");
    return S_OK;
  }
  BackendEvents* events = system_.events();
  if (!events) {
    answer_page(*message.id, false, "\"the program is ending\"");
    return S_OK;
  }
  auto pending = std::make_shared<PendingReply>(link_, *message.id);
  events->on_invoke(label_, std::move(*message.command), std::move(*message.args),
                    [pending](bool ok, std::string json) { pending->answer(ok, json); });
  return S_OK;
}

void PendingReply::answer(bool ok, std::string_view json) {
  if (answered_) return;
  answered_ = true;
  auto link = link_.lock();
  if (link && link->window) link->window->answer_page(id_, ok, json);
}

HRESULT Win32Window::on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  // Every request of the origin gets the program's own answer, a failure
  // too: one left unanswered would go to the network, where *.localhost is
  // this machine and another of its processes could answer at our origin.
  const PageResponse failed{500, "text/plain; charset=utf-8", "internal error", std::nullopt};
  PageResponse response = failed;
  try {
    ComPtr<ICoreWebView2WebResourceRequest> request;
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
  if (FAILED(result) && response.status != failed.status) result = put_response(args, failed);
  if (FAILED(result)) report("answer a request of its page", result);
  return result;
}

HRESULT Win32Window::put_response(ICoreWebView2WebResourceRequestedEventArgs* args, const PageResponse& response) {
  if (!environment_) return E_UNEXPECTED;
  ComPtr<IStream> body;
  body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                static_cast<UINT>(response.body.size())));
  if (!body) return E_OUTOFMEMORY;
  std::string headers = "Content-Type: " + response.content_type + "\r\nX-Content-Type-Options: nosniff";
  if (response.content_security_policy) headers += "\r\nContent-Security-Policy: " + *response.content_security_policy;
  ComPtr<ICoreWebView2WebResourceResponse> answer;
  const HRESULT result = environment_->CreateWebResourceResponse(
      body.Get(), response.status, wide(reason_phrase(response.status)).c_str(), wide(headers).c_str(), &answer);
  if (FAILED(result)) return result;
  return args->put_Response(answer.Get());
}

// ---------------------------------------------------------------- system

std::optional<std::string> Win32WindowSystem::open() {
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (joined == RPC_E_CHANGED_MODE) {
    return std::string("the UI thread is in a multi-threaded COM apartment, where the web view cannot live");
  }
  if (FAILED(joined)) return "COM could not be started on the UI thread: " + hresult_text(joined);
  com_joined_ = true;
  instance_ = GetModuleHandleW(nullptr);

  WNDCLASSEXW windows{};
  windows.cbSize = sizeof windows;
  windows.lpfnWndProc = &Win32Window::window_procedure;
  windows.hInstance = instance_;
  windows.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The program's own icon, where its resources carry one.
  windows.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(32512));
  if (!windows.hIcon) windows.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  windows.lpszClassName = kWindowClass;
  WNDCLASSEXW messages{};
  messages.cbSize = sizeof messages;
  messages.lpfnWndProc = &Win32WindowSystem::message_procedure;
  messages.hInstance = instance_;
  messages.lpszClassName = kMessageClass;
  // A class of another window system of this process may stand already.
  for (const WNDCLASSEXW* window_class : {&windows, &messages}) {
    if (!RegisterClassExW(window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return "the window classes could not be registered: " + hresult_text(HRESULT_FROM_WIN32(GetLastError()));
    }
  }
  message_window_ = CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, this);
  if (!message_window_) {
    return "the window for posted work could not be made: " + hresult_text(HRESULT_FROM_WIN32(GetLastError()));
  }
  std::lock_guard lock(queue_mutex_);
  queue_window_ = message_window_;
  return std::nullopt;
}

namespace {

// An icon from RGBA pixels: a top-down 32-bit colour bitmap whose alpha
// gives the shape, and a monochrome AND mask of zero bits, which keeps every
// pixel of the colour wherever the mask is used.
HICON icon_from_pixels(const WindowIcon& icon) {
  if (!icon.rgba || icon.width <= 0 || icon.height <= 0) return nullptr;
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = icon.width;
  format.bmiHeader.biHeight = -icon.height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!color) return nullptr;
  if (!bits) {
    DeleteObject(color);
    return nullptr;
  }
  auto* out = static_cast<unsigned char*>(bits);
  const std::size_t count = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height);
  for (std::size_t i = 0; i < count; ++i) {
    out[4 * i] = icon.rgba[4 * i + 2];
    out[4 * i + 1] = icon.rgba[4 * i + 1];
    out[4 * i + 2] = icon.rgba[4 * i];
    out[4 * i + 3] = icon.rgba[4 * i + 3];
  }
  // A monochrome bitmap's rows are whole 16-bit words; a bitmap made without
  // bits would hold whatever the memory held.
  const std::size_t row_bytes = (static_cast<std::size_t>(icon.width) + 15) / 16 * 2;
  const std::vector<unsigned char> clear(row_bytes * static_cast<std::size_t>(icon.height), 0);
  HBITMAP mask = CreateBitmap(icon.width, icon.height, 1, 1, clear.data());
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON made = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(color);
  return made;
}

}  // namespace

Win32WindowSystem::~Win32WindowSystem() {
  // The core that listened may already be gone.
  shutting_down_ = true;
  events_ = nullptr;
  while (!windows_.empty()) {
    // Destroying the native window forgets it (WM_NCDESTROY).
    HWND hwnd = windows_.begin()->second->hwnd();
    if (!hwnd || !DestroyWindow(hwnd)) windows_.erase(windows_.begin());
  }
  {
    std::lock_guard lock(queue_mutex_);
    queue_window_ = nullptr;
    queue_.clear();
  }
  if (message_window_) {
    SetWindowLongPtrW(message_window_, GWLP_USERDATA, 0);
    DestroyWindow(message_window_);
  }
  taskbar_.Reset();
  if (window_icon_) DestroyIcon(window_icon_);
  environments_.clear();
  // The runtime's library stays loaded: objects of it may outlive us.
  if (com_joined_) CoUninitialize();
}

const wchar_t* Win32WindowSystem::window_class() const { return kWindowClass; }

void Win32WindowSystem::start(const AppContext& context, BackendEvents& events) {
  events_ = &events;
  identifier_ = context.identifier;
  policy_ = context.content_security_policy;
  assets_ = context.assets;
  if (context.window_icon) {
    window_icon_ = icon_from_pixels(*context.window_icon);
    if (!window_icon_) std::cerr << "kestrune: the window icon could not be made; the program's own stands in\n";
  }
}

UINT Win32WindowSystem::taskbar_button_created() {
  if (!taskbar_button_created_) taskbar_button_created_ = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return taskbar_button_created_;
}

void Win32WindowSystem::renew_taskbar() {
  taskbar_.Reset();
  taskbar_asked_ = false;
}

ITaskbarList3* Win32WindowSystem::taskbar() {
  if (!taskbar_asked_) {
    taskbar_asked_ = true;
    ComPtr<ITaskbarList3> taskbar;
    HRESULT result = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&taskbar));
    if (SUCCEEDED(result)) result = taskbar->HrInit();
    if (SUCCEEDED(result)) {
      taskbar_ = taskbar;
    } else {
      std::cerr << "kestrune: the taskbar shows no progress: " << hresult_text(result) << "\n";
    }
  }
  return taskbar_.Get();
}

PageResponse Win32WindowSystem::serve(std::string_view origin, std::string_view uri, std::string_view method) const {
  if (!assets_ || !own_page(uri, origin)) return {404, "text/plain; charset=utf-8", "not found", std::nullopt};
  if (method != "GET" && method != "HEAD") {
    return {405, "text/plain; charset=utf-8", "method not allowed", std::nullopt};
  }
  return serve_asset(*assets_, policy_, uri.substr(origin.size()));
}

std::optional<std::string> Win32WindowSystem::environment_for(const std::string& folder, Environment& out) {
  if (auto it = environments_.find(folder); it != environments_.end()) {
    out = it->second;
    return std::nullopt;
  }
  if (!runtime_) {
    std::string why;
    runtime_ = load_webview_runtime(why);
    if (!runtime_) return why;
  }
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(wide(folder)), ignored);

  struct Made {
    bool done = false;
    HRESULT result = E_FAIL;
    ComPtr<ICoreWebView2Environment> environment;
  };
  auto made = std::make_shared<Made>();
  ComPtr<EnvironmentCompleted> completed;
  completed.Attach(make_handler<EnvironmentCompleted>([made](HRESULT result, ICoreWebView2Environment* environment) {
    made->done = true;
    made->result = result;
    made->environment = environment;
    return S_OK;
  }));
  ComPtr<EnvironmentOptions> options;
  options.Attach(new EnvironmentOptions());
  const std::wstring data = wide(folder);
  const std::string words = "the WebView2 runtime could not make a web-view environment for " + folder + ": ";
  HRESULT result = runtime_->create_environment(true, 0, data.c_str(), options.Get(), completed.Get());
  if (FAILED(result)) return words + hresult_text(result);
  if (!wait_for([made] { return made->done; })) return words + "it did not answer";
  if (FAILED(made->result)) return words + hresult_text(made->result);
  if (!made->environment) return words + hresult_text(E_POINTER);
  Environment environment{made->environment, std::string(kWin32PageOrigin)};
  environments_.emplace(folder, environment);
  out = environment;
  return std::nullopt;
}

std::optional<std::string> Win32WindowSystem::create_window(const WindowConfig& config) {
  if (config.label.empty()) return std::string("a window needs a label");
  if (windows_.count(config.label)) return "a window labelled " + config.label + " exists";
  const std::string folder = config.data_folder.empty() ? default_webview_folder(identifier_) : config.data_folder;
  if (folder.empty()) return std::string("there is no folder for the web view's data");
  Environment environment;
  if (auto error = environment_for(folder, environment)) return error;
  // The label may have been taken while the runtime was being waited for.
  if (windows_.count(config.label)) return "a window labelled " + config.label + " exists";
  auto window = std::make_unique<Win32Window>(*this, config, folder);
  if (window_icon_ && window->hwnd()) {
    // The system scales the one picture to the title bar's and the
    // taskbar's sizes.
    SendMessageW(window->hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window_icon_));
    SendMessageW(window->hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window_icon_));
  }
  if (auto error = window->attach(environment, config)) return error;  // the unmade window goes with `window`
  if (windows_.count(config.label)) return "a window labelled " + config.label + " exists";
  Win32Window* made = window.get();
  windows_.emplace(config.label, std::move(window));
  made->begin(config);
  return std::nullopt;
}

Win32Window* Win32WindowSystem::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

NativeWindow* Win32WindowSystem::find(std::string_view label) { return find_window(label); }

std::vector<std::string> Win32WindowSystem::labels() {
  std::vector<std::string> out;
  out.reserve(windows_.size());
  for (const auto& [label, window] : windows_) out.push_back(label);
  return out;
}

void Win32WindowSystem::forget(Win32Window& window) {
  auto it = windows_.find(window.label());
  if (it == windows_.end() || it->second.get() != &window) return;
  // A copy: the window's own label goes with it, and the core hears of it
  // after that.
  const std::string label = it->first;
  std::unique_ptr<Win32Window> gone = std::move(it->second);
  windows_.erase(it);
  gone.reset();
  if (BackendEvents* events = this->events()) events->on_destroyed(label);
}

bool Win32WindowSystem::wait_for(const std::function<bool()>& done) {
  ++waiting_;
  const ULONGLONG deadline = GetTickCount64() + kRuntimeAnswerMs;
  bool answered = true;
  bool quitting = false;
  MSG message;
  while (!done()) {
    while (!done() && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quitting = true;
        break;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (quitting || done()) break;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      answered = false;
      break;
    }
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  --waiting_;
  // The loop's end is the outer loop's to see.
  if (quitting) PostQuitMessage(exit_code_);
  if (waiting_ == 0 && drain_deferred_) {
    drain_deferred_ = false;
    PostMessageW(message_window_, kDrainMessage, 0, 0);
  }
  return answered && !quitting;
}

int Win32WindowSystem::run_loop() {
  if (quit_asked_) return exit_code_;
  PostMessageW(message_window_, kReadyMessage, 0, 0);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return exit_code_;
}

void Win32WindowSystem::quit(int exit_code) {
  exit_code_ = exit_code;
  quit_asked_ = true;
  PostQuitMessage(exit_code);
}

void Win32WindowSystem::post(std::function<void()> work) {
  std::lock_guard lock(queue_mutex_);
  if (!queue_window_) return;  // the system is gone: the work is dropped
  queue_.push_back(std::move(work));
  // One message drains the queue in order; PostMessage may be called from
  // any thread.
  if (!drain_posted_) drain_posted_ = PostMessageW(queue_window_, kDrainMessage, 0, 0) != FALSE;
}

LRESULT CALLBACK Win32WindowSystem::message_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Win32WindowSystem*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->message_window_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32WindowSystem*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  try {
    return self->on_message(message, wparam, lparam);
  } catch (...) {
    report_exception("posted work");
    return 0;
  }
}

LRESULT Win32WindowSystem::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kDrainMessage:
      drain();
      return 0;
    case kReadyMessage:
      if (BackendEvents* events = this->events()) events->on_ready();
      return 0;
    default: return DefWindowProcW(message_window_, message, wparam, lparam);
  }
}

void Win32WindowSystem::drain() {
  if (waiting_ > 0) {
    // Work posted while a window waits for the runtime runs after it, from
    // the outer loop, so that nothing overtakes the window being made.
    drain_deferred_ = true;
    return;
  }
  {
    std::lock_guard lock(queue_mutex_);
    drain_posted_ = false;  // this message is taken
  }
  // One piece at a time, from the front of the queue: work that runs a
  // loop of its own (a modal dialog) lets the rest run from that loop, in
  // the order posted, and nothing posted meanwhile overtakes it.
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
      if (!queue_.empty() && !drain_posted_ && queue_window_) {
        drain_posted_ = PostMessageW(queue_window_, kDrainMessage, 0, 0) != FALSE;
      }
    }
    try {
      work();
    } catch (...) {
      report_exception("posted work");
    }
  }
}

}  // namespace kestrune::fw::win32_backend
