// The task runner: a small pool of worker threads for asynchronous commands,
// and blocking tasks that may wait on files or children for a long time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace kestrune::fw {

// A task that ended abnormally: an exception escaped it. `message` is the
// fault's own text where it carries one (a std::exception's what(), or a
// thrown string), none for anything else.
struct TaskFailure {
  std::uint64_t task = 0;
  std::optional<std::string> message;
  bool operator==(const TaskFailure&) const = default;
};

// The one line a failed task is reported by, as a page may show it:
// "task <n> panicked with message \"<text>\"", the text quoted with its
// quotes, backslashes and control characters escaped; "task <n> panicked"
// without a message.
std::string task_failure_text(const TaskFailure& failure);

// The fault's text, when it carries one.
std::optional<std::string> fault_message(const std::exception_ptr& fault);

// What a blocking task gives: its value (std::monostate for a task that
// gives nothing), or how it failed.
template <class R>
using TaskOutcome = std::variant<std::conditional_t<std::is_void_v<R>, std::monostate, R>, TaskFailure>;

// A blocking task that is running or has ended; `join` waits for its end.
template <class R>
class BlockingTask {
 public:
  explicit BlockingTask(std::future<TaskOutcome<R>> outcome) : outcome_(std::move(outcome)) {}
  TaskOutcome<R> join() { return outcome_.get(); }

 private:
  std::future<TaskOutcome<R>> outcome_;
};

class TaskRunner {
 public:
  explicit TaskRunner(unsigned workers = 4);
  ~TaskRunner();  // finishes the queued tasks, then joins
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // A short task on one of the pool's workers. Tasks may own what cannot be
  // copied (a command call to answer), so they are only ever moved.
  template <class F>
  void spawn(F task) {
    next_task_number();
    auto owned = std::make_shared<F>(std::move(task));
    enqueue([owned] { (*owned)(); });
  }
  // A task that may block for long: a thread of its own, so that it never
  // holds up the pool.
  template <class F>
  void spawn_blocking(F task) {
    next_task_number();
    auto owned = std::make_shared<F>(std::move(task));
    start_thread([owned] { (*owned)(); });
  }
  // A blocking task whose value the caller waits for: an exception that
  // escapes `work` ends the task abnormally and comes back as its
  // TaskFailure, numbered, instead of taking the program down.
  template <class F>
  auto run_blocking(F work) -> BlockingTask<decltype(work())> {
    using R = decltype(work());
    const std::uint64_t number = next_task_number();
    auto promise = std::make_shared<std::promise<TaskOutcome<R>>>();
    auto outcome = promise->get_future();
    auto owned = std::make_shared<F>(std::move(work));
    start_thread([promise, number, owned] {
      F& work = *owned;
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          promise->set_value(TaskOutcome<R>(std::in_place_index<0>));
        } else {
          promise->set_value(TaskOutcome<R>(std::in_place_index<0>, work()));
        }
      } catch (...) {
        promise->set_value(TaskOutcome<R>(TaskFailure{number, fault_message(std::current_exception())}));
      }
    });
    return BlockingTask<R>(std::move(outcome));
  }
  // Waits until every task spawned so far has ended (tests and shutdown).
  void wait_idle();

 private:
  std::uint64_t next_task_number() { return ++task_numbers_; }

  static void run_guarded(const std::function<void()>& task);
  void enqueue(std::function<void()> task);
  void start_thread(std::function<void()> task);
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  unsigned running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::vector<std::thread> blocking_;  // joined when the runner goes
  std::atomic<std::uint64_t> task_numbers_{0};
};

}  // namespace kestrune::fw
