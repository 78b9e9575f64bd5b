#include <windows.h>

#include "disk.hpp"
#include "install.hpp"
#include "local.hpp"
#include "machine.hpp"
#include "process.hpp"
#include "reg_text.hpp"
#include "versions.hpp"

#include <algorithm>

namespace kestrune::setup {

namespace fs = std::filesystem;

// --- The work folder ------------------------------------------------------

WorkFolder::WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

WorkFolder::~WorkFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  // Only an empty parent goes: another run may be working beside this one.
  RemoveDirectoryW(path_.parent_path().c_str());
}

namespace {

// What runs cut short left behind goes at the start of the next run; a run
// working beside this one keeps its folder.
void remove_stale_work_folders(const fs::path& base, std::uint32_t own_pid) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(base, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(path_text(it->path().filename()));
  }
  for (const std::string& name : stale_work_folders(names, own_pid, process_running)) {
    std::error_code ignored;
    fs::remove_all(base / path_from_utf8(name), ignored);
  }
}

}  // namespace

std::variant<WorkFolder, std::string> make_work_folder() {
  const fs::path base = program_files_dir() / path_from_utf8(kWorkFolderParent);
  const std::uint32_t own_pid = GetCurrentProcessId();
  remove_stale_work_folders(base, own_pid);
  const fs::path folder = base / std::to_wstring(own_pid);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (const auto error = make_folders(folder)) return work_folder_sentence(error->text);
  return WorkFolder(folder);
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

// One app of the run, from writing its package out to its last event.
std::optional<Outcome> install_one(const InstallRequest& request, const App& app, const WorkFolder& work,
                                   bool single_app, const Counts& counts, std::uint64_t offset) {
  const Payload& payload = *request.payload;
  const std::uint64_t files_total = file_total(app);
  auto send = [&](Step step, std::uint64_t done, std::vector<ProgressFile> files) {
    emit_progress(request.app, app.id, step, done, counts.total, std::move(files));
  };

  // Where it goes: an installed app stays where Windows lists it.
  const std::optional<InstalledApp> installed = read_installed(app.product);
  std::optional<std::string> listed_location;
  if (installed && installed->location) {
    ListedFolder vetted = vet_listed_folder(path_text(*installed->location), path_text(windows_dir()));
    if (!vetted.folder) return failed_outcome(app.id, vetted.refusal);
    listed_location = std::move(vetted.folder);
  }
  const std::string target =
      target_folder(listed_location, request.folder, single_app, path_text(program_files_dir()), app.product);
  // The same version again is a repair and runs without the update switch.
  const bool update = installed && compare_versions(installed->version, app.version) < 0;

  const std::string drive = system_drive();
  const Shortcut desktop = shortcut_at(drive + "\\Users\\Public\\Desktop", app.product);
  const Shortcut start_menu =
      shortcut_at(drive + "\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs", app.product);

  std::vector<WatchedFile> watched;
  watched.reserve(app.files.size());
  for (const FileSize& file : app.files) {
    const fs::path full = path_from_utf8(join_windows(target, file.path));
    watched.push_back({file.path, full, file_state(full), file.bytes, false});
  }

  send(Step::unpack, offset, install_progress(watched));

  const fs::path package = work.path() / path_from_utf8(app.id + "-setup.exe");
  if (const auto error = write_bytes(package, blob_bytes(payload, app.installer))) {
    return failed_outcome(app.id, unpack_sentence(app.name, error->text));
  }

  ChildSpec spec;
  spec.program = package;
  spec.args = {"/S"};
  if (update) spec.args.emplace_back("/UPDATE");
  // The package reads its folder from the rest of the line, blanks and all.
  spec.verbatim_tail = "/D=" + target;
  spec.creation_flags = kCreateNoWindow;
  auto started = ChildProcess::start(spec);
  if (const auto* error = std::get_if<SystemError>(&started)) {
    return failed_outcome(app.id, installer_start_sentence(app.name, error->text));
  }
  ChildProcess& installer = std::get<ChildProcess>(started);

  const ChildState state = poll_until_ended(installer, kPollMs, [&] {
    std::vector<ProgressFile> files = install_progress(watched);
    const std::uint64_t present = sum_done(files);
    send(present < files_total ? Step::files : Step::windows, offset + std::min(present, files_total),
         std::move(files));
  });
  if (state.kind == ChildState::Kind::Failed) {
    // The installer runs on by itself; its package goes with the work
    // folder, which may fail while it runs.
    installer.release();
    return failed_outcome(app.id, lost_track_sentence(state.error.text));
  }
  const std::int32_t code = state.exit_code;
  installer.release();
  delete_file(package);

  if (code != 0) return failed_outcome(app.id, installer_code_sentence(app.name, code));

  // Windows must list exactly the packed version: the package registers it
  // byte for byte, so anything else means another version is in place.
  const std::optional<InstalledApp> now = read_installed(app.product);
  if (!now || now->version != app.version) {
    return failed_outcome(app.id, not_listed_sentence(app.name, app.version));
  }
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

  // The remover, its record and the Uninstall values, in that order: each
  // needs the one before it, and none of them makes the app less installed.
  const fs::path remover = location / L"setup.exe";
  const std::string record = local_json(local_from_app(app));
  const ByteView record_bytes(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
  if (!write_bytes(remover, blob_bytes(payload, payload.manifest.core)) &&
      !write_bytes(location / path_from_utf8(kLocalFile), record_bytes)) {
    const std::string key = uninstall_key(app.product);
    const std::string quoted = "\"" + path_text(remover) + "\"";
    reg_set_value(key, "UninstallString", quoted + " --remove");
    reg_set_value(key, "QuietUninstallString", quoted + " --remove --quiet");
  }

  // An update keeps the shortcuts as the user arranged them.
  if (!update) {
    if (!request.desktop && !desktop.existed) delete_file(desktop.path);
    if (!request.start_menu && !start_menu.existed) delete_file(start_menu.path);
  }

  send(Step::done, offset + files_total + counts.core, std::move(finished));
  return std::nullopt;
}

}  // namespace

std::optional<Outcome> install_apps(const InstallRequest& request) {
  const Manifest& manifest = request.payload->manifest;
  const std::vector<const App*> chosen = choose_apps(manifest, request.ids);
  if (chosen.empty()) return failed_outcome_without_app(kNothingChosen);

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

  auto made = make_work_folder();
  if (const auto* sentence = std::get_if<std::string>(&made)) return failed_outcome_without_app(*sentence);
  const WorkFolder& work = std::get<WorkFolder>(made);

  Counts counts;
  counts.core = manifest.core.length;
  for (const App* app : chosen) counts.total += file_total(*app) + counts.core;

  std::uint64_t offset = 0;
  for (const App* app : chosen) {
    if (auto outcome = install_one(request, *app, work, chosen.size() == 1, counts, offset)) return outcome;
    offset += file_total(*app) + counts.core;
  }
  emit_progress(request.app, "", Step::done, counts.total, counts.total, {});
  return std::nullopt;
}

// --- The windowless install -------------------------------------------------

std::int32_t run_fallback_installers(const Payload& payload) {
  auto made = make_work_folder();
  if (std::holds_alternative<std::string>(made)) return 1;
  const WorkFolder& work = std::get<WorkFolder>(made);

  for (const App& app : payload.manifest.apps) {
    const fs::path package = work.path() / path_from_utf8(app.id + "-setup.exe");
    if (write_bytes(package, blob_bytes(payload, app.installer))) return 1;
    ChildSpec spec;
    spec.program = package;
    auto started = ChildProcess::start(spec);
    if (std::holds_alternative<SystemError>(started)) return 2;
    const ChildState state = std::get<ChildProcess>(started).wait();
    // A package whose end cannot be learnt has not been seen to succeed.
    if (state.kind == ChildState::Kind::Failed) return 1;
    if (state.exit_code != 0) return state.exit_code;
  }
  return 0;
}

}  // namespace kestrune::setup
