// One top-level Win32 window of the program: the native window (its frame,
// its placement and size in the monitor's scale, hit-testing for a window
// that draws its own title bar, the taskbar progress) and the web view it
// holds, which shows a page of the asset table.
//
// The classic shape of a Win32 program: one window procedure for the
// window class hands each message to a member function of the window's own
// object, found through GWLP_USERDATA; nothing is global.
//
// Lifetimes: the window system owns each made window; a window owns its
// WebView. The view is closed when the native window is destroyed
// (WM_DESTROY, or the destructor for a window the system ends), so it never
// outlives the window it shows in; the object itself goes after the native
// window, when the system forgets it (WM_NCDESTROY).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "hang_watch.hpp"
#include "kestrune/fw/backend.hpp"
#include "web_view.hpp"

namespace kestrune::fw::win32_backend {

class Win32WindowSystem;

class Win32Window final : public NativeWindow {
 public:
  // Makes the native window, hidden; `attach` then gives it its web view.
  Win32Window(Win32WindowSystem& system, const WindowConfig& config, std::string data_folder);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // The window's web view, from `environment`; the error text when it cannot
  // be made. Waits for the runtime's answer. A view that could not be made
  // is closed again, so that the window may try once more.
  std::optional<std::string> attach(const Environment& environment, const WindowConfig& config);
  // Whether the browser process of the environment the last `attach` was
  // given ended while the view was being made.
  bool browser_ended() const { return web_view_.browser_gone(); }
  // Shows the window as its configuration asks, and from now on tells the
  // core of its changes.
  void begin(const WindowConfig& config);

  HWND hwnd() const { return hwnd_; }

  // --- NativeWindow
  const std::string& label() const override { return label_; }
  std::optional<bool> is_focused() override;
  std::optional<bool> is_maximized() override;
  std::optional<bool> is_minimized() override;
  std::optional<bool> is_visible() override;
  std::optional<double> scale_factor() override;
  std::optional<PhysicalPosition> outer_position() override;
  std::optional<std::pair<double, double>> inner_size() override;
  std::string title() override;
  bool show() override;
  bool unminimize() override;
  bool focus() override;
  bool minimize() override;
  bool toggle_maximize() override;
  bool close() override;
  bool start_dragging() override;
  bool set_progress(ProgressState state, std::optional<int> percent) override;
  bool with_webview(const std::function<void(WebViewSettings&)>& work) override;
  void deliver_event(std::string_view event, std::string_view payload_json) override;

  static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  // Sizes of the frame around the page, in physical pixels.
  struct Insets {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
  };

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_nc_calc_size(WPARAM wparam, LPARAM lparam);
  LRESULT on_erase_background(HDC dc);
  void on_get_min_max_info(MINMAXINFO& info);
  void on_size(WPARAM kind);
  void on_activate(WPARAM state);
  void on_close();
  void on_destroy();
  void on_nc_destroy();
  void on_dpi_changed(const RECT& suggested);
  void on_taskbar_button_created();
  // A process behind the web view ended or hangs (kWebViewFailedMessage).
  void on_web_view_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // Its page's renderer stopped answering (again): waited for.
  void on_page_unresponsive(const std::string& what);
  // A new environment and web view in this window, its page opened anew.
  std::optional<std::string> renew_web_view();
  bool apply_progress(ProgressState state, std::optional<int> percent);

  // The frame that an undecorated window keeps: resize borders on a
  // resizable window, all round when maximised (that frame lies beyond the
  // work area), none otherwise.
  Insets frame_insets() const;
  double scale() const;
  // Sizes the native window for the configured page size and places it.
  void place(const WindowConfig& config);
  // Gives the web view the whole client area.
  void fit_webview();

  Win32WindowSystem& system_;
  std::string label_;
  std::string data_folder_;
  bool decorated_;
  bool resizable_;
  bool maximizable_;
  bool minimizable_;
  std::optional<double> min_width_;
  std::optional<double> min_height_;
  HWND hwnd_ = nullptr;
  // Why the system made no window, when it said.
  DWORD create_error_ = 0;
  WebView web_view_;
  // The configuration the window was made with: a web view made anew is
  // made as the first was.
  WindowConfig config_;
  // When the web view last failed; a failure soon after ends the program,
  // unless the program is in the middle of work.
  std::optional<ULONGLONG> last_failure_;
  // A page whose renderer stopped answering, waited for.
  HangWatch hang_;
  // The web view is being brought back: a destroyed native window waits for
  // that to end before the system forgets (deletes) this object.
  bool renewing_ = false;
  bool forget_after_renewal_ = false;

  bool telling_ = false;  // the core hears of changes (after `begin`)
  bool placing_ = false;  // `place` moves the window to where it goes
  // The progress the taskbar button shows, applied again to a new button.
  std::optional<std::pair<ProgressState, std::optional<int>>> progress_;
  int last_width_ = -1;
  int last_height_ = -1;
};

}  // namespace kestrune::fw::win32_backend
