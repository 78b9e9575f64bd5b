#include "win32_window.hpp"

#include <windowsx.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "com_objects.hpp"
#include "kestrune/fw/trace.hpp"
#include "kestrune/fw/windows_error.hpp"
#include "kestrune/fw/wide_text.hpp"
#include "reporting.hpp"
#include "win32_window_system.hpp"
#include "window_geometry.hpp"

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

UINT dpi_of(double scale) { return static_cast<UINT>(std::lround(scale * 96)); }

geometry::BorderMetrics border_metrics(UINT dpi) {
  return {GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi), GetSystemMetricsForDpi(SM_CYSIZEFRAME, dpi),
          GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi)};
}

geometry::Box box_of(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

geometry::Monitor monitor_of(HMONITOR handle) {
  geometry::Monitor monitor;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(handle, &info)) {
    monitor.area = box_of(info.rcMonitor);
    monitor.work = box_of(info.rcWork);
  }
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  if (SUCCEEDED(GetDpiForMonitor(handle, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) && dpi_x) monitor.scale = dpi_x / 96.0;
  return monitor;
}

std::vector<geometry::Monitor> all_monitors() {
  std::vector<geometry::Monitor> monitors;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR handle, HDC, LPRECT, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<geometry::Monitor>*>(data)->push_back(monitor_of(handle));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&monitors));
  return monitors;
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
  const auto insets =
      geometry::undecorated_insets(resizable_, IsZoomed(hwnd_) != FALSE, border_metrics(GetDpiForWindow(hwnd_)));
  return {insets.left, insets.top, insets.right, insets.bottom};
}

void Win32Window::place(const WindowConfig& config) {
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
  // The frame at the scale of the monitor the window is sized for, which
  // may not be the one it stands on yet.
  const geometry::FrameAt frame_at = [this, style, ex_style](double scale) -> geometry::Insets {
    const UINT dpi = dpi_of(scale);
    if (!decorated_) return geometry::undecorated_insets(resizable_, false, border_metrics(dpi));
    RECT outer{0, 0, 0, 0};
    if (!AdjustWindowRectExForDpi(&outer, style, FALSE, ex_style, dpi)) return {};
    return {-outer.left, -outer.top, outer.right, outer.bottom};
  };
  geometry::Monitor current = monitor_of(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY));
  current.scale = scale();
  RECT standing{};
  GetWindowRect(hwnd_, &standing);
  const geometry::Placement placed =
      geometry::place(config, all_monitors(), current, frame_at, {standing.left, standing.top});
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;
  if (!placed.move) flags |= SWP_NOMOVE;  // where the system puts a new window
  // The size is the target monitor's already: the system's suggestion on
  // the way there (WM_DPICHANGED) would scale it a second time.
  placing_ = true;
  SetWindowPos(hwnd_, nullptr, placed.x, placed.y, placed.width, placed.height, flags);
  placing_ = false;
}

std::optional<std::string> Win32Window::attach(const Environment& environment, const WindowConfig& config) {
  if (!hwnd_) {
    std::string error = "the native window could not be made";
    if (create_error_) error += ": " + os_error_text(create_error_);
    return error;
  }
  if (auto error = web_view_.create(hwnd_, environment, config, [this] { return !hwnd_; })) {
    web_view_.close();
    return error;
  }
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

void Win32Window::fit_webview() {
  if (!web_view_.made()) return;
  // The page has the whole client area, as large as configured; the top
  // edge is resized from the page's own top pixels (`start_dragging`).
  RECT client{};
  GetClientRect(hwnd_, &client);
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

LRESULT Win32Window::on_erase_background(HDC) {
  // The web view covers the whole client area: nothing of the window's own
  // colour shows, even for a moment.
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
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) return on_page_unresponsive(what);
  const ULONGLONG now = GetTickCount64();
  const bool again = last_failure_ && now - *last_failure_ < kFailuresApartMs;
  last_failure_ = now;
  hang_.reset();
  if (again) {
    BackendEvents* events = system_.events();
    // The program may go on, when it is in the middle of work: the view is
    // brought back once more.
    if (!events || !events->on_web_view_lost(label_, what + " again within a minute")) return;
    if (!hwnd_ || system_.quitting()) return;
  }
  std::cerr << "kestrune: window " << label_ << ": " << what << "; its page is loaded anew\n";
  // A dialog the gone page asked for answers nobody: it goes, so that the
  // page that comes may ask for its own.
  system_.close_dialog(label_);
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
    // A program that goes on keeps the window, without its page.
    events->on_web_view_lost(label_, what + ", and " + *error);
  } else {
    events->on_web_view_restarted(label_);
  }
}

void Win32Window::on_page_unresponsive(const std::string& what) {
  // A busy page on a slow machine: the runtime says so again every few
  // seconds while it lasts. It is waited for, and never counts as a failure.
  switch (hang_.reported(GetTickCount64())) {
    case HangWatch::Answer::Began:
      std::cerr << "kestrune: window " << label_ << ": " << what << "; waiting for it\n";
      return;
    case HangWatch::Answer::Waiting: return;
    case HangWatch::Answer::Reload: break;
  }
  std::cerr << "kestrune: window " << label_ << ": " << what << " for "
            << HangWatch::kReloadAfterMs / 1000 << " seconds; its page is loaded anew\n";
  system_.close_dialog(label_);
  const std::optional<std::string> error = web_view_.reload();
  BackendEvents* events = system_.events();
  if (!events || system_.quitting()) return;
  if (error) {
    // The page stays as it is, busy: nothing was lost yet.
    std::cerr << "kestrune: window " << label_ << ": its page could not be loaded anew: " << *error << "\n";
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
  // The page runs to the top edge, so a press on its top pixels, as deep as
  // the side borders, starts the system's resize from that edge or corner,
  // as a press on a top border would; any other starts its move.
  RECT outer{};
  GetWindowRect(hwnd_, &outer);
  const geometry::BorderMetrics metrics = border_metrics(GetDpiForWindow(hwnd_));
  const int band = decorated_ ? 0 : geometry::top_band(resizable_, IsZoomed(hwnd_) != FALSE, metrics);
  WPARAM hit = HTCAPTION;
  switch (geometry::press_start({cursor.x, cursor.y}, box_of(outer), band, geometry::top_corner(metrics))) {
    case geometry::PressStart::Move: hit = HTCAPTION; break;
    case geometry::PressStart::Top: hit = HTTOP; break;
    case geometry::PressStart::TopLeft: hit = HTTOPLEFT; break;
    case geometry::PressStart::TopRight: hit = HTTOPRIGHT; break;
  }
  // The press belongs to the web view; handing it to the caption or the
  // border starts the system's own move or resize, with its snapping.
  // Posted, so that the loop runs from the message loop and not inside the
  // page's call.
  ReleaseCapture();
  return PostMessageW(hwnd_, WM_NCLBUTTONDOWN, hit, MAKELPARAM(cursor.x, cursor.y)) != FALSE;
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
