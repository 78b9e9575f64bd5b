#include "win32_window.hpp"

#include <windowsx.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "com_objects.hpp"
#include "kestrune/fw/trace.hpp"
#include "kestrune/fw/wide_text.hpp"
#include "reporting.hpp"
#include "win32_window_system.hpp"

namespace kestrune::fw::win32_backend {

namespace {

int physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

// A failure of the web view this soon after its last one is no passing
// fault: bringing it back again would loop.
constexpr ULONGLONG kFailuresApartMs = 60'000;

std::string failure_words(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: return "the WebView2 runtime's browser process ended";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: return "its page's renderer process stopped answering";
    default: return "its page's renderer process ended";
  }
}

}  // namespace

Win32Window::Win32Window(Win32WindowSystem& system, const WindowConfig& config, std::string data_folder)
    : system_(system),
      label_(config.label),
      data_folder_(std::move(data_folder)),
      decorated_(config.decorations),
      resizable_(config.resizable),
      maximizable_(config.maximizable && config.resizable),
      minimizable_(config.minimizable),
      min_width_(config.min_width),
      min_height_(config.min_height),
      web_view_(system, config.label),
      config_(config) {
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
  if (auto error = web_view_.create(hwnd_, environment, config, [this] { return !hwnd_; })) return error;
  fit_webview();
  return web_view_.navigate(config);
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
  if (!web_view_.made()) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  // The strip where the window is resized from its top edge stays the
  // window's own: the web view would take the mouse there.
  client.top = std::min<LONG>(client.bottom, client.top + top_resize_strip());
  web_view_.fit(client);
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
  if (message == kWebViewFailedMessage) {
    on_web_view_failed(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(wparam));  // may end this object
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
      web_view_.follow_move();
      break;
    case WM_ACTIVATE:
      on_activate(wparam);
      break;
    case WM_SETFOCUS:
      // The keyboard belongs to the page.
      web_view_.take_focus();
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
  if (web_view_.made()) {
    const bool shown = kind != SIZE_MINIMIZED;
    web_view_.set_shown(shown);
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
  // The view goes with the native window it shows in.
  web_view_.close();
}

void Win32Window::on_nc_destroy() {
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  hwnd_ = nullptr;
  // A window still being made belongs to create_window, which sees its
  // native window gone; a made one the system forgets, which deletes it,
  // once its web view is no longer being brought back.
  if (!telling_) return;
  if (renewing_) {
    forget_after_renewal_ = true;
    return;
  }
  system_.forget(*this);
}

void Win32Window::on_web_view_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  // While the window or its new web view is being made, the making itself
  // sees a failure and fails.
  if (!telling_ || renewing_ || !hwnd_) return;
  const std::string what = failure_words(kind);
  const ULONGLONG now = GetTickCount64();
  const bool again = last_failure_ && now - *last_failure_ < kFailuresApartMs;
  last_failure_ = now;
  if (again) {
    if (BackendEvents* events = system_.events()) events->on_web_view_lost(label_, what + " again within a minute");
    return;
  }
  std::cerr << "kestrune: window " << label_ << ": " << what << "; its page is loaded anew\n";
  std::optional<std::string> error;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    renewing_ = true;
    error = renew_web_view();
    renewing_ = false;
    if (forget_after_renewal_) {
      // The user closed the window meanwhile: it is gone, as it would be.
      system_.forget(*this);  // ends this object
      return;
    }
  } else {
    error = web_view_.reload();
  }
  BackendEvents* events = system_.events();
  if (!events || system_.quitting()) return;
  if (error) {
    events->on_web_view_lost(label_, what + ", and " + *error);
  } else {
    events->on_web_view_restarted(label_);
  }
}

std::optional<std::string> Win32Window::renew_web_view() {
  // The dead view goes first: its environment is the ended browser
  // process's, which makes no more views.
  ComPtr<ICoreWebView2Environment> ended = web_view_.environment();
  web_view_.close();
  Environment environment;
  if (auto error = system_.renewed_environment(data_folder_, ended.Get(), environment)) return error;
  if (auto error = web_view_.create(hwnd_, environment, config_, [this] { return !hwnd_; })) return error;
  fit_webview();
  web_view_.set_shown(!IsIconic(hwnd_));
  if (GetFocus() == hwnd_) web_view_.take_focus();
  return web_view_.navigate(config_);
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
  if (!web_view_.made()) return false;
  work(web_view_);
  return true;
}

void Win32Window::deliver_event(std::string_view event, std::string_view payload_json) {
  web_view_.bridge().deliver_event(event, payload_json);
}

}  // namespace kestrune::fw::win32_backend
