#include "pointer.hpp"

#include <chrono>
#include <thread>

// Xlib on its own: its macros (None, Bool, Status) would clash with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kestrune::fw::gtk_test {

namespace {

// A hand does not jump: the toolkit starts a drag only once the pointer has
// gone past its threshold with the button held, and a drop target is shown
// each position on the way.
void breathe() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

}  // namespace

PointerHand::PointerHand() : display_(XOpenDisplay(nullptr)) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (display_ && !XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display_);
    display_ = nullptr;
  }
}

PointerHand::~PointerHand() {
  if (display_) XCloseDisplay(display_);
}

bool PointerHand::ready() const { return display_ != nullptr; }

void PointerHand::press_at(ScreenPoint at) {
  if (!display_) return;
  XTestFakeMotionEvent(display_, -1, at.x, at.y, CurrentTime);
  XFlush(display_);
  breathe();
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XFlush(display_);
  breathe();
  at_ = at;
}

void PointerHand::move_to(ScreenPoint to) {
  if (!display_) return;
  constexpr int kSteps = 20;
  const ScreenPoint from = at_;
  for (int i = 1; i <= kSteps; ++i) {
    XTestFakeMotionEvent(display_, -1, from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps,
                         CurrentTime);
    XFlush(display_);
    breathe();
  }
  at_ = to;
}

void PointerHand::release() {
  if (!display_) return;
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XFlush(display_);
  breathe();
}

}  // namespace kestrune::fw::gtk_test
