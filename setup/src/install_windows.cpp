#include <windows.h>

#include "disk.hpp"
#include "folder_security.hpp"
#include "install.hpp"
#include "kestrune/fw/windows_error.hpp"
#include "local.hpp"
#include "machine.hpp"
#include "machine_work.hpp"
#include "process.hpp"
#include "reg_text.hpp"
#include "registration.hpp"
#include "removal_rules.hpp"
#include "update.hpp"
#include "versions.hpp"

#include <algorithm>

namespace kestrune::setup {

namespace fs = std::filesystem;

// --- The work folder ------------------------------------------------------

namespace {

// The file a run holds open, unshared, for as long as it works in its folder.
constexpr const wchar_t* kLockFile = L"run.lock";

// Whether a live run holds the folder's lock: its file cannot be opened
// while the run keeps it open, and goes with the run's handle.
bool lock_held(const fs::path& folder) {
  const fs::path lock = folder / kLockFile;
  HANDLE file = CreateFileW(lock.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

WorkFolder::WorkFolder(std::filesystem::path path, HANDLE lock) : path_(std::move(path)), lock_(lock) {}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
  other.path_.clear();
}

WorkFolder::~WorkFolder() {
  // The lock file is in the folder: it is closed before the folder goes.
  lock_.reset();
  if (path_.empty()) return;
  remove_tree(path_);
  // Only an empty parent goes: another run may be working beside this one.
  RemoveDirectoryW(path_.parent_path().c_str());
}

namespace {

// What runs cut short left behind goes at the start of the next run: the
// folders a run made that no live run holds. Nothing else in the folder is
// the setup's, and nothing is deleted through a link.
void remove_stale_work_folders(const fs::path& base, std::uint32_t own_pid) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((base / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    // A run's folder is a folder: a file, whatever its name, is not one.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    names.push_back(path_text(fs::path(std::wstring(name))));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  const auto held = [&](const std::string& name) {
    const fs::path folder = base / path_from_utf8(name);
    return !is_reparse_point(folder) && lock_held(folder);
  };
  for (const std::string& name : stale_work_folders(names, own_pid, held)) remove_tree(base / path_from_utf8(name));
}

}  // namespace

void clear_stale_work_folders() {
  const fs::path base = program_files_dir() / path_from_utf8(kWorkFolderParent);
  if (is_reparse_point(base)) return;
  remove_stale_work_folders(base, GetCurrentProcessId());
  RemoveDirectoryW(base.c_str());
}

std::variant<WorkFolder, std::string> make_work_folder(std::string_view kind) {
  const fs::path base = program_files_dir() / path_from_utf8(kWorkFolderParent);
  // A link or junction in the base's place leads somewhere that is not the
  // setup's: the link goes, and a real folder takes its place.
  if (is_reparse_point(base)) {
    // A link that will not go is not worked through: nothing is deleted
    // and the run stops.
    if (const auto error = unlink_reparse_point(base)) return work_folder_sentence(err_with_step(error->text, error->code));
  }
  const std::uint32_t own_pid = GetCurrentProcessId();
  remove_stale_work_folders(base, own_pid);
  const fs::path folder = base / (std::to_wstring(own_pid) + path_from_utf8(kind).wstring());
  remove_tree(folder);
  if (const auto error = make_folders(folder)) return work_folder_sentence(err_with_step(error->text, error->code));
  const fs::path lock = folder / kLockFile;
  HANDLE file = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    remove_tree(folder);
    return work_folder_sentence(err_with_step(fw::os_error_text(code), code));
  }
  return WorkFolder(folder, file);
}

// --- install_apps -----------------------------------------------------------

namespace {

// A shortcut the installer package may lay down, and whether the user had it
// before this run: only one the run made may be taken away again.
struct Shortcut {
  fs::path path;
  bool existed = false;
};

Shortcut shortcut_at(const std::string& folder, const std::string& product) {
  const fs::path path = path_from_utf8(join_windows(folder, product + ".lnk"));
  return {path, file_state(path).present};
}

// The counts of a run, in bytes: what each app adds to the total is its
// files and the remover written beside them.
struct Counts {
  std::uint64_t core = 0;
  std::uint64_t total = 0;
};

// Where one chosen app goes and how, settled before anything is written.
struct Plan {
  const App* app = nullptr;
  std::string target;
  bool update = false;
};

// Whether a folder holds nothing but names of this app's own work (what a
// run cut off left), or this app's own install: a record that reads as the
// app's own. A missing folder holds nothing.
bool empty_or_ours(const fs::path& folder, const App& app) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return true;
  bool only_own_names = true;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_own_leftover(path_text(it->path().filename()))) only_own_names = false;
  }
  if (ec) return false;
  if (only_own_names) return true;
  const std::optional<LoadedLocal> loaded = load_local_beside(folder / L"setup.exe");
  return loaded && is_own_record(loaded->local, app);
}

}  // namespace

