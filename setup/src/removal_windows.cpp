#include <windows.h>

#include "disk.hpp"
#include "install.hpp"
#include "registration.hpp"
#include "folder_security.hpp"
#include "machine.hpp"
#include "machine_work.hpp"
#include "own_program.hpp"
#include "process.hpp"
#include "reg_text.hpp"
#include "removal.hpp"
#include "removal_rules.hpp"
#include "update.hpp"
#include "wide_text.hpp"

#include <algorithm>

namespace kestrune::setup {

namespace fs = std::filesystem;

namespace {

// The remover's own folder: none when the program's path cannot be had or
// it stands in no folder.
struct OwnProgram {
  fs::path program;
  fs::path folder;
};

std::optional<OwnProgram> own_program() {
  const std::optional<fs::path> program = own_program_path();
  if (!program || !program->has_parent_path() || program->parent_path() == *program) return std::nullopt;
  return OwnProgram{*program, program->parent_path()};
}

// The folder a hand-over names against the remover's own, as Windows opens
// them: C:\Apps.\Reader, c:/apps/reader/ and "C:\Apps\Reader" are one folder.
bool same_folder(std::string_view handed, const fs::path& own) {
  return same_full_path(bare_folder(handed), path_text(own));
}

// The whole command line this process was started with, UTF-8.
std::string own_command_line() {
  const wchar_t* line = GetCommandLineW();
  if (!line) return {};
  const std::wstring_view text(line);
  return utf8_from_utf16(std::u16string(text.begin(), text.end()));
}

// Starts uninstall.exe in `folder` and waits for it: its exit code, or none
// when it would not start or its end could not be learnt.
std::optional<std::int32_t> run_uninstaller(const fs::path& folder, std::vector<std::string> args,
                                            std::string tail) {
  ChildSpec spec;
  spec.program = folder / path_from_utf8(kUninstallerFile);
  // Never one that other users could have put there: it would run with
  // this program's rights.
  if (!trusted_for_uninstaller(folder, spec.program)) return std::nullopt;
  spec.args = std::move(args);
  spec.verbatim_tail = std::move(tail);
  spec.ends_with_setup = true;
  auto started = ChildProcess::start(spec);
  if (std::holds_alternative<SystemError>(started)) return std::nullopt;
  const ChildState state = std::get<ChildProcess>(started).wait();
  if (state.kind != ChildState::Kind::Ended) return std::nullopt;
  return state.exit_code;
}

// Takes the reading copies' file type away when it opens `program`, and
// leaves it alone when another program has it now.
void forget_file_type(const fs::path& program) {
  const std::string type_key = std::string(kClassesRoot) + "\\" + std::string(kReadingCopyType);
  const std::optional<std::string> prog_id = reg_read_value(type_key, "");
  if (!prog_id || prog_id->empty() || prog_id->find('\\') != std::string::npos) return;
  const std::string id_key = std::string(kClassesRoot) + "\\" + *prog_id;
  const std::optional<std::string> command = reg_read_value(id_key + "\\shell\\open\\command", "");
  if (!command || !command_names_program(*command, path_text(program), same_full_path)) return;
  reg_delete_key(id_key);
  reg_delete_key(type_key);
}

// Takes the app's files away by the names its record lists, for an app
// whose own uninstaller is gone: all of them or none. Each is opened for
// deletion without sharing, which fails while anything else has it open;
// only when every one is held is each marked, and they go as the handles
// close. Nothing when they went, else the error of the first that would not.
std::optional<SystemError> delete_by_record(const fs::path& folder, const Local& local) {
  std::vector<std::string> names;
  for (const FileSize& file : local.files) names.push_back(file.path);
  std::vector<HANDLE> held;
  auto let_go_all = [&] {
    for (HANDLE h : held) CloseHandle(h);
  };
  for (const std::string& name : files_left_by_record(names, {})) {
    const fs::path path = folder / path_from_utf8(name);
    HANDLE file = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) continue;
      let_go_all();
      return SystemError{code, {}};
    }
    held.push_back(file);
  }
  for (HANDLE file : held) {
    FILE_DISPOSITION_INFO gone{TRUE};
    if (!SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone)) {
      const DWORD code = GetLastError();
      FILE_DISPOSITION_INFO stay{FALSE};
      for (HANDLE marked : held) SetFileInformationByHandle(marked, FileDispositionInfo, &stay, sizeof stay);
      let_go_all();
      return SystemError{code, {}};
    }
  }
  let_go_all();
  // The shortcuts the package lays down are named for the product.
  const std::string drive = system_drive();
  for (const std::string& place :
       {drive + "\\Users\\Public\\Desktop", drive + "\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"}) {
    delete_file(path_from_utf8(place) / path_from_utf8(local.product + ".lnk"));
  }
  forget_file_type(folder / path_from_utf8(local.exe));
  return std::nullopt;
}

