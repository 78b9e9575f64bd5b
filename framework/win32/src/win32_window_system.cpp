#include "win32_window_system.hpp"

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

}  // namespace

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
  // The work that never ran is destroyed outside the lock: what it holds
  // may post again as it goes (a reply dropped unanswered), and such a post
  // now finds the system gone instead of the lock taken.
  std::deque<std::function<void()>> unrun;
  {
    std::lock_guard lock(queue_mutex_);
    queue_window_ = nullptr;
    unrun.swap(queue_);
  }
  unrun.clear();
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
  if (!wait_for([made] { return made->done; })) return words + unanswered();
  if (FAILED(made->result)) return words + hresult_text(made->result);
  if (!made->environment) return words + hresult_text(E_POINTER);
  if (auto it = environments_.find(folder); it != environments_.end()) {
    // Another window made one for the folder while this one waited (each
    // window of an ended browser process makes its view anew): all share it.
    out = it->second;
    return std::nullopt;
  }
  Environment environment{made->environment, std::string(kWin32PageOrigin)};
  environments_.emplace(folder, environment);
  out = environment;
  return std::nullopt;
}

std::optional<std::string> Win32WindowSystem::renewed_environment(const std::string& folder,
                                                                  ICoreWebView2Environment* ended,
                                                                  Environment& out) {
  // Every view of the ended process hears of it: the first to come makes
  // the new environment, the others take it.
  if (auto it = environments_.find(folder); it != environments_.end() && it->second.environment.Get() == ended) {
    environments_.erase(it);
  }
  return environment_for(folder, out);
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
  for (int attempt = 0;; ++attempt) {
    // The environment of now: while this window waited for the runtime, the
    // browser process may have ended and another window made one anew.
    if (auto error = environment_for(folder, environment)) return error;
    auto error = window->attach(environment, config);
    if (!error) break;
    // The browser process ended while the view was being made: once more,
    // on an environment made anew. Anything else, or a second time, fails
    // the window (the unmade window goes with `window`).
    const auto it = environments_.find(folder);
    const bool replaced = it == environments_.end() || it->second.environment.Get() != environment.environment.Get();
    if (attempt > 0 || !window->hwnd() || (!replaced && !window->browser_ended())) return error;
    if (!replaced) environments_.erase(it);
    std::cerr << "kestrune: window " << config.label << ": " << *error << "; made again on a new environment\n";
  }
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
  last_wait_quit_ = quitting;
  // The loop's end is the outer loop's to see.
  if (quitting) PostQuitMessage(exit_code_);
  if (waiting_ == 0 && drain_deferred_) {
    drain_deferred_ = false;
    PostMessageW(message_window_, kDrainMessage, 0, 0);
  }
  return answered && !quitting;
}

std::string Win32WindowSystem::unanswered() const {
  return last_wait_quit_ ? "the program was quitting" : "the WebView2 runtime did not answer";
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
