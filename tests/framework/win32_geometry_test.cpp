// The Windows window's frame and placement rules, natively: the page's size
// against the configured one, where a press on the page's top pixels starts
// a resize rather than a move, and the reader's cascade onto monitors of
// different scales.
#include <gtest/gtest.h>

#include <cmath>

#include "reader.hpp"
#include "window_geometry.hpp"

namespace kestrune::fw::win32_backend::geometry {
namespace {

// The sizing borders Windows reports: 4 + 4 at 96 DPI, scaled with the DPI.
BorderMetrics metrics_at(double scale) {
  const int frame = static_cast<int>(std::lround(4 * scale));
  return {frame, frame, static_cast<int>(std::lround(4 * scale))};
}

Insets undecorated_frame(bool resizable, double scale) { return undecorated_insets(resizable, false, metrics_at(scale)); }

WindowConfig reader_like(double width, double height) {
  WindowConfig config;
  config.label = "copy-1";
  config.width = width;
  config.height = height;
  config.decorations = false;
  config.resizable = true;
  return config;
}

TEST(WindowGeometry, ThePageOfAResizableUndecoratedWindowIsTheConfiguredSizeWithNoTopFrame) {
  for (const double scale : {1.0, 1.25, 1.5, 2.0}) {
    const Insets frame = undecorated_frame(true, scale);
    EXPECT_EQ(frame.top, 0) << scale;
    const Monitor monitor{{0, 0, 3840, 2160}, {0, 0, 3840, 2100}, scale};
    const Placement placed = place(reader_like(1100, 800), {monitor}, monitor,
                                   [](double s) { return undecorated_frame(true, s); });
    // The client area (the window less its frame) is all page.
    EXPECT_EQ(placed.width - frame.left - frame.right, std::lround(1100 * scale)) << scale;
    EXPECT_EQ(placed.height - frame.top - frame.bottom, std::lround(800 * scale)) << scale;
  }
  // Maximised, the frame lies beyond the work area all round; a fixed window has none.
  const Insets maximized = undecorated_insets(true, true, metrics_at(1.5));
  EXPECT_EQ(maximized.top, 12);
  EXPECT_EQ(maximized.bottom, 12);
  const Insets fixed = undecorated_frame(false, 1.5);
  EXPECT_EQ(fixed.left + fixed.top + fixed.right + fixed.bottom, 0);
}

TEST(WindowGeometry, APressOnThePageTopPixelsStartsATopResizeAndBelowThemAMove) {
  const Box window{1000, 200, 2100, 1010};
  struct Case {
    double scale;
    Spot at;
    PressStart start;
  };
  const Case cases[] = {
      {1.0, {1500, 200}, PressStart::Top},        {1.0, {1500, 207}, PressStart::Top},
      {1.0, {1500, 208}, PressStart::Move},       {1.5, {1500, 211}, PressStart::Top},
      {1.5, {1500, 212}, PressStart::Move},       {1.0, {1000, 200}, PressStart::TopLeft},
      {1.0, {1007, 203}, PressStart::TopLeft},    {1.0, {1008, 203}, PressStart::Top},
      {1.0, {2099, 205}, PressStart::TopRight},   {1.0, {2092, 205}, PressStart::TopRight},
      {1.0, {2091, 205}, PressStart::Top},        {1.0, {1500, 199}, PressStart::Move},
      {1.5, {1011, 200}, PressStart::TopLeft},    {1.5, {1012, 200}, PressStart::Top},
  };
  for (const auto& c : cases) {
    const BorderMetrics metrics = metrics_at(c.scale);
    EXPECT_EQ(press_start(c.at, window, top_band(true, false, metrics), top_corner(metrics)), c.start)
        << "scale " << c.scale << " at " << c.at.x << "," << c.at.y;
  }
  // A maximised or fixed window has no top band: every press there moves it.
  const BorderMetrics metrics = metrics_at(1.0);
  EXPECT_EQ(press_start({1500, 200}, window, top_band(true, true, metrics), top_corner(metrics)), PressStart::Move);
  EXPECT_EQ(press_start({1000, 200}, window, top_band(false, false, metrics), top_corner(metrics)), PressStart::Move);
}

TEST(WindowGeometry, AWindowCascadedFromAMonitorOfOneScaleLandsBesideItsReferenceOnAnother) {
  // A 100 % monitor and a 150 % monitor to its right.
  const std::vector<Monitor> monitors = {
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
      {{1920, 0, 1920 + 3840, 2160}, {1920, 0, 1920 + 3840, 2100}, 1.5},
  };
  const auto frame_at = [](double s) { return undecorated_frame(true, s); };
  struct Case {
    Spot reference;  // its frame's corner
    std::size_t reference_monitor;
    Spot expected;
  };
  const Case cases[] = {
      {{2200, 100}, 1, {2248, 148}},  // on the 150 % monitor: 32 logical pixels are 48
      {{100, 50}, 0, {132, 82}},      // on the 100 % monitor
      {{1900, 10}, 0, {1932, 42}},    // near the edge: over onto the other monitor, 32 of the reference's
      {{1930, 10}, 1, {1978, 58}},    // just over the edge, on the 150 % one
  };
  for (const auto& c : cases) {
    const double scale = monitors[c.reference_monitor].scale;
    WindowConfig config = reader_like(1100, 800);
    config.position = kestrune::cascade_position(scale, PhysicalPosition{c.reference.x, c.reference.y});
    ASSERT_TRUE(config.position);
    config.position_scale = scale;
    // A new window stands on the primary monitor until it is placed.
    const Placement placed = place(config, monitors, monitors[0], frame_at);
    EXPECT_TRUE(placed.move);
    EXPECT_EQ(placed.x, c.expected.x) << c.reference.x;
    EXPECT_EQ(placed.y, c.expected.y) << c.reference.x;
    // Sized for the monitor it lands on, with that monitor's frame.
    const Monitor* landed = monitor_at(monitors, {placed.x, placed.y});
    ASSERT_TRUE(landed);
    EXPECT_DOUBLE_EQ(placed.scale, landed->scale);
    const Insets frame = frame_at(landed->scale);
    EXPECT_EQ(placed.width, std::lround(1100 * landed->scale) + frame.left + frame.right);
    EXPECT_EQ(placed.height, std::lround(800 * landed->scale) + frame.bottom);
  }
  // The same logical position without the reference's scale is read in the
  // scale of the monitor it names (a configured position).
  WindowConfig configured = reader_like(640, 480);
  configured.position = LogicalPosition{2000, 100};
  const Placement placed = place(configured, monitors, monitors[0], frame_at);
  EXPECT_EQ(placed.x, 3000);
  EXPECT_EQ(placed.y, 150);
  EXPECT_DOUBLE_EQ(placed.scale, 1.5);
}

TEST(WindowGeometry, ACentredWindowStandsInTheMiddleOfItsMonitorsWorkArea) {
  const Monitor monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  WindowConfig config;
  config.width = 640;
  config.height = 500;
  config.decorations = false;
  config.resizable = false;
  config.center = true;
  const Placement placed = place(config, {monitor}, monitor, [](double s) { return undecorated_frame(false, s); });
  EXPECT_TRUE(placed.move);
  EXPECT_EQ(placed.x, (1920 - 640) / 2);
  EXPECT_EQ(placed.y, (1040 - 500) / 2);
  config.center = false;
  EXPECT_FALSE(place(config, {monitor}, monitor, [](double s) { return undecorated_frame(false, s); }).move);
}

}  // namespace
}  // namespace kestrune::fw::win32_backend::geometry
