// The recorded window system as a host process runs it: every event
// delivered to a window is also handed on (to the pages that show it, or to
// the process that relays them), and the program's wish to end is recorded
// while the loop goes on, so that a test can still read the record (and no
// call from a test waits on a loop that has gone).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "recording_window_system.hpp"

namespace kestrune::fw::testing {

class HostedWindowSystem : public RecordingWindowSystem {
 public:
  // Where each delivered event goes on to: the window's label, the event's
  // name and its JSON payload. Called on the UI thread.
  using EventSink = std::function<void(std::string_view label, std::string_view event, std::string_view payload_json)>;

  explicit HostedWindowSystem(EventSink sink);
  ~HostedWindowSystem() override;

  NativeWindow* find(std::string_view label) override;
  // Records the exit code; the loop itself ends only with `end_loop`.
  void quit(int exit_code) override;

  // Ends the loop for real (the host is stopping).
  void end_loop();
  // The exit code the program asked for, once it asked.
  std::optional<int> exit_code() const;

 private:
  class Window;
  NativeWindow* recorded(std::string_view label) { return RecordingWindowSystem::find(label); }

  EventSink sink_;
  mutable std::mutex mutex_;
  // One forwarding window per label ever seen; each looks its recorded
  // window up afresh, so none outlives what it forwards to.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> forwarders_;
  std::optional<int> exit_code_;
};

}  // namespace kestrune::fw::testing
