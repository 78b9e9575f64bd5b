/*
 * Builds the app context on a thread with a chosen stack size, decides which window labels may use
 * which operation, and lists the operations allowed by default.
 */
#include "kestrune/fw/context.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "kestrune/fw/operations.hpp"

namespace kestrune::fw {

namespace {

// Reached by the worker through a pointer; it lives on the caller's stack, which outlasts the
// thread because the caller joins before reading it.
struct ContextJob {
  const std::function<AppContext()>* make = nullptr;
  std::optional<AppContext> context;
};

void* build_context(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->context = (*job->make)();
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

}  // namespace

// Empty both when `make` throws and when the thread cannot start; only the latter writes
// `thread_error`, with the text of pthread_create's code.
std::optional<AppContext> build_context_on_thread(std::size_t stack_bytes, const std::function<AppContext()>& make,
                                                  std::string* thread_error) {
  ContextJob job{&make, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (thread_error) *thread_error = std::strerror(rc);
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

// Only the first '*' is a wildcard, matching any run, empty included: "main-*" matches "main-" and
// "main-2". The size check keeps prefix and suffix from overlapping, so "a*a" rejects "a".
bool label_matches(std::string_view pattern, std::string_view label) {
  const auto star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == label;
  const auto prefix = pattern.substr(0, star);
  const auto suffix = pattern.substr(star + 1);
  return label.size() >= prefix.size() + suffix.size() && label.substr(0, prefix.size()) == prefix &&
         label.substr(label.size() - suffix.size()) == suffix;
}

// Allowed when one capability both has a matching window pattern and lists the operation exactly;
// with no capabilities all is refused.
bool AppContext::allows(std::string_view label, std::string_view operation) const {
  for (const auto& cap : capabilities) {
    const bool window = std::any_of(cap.windows.begin(), cap.windows.end(),
                                    [&](const std::string& p) { return label_matches(p, label); });
    if (window && std::find(cap.operations.begin(), cap.operations.end(), operation) != cap.operations.end()) {
      return true;
    }
  }
  return false;
}

namespace op {

const std::vector<std::string_view>& core_default_set() {
  static const std::vector<std::string_view> set = {
      kWindowIsMaximized, kWindowIsMinimized, kWindowIsFocused,   kWindowIsVisible,
      kWindowScaleFactor, kWindowOuterPosition, kWindowInnerSize, kWindowTitle,
      kWindowInternalToggleMaximize, kEventListen, kEventUnlisten, kEventEmit,
      kAppName,           kAppVersion,        kAppIdentifier,
  };
  return set;
}

}  // namespace op

}  // namespace kestrune::fw