std::optional<Outcome> remove_from(EventTarget* app, const Local& local, const fs::path& folder, bool* kept,
                                   std::vector<std::string>& notes);
std::optional<Outcome> finish_removal(EventTarget* app, const Local& local, const fs::path& folder,
                                      const std::vector<ListedFile>& listed, std::uint64_t total,
                                      const std::optional<fs::path>& own, bool* kept,
                                      std::vector<std::string>* notes);

}  // namespace

std::optional<Outcome> remove_app(EventTarget* app, const Local& local, const fs::path& folder, bool* kept,
                                  std::vector<std::string>* notes) {
  std::vector<std::string> said;
  std::optional<Outcome> outcome = remove_from(app, local, folder, kept, said);
  if (outcome) outcome->notes = said;
  if (notes) *notes = std::move(said);
  return outcome;
}

namespace {

std::optional<Outcome> remove_from(EventTarget* app, const Local& local, const fs::path& folder, bool* kept,
                                   std::vector<std::string>& notes) {
  // An install or another removal at work meanwhile would find the app half
  // gone, or leave it half there.
  const auto at_work = MachineWork::take();
  if (const auto* refused = std::get_if<std::string>(&at_work)) {
    // Another run ends by itself: once it has, trying again helps.
    if (*refused == kAlreadyAtWork) return retry_outcome(local.id, *refused);
    return failed_outcome(local.id, *refused);
  }
  if (!is_registered_uninstaller()) return failed_outcome(local.id, not_registered_sentence(local.name));
  if (std::get<MachineWork>(at_work).abandoned()) end_abandoned_work({folder});
  // What a setup run cut short left under Program Files goes with the app.
  clear_stale_work_folders();
  // Where this program's file is at the end is known even if an install
  // moves it aside meanwhile.
  hold_own_program();
  if (app_running(local.exe)) return running_outcome(local.id, local.name);

  // An update cut off earlier is finished or undone first: what is removed
  // is then one whole version.
  const Recovery recovery = recover_update(folder);
  if (recovery.error) {
    return failed_outcome(local.id, recovery_failed_sentence(local.name, recovery.error->text, recovery.error->code));
  }
  if (recovery.recovered != Recovered::nothing) notes.push_back(recovered_sentence(recovery.recovered, local.name));

  const fs::path uninstaller = folder / path_from_utf8(kUninstallerFile);
  const std::string dir = path_text(folder);
  // Without its own uninstaller (a scanner took it away) the app's files go
  // by the names its record lists; a record that lists none cannot say.
  const bool by_record = !file_state(uninstaller).present;
  if (by_record && local.files.empty()) {
    return failed_outcome(local.id, uninstaller_missing_sentence(local.name, dir));
  }
  // The uninstaller runs with this program's rights: never one that other
  // users could have put there. Deleting by name runs nothing.
  if (!by_record && !trusted_for_uninstaller(folder, uninstaller)) {
    return failed_outcome(local.id, untrusted_folder_sentence(local.name, dir));
  }

  std::vector<fs::path> skipped = {uninstaller, folder / path_from_utf8(kLocalFile)};
  const std::optional<fs::path> own = own_program_path();
  if (own) skipped.push_back(*own);
  // The app's own files, as its record names them; a record written before
  // records named them leaves the whole folder to be counted.
  std::vector<fs::path> found;
  if (local.files.empty()) {
    list_files(folder, found);
  } else {
    for (const FileSize& file : local.files) found.push_back(folder / path_from_utf8(file.path));
  }
  const std::vector<ListedFile> listed = listed_files(folder, found, skipped);
  std::uint64_t total = 0;
  for (const ListedFile& file : listed) total += file.bytes;

  emit_progress(app, local.id, Step::files, 0, total, removal_progress(listed));

  if (by_record) {
    if (delete_by_record(folder, local)) {
      // What the uninstaller says of a held file holds here too.
      const bool running = app_running(local.exe);
      return uninstaller_outcome(local.id, local.name, running ? kUninstallerAppOpen : kUninstallerFilesHeld, true);
    }
    emit_progress(app, local.id, Step::windows, total, total, removal_progress(listed));
    return finish_removal(app, local, folder, listed, total, own, kept, &notes);
  }

  ChildSpec spec;
  spec.program = uninstaller;
  spec.args = {"/S"};
  // The uninstaller reads its folder from the rest of the line, blanks and all.
  spec.verbatim_tail = "_?=" + dir;
  spec.creation_flags = kCreateNoWindow;
  spec.ends_with_setup = true;
  auto started = ChildProcess::start(spec);
  if (const auto* error = std::get_if<SystemError>(&started)) {
    return failed_outcome(local.id, uninstaller_start_sentence(local.name, err_with_step(error->text, error->code)));
  }
  ChildProcess& child = std::get<ChildProcess>(started);

  const ChildState state = poll_until_ended(child, kPollMs, [&] {
    std::vector<ProgressFile> files = removal_progress(listed);
    const std::uint64_t gone = sum_done(files);
    emit_progress(app, local.id, gone >= total ? Step::windows : Step::files, gone, total, std::move(files));
  });
  if (state.kind == ChildState::Kind::Failed) {
    // An uninstaller left working beside the next run would take files
    // from under it: it is ended.
    const bool ended = child.end();
    child.release();
    return failed_outcome(local.id, lost_track_sentence(state.error.text, ended));
  }
  const std::int32_t code = state.exit_code;
  child.release();

  // An app started while its uninstaller worked keeps its files: that is
  // what the person can act on.
  if (code != 0 && app_running(local.exe)) return running_outcome(local.id, local.name);
  // The app's own program still there means the uninstaller did not do its
  // work, whatever it says.
  if (auto outcome = uninstaller_outcome(local.id, local.name, code, file_state(folder / path_from_utf8(local.exe)).present)) {
    return outcome;
  }

  return finish_removal(app, local, folder, listed, total, own, kept, &notes);
}

// The end of a removal whose files went: the uninstaller, the record, the
// app's own leftovers and the Uninstall entry follow them.
std::optional<Outcome> finish_removal(EventTarget* app, const Local& local, const fs::path& folder,
                                      const std::vector<ListedFile>& listed, std::uint64_t total,
                                      const std::optional<fs::path>& own, bool* kept,
                                      std::vector<std::string>* notes) {
  emit_progress(app, local.id, Step::finish, total, total, removal_progress(listed));
  delete_file(folder / path_from_utf8(kUninstallerFile));
  delete_file(folder / path_from_utf8(kLocalFile));
  // What an update left under names of the app's own goes with the app; a
  // file another program holds goes when Windows starts next, and the mark
  // stays beside it until then, so that no later run puts it back.
  const std::vector<std::string> held = let_go_leftovers(folder);
  if (notes && std::any_of(held.begin(), held.end(), [](const std::string& name) { return blocks_package(name); })) {
    notes->push_back(held_leftover_sentence(local.name));
  }
  const std::string key = uninstall_key(local.product);
  if (reg_read_value(key, "DisplayName")) reg_delete_key(key);
  emit_progress(app, local.id, Step::done, total, total, removal_progress(listed));
  if (kept) {
    // Whatever is left beside the remover is the person's own: the
    // uninstaller takes only the app's files, and a leftover of the app's
    // own that Windows deletes only when it starts next is not the person's.
    *kept = false;
    std::vector<fs::path> left;
    list_files(folder, left);
    for (const fs::path& path : left) {
      if (own && path == *own) continue;
      if (path.parent_path() == folder && is_own_leftover(path_text(path.filename()))) continue;
      *kept = true;
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec)) *kept = true;
    }
  }
  return std::nullopt;
}

}  // namespace

