// The arithmetic of a Windows window's frame and placement, apart from the
// calls that read the monitors and the system's metrics: it names no Win32
// type, so that its rules are tested natively, with monitors of any scale.
// Every length here is in physical pixels unless it says logical.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "kestrune/fw/context.hpp"

namespace kestrune::fw::win32_backend::geometry {

// A point in physical pixels.
using Spot = PhysicalPosition;

struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool holds(Spot at) const { return at.x >= left && at.x < right && at.y >= top && at.y < bottom; }
};

// Sizes of the frame around the page.
struct Insets {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The system's sizing-border metrics at one DPI.
struct BorderMetrics {
  int size_frame_x = 0;  // SM_CXSIZEFRAME
  int size_frame_y = 0;  // SM_CYSIZEFRAME
  int padded = 0;        // SM_CXPADDEDBORDER
};

// The frame an undecorated window keeps: resize borders at the sides and the
// bottom of a resizable window (the page's own title bar runs to the top
// edge), all round when maximised (that frame lies beyond the work area),
// none otherwise.
Insets undecorated_insets(bool resizable, bool maximized, const BorderMetrics& metrics);

// What a press on the page's drag region starts: a move, or, within the
// band along the top edge of a resizable window that is not maximised (as
// deep as its resize borders), a resize from the top edge or a top corner.
enum class PressStart { Move, Top, TopLeft, TopRight };
// `window` is the window's outer rectangle, `band` the depth of the top
// band (0: no resize from the top), `corner` how far in from each side a
// press counts as the corner's.
PressStart press_start(Spot cursor, const Box& window, int band, int corner);
// The band and corner of a window with these borders; a band of 0 for a
// window that is not resized from its top.
int top_band(bool resizable, bool maximized, const BorderMetrics& metrics);
int top_corner(const BorderMetrics& metrics);

struct Monitor {
  Box area;
  Box work;
  double scale = 1.0;
};

// The monitor that holds `at`, else the nearest one; none without monitors.
const Monitor* monitor_at(const std::vector<Monitor>& monitors, Spot at);

// Where a new window goes and how large it is.
struct Placement {
  bool move = false;  // false: where the system puts a new window
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale = 1.0;  // the scale of the monitor it is sized for
};

// The frame around a page of the given scale.
using FrameAt = std::function<Insets(double scale)>;

// Places a window of `config`'s logical page size: at its position (the
// frame's corner; with `position_scale`, that corner is the position times
// that scale, so that a position reckoned on a monitor of one scale lands
// where it was meant on any other; without it, the position is in the scale
// of the monitor it names), else centred on the work area of `current`'s
// monitor, else where the system put it (`standing`, its frame's corner now).
// The page is sized in the target monitor's scale and the frame read at it.
// `current` is the monitor the unplaced window stands on now.
//
// Whatever the place asked for, the window fits the work area of the monitor
// it goes to: no larger than that work area, and moved in from its edges, the
// top-left corner first, so that the title bar and the window buttons are
// never above the screen or under the taskbar.
Placement place(const WindowConfig& config, const std::vector<Monitor>& monitors, const Monitor& current,
                const FrameAt& frame_at, Spot standing);

// A window of this size at this corner, moved into `work` and made no larger
// than it; the left and top edges win where it cannot fit.
struct Fitted {
  Spot corner;
  int width = 0;
  int height = 0;
};
Fitted fit_into(const Box& work, Spot corner, int width, int height);

}  // namespace kestrune::fw::win32_backend::geometry
