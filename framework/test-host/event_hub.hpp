// Carries the events that the application delivers to a window to the pages
// that show that window, as the messages of a server-sent event stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Response;
}

namespace kestrune::fw::testing {

// `{"event":NAME,"payload":PAYLOAD}` with the payload's own JSON text put in
// unchanged.
std::string event_message(std::string_view event, std::string_view payload_json);

// One message as a server-sent event: a `data:` line for each of its lines
// (the browser joins them again with line feeds), then an empty line.
std::string sse_frame(std::string_view message);

class EventHub;

// Answers `res` with the events delivered to `label` from now on, as a
// server-sent stream; an idle stream says it is alive every few seconds, so
// that a stream to a page that has gone is found out by the failed write.
// `ended`, when given, is called once the stream is over, whether the page
// went or the window closed.
void stream_events(EventHub& hub, const std::string& label, httplib::Response& res,
                   std::function<void()> ended = nullptr);

class EventHub {
 public:
  // Events for a window that no page listens to yet wait for the first
  // listener, up to this many (the oldest go first).
  static constexpr std::size_t kBacklog = 256;

  class Listener;

  // Any thread.
  void deliver(std::string_view label, std::string_view event, std::string_view payload_json);
  // A listener for the window's events; it takes the backlog with it.
  std::shared_ptr<Listener> listen(const std::string& label);
  // Wakes every listener for good: the host is stopping.
  void close();

  enum class Next { Message, Idle, Closed };

 private:
  friend class Listener;
  struct Queue {
    std::deque<std::string> messages;
  };
  void forget(const std::string& label, Queue* queue);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool closed_ = false;
  std::map<std::string, std::vector<Queue*>, std::less<>> listeners_;
  std::map<std::string, std::deque<std::string>, std::less<>> backlog_;
};

class EventHub::Listener {
 public:
  Listener(EventHub& hub, std::string label) : hub_(hub), label_(std::move(label)) {}
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Waits up to `wait` for the next message: Message (in `out`), Idle when
  // none came, Closed when the hub closed.
  Next next(std::chrono::milliseconds wait, std::string& out);

 private:
  friend class EventHub;
  EventHub& hub_;
  std::string label_;
  Queue queue_;
};

}  // namespace kestrune::fw::testing
