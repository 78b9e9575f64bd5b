// What a windowed run of the setup works in: its mode, chosen once before any
// window exists, and the one managed state that the commands and the hooks
// share. Free of Windows headers, so that it builds natively for tests.
#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "local.hpp"
#include "payload.hpp"

namespace kestrune::setup {

// What this run works on. The payload and the install record are never
// changed once read, so a copy of the mode shares them instead of copying.
struct Mode {
  // Something packed to install.
  struct Install {
    std::shared_ptr<const Payload> payload;
  };
  // Started with "--remove" beside a readable install record.
  struct Remove {
    std::filesystem::path folder;  // the folder that holds the running program
    std::shared_ptr<const Local> local;
  };
  // A payload block that cannot be read.
  struct Broken {
    std::string message;
  };
  // The remover started without "--remove": nothing packed.
  struct Empty {};

  // A mode made without a value is empty: nothing to work on.
  std::variant<Empty, Install, Remove, Broken> value;

  const Install* install() const { return std::get_if<Install>(&value); }
  const Remove* remove() const { return std::get_if<Remove>(&value); }
  const Broken* broken() const { return std::get_if<Broken>(&value); }
  bool empty() const { return std::holds_alternative<Empty>(value); }
};

// The mode that the payload block gives when no argument is "--remove".
Mode mode_from_payload(const PayloadOutcome& outcome);

// A value behind a lock that is marked poisoned when a thread leaves it by an
// exception while holding it: what such a thread left behind may be half
// done, so nobody acts on it afterwards.
template <class T>
class PoisonableLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), unwinding_(other.unwinding_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonableLock;
    explicit Guard(PoisonableLock& owner)
        : owner_(&owner), lock_(owner.mutex_), unwinding_(std::uncaught_exceptions()) {}
    PoisonableLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  // The value, held until the guard goes; none when the lock is poisoned.
  std::optional<Guard> lock() {
    Guard guard(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // under mutex_
  T value_{};
};

// The install or the removal under way, or the last one, as a page that
// comes back in the middle of it (its web view brought back) learns of it:
// what was asked, how far it has come and, once it has ended, how.
// How the program ends when its window's page is lost for good around a run
// (while it works, or after it ended): the exit code of the run's own
// outcome (0 when the work was carried out, 1 when it failed) and the
// sentence for the error stream.
struct PagelessEnd {
  int code = 0;
  std::string sentence;
};

struct RunRecord {
  std::string work;         // "install" or "remove"; empty: no run yet
  std::string request_json;  // an install's apps, shortcuts and folder as asked, as a JSON object
  // The last `setup-progress` payload of each app (and of the whole run,
  // under ""), the latest last.
  std::vector<std::pair<std::string, std::string>> progress = {};
  // The page that asked for the run was replaced while it worked: its
  // answer goes to no page, and the page that came back hears of the end.
  bool asker_replaced = false;
  // The window has no page at all (its web view could not be brought back):
  // the run's end ends the program.
  bool page_gone = false;
  // How it ended, as the call would have been answered: ok, and its JSON.
  std::optional<std::pair<bool, std::string>> ended = std::nullopt;
  // Once it ended: how the program ends if its page is then lost for good,
  // with the run's outcome, never as a start that failed.
  std::optional<PagelessEnd> end_after = std::nullopt;
};

// The application's one managed state, alive until the process ends.
struct Setup {
  explicit Setup(Mode run_mode) : mode(std::move(run_mode)) {}
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  // Fixed at start; commands take their own copy.
  const Mode mode;
  // True exactly while an install or a removal that a command started is
  // working. Swapped by the commands, read by the close request; no lock.
  std::atomic<bool> busy{false};
  // The program file to delete once the process has ended: stored by a
  // successful removal, taken out on the exit event. A lock of its own.
  PoisonableLock<std::optional<std::filesystem::path>> pending_self_delete;
  // The run under way or the last one. Its lock also orders the end of a
  // run (busy cleared) against the window's web view being lost or brought
  // back, so that a run that still works when that happens hears of it.
  std::mutex run_mutex;
  RunRecord run;  // under run_mutex
};

}  // namespace kestrune::setup