std::int32_t forward_to_uninstaller(const std::vector<std::string>& args) {
  const std::optional<HandOver> hand = hand_over(args, own_command_line());
  if (!hand) return 1;
  if (!is_registered_uninstaller()) return 1;
  const std::optional<OwnProgram> own = own_program();
  if (!own) return 1;
  // The uninstaller runs with this program's rights against the folder it is
  // given: only the remover's own folder is handed over.
  if (!same_folder(hand->folder, own->folder)) return 1;
  const std::optional<std::int32_t> code = run_uninstaller(own->folder, hand->args, hand->tail);
  return code ? *code : 2;
}

std::int32_t silent_remove() {
  const auto at_work = MachineWork::take();
  if (const auto* refused = std::get_if<std::string>(&at_work)) {
    tell_without_window(*refused, false);
    return 1;
  }
  if (!is_registered_uninstaller()) return 1;
  const std::optional<OwnProgram> own = own_program();
  if (!own) return 1;
  if (std::get<MachineWork>(at_work).abandoned()) end_abandoned_work({own->folder});
  clear_stale_work_folders();
  hold_own_program();
  if (recover_update(own->folder).error) return 1;
  const std::optional<std::int32_t> code = run_uninstaller(own->folder, {}, "_?=" + path_text(own->folder));
  if (!code) return 2;
  if (*code != 0) return *code;
  delete_file(own->folder / path_from_utf8(kUninstallerFile));
  delete_file(own->folder / path_from_utf8(kLocalFile));
  let_go_leftovers(own->folder);
  schedule_self_delete(own->program);
  return 0;
}

