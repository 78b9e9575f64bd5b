#include "update_rules.hpp"

#include <algorithm>

namespace kestrune::setup {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace

bool is_own_leftover(std::string_view name) {
  for (const SwappedFile& file : kPackageFiles) {
    if (same_name(name, file.staged) || same_name(name, file.set_aside)) return true;
  }
  return same_name(name, kUpdateCommitted) || same_name(name, kRemoverSwap.staged) ||
         same_name(name, kRemoverSwap.set_aside) || same_name(name, kRecordStaged);
}

RecoveryPlan plan_recovery(const std::function<bool(std::string_view name)>& present, bool new_version_listed) {
  RecoveryPlan plan;
  std::vector<RecoveryStep> removals;
  auto remove = [&](std::string_view name) {
    if (present(name)) removals.push_back({RecoveryStep::Kind::remove, std::string(name), {}});
  };

  bool committed = present(kUpdateCommitted);
  bool set_aside = false, staged = false, all_in_place = true;
  for (const SwappedFile& file : kPackageFiles) {
    set_aside = set_aside || present(file.set_aside);
    staged = staged || present(file.staged);
    all_in_place = all_in_place && present(file.name);
  }
  plan.package_left = committed || set_aside || staged;
  // Listed, nothing staged, every file in place: the package was past its
  // last move when it ended, and only the mark was missing.
  if (!committed && set_aside && new_version_listed && !staged && all_in_place) {
    plan.steps.push_back({RecoveryStep::Kind::write_mark, std::string(kUpdateCommitted), {}});
    committed = true;
  }
  if (committed) {
    // A mark with nothing set aside is what a finished update leaves when
    // it could not delete the mark itself: nothing was left undone. Nor
    // without the program: the version was removed since, and what another
    // program held is all that is left of it.
    if ((set_aside || staged) && present(kPackageFiles[0].name)) plan.recovered = Recovered::finished;
    for (const SwappedFile& file : kPackageFiles) {
      remove(file.set_aside);
      remove(file.staged);
    }
  } else {
    if (set_aside) plan.recovered = Recovered::rolled_back;
    for (const SwappedFile& file : kPackageFiles) {
      if (present(file.set_aside)) {
        plan.steps.push_back({RecoveryStep::Kind::put_back, std::string(file.set_aside), std::string(file.name)});
      }
      remove(file.staged);
    }
  }

  // The remover is one file: the old one is needed only where none stands.
  if (present(kRemoverSwap.set_aside)) {
    if (present(kRemoverSwap.name)) {
      remove(kRemoverSwap.set_aside);
    } else {
      plan.steps.push_back(
          {RecoveryStep::Kind::put_back, std::string(kRemoverSwap.set_aside), std::string(kRemoverSwap.name)});
    }
  }
  remove(kRemoverSwap.staged);
  remove(kRecordStaged);
  // The mark goes last: while anything set aside stays, it says what it is.
  if (committed) removals.push_back({RecoveryStep::Kind::remove_mark, std::string(kUpdateCommitted), {}});
  plan.steps.insert(plan.steps.end(), removals.begin(), removals.end());
  return plan;
}

std::string recovered_sentence(Recovered recovered, std::string_view name, CutBy cut_by) {
  const std::string n(name);
  if (cut_by == CutBy::this_run) {
    switch (recovered) {
      case Recovered::nothing: return {};
      case Recovered::finished:
        return n + "'s installer was stopped after its new files were in place, and Setup has completed the update.";
      case Recovered::rolled_back:
        return n + "'s installer was stopped part-way, and Setup has undone its work: the version before it is "
                   "whole again.";
    }
    return {};
  }
  switch (recovered) {
    case Recovered::nothing: return {};
    case Recovered::finished: return "An update of " + n + " that was cut off has been completed.";
    case Recovered::rolled_back:
      return "An update of " + n + " that was cut off has been undone: the version before it is whole again.";
  }
  return {};
}

std::string recovery_failed_sentence(std::string_view name, std::string_view err, std::uint32_t code, CutBy cut_by) {
  const std::string n(name);
  const std::string what = cut_by == CutBy::this_run
                               ? n + "'s installer was stopped part-way, and Setup could not put the version before "
                                     "it back: "
                               : "An update of " + n + " that was cut off could not be undone: ";
  return what + err_with_step(err, code);
}

std::string held_leftover_sentence(std::string_view name) {
  return "Another program holds a file that an update of " + std::string(name) +
         " left behind; Windows deletes it when it next starts, and there is nothing you need to do.";
}

std::string held_leftover_refusal(std::string_view name, std::string_view folder) {
  const std::string n(name);
  return "Another program holds a file that an update of " + n + " left in " + std::string(folder) + ", so " + n +
         " was not changed. Close that program or restart Windows, then try again.";
}

bool blocks_package(std::string_view name) {
  for (const SwappedFile& file : kPackageFiles) {
    if (same_name(name, file.staged) || same_name(name, file.set_aside)) return true;
  }
  return false;
}

std::string installer_cut_sentence(std::string_view name) {
  return std::string(name) + "'s installer was stopped before it finished. Run Setup again to finish the work.";
}

std::string next_step(std::uint32_t code) {
  switch (code) {
    case 19:  // the medium is write-protected
      return "Make the drive writable, then try again.";
    case 39:   // the disk is full
    case 112:  // not enough space on the disk
      return "Free some room on the drive, then try again.";
    case 21:  // the device is not ready
      return "Make sure the drive is connected, then try again.";
    case 32:  // another process has the file open
    case 33:  // another process has locked part of it
      return "Close the program that has the file open, then try again.";
    case 5:  // access denied: for an administrator, mostly a file in use or on its way out
      return "Close any program that may be using the file, or restart Windows, then try again.";
    default:
      return "Try again; if the same happens, restart Windows first.";
  }
}

std::string err_with_step(std::string_view err, std::uint32_t code) {
  std::string text(err);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (!text.empty() && text.back() != '.' && text.back() != ')') text += '.';
  return text + " " + next_step(code);
}

namespace {

// A path that stays inside the folder: relative, no drive, no stream, no
// step up, no empty or "." part.
bool stays_inside(std::string_view path) {
  if (path.empty() || path.front() == '\\' || path.front() == '/') return false;
  if (path.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    // Windows drops trailing dots and blanks: "..." or ". " would name the
    // folder above or this one.
    if (part.find_first_not_of(". ") == std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::vector<std::string> files_left_by_record(const std::vector<std::string>& old_files,
                                              const std::vector<std::string>& new_files) {
  std::vector<std::string> left;
  for (const std::string& path : old_files) {
    if (!stays_inside(path)) continue;
    if (same_name(path, "setup.exe") || same_name(path, "setup.json") || same_name(path, "uninstall.exe")) continue;
    const bool kept = std::any_of(new_files.begin(), new_files.end(),
                                  [&](const std::string& now) { return same_name(path, now); });
    if (!kept) left.push_back(path);
  }
  return left;
}

}  // namespace kestrune::setup
