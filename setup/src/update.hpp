// An update in place on the disk: what the next run does in an app's folder
// that an update was cut off in, putting the remover in place under a name of
// its own first, and what a run that finds the last one ended abnormally
// does with the programs that run left working.
#pragma once

#include "disk.hpp"
#include "payload.hpp"
#include "process.hpp"
#include "update_rules.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::setup {

// Makes the folder whole again after an update that was cut off (the rules
// are `plan_recovery`, with `new_version_listed`): what it did, or the error
// of an old file that could not be put back (then the run must not go on).
// A file that cannot be deleted goes when Windows starts next, and is named
// in `held`; while one the package set aside is among them, the commit mark
// stays, so that no later run takes the update for one that never finished.
// A missing folder holds nothing.
struct Recovery {
  Recovered recovered = Recovered::nothing;
  std::optional<SystemError> error;
  std::vector<std::string> held;  // names in the folder that go when Windows starts next
  bool package_left = false;      // the package's own work was found unfinished
  bool marked = false;            // the mark was written here: the package had not
};
Recovery recover_update(const std::filesystem::path& folder, bool new_version_listed = false);

// The app's own leftovers (`is_own_leftover`) directly in the folder, as
// full paths.
std::vector<std::filesystem::path> own_leftovers(const std::filesystem::path& folder);

// Lets every leftover of the app's own in the folder go, the commit mark
// last and only once nothing the package set aside is left: the names that
// go only when Windows starts next.
std::vector<std::string> let_go_leftovers(const std::filesystem::path& folder);

// Renames a file (replacing what stands at `to` when `replace`), with the
// write gone to the disk before it answers; a rename that a scanner or a
// program that has just ended holds up for a moment is tried for about two
// seconds.
std::optional<SystemError> move_file(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);

// Deletes a file now, or when Windows starts next when something holds it:
// whether it is gone now.
bool let_go(const std::filesystem::path& path);

// Writes `bytes` to `name` in `folder` whole or not at all: first under
// `staged`, then the file in place moved aside to `set_aside` (a program that
// runs can be renamed where it cannot be written), the new one moved in, and
// the old one deleted (when Windows starts next if it still runs). On any
// failure the old file stays in place, and the error says why.
std::optional<SystemError> replace_file(const std::filesystem::path& folder, const SwappedFile& names, ByteView bytes);

// Ends the programs that a run which ended abnormally left working, and
// waits until they are gone: an installer package started from a run folder
// of "Kestrune Setup Files" that no live run holds, and the uninstaller of
// each of `app_folders`. A lock that a run took and did not give back calls
// this before anything else is done. Gives how many it ended.
std::size_t end_abandoned_work(const std::vector<std::filesystem::path>& app_folders);

// The running program's own file, held from the first call on (sharing
// everything), so that it is known where it is later, even once an install
// has moved it aside: the path it has now; `program` unchanged when it was
// never held or nothing stands there any more; an empty path when another
// file stands there and this one cannot be found (nothing may be deleted).
void hold_own_program();
std::filesystem::path own_program_now(const std::filesystem::path& program);

}  // namespace kestrune::setup
