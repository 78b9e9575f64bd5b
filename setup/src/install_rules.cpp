/*
 * Turns install results into the sentences the user reads, and holds the pure folder and size
 * rules the engine applies before and after running packages. The `Outcome` helpers pair an app id
 * with a kind and a sentence. `said_alone` and `outcome_kind_name` then read those outcomes. The
 * folder rules build on `last_name_is` and `join_windows`, the same pair `check_folder` uses, so
 * the folder checked for length is the one `target_folder` later picks. `stale_work_folders` and
 * `room_needs` work only on names, sizes and a caller's `held` test, never on the disk itself.
 */
#include "install_rules.hpp"

#include "folders.hpp"
#include "registration.hpp"
#include "white_space.hpp"
#include "wide_text.hpp"

#include <algorithm>

namespace kestrune::setup {

// `failed` breaks out to the shared return, so any value outside the four kinds also reads as
// "failed".
std::string_view outcome_kind_name(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::Kind::running: return "running";
    case Outcome::Kind::ready: return "ready";
    case Outcome::Kind::retry: return "retry";
    case Outcome::Kind::failed: break;
  }
  return "failed";
}

Outcome failed_outcome(std::string_view id, std::string_view said) {
  return {Outcome::Kind::failed, std::string(id), std::string(said)};
}

Outcome failed_outcome_without_app(std::string_view said) { return {Outcome::Kind::failed, "", std::string(said)}; }

Outcome running_outcome(std::string_view id, std::string_view name) {
  return {Outcome::Kind::running, std::string(id), std::string(name) + " is open."};
}

Outcome retry_outcome(std::string_view id, std::string_view said) {
  return {Outcome::Kind::retry, std::string(id), std::string(said)};
}

// Only a `running` outcome gets the advice to close the app; every other kind passes its sentence
// on unchanged.
std::string said_alone(const Outcome& outcome) {
  if (outcome.kind == Outcome::Kind::running) {
    return outcome.said + " Close it, so nothing you have just written is lost, then try again.";
  }
  return outcome.said;
}

std::string newer_installed_sentence(std::string_view name, std::string_view installed) {
  return "A newer " + std::string(name) + " (" + std::string(installed) + ") is already installed.";
}

std::string work_folder_sentence(std::string_view err) {
  return "Setup could not make a folder to work in: " + std::string(err);
}

std::string unpack_sentence(std::string_view name, std::string_view err) {
  return std::string(name) + " could not be unpacked: " + std::string(err);
}

std::string installer_start_sentence(std::string_view name, std::string_view err) {
  return std::string(name) + "'s installer would not start: " + std::string(err);
}

std::string lost_track_sentence(std::string_view err, bool ended) {
  std::string text = "Setup lost track of the installer: " + std::string(err);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // The error text may end in blanks or lack a full stop: "Access is denied. " becomes "Access is
  // denied." before the closing advice is added, while a text ending in ")" is left as it is.
  if (!text.empty() && text.back() != '.' && text.back() != ')') text += '.';
  // Once it is gone, what it left has been seen to; while it may still
  // work, only a fresh start of Windows is sure to end it.
  return text + (ended ? " Setup stopped it; try again." : " Restart Windows, then try again.");
}

std::string installer_code_sentence(std::string_view name, std::int32_t code, std::string_view folder) {
  const std::string n(name);
  switch (code) {
    case kPackageCancelled:
      return n + "'s installer was cancelled before it finished. Run Setup again when you want to go on.";
    case kPackageStopped:
      return n + "'s installer stopped part-way through its work. Run Setup again; if it stops again, restart "
                 "Windows first.";
    case kPackageOldWouldNotStart:
      return "The uninstaller of the installed " + n + " would not start, so " + n + " was not updated.";
    case kPackageOldFailed:
      return "The uninstaller of the installed " + n + " failed, so " + n + " was not updated.";
    case kPackageNotWritten:
      return n + "'s files could not be written into " + std::string(folder) +
             ". Another program may have one of them open.";
    case kPackageForeignUninstaller:
      return foreign_uninstaller_sentence(name, folder);
    case kPackageNoRoom: {
      // The drive is the first two characters only when the second is a colon: "D:\Apps\Reader"
      // gives "Drive D: does not have room…", while any other folder is named whole.
      const std::string_view drive =
          folder.size() >= 2 && folder[1] == ':' ? folder.substr(0, 2) : folder;
      return "Drive " + std::string(drive) + " does not have room for " + n + "'s files.";
    }
    default:
      return n + "'s installer stopped with code " + std::to_string(code) + ".";
  }
}

