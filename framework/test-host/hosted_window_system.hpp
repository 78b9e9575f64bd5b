// The recorded window system as the test host runs it: every event delivered
// to a window is also handed to the pages that show it, and the program's
// wish to end is recorded while the loop goes on, so that a test can still
// read the record (and no call from a test waits on a loop that has gone).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "event_hub.hpp"
#include "recording_window_system.hpp"

namespace kestrune::fw::testing {

class HostedWindowSystem : public RecordingWindowSystem {
 public:
  explicit HostedWindowSystem(EventHub& hub);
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

  EventHub& hub_;
  mutable std::mutex mutex_;
  // One forwarding window per label ever seen; each looks its recorded
  // window up afresh, so none outlives what it forwards to.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> forwarders_;
  std::optional<int> exit_code_;
};

}  // namespace kestrune::fw::testing
