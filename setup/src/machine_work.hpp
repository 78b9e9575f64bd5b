// One install or removal on this machine at a time, whichever program runs
// it, whoever started it: the hold is a lock file that only administrators
// can make or open, kept open without sharing for as long as a run works.
//
// The file lies in "<Program Files>\Kestrune Setup Files", a folder that
// only administrators may write to, so no other user can take the hold
// first (which would refuse every run) or put something else in its place
// (which would switch the rule off); the file has a list of its own, so no
// other user can open it either (and hold it, which would refuse every run).
// A run that ends abnormally lets go of the file with its process, but the
// file stays behind: the next run sees that the run before it was cut off,
// and makes the file anew.
#pragma once

#include "kestrune/fw/windows_handle.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace kestrune::setup {

inline constexpr std::string_view kMachineWorkFile = "at-work.lock";

class MachineWork {
 public:
  // The hold; or, when it cannot be had, the sentence that refuses the run:
  // another run holds it, or the lock file cannot be made or opened.
  static std::variant<MachineWork, std::string> take();
  MachineWork(MachineWork&& other) noexcept;
  MachineWork& operator=(MachineWork&&) = delete;
  // Gives the hold back: the lock file goes with its handle, and its folder
  // too once it is empty.
  ~MachineWork();

  // Whether the run before this one ended without giving the hold back (the
  // lock file was still there): what that run started may still be at work
  // or half done, and is to be seen to before this run begins.
  bool abandoned() const { return abandoned_; }

  // Where the lock file lies.
  static std::filesystem::path lock_path();

 private:
  MachineWork(HANDLE file, std::filesystem::path folder, bool abandoned);
  fw::UniqueHandle file_;
  std::filesystem::path folder_;
  bool abandoned_ = false;
};

// Says why a windowless run was refused, where the person who started it can
// read it: on the error stream, and, when the program has none, in a message
// box, unless the run is a quiet one (which shows nothing). An error stream
// that leads to the null device counts as none.
void tell_without_window(std::string_view sentence, bool quiet);

}  // namespace kestrune::setup
