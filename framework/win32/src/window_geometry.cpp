/*
 * Works out an undecorated window's frame, its top resize band, what a press on its drag region
 * starts, and where a new window goes and how large it is, all in physical pixels from plain
 * monitor and metric values. `place` converts the configured logical position and size through
 * monitor scales, picks the target monitor with `monitor_at`, adds the frame that `frame_at` gives
 * for that scale, and clamps the result with `fit_into`.
 */
#include "window_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune::fw::win32_backend::geometry {

namespace {

// Rounds to the nearest pixel: 101 logical at scale 1.25 is 126.25, giving 126.
int physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

// How far `at` lies outside `box` (0 inside), squared.
long long distance_squared(const Box& box, Spot at) {
  // The box's right and bottom edges are exclusive, so distance is measured to the last pixel
  // inside: for left 0 and right 100, x = 105 gives dx = 105 - 99 = 6.
  const long long dx = at.x < box.left ? box.left - at.x : (at.x >= box.right ? at.x - (box.right - 1) : 0);
  const long long dy = at.y < box.top ? box.top - at.y : (at.y >= box.bottom ? at.y - (box.bottom - 1) : 0);
  return dx * dx + dy * dy;
}

}  // namespace

Insets undecorated_insets(bool resizable, bool maximized, const BorderMetrics& metrics) {
  const int x = metrics.size_frame_x + metrics.padded;
  const int y = metrics.size_frame_y + metrics.padded;
  // With size_frame 4 and padded 4, a maximised window gets 8 on every side and a resizable one
  // gets {8, 0, 8, 8}.
  if (maximized) return {x, y, x, y};
  if (resizable) return {x, 0, x, y};
  return {};
}

int top_band(bool resizable, bool maximized, const BorderMetrics& metrics) {
  if (!resizable || maximized) return 0;
  return metrics.size_frame_y + metrics.padded;
}

int top_corner(const BorderMetrics& metrics) {
  return std::max(metrics.size_frame_x, metrics.size_frame_y) + metrics.padded;
}

PressStart press_start(Spot cursor, const Box& window, int band, int corner) {
  // A band of 0 makes every press a move; the left corner is tested first, so it wins on a window
  // narrower than two corners.
  if (band <= 0 || cursor.y < window.top || cursor.y >= window.top + band) return PressStart::Move;
  if (cursor.x < window.left + corner) return PressStart::TopLeft;
  if (cursor.x >= window.right - corner) return PressStart::TopRight;
  return PressStart::Top;
}

const Monitor* monitor_at(const std::vector<Monitor>& monitors, Spot at) {
  const Monitor* nearest = nullptr;
  long long best = std::numeric_limits<long long>::max();
  for (const Monitor& monitor : monitors) {
    const long long d = distance_squared(monitor.area, at);
    // Only a strictly smaller distance replaces the choice, so among equals the earliest monitor
    // stays; a monitor holding the point scores 0.
    if (d < best) {
      best = d;
      nearest = &monitor;
    }
  }
  return nearest;
}

Fitted fit_into(const Box& work, Spot corner, int width, int height) {
  const int room_x = work.right - work.left;
  const int room_y = work.bottom - work.top;
  // A monitor that could not be read has no work area: nothing to fit into.
  if (room_x <= 0 || room_y <= 0) return {corner, width, height};
  // With work 0..1920, corner x 1800 and width 400, x becomes max(0, min(1800, 1520)) = 1520; a
  // width of 2500 shrinks to 1920 at x 0.
  Fitted out{corner, std::min(width, room_x), std::min(height, room_y)};
  out.corner.x = std::max(work.left, std::min(corner.x, work.right - out.width));
  out.corner.y = std::max(work.top, std::min(corner.y, work.bottom - out.height));
  return out;
}

Placement place(const WindowConfig& config, const std::vector<Monitor>& monitors, const Monitor& current,
                const FrameAt& frame_at, Spot standing) {
  Placement out;
  double scale = current.scale > 0 ? current.scale : 1.0;
  const Monitor* target = &current;
  Spot corner = standing;
  if (config.position) {
    // A position_scale of zero or below counts as absent.
    const double given = config.position_scale && *config.position_scale > 0 ? *config.position_scale : 0;
    if (given > 0) {
      corner = {physical(config.position->x, given), physical(config.position->y, given)};
    } else {
      // The position is in the scale of the monitor it names, found by way
      // of the scale the window has now.
      const Spot guess{physical(config.position->x, scale), physical(config.position->y, scale)};
      const Monitor* named = monitor_at(monitors, guess);
      const double there = named && named->scale > 0 ? named->scale : scale;
      corner = {physical(config.position->x, there), physical(config.position->y, there)};
    }
    if (const Monitor* holder = monitor_at(monitors, corner)) target = holder;
    out.move = true;
  }
  // The page and its frame are sized in the target monitor's scale, not the scale the window has
  // now.
  if (target->scale > 0) scale = target->scale;
  const Insets frame = frame_at ? frame_at(scale) : Insets{};
  out.scale = scale;
  int width = physical(config.width, scale) + frame.left + frame.right;
  int height = physical(config.height, scale) + frame.top + frame.bottom;
  const Box& work = target->work;
  if (!config.position && config.center) {
    // Centred at the size it will have, not the size it asked for.
    const Fitted sized = fit_into(work, {work.left, work.top}, width, height);
    corner = {work.left + ((work.right - work.left) - sized.width) / 2,
              work.top + ((work.bottom - work.top) - sized.height) / 2};
    out.move = true;
  }
  const Fitted fitted = fit_into(work, corner, width, height);
  // Where the system put it stands, unless it does not fit there.
  if (fitted.corner.x != corner.x || fitted.corner.y != corner.y) out.move = true;
  out.x = fitted.corner.x;
  out.y = fitted.corner.y;
  out.width = fitted.width;
  out.height = fitted.height;
  return out;
}

}  // namespace kestrune::fw::win32_backend::geometry
