// The host layer's permission catalogue: every operation has its allow and
// deny permission, the default sets, and how names resolve.
#include <gtest/gtest.h>

#include <algorithm>

#include "kestrune/fw/operations.hpp"
#include "kestrune/fw/permissions.hpp"

namespace kestrune::fw {
namespace {

// For each listed operation, the allow permission allows exactly that one operation and denies
// nothing, and the deny permission denies exactly it.
TEST(PermissionCatalogue, AnAllowAndADenyForEveryOperationNamedAfterIt) {
  const auto& c = host_permissions();
  struct Case {
    const char* allow;
    const char* deny;
    std::string_view operation;
  };
  const Case cases[] = {
      {"window:allow-set-progress", "window:deny-set-progress", op::kWindowSetProgress},
      {"window:allow-start-dragging", "window:deny-start-dragging", op::kWindowStartDragging},
      {"window:allow-internal-toggle-maximize", "window:deny-internal-toggle-maximize",
       op::kWindowInternalToggleMaximize},
      {"event:allow-listen", "event:deny-listen", op::kEventListen},
      {"app:allow-version", "app:deny-version", op::kAppVersion},
      {"dialog:allow-open", "dialog:deny-open", op::kDialogOpen},
  };
  for (const auto& k : cases) {
    // ASSERT_TRUE ends the test on a missing name, so the dereferences below never reach an empty
    // result.
    ASSERT_TRUE(c.permission(k.allow)) << k.allow;
    ASSERT_TRUE(c.permission(k.deny)) << k.deny;
    EXPECT_EQ(c.permission(k.allow)->allows, std::vector<std::string>{std::string(k.operation)});
    EXPECT_TRUE(c.permission(k.allow)->denies.empty());
    EXPECT_EQ(c.permission(k.deny)->denies, std::vector<std::string>{std::string(k.operation)});
  }
  // Each permission once.
  for (const auto& p : c.permissions) {
    // Counting each name over the whole list makes any duplicate name show up as a count of 2 or
    // more.
    EXPECT_EQ(std::count_if(c.permissions.begin(), c.permissions.end(), [&](const auto& q) { return q.name == p.name; }),
              1)
        << p.name;
  }
}

TEST(PermissionCatalogue, TheDefaultSetsAndHowNamesResolve) {
  const auto& c = host_permissions();
  // core:default is the core's default set exactly: questions, the drag
  // toggle, events and the application's facts; no change of a window.
  const auto core = c.resolve({"core:default"});
  // resolve gives an empty optional when a name cannot be resolved, so this guards the dereference
  // below.
  ASSERT_TRUE(core);
  std::vector<std::string> expected(op::core_default_set().begin(), op::core_default_set().end());
  std::vector<std::string> got = *core;
  // Both lists are sorted, so only membership is compared, not the order resolve returns.
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(c.resolve({"dialog:default"}), std::vector<std::string>{std::string(op::kDialogOpen)});
  ASSERT_TRUE(c.set("core:default"));
  // core:default must not include dialog:default, so opening a dialog stays outside the core
  // default.
  EXPECT_EQ(std::count(c.set("core:default")->members.begin(), c.set("core:default")->members.end(), "dialog:default"),
            0);

  struct Case {
    std::vector<std::string> names;
    std::optional<std::vector<std::string>> operations;
  };
  // Worked cases: show then close comes back as close then show, in sorted order rather than the
  // order given; a repeated name gives one operation; deny-show removes show even when it comes
  // first; no names gives an empty list that is still present; the two nullopt cases are checked
  // by hand below.
  const Case cases[] = {
      {{"window:allow-show", "window:allow-close"}, {{"window|close", "window|show"}}},
      {{"window:allow-show", "window:allow-show"}, {{"window|show"}}},
      // A deny wins over an allow, whichever comes first.
      {{"window:deny-show", "window:allow-show", "window:allow-minimize"}, {{"window|minimize"}}},
      {{"window:default", "window:deny-title"}, std::nullopt},
      {{"window:allow-show", "window:allow-set-title"}, std::nullopt},
      {{}, {{}}},
  };
  for (const auto& k : cases) {
    std::string unknown;
    // On failure, unknown receives the name that could not be resolved.
    const auto resolved = c.resolve(k.names, &unknown);
    if (k.operations) {
      EXPECT_EQ(resolved, k.operations);
      continue;
    }
    // The two hand-checked cases are told apart by their last name: the window default minus
    // deny-title must lose title and keep is_visible.
    if (k.names.back() == "window:deny-title") {
      ASSERT_TRUE(resolved);
      EXPECT_EQ(std::count(resolved->begin(), resolved->end(), "window|title"), 0);
      EXPECT_EQ(std::count(resolved->begin(), resolved->end(), "window|is_visible"), 1);
    } else {
      EXPECT_FALSE(resolved);
      // window:allow-show is known, so only window:allow-set-title is reported.
      EXPECT_EQ(unknown, "window:allow-set-title");
    }
  }
}

}  // namespace
}  // namespace kestrune::fw
