// The X server's pointer, driven as a user's hand would drive it, for tests
// that need real input at the server (a drag from one window to another).
#pragma once

struct _XDisplay;  // Xlib's display, without Xlib's macros

namespace kestrune::fw::gtk_test {

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// One hand on the pointer: press, move in small steps, let go. Each step is
// sent and flushed at once, so that the test can wait between steps for what
// the windows do with them.
class PointerHand {
 public:
  PointerHand();
  ~PointerHand();
  PointerHand(const PointerHand&) = delete;
  PointerHand& operator=(const PointerHand&) = delete;

  // False when there is no display or it lacks the test extension.
  bool ready() const;
  void press_at(ScreenPoint at);
  void move_to(ScreenPoint to);
  void release();

 private:
  ::_XDisplay* display_ = nullptr;
  ScreenPoint at_;
};

}  // namespace kestrune::fw::gtk_test
