// A small program on the Windows window system, for the backend's tests: the
// setup's configuration (its page, policy and capability) with one window,
// "main", made from the configuration, locked down by the setup hook, and
// three commands of its own:
//
//   probe_echo {...}                 answers its arguments
//   probe_emit {"n": N}              sends the event probe-event {"n": N} to every window
//   probe_later {}                   answers from a worker: the window labels and main's
//                                    scale, asked of the UI thread, after the event
//                                    probe-later
//   probe_resize {"width", "height"} resizes the native window as the user would
//                                    (physical pixels, the frame included)
//   probe_dialog_order {}            posts work A, opens the open dialog, posts B; a
//                                    worker posts C once the dialog shows and, once C
//                                    has run, cancels the dialog; each says when it
//                                    runs ("posted A", ..., "dialog answered"), and the
//                                    answer sends the event probe-dialog-answered
//   probe_dialog_gone {}             asks for the open dialog of a window that is not
//                                    there; answers "shown" when a dialog came, else
//                                    the refusal
//
// Its window-event hook says when the window's web view was brought back
// after a failure ("web view restarted main").
// With --prevent-first-close its window-event hook refuses the first close
// request; with --throw-on-resize it throws when told of a resize, as a
// faulty hook would, inside the window's message; with --resizable its
// window is resizable; with --show-failed-start it only tells of a failed
// start as the programs do (fw::show_failed_start) and ends with 101. What happens to the window goes to the error stream, one line
// each; a failed start ends with 101 and the reason.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/fw/app.hpp"
#include "kestrune/fw/trace.hpp"
#include "kestrune/fw/wide_text.hpp"
#include "kestrune/fw/win32.hpp"
#include "setup_config.hpp"

namespace {

using namespace kestrune;

void say(const std::string& line) {
  std::cerr << line << std::endl;
}

fw::WindowConfig probe_window() {
  fw::WindowConfig window;
  window.label = "main";
  window.page = "setup.html";
  window.title = "Kestrune Probe";
  window.width = 640;
  window.height = 500;
  window.resizable = false;
  window.maximizable = false;
  window.decorations = false;
  window.center = true;
  window.file_drop = false;
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  window.data_folder = fw::utf8(std::wstring(temp, n)) + "kestrune-probe-webview";
  return window;
}

// The open dialog of this process once it shows; none after a minute.
HWND wait_for_own_dialog() {
  const ULONGLONG until = GetTickCount64() + 60'000;
  while (GetTickCount64() < until) {
    struct Look {
      HWND found = nullptr;
    } look;
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          wchar_t name[16] = {};
          GetClassNameW(window, name, 16);
          if (owner != GetCurrentProcessId() || std::wstring(name) != L"#32770" || !IsWindowVisible(window)) {
            return TRUE;
          }
          reinterpret_cast<Look*>(data)->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&look));
    if (look.found) return look.found;
    Sleep(25);
  }
  return nullptr;
}

