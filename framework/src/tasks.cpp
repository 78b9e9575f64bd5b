#include "kestrune/fw/tasks.hpp"

namespace kestrune::fw {

TaskRunner::TaskRunner(unsigned workers) {
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

TaskRunner::~TaskRunner() {
  wait_idle();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
  for (auto& t : blocking_) t.join();
}

void TaskRunner::enqueue(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskRunner::start_thread(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  ++running_;
  blocking_.emplace_back([this, task = std::move(task)] {
    task();
    std::lock_guard done(mutex_);
    if (--running_ == 0 && queue_.empty()) idle_.notify_all();
  });
}

void TaskRunner::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskRunner::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    task();
    std::lock_guard lock(mutex_);
    if (--running_ == 0 && queue_.empty()) idle_.notify_all();
  }
}

}  // namespace kestrune::fw
