#include "pointer.hpp"

#include <chrono>
#include <thread>

// Xlib on its own: its macros (None, Bool, Status) would clash with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kestrune::fw::gtk_test {

bool drag_with_pointer(ScreenPoint from, ScreenPoint to) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return false;
  }
  // Each step is sent on its own and given a moment, as a hand moves: the
  // toolkit starts a drag only once the pointer has gone past its threshold
  // with the button held, and the target answers each position it is shown.
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
  auto move = [&](int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
    pause();
  };
  move(from.x, from.y);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  pause();
  constexpr int kSteps = 25;
  for (int i = 1; i <= kSteps; ++i) {
    move(from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps);
  }
  for (int i = 0; i < 5; ++i) move(to.x + (i % 2), to.y);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  pause();
  XCloseDisplay(display);
  return true;
}

}  // namespace kestrune::fw::gtk_test
