/*
 * Carries events for a window label to the browser pages listening for it, as server-sent event
 * frames. deliver wraps an event in a JSON message and appends it to each registered listener's
 * queue, or to a capped per-label backlog while no listener is registered. listen hands that
 * backlog to a new Listener and registers its queue. stream_events pulls from one Listener inside
 * an httplib chunked provider. One mutex and condition variable guard the queues, the backlog and
 * the closed flag, and close wakes all waiting listeners for good.
 */
#include "event_hub.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

namespace kestrune::fw::testing {

std::string event_message(std::string_view event, std::string_view payload_json) {
  // The payload is put in as the application wrote it: re-serialising it
  // would hide what the page really receives.
  std::string out = "{\"event\":";
  out += nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += ",\"payload\":";
  // An empty payload is sent as null: event "closed" with "" gives
  // {"event":"closed","payload":null}.
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  out += '}';
  return out;
}

std::string sse_frame(std::string_view message) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    // A carriage return, a line feed or both end a line of the stream.
    const auto end = message.find_first_of("\r\n", start);
    out += "data: ";
    out += message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
    // A CR LF pair counts as one line end, so "a\r\nb" gives "data: a\ndata: b\n\n" with no empty
    // data line in between.
    if (message[end] == '\r' && start < message.size() && message[start] == '\n') ++start;
  }
  out += '\n';
  return out;
}

void EventHub::deliver(std::string_view label, std::string_view event, std::string_view payload_json) {
  auto message = event_message(event, payload_json);
  {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(label);
    if (it == listeners_.end() || it->second.empty()) {
      auto& waiting = backlog_[std::string(label)];
      waiting.push_back(std::move(message));
      // Past kBacklog the oldest waiting message is dropped, so the 257th delivery pushes out the
      // first.
      if (waiting.size() > kBacklog) waiting.pop_front();
    } else {
      // Copied, not moved, so that each page showing the window gets its own copy.
      for (auto* queue : it->second) queue->messages.push_back(message);
    }
  }
  wake_.notify_all();
}

std::shared_ptr<EventHub::Listener> EventHub::listen(const std::string& label) {
  auto listener = std::make_shared<Listener>(*this, label);
  std::lock_guard lock(mutex_);
  if (auto it = backlog_.find(label); it != backlog_.end()) {
    listener->queue_.messages = std::move(it->second);
    backlog_.erase(it);
  }
  // The hub keeps only a raw pointer. The Listener's destructor removes it through forget under
  // the same mutex, so deliver does not reach the queue of a Listener that is gone.
  listeners_[label].push_back(&listener->queue_);
  return listener;
}

void EventHub::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

void EventHub::forget(const std::string& label, Queue* queue) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(label);
  if (it == listeners_.end()) return;
  std::erase(it->second, queue);
  if (it->second.empty()) listeners_.erase(it);
}

EventHub::Listener::~Listener() { hub_.forget(label_, &queue_); }

EventHub::Next EventHub::Listener::next(std::chrono::milliseconds wait, std::string& out) {
  std::unique_lock lock(hub_.mutex_);
  // Returns when a message comes, when the hub closes or when `wait` runs out; the predicate also
  // absorbs spurious wakeups.
  hub_.wake_.wait_for(lock, wait, [&] { return hub_.closed_ || !queue_.messages.empty(); });
  if (hub_.closed_) return Next::Closed;
  if (queue_.messages.empty()) return Next::Idle;
  out = std::move(queue_.messages.front());
  queue_.messages.pop_front();
  return Next::Message;
}

namespace {
// How often an idle event stream says it is alive.
constexpr auto kIdleBeat = std::chrono::seconds(5);
}  // namespace

void stream_events(EventHub& hub, const std::string& label, httplib::Response& res,
                   std::function<void()> ended) {
  // Listening starts now, before the first write: nothing delivered from
  // here on is missed.
  auto listener = hub.listen(label);
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream", [listener, greeted = false](std::size_t, httplib::DataSink& sink) mutable {
        auto write = [&](std::string_view text) { return sink.write(text.data(), text.size()); };
        if (!greeted) {
          greeted = true;
          // The first call opens the stream at once. retry sets the browser's reconnect delay to
          // 500 ms, and the line starting with a colon is a comment that EventSource ignores.
          return write("retry: 500\n: listening\n\n");
        }
        std::string message;
        switch (listener->next(kIdleBeat, message)) {
          case EventHub::Next::Message: return write(sse_frame(message));
          case EventHub::Next::Idle: return write(": idle\n\n");
          case EventHub::Next::Closed: sink.done(); return true;
        }
        return false;
      },
      [ended = std::move(ended)](bool) {
        if (ended) ended();
      });
}

}  // namespace kestrune::fw::testing
