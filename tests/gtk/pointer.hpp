// The X server's pointer, driven as a user's hand would drive it, for tests
// that need real input at the server (a drag from one window to another).
#pragma once

namespace kestrune::fw::gtk_test {

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// Presses the first button at `from`, moves in small steps to `to` and
// lets go there. False when the display or its test extension is missing.
bool drag_with_pointer(ScreenPoint from, ScreenPoint to);

}  // namespace kestrune::fw::gtk_test