std::int32_t quiet_remove() {
  const std::optional<LoadedLocal> loaded = load_local();
  if (!loaded) return silent_remove();
  hold_own_program();
  if (const auto outcome = remove_app(nullptr, loaded->local, loaded->folder)) {
    // A quiet run shows nothing, but its starter may read why.
    tell_without_window(said_alone(*outcome), true);
    return 1;
  }
  if (const auto program = own_program_path()) schedule_self_delete(*program);
  return 0;
}

void schedule_self_delete(const fs::path& given) {
  // An install may have moved this program aside to put a new remover in
  // its place: what goes is this program's file, wherever it is now.
  const fs::path program = own_program_now(given);
  if (program.empty() || !program.has_parent_path() || program.parent_path() == program) return;
  // The paths travel in the environment, which the interpreter inherits;
  // this process is about to end, so its own environment may carry them.
  const fs::path file_name = path_from_utf8(kSelfDeleteFileVariable);
  const fs::path folder_name = path_from_utf8(kSelfDeleteFolderVariable);
  if (!SetEnvironmentVariableW(file_name.c_str(), program.c_str()) ||
      !SetEnvironmentVariableW(folder_name.c_str(), program.parent_path().c_str())) {
    return;
  }
  ChildSpec spec;
  spec.program = system_dir() / L"cmd.exe";
  spec.verbatim_tail = self_delete_command();
  spec.working_folder = system_dir();
  spec.creation_flags = kCreateNoWindow;
  auto started = ChildProcess::start(spec);
  if (auto* child = std::get_if<ChildProcess>(&started)) child->release();
}

}  // namespace kestrune::setup
