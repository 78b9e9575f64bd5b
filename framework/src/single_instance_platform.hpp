// What each system provides for the single-instance service: a lock that
// one process holds, and an endpoint where the lock's holder reads later
// starts and answers them. The rules around them (messages, how long a later
// start tries, when a start counts as taken) are in single_instance.cpp and
// are the same everywhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::fw::instance {

using Clock = std::chrono::steady_clock;

// How long a later start goes on trying, for everything together: finding
// the instance, its answer, and the lock of an instance that is ending.
inline constexpr auto kLaterStartPatience = std::chrono::seconds(10);
// The pause between two tries of a later start.
inline constexpr auto kRetryPause = std::chrono::milliseconds(50);
// How long one later start may take to send its whole message; a peer that
// is slower is let go, and never holds up another.
inline constexpr auto kMessageDeadline = std::chrono::seconds(3);
// The longest message; anything larger is no start.
inline constexpr std::size_t kMessageLimit = 1 << 20;
// How many later starts are read at the same time; more wait to be accepted.
inline constexpr std::size_t kMaxPeers = 32;
// What the running instance answers a start it took.
inline constexpr std::string_view kTaken = "taken\n";

// On Windows the running instance's pipe has a name of its own every time,
// this prefix and 32 lower-case hex digits (128 random bits), and publishes
// it where a later start reads it. A later start opens only a name of that
// shape: whatever else stands there (a file, a share's path, another
// program's pipe) is not an instance's.
inline constexpr std::wstring_view kPipePrefix = L"\\\\.\\pipe\\kestrune-";
inline constexpr std::size_t kPipeHexDigits = 32;
bool own_pipe_name(std::wstring_view name);

// Where one identifier's lock and endpoint are.
struct Place {
  std::string lock;
  std::string endpoint;
};

// The place for `identifier`, its folder made if need be; none, with the
// reason, when there is no private place for it.
std::optional<Place> place_for(const std::string& identifier, std::string* error);

// Held while it lives.
class Lock {
 public:
  virtual ~Lock() = default;
};

// The lock when this process gets it; none when another holds it (no error)
// or when it cannot be tried at all (the reason in `error`).
std::unique_ptr<Lock> try_lock(const Place& place, std::string* error);

// The waiting later start, as the running instance holds it. Going unanswered
// closes the connection, which tells the later start that it was not taken.
class Peer {
 public:
  virtual ~Peer() = default;
  // Sends the taken answer; false when the later start no longer waits.
  virtual bool answer_taken() = 0;
};

// Reads later starts on a thread of its own, each peer on its own with a
// deadline for its whole message; calls `on_message` with each complete one.
// Going away stops it: the endpoint is removed and unfinished peers are let
// go.
class Listener {
 public:
  virtual ~Listener() = default;
};

using MessageHandler = std::function<void(std::string message, std::unique_ptr<Peer> peer)>;
std::unique_ptr<Listener> listen(const Place& place, MessageHandler on_message, std::string* error);

enum class Sent {
  Taken,       // the running instance answered that it took the start
  NotTaken,    // it let the start go unanswered: it is ending
  NoEndpoint,  // nobody takes starts at the endpoint
};

// Sends one message (a later start) to the endpoint and waits for the
// answer until `deadline`.
Sent send(const Place& place, const std::string& message, Clock::time_point deadline);

}  // namespace kestrune::fw::instance
