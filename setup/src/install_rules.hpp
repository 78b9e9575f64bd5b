// The install engine's rules, apart from the disk and the processes they
// steer: why a run did not complete (`Outcome`) with its sentences, which
// apps a request chooses, how the run's bytes add up, and which folder each
// app goes to. Pure, so they build and are tested natively too.
#pragma once

#include "folders.hpp"
#include "payload.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::setup {

// Why an install or a removal did not complete: refused or stopped with an
// error ("failed"), an app is open and has to be closed first ("running"),
// or something else holds what the run needs for now, so that trying again
// once it lets go can help ("retry"). `app` is the app's id, or "" when no single app is concerned;
// `said` is one whole sentence for the user.
//
// "ready": the app is installed and works, but something around it is not as
// it should be (its remover could not be put in place); `said` begins
// "{name} is ready, but". `notes` are sentences about what the run did
// before it came to this (an update cut off earlier, finished or undone).
struct Outcome {
  enum class Kind { failed, running, ready, retry };
  Kind kind = Kind::failed;
  std::string app;
  std::string said;
  std::vector<std::string> notes = {};
  bool operator==(const Outcome&) const = default;
};

// "failed", "running", "ready" or "retry", as the page receives it.
std::string_view outcome_kind_name(Outcome::Kind kind);

Outcome failed_outcome(std::string_view id, std::string_view said);
Outcome failed_outcome_without_app(std::string_view said);
// "{name} is open."
Outcome running_outcome(std::string_view id, std::string_view name);
Outcome retry_outcome(std::string_view id, std::string_view said);
// An outcome's words where no page follows them with its own second line
// (a run without a window): an open app is told what to do about it.
std::string said_alone(const Outcome& outcome);

inline constexpr std::string_view kNothingChosen = "Nothing was chosen to install.";
inline constexpr std::string_view kWorkFolderParent = "Kestrune Setup Files";

// The sentences of a run that stops. {err} is the system's own description.
std::string newer_installed_sentence(std::string_view name, std::string_view installed);
std::string work_folder_sentence(std::string_view err);
std::string unpack_sentence(std::string_view name, std::string_view err);
std::string installer_start_sentence(std::string_view name, std::string_view err);
// The package (or uninstaller) could no longer be followed: `ended` when
// Setup then ended it and saw it go, so its work could be seen to.
std::string lost_track_sentence(std::string_view err, bool ended);
// The installer package's exit codes that have a meaning of their own: the
// packaging tool's own two, and the package's.
inline constexpr std::int32_t kPackageCancelled = 1;  // the person cancelled its screens
inline constexpr std::int32_t kPackageStopped = 2;    // it stopped itself part-way
inline constexpr std::int32_t kPackageOldWouldNotStart = 3;  // the installed version's uninstaller
inline constexpr std::int32_t kPackageOldFailed = 4;         // that uninstaller failed
inline constexpr std::int32_t kPackageNotWritten = 5;        // files not written, set aside or put in place
inline constexpr std::int32_t kPackageForeignUninstaller = 8;
inline constexpr std::int32_t kPackageNoRoom = 9;
// What a package's exit code means for the person, in one sentence; a code
// without a meaning of its own is given as the number. `folder` is the app's.
std::string installer_code_sentence(std::string_view name, std::int32_t code, std::string_view folder);
std::string not_listed_sentence(std::string_view name, std::string_view version);

// The sentences this setup adds where a run stops for a reason of its own.
std::string room_sentence(std::string_view drive, std::uint64_t free, std::uint64_t needed);
// The app is installed, but its new remover could not be put in place: the
// one it had stays (`kept_old`), or Windows removes it with the package's
// own uninstaller.
Outcome ready_outcome(std::string_view id, std::string_view name, bool kept_old, std::string_view err);
std::string foreign_uninstaller_sentence(std::string_view name, std::string_view dir);
// The chosen folder, and the app's own folders made inside it, all hold
// another program's files.
std::string others_folder_sentence(std::string_view name, std::string_view dir);
inline constexpr std::string_view kAlreadyAtWork =
    "Kestrune Setup is already at work. Wait until it ends, then try again.";
