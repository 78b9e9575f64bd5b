// A renderer that stops answering, as the runtime reports it: again every
// few seconds while the page stays busy. The window waits, and loads the
// page anew only after a long spell, once.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hang_watch.hpp"

namespace kestrune::fw::win32_backend {
namespace {

using Answer = HangWatch::Answer;

TEST(HangWatch, ARendererThatStopsAnsweringIsWaitedForAndReloadedOnceOnlyAfterALongSpell) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> reports;  // when, in ms
    std::vector<Answer> answers;
  };
  const Case cases[] = {
      {"a busy page reported twice, a few seconds apart", {1'000, 6'000}, {Answer::Began, Answer::Waiting}},
      {"reported every 5 s for a minute: one reload, at 30 s",
       {0, 5'000, 10'000, 15'000, 20'000, 25'000, 30'000, 35'000, 40'000, 45'000, 50'000, 55'000, 60'000},
       {Answer::Began, Answer::Waiting, Answer::Waiting, Answer::Waiting, Answer::Waiting, Answer::Waiting,
        Answer::Reload, Answer::Waiting, Answer::Waiting, Answer::Waiting, Answer::Waiting, Answer::Waiting,
        Answer::Waiting}},
      {"a quiet gap ends the spell: the next report begins one of its own",
       {0, 5'000, 20'001, 30'000, 40'000, 50'001},
       {Answer::Began, Answer::Waiting, Answer::Began, Answer::Waiting, Answer::Waiting, Answer::Reload}},
      {"reports just within the gap keep one spell", {0, 15'000, 30'000}, {Answer::Began, Answer::Waiting, Answer::Reload}},
      {"a second long spell may be reloaded once again",
       {0, 10'000, 20'000, 30'000, 100'000, 110'000, 120'000, 130'000},
       {Answer::Began, Answer::Waiting, Answer::Waiting, Answer::Reload, Answer::Began, Answer::Waiting,
        Answer::Waiting, Answer::Reload}},
  };
  for (const auto& c : cases) {
    HangWatch watch;
    ASSERT_EQ(c.reports.size(), c.answers.size()) << c.what;
    for (std::size_t i = 0; i < c.reports.size(); ++i) {
      EXPECT_EQ(watch.reported(c.reports[i]), c.answers[i]) << c.what << ", report " << i;
    }
  }
}

TEST(HangWatch, APageLoadedAnewForAnotherReasonStartsTheNextSpellAfresh) {
  HangWatch watch;
  EXPECT_EQ(watch.reported(0), Answer::Began);
  EXPECT_EQ(watch.reported(10'000), Answer::Waiting);
  watch.reset();  // its renderer ended meanwhile, and the page was reloaded
  EXPECT_EQ(watch.reported(31'000), Answer::Began);
  EXPECT_EQ(watch.reported(36'000), Answer::Waiting);
}

}  // namespace
}  // namespace kestrune::fw::win32_backend
