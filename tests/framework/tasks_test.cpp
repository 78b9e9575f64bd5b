// The task runner's blocking tasks: their values, and the one line that
// reports a task an exception escaped from.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "kestrune/fw/tasks.hpp"

namespace kestrune::fw {
namespace {

TEST(TaskFailureText, QuotesTheFaultsMessageOnOneLine) {
  struct Case {
    std::optional<std::string> message;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, "task 7 panicked"},
      {"", "task 7 panicked with message \"\""},
      {"disk full", "task 7 panicked with message \"disk full\""},
      {"say \"no\" \\ twice", "task 7 panicked with message \"say \\\"no\\\" \\\\ twice\""},
      {"one\ntwo\r\tthree", "task 7 panicked with message \"one\\ntwo\\r\\tthree\""},
      {std::string("nul\0bell\x07 del\x7f", 14), "task 7 panicked with message \"nul\\0bell\\u{7} del\\u{7f}\""},
      // U+0085 (next line) is a control character; U+00E9 passes as text.
      {"a\xc2\x85" "b \xc3\xa9", "task 7 panicked with message \"a\\u{85}b \xc3\xa9\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(task_failure_text(TaskFailure{7, c.message}), c.text);
  }
}

// join gives a variant holding the value at index 0 or a TaskFailure; a task returning nothing
// still sits at index 0.
TEST(BlockingTask, GivesItsValueOrItsNumberedFailure) {
  TaskRunner runner(2);
  auto value = runner.run_blocking([] { return std::string("made"); });
  auto nothing = runner.run_blocking([] {});
  auto thrown = runner.run_blocking([]() -> int { throw std::runtime_error("the folder \"X\" went"); });
  // A thrown value that is neither an exception nor a string leaves the message empty, while a
  // thrown std::string becomes the message itself.
  auto odd = runner.run_blocking([]() -> int { throw 42; });
  auto text = runner.run_blocking([]() -> int { throw std::string("plain"); });

  EXPECT_EQ(std::get<0>(value.join()), "made");
  EXPECT_EQ(nothing.join().index(), 0u);
  // std::get throws if the task succeeded, so a missing failure fails the test here.
  const auto failed = std::get<TaskFailure>(thrown.join());
  EXPECT_EQ(failed.message, "the folder \"X\" went");
  EXPECT_EQ(task_failure_text(failed),
            "task " + std::to_string(failed.task) + " panicked with message \"the folder \\\"X\\\" went\"");
  const auto silent = std::get<TaskFailure>(odd.join());
  EXPECT_EQ(silent.message, std::nullopt);
  EXPECT_EQ(task_failure_text(silent), "task " + std::to_string(silent.task) + " panicked");
  EXPECT_EQ(std::get<TaskFailure>(text.join()).message, "plain");
  // Each task has a number of its own.
  EXPECT_NE(failed.task, silent.task);
}

// With a single worker, the task that sets ran can only run if both faulting tasks left that
// worker usable; wait_idle returns after every spawned task, so ran is read only then.
TEST(TaskRunner, AFaultEndsOnlyItsTask) {
  TaskRunner runner(1);
  runner.spawn([] { throw std::runtime_error("lost"); });
  runner.spawn_blocking([] { throw std::logic_error("lost too"); });
  bool ran = false;
  runner.spawn([&] { ran = true; });
  runner.wait_idle();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kestrune::fw
