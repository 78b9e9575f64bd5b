// The five commands the setup page drives the engine with: `setup_look`,
// `setup_check_folder`, `setup_install`, `setup_remove` and `setup_open`.
//
// `invoke_handler` takes a call by its exact name and runs it as a task of
// its own, so the window's thread never waits on the registry, tasklist.exe,
// an installer or an uninstaller; the slow work of a command goes into a
// blocking task that the command waits for. Only the install and the
// removal touch the busy flag, and only after their mode check (the install
// also after its folder check), so a refused call never leaves it set.
//
// The answers' JSON and the reading of the arguments are plain rules here,
// free of Windows, so they build and are tested natively; the dispatcher and
// the two blocking bodies that ask Windows are in commands_windows.cpp.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "install_rules.hpp"
#include "local.hpp"
#include "setup_state.hpp"

namespace kestrune::fw {
class App;
class Invoke;
}  // namespace kestrune::fw

namespace kestrune::setup {

inline constexpr std::string_view kNothingToInstall = "This setup has nothing to install.";
inline constexpr std::string_view kNothingToRemove = "This setup has nothing to remove.";
inline constexpr std::string_view kAlreadyWorking = "Setup is already working.";
inline constexpr std::string_view kNotInThisSetup = "That app is not in this setup.";
inline constexpr std::string_view kInstalledNothing = "This setup installed nothing.";
inline constexpr std::string_view kNotListed = "Windows does not list it as installed.";

// One packed app as the page sees it.
struct LookApp {
  std::string id;
  std::string name;
  std::string product;
  std::string version;  // packed
  std::uint64_t bytes = 0;  // its files plus the remover written beside them
  std::uint64_t package = 0;  // its installer package, written to the work folder
  std::string icon;
  std::string about;
  std::optional<std::string> installed;  // DisplayVersion; none: not installed
  std::string status;                    // "new", "update", "same" or "newer"
  std::string folder;                    // where it lives, or goes by default
  // The folder Windows lists it in when that cannot be used (missing, or no
  // place for apps): it then counts as not installed and goes anew.
  std::optional<std::string> gone;
  bool operator==(const LookApp&) const = default;
};

// What `setup_look` answers, one form per mode.
struct LookAnswer {
  struct Install {
    Package package;
    std::vector<LookApp> apps;
    std::string folder;  // the Program Files folder
    // What a run keeps free on each drive it writes to beyond what it
    // writes there (the room check's margin).
    std::uint64_t margin = kRoomMargin;
  };
  struct Remove {
    Local app;
  };
  struct Broken {
    std::string said;
  };
  struct Empty {};
  std::variant<Install, Remove, Broken, Empty> value;
  // The install or removal under way, or one whose page was replaced before
  // it ended (see `run_record_json`); none otherwise.
  std::optional<std::string> run_json = std::nullopt;
};

// The look's JSON, written member by member: `mode` first, then the form's
// own members in their fixed order.
std::string look_answer_json(const LookAnswer& answer);

// The look's `run`, for a page that comes back in the middle of a run (its
// web view brought back): `work` ("install" or "remove"), the install's
// `request` as the page sent it (null for a removal), the last `progress`
// payload of each app in the order they came, and `ended`: null while it
// works, else how the call was answered ({"ok": true, "value": ...} or
// {"ok": false, "value": OUTCOME}).
std::string run_record_json(const RunRecord& run);

// How the program ends when its window's page is lost for good while a run
// works (`after`: once it ended) with the run's outcome (setup_state.hpp).
PagelessEnd pageless_end(std::string_view work, const std::optional<Outcome>& failure, bool after = false);

// An outcome as the page receives it: an object whose keys stand sorted, so
// that its text reads `app`, `kind`, `said`.
nlohmann::json outcome_to_json(const Outcome& outcome);

// What a finished install or removal answers: null, or an object with
// "kept": true when the person's own files stay in a removed app's folder,
// and "notes" when the run did more than it was asked (an update cut off
// earlier, finished or undone).
std::string run_answer_json(const std::vector<std::string>& notes, bool kept);

// "update", "same" or "newer", from how the installed version compares with
// the packed one; "new" when nothing is installed.
std::string_view look_status(const std::optional<std::string>& installed, std::string_view packed);

// One app of the look from the manifest and what Windows lists of it:
// `installed_location` counts only when a version is listed too.
LookApp look_app(const App& app, std::uint64_t core_bytes, const std::optional<std::string>& installed,
                 const std::optional<std::string>& installed_location, std::string_view program_files);

// Reading a call's arguments by key, in the bridge's words. The first key
// that is missing or of another JSON type rejects the call with
// "invalid args `KEY` for command `NAME`: REASON", and every later read
// answers none, so a command reads what it needs and then looks once at
// `ok()`.
class CommandArgs {
 public:
  explicit CommandArgs(fw::Invoke& call) : call_(call) {}

  // A JSON text.
  std::optional<std::string> text(std::string_view key);
  // A JSON boolean.
  std::optional<bool> flag(std::string_view key);
  // A JSON array of texts.
  std::optional<std::vector<std::string>> texts(std::string_view key);
  // A JSON text, or null, or absent: the outer none only after a rejection.
  std::optional<std::optional<std::string>> optional_text(std::string_view key);

  bool ok() const;

 private:
  const nlohmann::json* required(std::string_view key);
  template <class T>
  std::optional<T> refuse(std::string_view key, const std::string& reason);

  fw::Invoke& call_;
};

// What the page sends with `setup_install`, read in its order.
struct InstallArgs {
  std::vector<std::string> apps;
  bool desktop = false;
  bool start_menu = false;
  std::optional<std::string> folder;  // none: absent or null
};
std::optional<InstallArgs> read_install_args(fw::Invoke& call);

// The page's commands: true when the name is one of the five (the call is
// then answered by a task of its own), false for any other name, which the
// bridge refuses as "Command <name> not found". `app` must manage a `Setup`.
bool invoke_handler(fw::App& app, fw::Invoke& call);

// What `setup_look` reports for a mode; never fails. Asks the registry once
// per packed app.
LookAnswer look_installed(const Mode& mode);

// Starts an installed app through explorer.exe: nothing when it started,
// else the sentence why not.
std::optional<std::string> open_installed(std::string_view product, std::string_view exe);

}  // namespace kestrune::setup
