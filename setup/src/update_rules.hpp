// What an update in place leaves in an app's folder while it works, and what
// the next run does with it when the update was cut off (power lost, a
// package or setup ended from Task Manager).
//
// The reader's package writes each new file beside the old one under a name
// of its own (`staged`), moves every old file aside (`set_aside`: renaming a
// file is allowed where writing it is not, even a program that runs), moves
// the new ones in, writes the listing, then the commit mark, and only then
// deletes the files it set aside and, last, the mark. The setup puts its
// remover in place the same way. Every one of these names is the app's own:
// never a file of the person's. Pure, so it builds and is tested natively.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::setup {

// One file of the folder that an update replaces.
struct SwappedFile {
  std::string_view name;       // its own name, as the app uses it
  std::string_view staged;     // the new file, written beside the old one
  std::string_view set_aside;  // the old file, moved aside until the end
};

// The package's files, in the order it moves them.
inline constexpr SwappedFile kPackageFiles[] = {
    {"kestrune-reader.exe", "~reader.new", "~reader.old"},
    {"ThirdPartyNotices.txt", "~notices.new", "~notices.old"},
    {"kestrune-proof.ico", "~icon.new", "~icon.old"},
    {"uninstall.exe", "~uninst.new", "~uninst.old"},
};

// Written by the package once every new file is in place and listed: from
// then on the update is done, and what is set aside only has to go.
inline constexpr std::string_view kUpdateCommitted = "~update.done";

// The setup's remover and record, written under a name of their own first.
inline constexpr SwappedFile kRemoverSwap = {"setup.exe", "~setup.new", "~setup.old"};
inline constexpr std::string_view kRecordStaged = "~record.new";

// Whether a name directly in an app's folder is one of the names above: the
// app's own leftovers, removed with the app and never counted as the
// person's. Letters compare without regard to case, as Windows names do.
bool is_own_leftover(std::string_view name);

// What the next run found, and what it did.
enum class Recovered {
  nothing,      // no update was cut off; leftovers that changed nothing may go
  finished,     // every new file was in place: the update was completed
  rolled_back,  // the old files were put back: the version before it is whole
};

struct RecoveryStep {
  enum class Kind {
    remove,      // let the file go: now, or when Windows starts next
    put_back,    // move it back to `to`, replacing what is there
    write_mark,  // write the commit mark: the update counts as done from now on
    remove_mark, // the mark goes only once nothing set aside is left; while
                 // anything is, it stays and says what that is to the next run
  };
  Kind kind = Kind::remove;
  std::string from;  // a name in the folder
  std::string to;    // put_back: the name it goes back to, replacing what is there
  bool operator==(const RecoveryStep&) const = default;
};

struct RecoveryPlan {
  Recovered recovered = Recovered::nothing;
  std::vector<RecoveryStep> steps;  // in order; put_back steps before any remove
  // Whether anything of the package's own work was found (a staged or
  // set-aside file, the mark): a package that says it ended well but left
  // that did not finish.
  bool package_left = false;
};

// The steps that make a folder whole again, from which of the names above
// `present` finds there. With the commit mark the update is finished: what
// was set aside or staged goes, and the mark last, once nothing set aside is
// left. Without it, anything set aside goes back over whatever now has its
// name, and what was staged goes. The remover's own swap: an old remover
// goes back only when no remover is in place, else it goes; a staged remover
// or record always goes (it may be cut short).
//
// `new_version_listed`: Windows already lists the version the package was
// putting in place. The package writes the listing only once every new file
// is in place, so where nothing is left staged and every file is there the
// update is completed instead: the mark is written first, so that a file set
// aside that cannot go yet is never put back over the new one later.
RecoveryPlan plan_recovery(const std::function<bool(std::string_view name)>& present,
                           bool new_version_listed = false);

// Who left the update unfinished: a run before this one (found as this run
// begins), or this run's own package, which ended before it had finished.
enum class CutBy { earlier_run, this_run };

// What the run says about a recovery: empty for `nothing`.
std::string recovered_sentence(Recovered recovered, std::string_view name, CutBy cut_by = CutBy::earlier_run);

// When a recovery cannot put the old files back, the run stops with this.
// `err` is the system's words, `code` its number, which chooses the advice.
std::string recovery_failed_sentence(std::string_view name, std::string_view err, std::uint32_t code,
                                     CutBy cut_by = CutBy::earlier_run);

// A file an update left that another program holds: it goes when Windows
// starts next, and nothing is wrong with the app meanwhile.
std::string held_leftover_sentence(std::string_view name);
// The same file stops a run that would run the package: the package needs
// the file's name for its own work.
std::string held_leftover_refusal(std::string_view name, std::string_view folder);
// Whether a file that could not go yet is one the package itself writes:
// while it stays, the package cannot run in that folder.
bool blocks_package(std::string_view name);

// A package that ended (with code 0, or as Windows reported it) before its
// work was done, as its leftovers showed.
std::string installer_cut_sentence(std::string_view name);

// What a person can do about a failed file or process operation, by the
// system's error code: a sentence to follow the system's own words.
std::string next_step(std::uint32_t code);
// The system's words with that step after them.
std::string err_with_step(std::string_view err, std::uint32_t code);

// The files of an earlier version's record that the new one no longer
// lists, by name, for an update whose old uninstaller is missing: never the
// new version's files, the remover, its record or a path that leaves the
// folder.
std::vector<std::string> files_left_by_record(const std::vector<std::string>& old_files,
                                              const std::vector<std::string>& new_files);

}  // namespace kestrune::setup