// The one-run hold cannot be had: a run that cannot tell whether another
// is at work does not begin.
std::string lock_failed_sentence(std::string_view err);

// A size as the page words it: "25.3 MB", "28 KB", "999 bytes".
std::string size_words(std::uint64_t bytes);

// What a run keeps free on a drive beyond what it writes there: the
// installer package's own files beyond the listed ones (its uninstaller),
// and room for Windows to go on working.
inline constexpr std::uint64_t kRoomMargin = 4u * 1024 * 1024;

// What a run writes for one app: its files and the remover into `folder`,
// and its installer package (`package` bytes) into the work folder.
struct RoomUse {
  std::string folder;
  std::uint64_t bytes = 0;
  std::uint64_t package = 0;
};
// What a run needs free on one drive ("C:"), the margin included.
struct RoomNeed {
  std::string drive;
  std::uint64_t bytes = 0;
  bool operator==(const RoomNeed&) const = default;
};
// The room a run needs on each drive it writes to, in the order the drives
// are first met: every app's files and remover on its folder's drive, the
// largest package on the work folder's drive, and the margin on each. The
// room check refuses a run by these figures, and the first screen shows
// them. A drive is the folder's first two characters, its letter in
// capitals.
std::vector<RoomNeed> room_needs(const std::vector<RoomUse>& uses, std::string_view work_folder);

// The name that follows the process id of the folder the windowed setup
// keeps its web view's data in.
inline constexpr std::string_view kViewFolderKind = "-view";

// Which entries of "Kestrune Setup Files" a run that starts deletes: only
// folders a run made, named with its process id in decimal (and, for a web
// view's folder, "-view" after it), and of those every one but its own
// whose run no longer holds its lock file. A process
// id is reused once its process has ended, so the lock, not the id, tells a
// run still working; a name that is no such number is not the setup's.
std::vector<std::string> stale_work_folders(const std::vector<std::string>& names, std::uint32_t own_pid,
                                            const std::function<bool(const std::string& name)>& held);

// The longest file name an app's folder will hold (UTF-16 units): its listed
// files, the remover, its record and the package's uninstaller.
std::size_t longest_file(const App& app);
// What each packed app adds below a chosen folder, for `check_folder`.
std::vector<FolderFit> folder_fits(const Manifest& manifest);

// The apps a request chooses: those whose id equals one of `ids` byte for
// byte, in the manifest's order, each once. Unknown ids are ignored.
std::vector<const App*> choose_apps(const Manifest& manifest, const std::vector<std::string>& ids);

// F of an app: the sum of its files' manifest sizes.
std::uint64_t file_total(const App& app);

// Whether a folder's last name equals `product`, ASCII letters without
// regard to case and every other byte exactly. "." names do not count; a
// folder ending in ".." has no last name and never matches.
bool last_name_is(std::string_view folder, std::string_view product);

// Two pieces of a Windows path with one backslash between them.
std::string join_windows(std::string_view folder, std::string_view name);

// Where an app goes, as UTF-8 text: the folder Windows lists for an
// installed app wins; with no folder chosen, Program Files and the product;
// a single app chosen into a folder already named for it goes there as it
// is; otherwise into the chosen folder's subfolder named for the product.
std::string target_folder(const std::optional<std::string>& installed_location,
                          const std::optional<std::string>& chosen, bool single_app,
                          std::string_view program_files, std::string_view product);

// A folder that Windows lists for an installed app, made the full path
// Windows opens for it (a dropped final dot, slashes) and then vetted as a
// typed folder is and without any double quote (it ends up quoted in the
// Uninstall values): the cleaned folder, or the sentence that refuses it.
struct ListedFolder {
  std::optional<std::string> folder;
  std::string refusal;
};
ListedFolder vet_listed_folder(std::string_view location, std::string_view windows_folder);

}  // namespace kestrune::setup
