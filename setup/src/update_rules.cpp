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

RecoveryPlan plan_recovery(const std::function<bool(std::string_view name)>& present) {
  RecoveryPlan plan;
  std::vector<RecoveryStep> removals;
  auto remove = [&](std::string_view name) {
    if (present(name)) removals.push_back({RecoveryStep::Kind::remove, std::string(name), {}});
  };

  const bool committed = present(kUpdateCommitted);
  bool set_aside = false;
  for (const SwappedFile& file : kPackageFiles) set_aside = set_aside || present(file.set_aside);
  if (committed) {
    plan.recovered = Recovered::finished;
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
  if (committed) removals.push_back({RecoveryStep::Kind::remove, std::string(kUpdateCommitted), {}});
  plan.steps.insert(plan.steps.end(), removals.begin(), removals.end());
  return plan;
}

std::string recovered_sentence(Recovered recovered, std::string_view name) {
  switch (recovered) {
    case Recovered::nothing: return {};
    case Recovered::finished: return "An update of " + std::string(name) + " that was cut off has been completed.";
    case Recovered::rolled_back:
      return "An update of " + std::string(name) +
             " that was cut off has been undone: the version before it is whole again.";
  }
  return {};
}

std::string recovery_failed_sentence(std::string_view name, std::string_view err) {
  return "An update of " + std::string(name) + " that was cut off could not be undone: " + std::string(err);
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