bool handle(fw::App& app, fw::Invoke& call) {
  if (call.command() == "probe_echo") {
    say("ran probe_echo");
    call.resolve(call.args().dump());
    return true;
  }
  if (call.command() == "probe_emit") {
    const auto* n = call.arg("n");
    if (!n) return true;
    app.emit("probe-event", nlohmann::json{{"n", *n}}.dump());
    call.resolve("null");
    return true;
  }
  if (call.command() == "probe_later") {
    // Answered from a worker, which asks the UI thread for the window's
    // facts and sends an event on the way: both travel as posted work.
    app.tasks().spawn([&app, call = std::move(call)]() mutable {
      app.emit("probe-later", "{}");
      const auto labels = app.window_labels();
      const auto scale = app.scale_factor("main");
      call.resolve(nlohmann::json{{"labels", labels}, {"scale", scale.value_or(0)}}.dump());
    });
    return true;
  }
  if (call.command() == "probe_dialog_order") {
    fw::WindowSystem& system = app.system();
    auto c_ran = std::make_shared<std::atomic<bool>>(false);
    system.post([] { say("posted A"); });
    fw::OpenDialogOptions options;
    options.title = "Probe";
    system.open_dialog("main", options, [&app](fw::DialogAnswer) {
      say("dialog answered");
      app.emit("probe-dialog-answered", "{}");
    });
    system.post([] { say("posted B"); });
    std::thread([&system, c_ran] {
      const HWND dialog = wait_for_own_dialog();
      if (!dialog) {
        say("no dialog showed");
        return;
      }
      system.post([c_ran] {
        say("posted C");
        *c_ran = true;
      });
      const ULONGLONG until = GetTickCount64() + 60'000;
      while (!*c_ran && GetTickCount64() < until) Sleep(10);
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    }).detach();
    call.resolve("null");
    return true;
  }
  if (call.command() == "probe_dialog_gone") {
    fw::OpenDialogOptions options;
    options.title = "Probe";
    auto asked = std::make_shared<fw::Invoke>(std::move(call));
    app.system().open_dialog("nowhere", options, [asked](fw::DialogAnswer answer) {
      asked->resolve(nlohmann::json(answer.refusal.value_or("shown")).dump());
    });
    return true;
  }
  if (call.command() == "probe_window") {
    // A second window, asked for from a worker as the reader asks for its
    // windows; it says how that went and closes again.
    app.tasks().spawn([&app, call = std::move(call)]() mutable {
      fw::WindowConfig second = probe_window();
      second.label = "second";
      second.title = "Kestrune Probe Second";
      if (auto error = app.build_window(second)) {
        say("window second could not be made: " + *error);
      } else {
        say("window second made");
        app.close("second");
      }
      call.resolve("null");
    });
    return true;
  }
  if (call.command() == "probe_cascade") {
    // A window 32 logical pixels right of and below main, as the reader
    // cascades its windows, of main's size.
    fw::WindowConfig next = probe_window();
    next.label = "cascaded";
    next.title = "Kestrune Probe Cascaded";
    next.center = false;
    const auto main_config = app.context().windows.front();
    next.width = main_config.width;
    next.height = main_config.height;
    next.resizable = main_config.resizable;
    const auto scale = app.scale_factor("main");
    const auto corner = app.outer_position("main");
    if (scale && corner) {
      next.position = fw::LogicalPosition{corner->x / *scale + 32, corner->y / *scale + 32};
      next.position_scale = scale;
    }
    const auto error = app.build_window(next);
    call.resolve(error ? nlohmann::json(*error).dump() : "null");
    return true;
  }
  if (call.command() == "probe_resize") {
    const auto* width = call.arg("width");
    if (!width) return true;
    const auto* height = call.arg("height");
    if (!height) return true;
    HWND window = FindWindowW(L"KestruneWindow", L"Kestrune Probe");
    const bool done = window && SetWindowPos(window, nullptr, 0, 0, width->get<int>(), height->get<int>(),
                                              SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    call.resolve(done ? "true" : "false");
    return true;
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  fw::trace_wmain();
  bool prevent_first_close = false;
  bool throw_on_resize = false;
  bool resizable = false;
  bool large = false;  // a page larger than the screen's work area
  bool centred = true;
  for (int i = 1; i < argc; ++i) {
    if (std::wstring(argv[i]) == L"--show-failed-start") {
      fw::show_failed_start("Kestrune Probe", "the probe could not start");
      return 101;
    }
    if (std::wstring(argv[i]) == L"--resizable") resizable = true;
    if (std::wstring(argv[i]) == L"--large") large = true;
    if (std::wstring(argv[i]) == L"--not-centred") centred = false;
    if (std::wstring(argv[i]) == L"--prevent-first-close") prevent_first_close = true;
    if (std::wstring(argv[i]) == L"--throw-on-resize") throw_on_resize = true;
  }
  fw::AppContext context = setup::setup_context();
  context.windows.push_back(probe_window());
  context.windows.back().resizable = resizable;
  context.windows.back().center = centred;
  if (large) {
    context.windows.back().width = 1600;
    context.windows.back().height = 1200;
  }

  int close_requests = 0;
  fw::AppBuilder builder;
  // The page's own open dialog, through the core, as the setup has it.
  builder.dialogs();
  builder.invoke_handler(handle)
      .on_window_event([&](fw::App&, const std::string& label, fw::WindowEvent& event) {
        if (event.kind == fw::WindowEventKind::CloseRequested) {
          ++close_requests;
          event.prevent_close = prevent_first_close && close_requests == 1;
          say("close requested " + label + (event.prevent_close ? ": prevented" : ": allowed"));
        } else if (event.kind == fw::WindowEventKind::Destroyed) {
          say("destroyed " + label);
        } else if (event.kind == fw::WindowEventKind::WebViewRestarted) {
          say("web view restarted " + label);
        } else if (event.kind == fw::WindowEventKind::Resized) {
          say("resized " + label);
          if (throw_on_resize) throw std::runtime_error("the probe's hook fails on a resize");
        }
      })
      .setup([](fw::App& app) {
        app.with_webview("main", [](fw::WebViewSettings& settings) {
          std::string took = "lock-down";
          if (settings.set_developer_tools(false)) took += " tools";
          if (settings.set_default_context_menu(false)) took += " menu";
          if (settings.set_browser_accelerator_keys(false)) took += " keys";
          say(took);
        });
        return true;
      });
  std::string error;
  auto app = builder.build(std::move(context), fw::make_win32_window_system, {}, {}, &error);
  if (!app) {
    say("kestrune-probe failed to start: " + error);
    return 101;
  }
  const int code = app->run();
  if (app->start_error()) say("kestrune-probe failed to start: " + *app->start_error());
  return code;
}
