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
                                   [](double s) { return undecorated_frame(true, s); }, {26, 26});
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
    const Placement placed = place(config, monitors, monitors[0], frame_at, {26, 26});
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
  const Placement placed = place(configured, monitors, monitors[0], frame_at, {26, 26});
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
  const Placement placed =
      place(config, {monitor}, monitor, [](double s) { return undecorated_frame(false, s); }, {26, 26});
  EXPECT_TRUE(placed.move);
  EXPECT_EQ(placed.x, (1920 - 640) / 2);
  EXPECT_EQ(placed.y, (1040 - 500) / 2);
  config.center = false;
  EXPECT_FALSE(place(config, {monitor}, monitor, [](double s) { return undecorated_frame(false, s); }, {26, 26}).move);
}

// The reader's window and the setup's, on small screens, at 150 %, beside a
// taskbar, cascaded past the edge and on a second monitor: every window
// lies wholly in the work area of the monitor it goes to, its title bar
// within reach.
TEST(WindowGeometry, EveryWindowFitsTheWorkAreaOfTheMonitorItGoesTo) {
  // A 1366 x 768 laptop at 100 % with a 40 px taskbar below; a 1280 x 1024
  // monitor at 150 % with its taskbar on the left; a 1920 x 1080 monitor
  // at 100 % right of the laptop; one at 150 % left of it, at negative
  // coordinates.
  const Monitor laptop{{0, 0, 1366, 768}, {0, 0, 1366, 728}, 1.0};
  const Monitor square{{0, 0, 1280, 1024}, {60, 0, 1280, 1024}, 1.5};
  const Monitor right{{1366, 0, 3286, 1080}, {1366, 0, 3286, 1040}, 1.0};
  const Monitor left{{-1920, 0, 0, 1080}, {-1920, 0, 0, 1040}, 1.5};
  WindowConfig setup;
  setup.width = 640;
  setup.height = 500;
  setup.decorations = false;
  setup.resizable = false;
  setup.center = true;
  const auto cascaded = [](Spot reference, double scale) {
    WindowConfig config = reader_like(1100, 800);
    config.position = kestrune::cascade_position(scale, PhysicalPosition{reference.x, reference.y});
    config.position_scale = scale;
    return config;
  };
  WindowConfig restored = reader_like(1100, 800);  // a place kept from a monitor that is gone
  restored.position = LogicalPosition{5000, 3000};
  struct Case {
    const char* what;
    WindowConfig config;
    std::vector<Monitor> monitors;
    Spot standing;  // where the system put the new window
    Box expected;   // its frame
  };
  const Case cases[] = {
      // The frame adds 8 px left, right and below at 100 %, 12 at 150 %.
      {"first reader window, 1366 x 768", reader_like(1100, 800), {laptop}, {26, 26}, {26, 0, 26 + 1116, 728}},
      {"first reader window, 1280 x 1024 at 150 %", reader_like(1100, 800), {square}, {39, 39}, {60, 0, 1280, 1024}},
      {"cascaded below the first", cascaded({26, 0}, 1.0), {laptop}, {26, 26}, {58, 0, 58 + 1116, 728}},
      {"cascaded past the right edge", cascaded({240, 0}, 1.0), {laptop}, {26, 26}, {250, 0, 1366, 728}},
      {"cascaded at 150 %", cascaded({60, 0}, 1.5), {square}, {39, 39}, {60, 0, 1280, 1024}},
      {"cascaded on the second monitor, past its bottom", cascaded({2000, 300}, 1.0), {laptop, right}, {26, 26},
       {2032, 1040 - 808, 2032 + 1116, 1040}},
      {"cascaded on a monitor left of the primary", cascaded({-1800, 900}, 1.5), {laptop, left}, {26, 26},
       {-1800 + 48, 0, -1800 + 48 + 1674, 1040}},
      {"a place off every monitor", restored, {laptop, right}, {26, 26}, {3286 - 1116, 1040 - 808, 3286, 1040}},
      {"the setup, 1366 x 768", setup, {laptop}, {26, 26}, {363, 114, 363 + 640, 114 + 500}},
      {"the setup, 1280 x 1024 at 150 %", setup, {square}, {39, 39}, {190, 137, 190 + 960, 137 + 750}},
      {"the setup, 800 x 600 at 150 %", setup, {{{0, 0, 800, 600}, {0, 0, 800, 560}, 1.5}}, {0, 0},
       {0, 0, 800, 560}},
  };
  for (const auto& c : cases) {
    const Monitor& primary = c.monitors.front();
    const Placement placed =
        place(c.config, c.monitors, primary, [&](double s) { return undecorated_frame(c.config.resizable, s); },
              c.standing);
    const Box frame{placed.x, placed.y, placed.x + placed.width, placed.y + placed.height};
    EXPECT_EQ(frame.left, c.expected.left) << c.what;
    EXPECT_EQ(frame.top, c.expected.top) << c.what;
    EXPECT_EQ(frame.right, c.expected.right) << c.what;
    EXPECT_EQ(frame.bottom, c.expected.bottom) << c.what;
    // Moved wherever it was not where it fits already.
    EXPECT_EQ(placed.move, frame.left != c.standing.x || frame.top != c.standing.y || c.config.position ||
                               c.config.center)
        << c.what;
  }
}

}  // namespace
}  // namespace kestrune::fw::win32_backend::geometry
