#include "kestrune/fw/tasks.hpp"

#include <cstdio>

namespace kestrune::fw {

namespace {

// The fault's text in double quotes, each quote and backslash behind a
// backslash and each control character written as an escape, so that the
// line stays one line whatever the fault said.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    char escape[16];
    if (c < 0x20 || c == 0x7f) {
      std::snprintf(escape, sizeof escape, "\\u{%x}", c);
      out += escape;
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080 to U+009F, the second block of control characters, in UTF-8.
      std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned char>(text[++i]));
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string task_failure_text(const TaskFailure& failure) {
  std::string out = "task " + std::to_string(failure.task) + " panicked";
  if (failure.message) out += " with message " + quoted(*failure.message);
  return out;
}

std::optional<std::string> fault_message(const std::exception_ptr& fault) {
  if (!fault) return std::nullopt;
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    if (text) return std::string(text);
  } catch (...) {
  }
  return std::nullopt;
}

// A fault that escapes a task ends that task only: the pool and the program
// go on. Whatever the task owned is released on the way out, so a command
// call it held rejects itself rather than hang.
void TaskRunner::run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
  }
}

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
    run_guarded(task);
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
    run_guarded(task);
    std::lock_guard lock(mutex_);
    if (--running_ == 0 && queue_.empty()) idle_.notify_all();
  }
}

}  // namespace kestrune::fw