ListedPlace listed_place(const std::optional<fs::path>& location) {
  if (!location) return {};
  const std::string listed = path_text(*location);
  ListedFolder vetted = vet_listed_folder(listed, path_text(windows_dir()));
  if (!vetted.folder) {
    if (vetted.refusal == kRefuseWindows) return {ListedPlace::Kind::gone, listed, {}};
    return {ListedPlace::Kind::refused, {}, vetted.refusal};
  }
  const std::string folder = *vetted.folder;
  for (const fs::path& program_files : {program_files_dir(), path_from_utf8(path_text(program_files_dir()) + " (x86)")}) {
    if (same_full_path(folder, path_text(program_files))) return {ListedPlace::Kind::gone, listed, {}};
  }
  const DWORD attributes = GetFileAttributesW(path_from_utf8(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return {ListedPlace::Kind::gone, listed, {}};
  }
  return {ListedPlace::Kind::usable, folder, {}};
}

namespace {

// The chosen apps' folders and update flags, or why the run stops first.
std::variant<std::vector<Plan>, Outcome> plan_run(const InstallRequest& request,
                                                 const std::vector<const App*>& chosen) {
  std::vector<Plan> plans;
  const std::string program_files = path_text(program_files_dir());
  for (const App* app : chosen) {
    // An installed app stays where Windows lists it.
    std::optional<InstalledApp> installed = read_installed(app->product);
    std::optional<std::string> listed_location;
    if (installed) {
      ListedPlace place = listed_place(installed->location);
      if (place.kind == ListedPlace::Kind::refused) return failed_outcome(app->id, place.refusal);
      if (place.kind == ListedPlace::Kind::usable) listed_location = std::move(place.folder);
      // What Windows lists cannot be reached: the app is installed anew, as
      // if nothing were listed, and no old uninstaller is asked to run.
      if (place.kind == ListedPlace::Kind::gone) installed.reset();
    }
    std::string target =
        target_folder(listed_location, request.folder, chosen.size() == 1, program_files, app->product);
    // A chosen folder, and the folder of the app's name added to it, is
    // taken as it stands only when nothing but this app lives there: another
    // program's files get the app's own folder beside them, and nothing of
    // theirs is written over or, later, removed with the app.
    if (!listed_location && request.folder) {
      const std::string first = target;
      for (int nested = 0; !empty_or_ours(path_from_utf8(target), *app); ++nested) {
        if (nested == 2) return failed_outcome(app->id, others_folder_sentence(app->name, first));
        target = join_windows(target, app->product);
      }
    }
    if (!listed_location && !path_fits(target, longest_file(*app))) {
      return failed_outcome(app->id, kRefuseTooLong);
    }
    // The same version again is a repair and runs without the update switch.
    const bool update = installed && compare_versions(installed->version, app->version) < 0;
    if (update) {
      // The package hands the old version to the uninstaller Windows lists:
      // only the remover or the package's uninstaller in the app's own
      // folder is ever run.
      const std::string key = uninstall_key(app->product);
      const std::optional<std::string> command = reg_read_value(key, "UninstallString");
      if (command) {
        const std::string remover = join_windows(target, "setup.exe");
        const std::string uninstaller = join_windows(target, "uninstall.exe");
        if (!command_names_program(*command, remover, same_full_path) &&
            !command_names_program(*command, uninstaller, same_full_path)) {
          return failed_outcome(app->id, foreign_uninstaller_sentence(app->name, target));
        }
      }
    }
    plans.push_back({app, std::move(target), update});
  }
  return plans;
}

// Whether every drive the run writes to has room for it, with a margin:
// the apps' files and removers on their folders' drives, the largest
// installer package on the work folder's drive. The first drive short of
// room stops the run before anything is written.
std::optional<Outcome> check_room(const Payload& payload, const std::vector<Plan>& plans) {
  std::vector<RoomUse> uses;
  for (const Plan& plan : plans) {
    uses.push_back({plan.target, file_total(*plan.app) + payload.manifest.core.length, plan.app->installer.length});
  }
  for (const RoomNeed& need : room_needs(uses, path_text(program_files_dir()))) {
    const std::optional<std::uint64_t> free = free_bytes(need.drive);
    if (free && *free < need.bytes) return failed_outcome_without_app(room_sentence(need.drive, *free, need.bytes));
  }
  return std::nullopt;
}

// The remover and its record beside an installed app, each written under a
// name of its own and then swapped in, and the Uninstall values pointed at
// the remover. A new remover that cannot be put in place leaves the one the
// app had, still registered; without one the package's own uninstaller stays
// registered. Either way the app is ready, and the run says what is missing.
std::optional<Outcome> register_remover(const Payload& payload, const App& app, const fs::path& location) {
  // A folder outside Program Files may be open to every user (a second
  // drive's root lets anyone change what is made below it): before the
  // remover, which runs with an administrator's rights, is written there,
  // only administrators may change the folder.
  if (needs_protected_acl(path_text(location), program_files_folders())) {
    if (const auto error = protect_folder(location)) {
      return failed_outcome(app.id, protect_failed_sentence(app.name, *error));
    }
  }
  const fs::path remover = location / L"setup.exe";
  const fs::path record_file = location / path_from_utf8(kLocalFile);
  const fs::path record_staged = location / path_from_utf8(kRecordStaged);
  const std::string key = uninstall_key(app.product);
  std::string quoted = path_text(remover);
  quoted.insert(quoted.begin(), '"');
  quoted.push_back('"');
  auto point_at_remover = [&] {
    reg_set_value(key, "UninstallString", quoted + " --remove");
    reg_set_value(key, "QuietUninstallString", quoted + " --remove --quiet");
  };
  // An old remover counts only with its record beside it.
  const bool had_remover = file_state(remover).present && file_state(record_file).present;

  const std::string record = local_json(local_from_app(app));
  const ByteView record_bytes(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
  std::optional<SystemError> failed = write_bytes(record_staged, record_bytes);
  if (!failed) failed = move_file(record_staged, record_file, true);
  if (failed) {
    delete_file(record_staged);
  } else {
    failed = replace_file(location, kRemoverSwap, blob_bytes(payload, payload.manifest.core));
    // A record with no remover beside it is nobody's: the package's own
    // uninstaller leaves it.
    if (failed && !had_remover) delete_file(record_file);
  }
  if (!failed) {
    point_at_remover();
    return std::nullopt;
  }
  if (had_remover) point_at_remover();
  return ready_outcome(app.id, app.name, had_remover, failed->text);
}

// Makes an app's folder whole again after an update that was cut off, by an
// earlier run or by this run's own package, and notes what was done; an old
// file that cannot be put back stops the run. Before the package runs, a
// file that the package needs the name of and that another program holds
// stops the run too: the package would fail on it, or put it back.
std::optional<Outcome> recover_folder(const App& app, const std::string& folder, std::vector<std::string>& notes,
                                      CutBy cut_by, bool new_version_listed = false, Recovery* seen = nullptr) {
  Recovery recovery = recover_update(path_from_utf8(folder), new_version_listed);
  if (recovery.error) {
    return failed_outcome(app.id,
                          recovery_failed_sentence(app.name, recovery.error->text, recovery.error->code, cut_by));
  }
  // A package of this run that wrote its mark itself finished its update:
  // what it could not delete yet is no unfinished work of its own.
  const bool finished_by_package =
      cut_by == CutBy::this_run && recovery.recovered == Recovered::finished && !recovery.marked;
  if (recovery.recovered != Recovered::nothing && !finished_by_package) {
    notes.push_back(recovered_sentence(recovery.recovered, app.name, cut_by));
  }
  const bool blocked = std::any_of(recovery.held.begin(), recovery.held.end(),
                                   [](const std::string& name) { return blocks_package(name); });
  if (seen) *seen = recovery;
  if (blocked && cut_by == CutBy::earlier_run) return retry_outcome(app.id, held_leftover_refusal(app.name, folder));
  return std::nullopt;
}

// Whether a file that could not go yet would stop the package: it is told
// as what it is once the run has gone well.
bool holds_package_name(const Recovery& recovery) {
  return std::any_of(recovery.held.begin(), recovery.held.end(),
                     [](const std::string& name) { return blocks_package(name); });
}

// One app of the run, from writing its package out to its last event. A
// remover that could not be put in place is `ready`: the run goes on.
std::optional<Outcome> install_one(const InstallRequest& request, const Plan& plan, const WorkFolder& work,
                                   const Counts& counts, std::uint64_t offset, std::vector<std::string>& notes) {
  const Payload& payload = *request.payload;
  const App& app = *plan.app;
  const std::string& target = plan.target;
  const bool update = plan.update;
  const std::uint64_t files_total = file_total(app);
  auto send = [&](Step step, std::uint64_t done, std::vector<ProgressFile> files) {
    emit_progress(request.app, app.id, step, done, counts.total, std::move(files));
  };

  const std::string drive = system_drive();
  const Shortcut desktop = shortcut_at(drive + "\\Users\\Public\\Desktop", app.product);
  const Shortcut start_menu =
      shortcut_at(drive + "\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs", app.product);

  // A folder outside Program Files is closed to other users before anything
  // is done in it with an administrator's rights, and held so that its name
  // keeps leading to it until the remover is in place.
  std::optional<FolderHold> hold;
  if (needs_protected_acl(target, program_files_folders())) {
    auto secured = secure_app_folder(path_from_utf8(target), app.name);
    if (const auto* sentence = std::get_if<std::string>(&secured)) return failed_outcome(app.id, *sentence);
    hold.emplace(std::move(std::get<FolderHold>(secured)));
  }

  // An update cut off earlier is finished or undone before anything else.
  if (auto outcome = recover_folder(app, target, notes, CutBy::earlier_run)) return outcome;
  // An update whose old uninstaller is gone goes on without it; the files
  // only the old version had are then taken away by its record's names.
  std::optional<LoadedLocal> old_record;
  if (update) {
    const std::string remover = join_windows(target, "setup.exe");
    const std::optional<std::string> command = reg_read_value(uninstall_key(app.product), "UninstallString");
    const bool remover_listed = command && command_names_program(*command, remover, same_full_path);
    if (!file_state(path_from_utf8(join_windows(target, std::string(kUninstallerFile)))).present ||
        (remover_listed && !file_state(path_from_utf8(remover)).present)) {
      old_record = load_local_beside(path_from_utf8(remover));
    }
  }

  std::vector<WatchedFile> watched;
  watched.reserve(app.files.size());
  for (const FileSize& file : app.files) {
    const fs::path full = path_from_utf8(join_windows(target, file.path));
    watched.push_back({file.path, full, file_state(full), file.bytes, false});
  }

  send(Step::unpack, offset, install_progress(watched));

  const fs::path package = work.path() / path_from_utf8(app.id + "-setup.exe");
  if (const auto error = write_bytes(package, blob_bytes(payload, app.installer))) {
    return failed_outcome(app.id, unpack_sentence(app.name, err_with_step(error->text, error->code)));
  }

  ChildSpec spec;
  spec.program = package;
  spec.args = {"/S"};
  if (update) spec.args.emplace_back("/UPDATE");
  // The package reads its folder from the rest of the line, blanks and all.
  spec.verbatim_tail = "/D=" + target;
  spec.creation_flags = kCreateNoWindow;
  spec.ends_with_setup = true;
  auto started = ChildProcess::start(spec);
  if (const auto* error = std::get_if<SystemError>(&started)) {
    return failed_outcome(app.id, installer_start_sentence(app.name, err_with_step(error->text, error->code)));
  }
  ChildProcess& installer = std::get<ChildProcess>(started);

  const ChildState state = poll_until_ended(installer, kPollMs, [&] {
    std::vector<ProgressFile> files = install_progress(watched);
    const std::uint64_t present = sum_done(files);
    send(present < files_total ? Step::files : Step::windows, offset + std::min(present, files_total),
         std::move(files));
  });
  if (state.kind == ChildState::Kind::Failed) {
    // Whether the package finished is in the folder, but only once it has
    // gone: it is ended, with all it started, before the folder is looked
    // at. One that cannot be seen to end is left to the next run.
    const bool ended = installer.end();
    installer.release();
    if (!ended) return failed_outcome(app.id, lost_track_sentence(state.error.text, false));
    if (auto outcome = recover_folder(app, target, notes, CutBy::this_run)) return outcome;
    return failed_outcome(app.id, lost_track_sentence(state.error.text, true));
  }
  const std::int32_t code = state.exit_code;
  installer.release();
  delete_file(package);

  // Windows must list exactly the packed version: the package registers it
  // byte for byte, so anything else means another version is in place.
  const std::optional<InstalledApp> now = read_installed(app.product);
  const bool listed = now && now->version == app.version;
  // Whatever its code, the package's leftovers say whether it finished: one
  // ended from outside may report 0 (or, ended before it could delete what
  // it set aside, any code). A package that stops puts the old files back
  // itself; one that was ended could not, and the folder is made whole here:
  // the update completed when every new file is in place and listed, else
  // undone.
  Recovery settled;
  if (auto outcome = recover_folder(app, target, notes, CutBy::this_run, listed, &settled)) return outcome;
  const bool completed = settled.recovered == Recovered::finished && listed;
  if (code != 0 && !completed) {
    // The app started while its package worked holds its files: that is
    // what the person can act on, not the package's code.
    if (app_running(app.exe)) return running_outcome(app.id, app.name);
    return failed_outcome(app.id, installer_code_sentence(app.name, code, target));
  }
  if (settled.recovered == Recovered::rolled_back || (!listed && settled.package_left)) {
    return failed_outcome(app.id, installer_cut_sentence(app.name));
  }
  if (!listed) return failed_outcome(app.id, not_listed_sentence(app.name, app.version));
  if (holds_package_name(settled)) notes.push_back(held_leftover_sentence(app.name));
  // The folder Windows lists now receives the remover; it is vetted as the
  // one read before the run was, since its text ends up in the Uninstall
  // values between quotes.
  fs::path location = path_from_utf8(target);
  if (now->location) {
    ListedFolder vetted = vet_listed_folder(path_text(*now->location), path_text(windows_dir()));
    if (!vetted.folder) return failed_outcome(app.id, vetted.refusal);
    location = path_from_utf8(*vetted.folder);
  }

  std::vector<ProgressFile> finished = install_progress(watched);
  for (ProgressFile& file : finished) file.done = file.bytes;
  send(Step::finish, offset + files_total, finished);

  if (old_record) {
    std::vector<std::string> old_files, new_files;
    for (const FileSize& file : old_record->local.files) old_files.push_back(file.path);
    for (const FileSize& file : app.files) new_files.push_back(file.path);
    for (const std::string& left : files_left_by_record(old_files, new_files)) {
      delete_file(location / path_from_utf8(left));
    }
  }

  std::optional<Outcome> ready = register_remover(payload, app, location);

  // An update keeps the shortcuts as the user arranged them.
  if (!update) {
    if (!request.desktop && !desktop.existed) delete_file(desktop.path);
    if (!request.start_menu && !start_menu.existed) delete_file(start_menu.path);
  }

  if (hold) hold->keep();
  send(Step::done, offset + files_total + counts.core, std::move(finished));
  return ready;
}

}  // namespace

namespace {

// Where the chosen apps live or will live: the folders whose uninstallers a
// run that ended abnormally may have left working.
std::vector<fs::path> app_folders(const std::vector<const App*>& chosen) {
  std::vector<fs::path> folders;
  for (const App* app : chosen) {
    if (const auto installed = read_installed(app->product); installed && installed->location) {
      folders.push_back(*installed->location);
    }
    folders.push_back(program_files_dir() / path_from_utf8(app->product));
  }
  return folders;
}

std::optional<Outcome> run_apps(const InstallRequest& request, std::vector<std::string>& notes);

}  // namespace

std::optional<Outcome> install_apps(const InstallRequest& request, std::vector<std::string>* notes) {
  std::vector<std::string> said;
  std::optional<Outcome> outcome = run_apps(request, said);
  if (outcome) outcome->notes = said;
  if (notes) *notes = std::move(said);
  return outcome;
}

namespace {

std::optional<Outcome> run_apps(const InstallRequest& request, std::vector<std::string>& notes) {
  const Payload& payload = *request.payload;
  const Manifest& manifest = payload.manifest;
  const std::vector<const App*> chosen = choose_apps(manifest, request.ids);
  if (chosen.empty()) return failed_outcome_without_app(kNothingChosen);

  // Damaged bytes are found before any of them is written: a package that
  // fails its own check, or a remover that could never start once it is
  // registered.
  if (!blob_whole(payload, manifest.core)) return failed_outcome_without_app(kSetupDamaged);
  for (const App* app : chosen) {
    if (!blob_whole(payload, app->installer)) return failed_outcome_without_app(kSetupDamaged);
  }

  const auto at_work = MachineWork::take();
  if (const auto* refused = std::get_if<std::string>(&at_work)) return failed_outcome_without_app(*refused);
  if (std::get<MachineWork>(at_work).abandoned()) end_abandoned_work(app_folders(chosen));

  // Every version test comes before any running test, and both before
  // anything is written.
  for (const App* app : chosen) {
    const std::optional<InstalledApp> installed = read_installed(app->product);
    if (installed && compare_versions(installed->version, app->version) > 0) {
      return failed_outcome(app->id, newer_installed_sentence(app->name, installed->version));
    }
  }
  for (const App* app : chosen) {
    if (app_running(app->exe)) return running_outcome(app->id, app->name);
  }

  auto planned = plan_run(request, chosen);
  if (auto* outcome = std::get_if<Outcome>(&planned)) return std::move(*outcome);
  const std::vector<Plan>& plans = std::get<std::vector<Plan>>(planned);
  if (auto outcome = check_room(payload, plans)) return outcome;

  auto made = make_work_folder();
  if (const auto* sentence = std::get_if<std::string>(&made)) return failed_outcome_without_app(*sentence);
  const WorkFolder& work = std::get<WorkFolder>(made);

  Counts counts;
  counts.core = manifest.core.length;
  for (const App* app : chosen) counts.total += file_total(*app) + counts.core;

  std::uint64_t offset = 0;
  std::optional<Outcome> ready;
  for (const Plan& plan : plans) {
    if (auto outcome = install_one(request, plan, work, counts, offset, notes)) {
      if (outcome->kind != Outcome::Kind::ready) return outcome;
      if (!ready) ready = std::move(outcome);
    }
    offset += file_total(*plan.app) + counts.core;
  }
  emit_progress(request.app, "", Step::done, counts.total, counts.total, {});
  return ready;
}

}  // namespace

// --- The windowless install -------------------------------------------------

namespace {

// Where a windowless install's package may be at work for an app: the
// folder Windows lists, when it is a place for apps (as the windowed run
// vets it), and the package's own default.
std::vector<std::string> fallback_folders(const App& app) {
  std::vector<std::string> folders;
  if (const auto installed = read_installed(app.product)) {
    ListedPlace place = listed_place(installed->location);
    if (place.kind == ListedPlace::Kind::usable) folders.push_back(std::move(place.folder));
  }
  const std::string own = path_text(program_files_dir() / path_from_utf8(app.product));
  if (std::none_of(folders.begin(), folders.end(), [&](const std::string& f) { return same_full_path(f, own); })) {
    folders.push_back(own);
  }
  return folders;
}

// Settles each of an app's folders as `recover_folder` does and tells what
// was done on the error stream: the failure that stops the run, if any.
std::optional<Outcome> settle_without_window(const App& app, CutBy cut_by, bool* cut = nullptr,
                                             bool* held = nullptr) {
  for (const std::string& folder : fallback_folders(app)) {
    std::vector<std::string> notes;
    Recovery seen;
    const std::optional<InstalledApp> now = read_installed(app.product);
    const bool listed = cut_by == CutBy::this_run && now && now->version == app.version;
    std::optional<Outcome> outcome = recover_folder(app, folder, notes, cut_by, listed, &seen);
    for (const std::string& note : notes) tell_without_window(note, true);
    if (outcome) return outcome;
    if (cut && seen.recovered == Recovered::rolled_back) *cut = true;
    if (held && holds_package_name(seen)) *held = true;
  }
  return std::nullopt;
}

}  // namespace

std::int32_t run_fallback_installers(const Payload& payload) {
  const auto at_work = MachineWork::take();
  if (const auto* refused = std::get_if<std::string>(&at_work)) {
    tell_without_window(*refused, false);
    return 1;
  }
  if (std::get<MachineWork>(at_work).abandoned()) {
    std::vector<const App*> all;
    for (const App& app : payload.manifest.apps) all.push_back(&app);
    end_abandoned_work(app_folders(all));
  }
  // An update cut off earlier is completed or undone before any package
  // runs, as a windowed run does: a package run over it would set the wrong
  // files aside, or put old ones back over new.
  for (const App& app : payload.manifest.apps) {
    if (const auto outcome = settle_without_window(app, CutBy::earlier_run)) {
      tell_without_window(said_alone(*outcome), false);
      return 1;
    }
  }
  auto made = make_work_folder();
  if (const auto* sentence = std::get_if<std::string>(&made)) {
    tell_without_window(*sentence, false);
    return 1;
  }
  const WorkFolder& work = std::get<WorkFolder>(made);

  for (const App& app : payload.manifest.apps) {
    const fs::path package = work.path() / path_from_utf8(app.id + "-setup.exe");
    if (const auto error = write_bytes(package, blob_bytes(payload, app.installer))) {
      tell_without_window(unpack_sentence(app.name, err_with_step(error->text, error->code)), false);
      return 1;
    }
    ChildSpec spec;
    spec.program = package;
    spec.ends_with_setup = true;
    auto started = ChildProcess::start(spec);
    if (const auto* error = std::get_if<SystemError>(&started)) {
      tell_without_window(installer_start_sentence(app.name, err_with_step(error->text, error->code)), false);
      return 2;
    }
    ChildProcess& child = std::get<ChildProcess>(started);
    const ChildState state = child.wait();
    // A package whose end cannot be learnt has not been seen to succeed;
    // what it did is seen to once it is gone.
    if (state.kind == ChildState::Kind::Failed) {
      const bool ended = child.end();
      child.release();
      if (ended) {
        if (const auto outcome = settle_without_window(app, CutBy::this_run)) {
          tell_without_window(said_alone(*outcome), false);
          return 1;
        }
      }
      tell_without_window(lost_track_sentence(state.error.text, ended), false);
      return 1;
    }
    child.release();
    // Whatever its code, a package that did not finish may have left its
    // work half done: it is completed or undone here, and said so. Its own
    // screens have told why it stopped.
    bool cut = false, held = false;
    if (const auto outcome = settle_without_window(app, CutBy::this_run, &cut, &held)) {
      tell_without_window(said_alone(*outcome), false);
      return 1;
    }
    if (state.exit_code != 0) return state.exit_code;
    // Ended with 0 and yet undone: it was stopped from outside.
    if (cut) {
      tell_without_window(installer_cut_sentence(app.name), false);
      return 1;
    }
    if (held) tell_without_window(held_leftover_sentence(app.name), true);
  }
  return 0;
}

}  // namespace kestrune::setup
