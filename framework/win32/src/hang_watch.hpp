// What the window does while its page's renderer stops answering. The
// runtime reports such a renderer again every few seconds for as long as the
// page stays busy: a slow machine or a long piece of work, not a failure.
// The window waits for it; only a spell that has lasted long has its page
// loaded anew, once, and no spell ever ends the program or counts as a
// failure of the web view. Free of Win32 types, so that the rule is tested
// natively.
#pragma once

#include <cstdint>
#include <optional>

namespace kestrune::fw::win32_backend {

class HangWatch {
 public:
  // A spell this long without an answer has its page loaded anew.
  static constexpr std::uint64_t kReloadAfterMs = 30'000;
  // No report for this long: the renderer answered again, and the spell is
  // over.
  static constexpr std::uint64_t kOverAfterMs = 15'000;

  enum class Answer {
    Began,    // the first report of a spell: wait for it
    Waiting,  // a repeat: still waiting
    Reload,   // it has lasted long: load the page anew (once a spell)
  };

  // The runtime reports the renderer unresponsive at `now` (milliseconds of
  // a steady clock).
  Answer reported(std::uint64_t now) {
    const bool begins = !last_ || now - *last_ > kOverAfterMs;
    last_ = now;
    if (begins) {
      since_ = now;
      reloaded_ = false;
      return Answer::Began;
    }
    if (!reloaded_ && now - since_ >= kReloadAfterMs) {
      reloaded_ = true;
      return Answer::Reload;
    }
    return Answer::Waiting;
  }

  // The page was loaded anew for another reason (its renderer or the
  // browser process ended): a report after that begins a spell of its own.
  void reset() { last_.reset(); }

 private:
  std::optional<std::uint64_t> last_;
  std::uint64_t since_ = 0;
  bool reloaded_ = false;
};

}  // namespace kestrune::fw::win32_backend