std::string not_listed_sentence(std::string_view name, std::string_view version) {
  return std::string(name) + "'s installer finished, but Windows does not list " + std::string(name) + " " +
         std::string(version) + " as installed.";
}

// The result follows manifest order, not the order of `ids`; an id named twice still picks its app
// once, and an id no app has is passed over.
std::vector<const App*> choose_apps(const Manifest& manifest, const std::vector<std::string>& ids) {
  std::vector<const App*> chosen;
  for (const App& app : manifest.apps) {
    if (std::find(ids.begin(), ids.end(), app.id) != ids.end()) chosen.push_back(&app);
  }
  return chosen;
}

std::uint64_t file_total(const App& app) {
  std::uint64_t total = 0;
  for (const FileSize& file : app.files) total += file.bytes;
  return total;
}

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Example: "C:\Apps\Reader\.\" with product "reader" skips the final separators and ".", then
// matches "Reader" letter for letter, ignoring ASCII case, so it returns true.
bool last_name_is(std::string_view folder, std::string_view product) {
  // Walk the names from the end: "." stands for the folder before it, so it
  // is passed over; ".." leaves the folder's name unknown.
  std::size_t end = folder.size();
  while (end > 0) {
    while (end > 0 && is_separator(folder[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && !is_separator(folder[start - 1])) --start;
    std::string_view name = folder.substr(start, end - start);
    // A drive ("C:") is no folder name.
    if (start == 0 && name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
    if (name == ".") {
      end = start;
      continue;
    }
    if (name.empty() || name == ".." || name.size() != product.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (ascii_lower(name[i]) != ascii_lower(product[i])) return false;
    }
    return true;
  }
  // Reached when nothing but separators and "." remain, as in "" or "\.\", so no folder name is
  // known.
  return false;
}

namespace {

// The process id a run's folder is named with: decimal digits without a
// leading zero, within 32 bits.
std::optional<std::uint32_t> run_id(std::string_view name) {
  // A web view's folder, "<pid>" followed by `kViewFolderKind`, yields the same id as the run that
  // owns it.
  if (name.ends_with(kViewFolderKind)) name.remove_suffix(kViewFolderKind.size());
  // At most ten digits, with a lone "0" allowed but "012" refused, so each id has one spelling and
  // ten digits cannot overflow the 64-bit sum.
  if (name.empty() || name.size() > 10 || (name.size() > 1 && name[0] == '0')) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can still pass 32 bits: "4294967296" is refused, "4294967295" is kept.
  if (id > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

}  // namespace

std::vector<std::string> stale_work_folders(const std::vector<std::string>& names, std::uint32_t own_pid,
                                            const std::function<bool(const std::string& name)>& held) {
  std::vector<std::string> stale;
  for (const std::string& name : names) {
    const std::optional<std::uint32_t> id = run_id(name);
    // Names that are no run id (entries the setup did not make) and this run's own folders are
    // never offered to `held` nor returned.
    if (!id || *id == own_pid) continue;
    if (held(name)) continue;
    stale.push_back(name);
  }
  return stale;
}

std::size_t longest_file(const App& app) {
  // The floor is 13 units, the length of "uninstall.exe", so the folder is sized for that file
  // even when every packed file has a shorter name; lengths are UTF-16 units, as `path_fits`
  // counts them.
  std::size_t longest = std::string_view("uninstall.exe").size();
  for (const FileSize& file : app.files) longest = std::max(longest, utf16_from_utf8(file.path).size());
  return longest;
}

std::vector<FolderFit> folder_fits(const Manifest& manifest) {
  std::vector<FolderFit> fits;
  for (const App& app : manifest.apps) fits.push_back({app.product, longest_file(app)});
  return fits;
}

std::string size_words(std::uint64_t bytes) {
  if (bytes >= 1000000) {
    // One decimal, the nearer one; a tie goes up.
    const std::uint64_t tenths = (bytes + 50000) / 100000;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
  }
  if (bytes >= 1000) return std::to_string((bytes + 500) / 1000) + " KB";
  return std::to_string(bytes) + " bytes";
}

std::vector<RoomNeed> room_needs(const std::vector<RoomUse>& uses, std::string_view work_folder) {
  std::vector<RoomNeed> needs;
  auto add = [&](std::string_view folder, std::uint64_t bytes) {
    // Drives are keyed by their first two characters with the letter in upper case, so "c:\Apps"
    // and "C:\Tools" add to one need.
    std::string drive(folder.substr(0, 2));
    if (!drive.empty()) drive[0] = ascii_upper(drive[0]);
    for (RoomNeed& need : needs) {
      if (need.drive == drive) {
        need.bytes += bytes;
        return;
      }
    }
    needs.push_back({std::move(drive), bytes});
  };
  std::uint64_t largest_package = 0;
  for (const RoomUse& use : uses) {
    add(use.folder, use.bytes);
    largest_package = std::max(largest_package, use.package);
  }
  // The work folder's drive is charged only the largest package, not their sum; with no uses
  // nothing is added, not even the margin.
  if (!uses.empty()) add(work_folder, largest_package);
  // The margin is added once per drive, after all sums, not once per app.
  for (RoomNeed& need : needs) need.bytes += kRoomMargin;
  return needs;
}

std::string room_sentence(std::string_view drive, std::uint64_t free, std::uint64_t needed) {
  return "Drive " + std::string(drive) + " has " + size_words(free) + " free, but the install needs " +
         size_words(needed) + " there.";
}

Outcome ready_outcome(std::string_view id, std::string_view name, bool kept_old, std::string_view err) {
  const std::string n(name);
  // `kept_old` picks which remover failed to be put in place; the error text is appended after the
  // colon unchanged.
  std::string said = kept_old ? n + " is ready, but Setup could not replace its remover, so the one it had stays: "
                              : n + " is ready, but Setup could not write its remover, so Windows will remove it "
                                    "with its own uninstaller: ";
  return {Outcome::Kind::ready, std::string(id), said + std::string(err)};
}

std::string lock_failed_sentence(std::string_view err) {
  return "Setup cannot tell whether another setup is at work, so it does not begin: " + std::string(err);
}

std::string foreign_uninstaller_sentence(std::string_view name, std::string_view dir) {
  return "Windows lists an uninstaller for " + std::string(name) + " that is not the one in " + std::string(dir) +
         ", so Setup will not run it.";
}

std::string others_folder_sentence(std::string_view name, std::string_view dir) {
  return std::string(dir) + " holds another program's files. Choose another folder for " + std::string(name) + ".";
}

std::string join_windows(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  // A backslash is added only when the folder does not already end in a separator: "C:\" and
  // "Reader" give "C:\Reader", and an empty folder gives "\Reader".
  if (joined.empty() || !is_separator(joined.back())) joined += '\\';
  joined += name;
  return joined;
}

std::string target_folder(const std::optional<std::string>& installed_location,
                          const std::optional<std::string>& chosen, bool single_app,
                          std::string_view program_files, std::string_view product) {
  // The listed location of an installed app wins over any choice. With nothing chosen, Program
  // Files is used. A chosen folder is taken as it stands only for a single app whose last name is
  // already its product.
  if (installed_location) return *installed_location;
  if (!chosen) return join_windows(program_files, product);
  if (single_app && last_name_is(*chosen, product)) return *chosen;
  return join_windows(*chosen, product);
}

ListedFolder vet_listed_folder(std::string_view location, std::string_view windows_folder) {
  // The folder as Windows opened it when the app was installed: an entry
  // written before folders were checked name by name may say C:\Apps.\Reader
  // for the folder C:\Apps\Reader, and the app must still update there.
  const std::optional<std::string> opened = full_path_text(trim_white_space(location));
  // When the location cannot be made full, the listed text itself is checked; a refusal carries
  // the folder check's own sentence.
  FolderCheck check = check_folder(opened ? std::string_view(*opened) : location, windows_folder);
  if (const auto* refusal = std::get_if<FolderRefusal>(&check)) return {std::nullopt, refusal->sentence};
  std::string folder = std::get<std::string>(std::move(check));
  // A quote cannot stand in a Windows file name; here it would end the
  // quoted program path of the Uninstall values early.
  if (folder.find('"') != std::string::npos) return {std::nullopt, std::string(kRefuseNotWhole)};
  return {std::move(folder), {}};
}

}  // namespace kestrune::setup
