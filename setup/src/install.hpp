// The install engine: installs, updates or repairs the chosen apps one after
// another by running each app's own installer package silently into its
// folder, tells the page how far it has come from what appears on disk, and
// registers the remover beside each app it installed. An app installed
// before a failing one stays installed; the failing one keeps the version it
// had, whole (its package puts the old files back, and an update cut off is
// finished or undone by the next run).
#pragma once

#include "install_rules.hpp"
#include "kestrune/fw/windows_handle.hpp"
#include "payload.hpp"
#include "progress.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrune::setup {

// The run's work folder, "<Program Files>\Kestrune Setup Files\<pid>", where
// the installer packages are written out, with the lock file the run holds
// open in it for its whole life. When the guard goes, so does the lock, that
// folder with what it holds, and "Kestrune Setup Files" too once it is
// empty: another run at the same time keeps its own folder and files.
class WorkFolder {
 public:
  WorkFolder(std::filesystem::path path, HANDLE lock);
  WorkFolder(WorkFolder&& other) noexcept;
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  fw::UniqueHandle lock_;  // the open lock file
};

// Makes the run's work folder afresh: the guard, or the sentence of why it
// cannot be made. `kind` follows the process id in the folder's name: the
// windowed setup keeps its web view's data in a folder of its own
// ("<pid>-view") beside the ones its installs make and take away. First every other run folder in "Kestrune Setup Files"
// whose lock no live run holds goes, so the leftovers of a run that was cut
// short disappear with the next one, whatever process has its id since; a
// leftover of an earlier process with this very id goes too. Entries the
// setup did not make stay, and nothing is deleted through a link.
std::variant<WorkFolder, std::string> make_work_folder(std::string_view kind = "");

// Takes away the run folders of "Kestrune Setup Files" that no live run
// holds (what setups cut short left behind), and the folder itself once it
// is empty; never through a link. A removal does this as a run does.
void clear_stale_work_folders();

// What becomes of the folder Windows lists for an installed app.
struct ListedPlace {
  enum class Kind { none, usable, gone, refused };
  Kind kind = Kind::none;
  std::string folder;   // usable: the cleaned folder; gone: the folder as listed
  std::string refusal;  // refused: the sentence
};

// A listed folder is used as it stands only when it is there and is a place
// for apps. One whose drive or folder is missing (an unplugged drive), or
// that is Windows' own folder or a Program Files folder itself, is `gone`:
// the app is installed anew where the person chooses. A text that names no
// whole folder is `refused` with the folder check's sentence.
ListedPlace listed_place(const std::optional<std::filesystem::path>& location);

struct InstallRequest {
  EventTarget* app = nullptr;  // where `setup-progress` goes
  std::shared_ptr<const Payload> payload;
  std::vector<std::string> ids;        // the chosen apps, in any order
  std::optional<std::string> folder;   // as check_folder gave it; none: not chosen
  bool desktop = false;
  bool start_menu = false;
};

// Blocks until the run is over: nothing when every chosen app is installed
// and registered, a `ready` outcome when all are installed but one's remover
// could not be put in place, else why not. What the run did besides (an
// update cut off earlier, finished or undone) goes to `notes`, and to the
// outcome's notes.
std::optional<Outcome> install_apps(const InstallRequest& request, std::vector<std::string>* notes = nullptr);

// The install on a machine without the web-view runtime: every packed
// package, in manifest order, with its own screens. An update cut off
// earlier in an app's folder is completed or undone first, and one that a
// package leaves unfinished after it. 0 when all end with 0; 1 when the work
// folder or a package file cannot be made, or a folder cannot be made whole;
// 2 when a package will not start; otherwise the first other code, and later
// packages do not run. Its own failures, and what it did to a folder, are
// told on the error stream (a failure in a message box where the program has
// none). Nothing is registered and no event is sent.
std::int32_t run_fallback_installers(const Payload& payload);

}  // namespace kestrune::setup
