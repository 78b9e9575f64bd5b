// The task runner: a small pool of worker threads for asynchronous commands,
// and blocking tasks that may wait on files or children for a long time.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrune::fw {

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
    auto owned = std::make_shared<F>(std::move(task));
    enqueue([owned] { (*owned)(); });
  }
  // A task that may block for long: a thread of its own, so that it never
  // holds up the pool.
  template <class F>
  void spawn_blocking(F task) {
    auto owned = std::make_shared<F>(std::move(task));
    start_thread([owned] { (*owned)(); });
  }
  // Waits until every task spawned so far has ended (tests and shutdown).
  void wait_idle();

 private:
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
};

}  // namespace kestrune::fw
