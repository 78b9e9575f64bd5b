#include <windows.h>

#include "disk.hpp"
#include "folder_security.hpp"
#include "machine.hpp"
#include "machine_work.hpp"
#include "own_program.hpp"
#include "process.hpp"
#include "reg_text.hpp"
#include "removal.hpp"
#include "removal_rules.hpp"
#include "wide_text.hpp"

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
  auto started = ChildProcess::start(spec);
  if (std::holds_alternative<SystemError>(started)) return std::nullopt;
  const ChildState state = std::get<ChildProcess>(started).wait();
  if (state.kind != ChildState::Kind::Ended) return std::nullopt;
  return state.exit_code;
}

}  // namespace

std::optional<Outcome> remove_app(EventTarget* app, const Local& local, const fs::path& folder, bool* kept) {
  // An install or another removal at work meanwhile would find the app half
  // gone, or leave it half there.
  const auto at_work = MachineWork::take();
  if (const auto* refused = std::get_if<std::string>(&at_work)) {
    // Another run ends by itself: once it has, trying again helps.
    if (*refused == kAlreadyAtWork) return retry_outcome(local.id, *refused);
    return failed_outcome(local.id, *refused);
  }
  if (!is_registered_uninstaller()) return failed_outcome(local.id, not_registered_sentence(local.name));
  if (app_running(local.exe)) return running_outcome(local.id, local.name);

  const fs::path uninstaller = folder / path_from_utf8(kUninstallerFile);
  const std::string dir = path_text(folder);
  if (!file_state(uninstaller).present) {
    return failed_outcome(local.id, uninstaller_missing_sentence(local.name, dir));
  }
  // The uninstaller runs with this program's rights: never one that other
  // users could have put there.
  if (!trusted_for_uninstaller(folder, uninstaller)) {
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

  ChildSpec spec;
  spec.program = uninstaller;
  spec.args = {"/S"};
  // The uninstaller reads its folder from the rest of the line, blanks and all.
  spec.verbatim_tail = "_?=" + dir;
  spec.creation_flags = kCreateNoWindow;
  auto started = ChildProcess::start(spec);
  if (const auto* error = std::get_if<SystemError>(&started)) {
    return failed_outcome(local.id, uninstaller_start_sentence(local.name, error->text));
  }
  ChildProcess& child = std::get<ChildProcess>(started);

  const ChildState state = poll_until_ended(child, kPollMs, [&] {
    std::vector<ProgressFile> files = removal_progress(listed);
    const std::uint64_t gone = sum_done(files);
    emit_progress(app, local.id, gone >= total ? Step::windows : Step::files, gone, total, std::move(files));
  });
  if (state.kind == ChildState::Kind::Failed) {
    child.release();
    return failed_outcome(local.id, lost_track_sentence(state.error.text));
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

  emit_progress(app, local.id, Step::finish, total, total, removal_progress(listed));
  delete_file(uninstaller);
  delete_file(folder / path_from_utf8(kLocalFile));
  const std::string key = uninstall_key(local.product);
  if (reg_read_value(key, "DisplayName")) reg_delete_key(key);
  emit_progress(app, local.id, Step::done, total, total, removal_progress(listed));
  if (kept) {
    // Whatever is left beside the remover is the person's own: the
    // uninstaller takes only the app's files.
    *kept = false;
    std::vector<fs::path> left;
    list_files(folder, left);
    for (const fs::path& path : left) {
      if (!own || path != *own) *kept = true;
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec)) *kept = true;
    }
  }
  return std::nullopt;
}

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
  const std::optional<std::int32_t> code = run_uninstaller(own->folder, {}, "_?=" + path_text(own->folder));
  if (!code) return 2;
  if (*code != 0) return *code;
  delete_file(own->folder / path_from_utf8(kUninstallerFile));
  delete_file(own->folder / path_from_utf8(kLocalFile));
  schedule_self_delete(own->program);
  return 0;
}

std::int32_t quiet_remove() {
  const std::optional<LoadedLocal> loaded = load_local();
  if (!loaded) return silent_remove();
  if (const auto outcome = remove_app(nullptr, loaded->local, loaded->folder)) {
    // A quiet run shows nothing, but its starter may read why.
    tell_without_window(outcome->said, true);
    return 1;
  }
  if (const auto program = own_program_path()) schedule_self_delete(*program);
  return 0;
}

void schedule_self_delete(const fs::path& program) {
  if (!program.has_parent_path() || program.parent_path() == program) return;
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
