#include "folders.hpp"

#include "install_rules.hpp"
#include "white_space.hpp"
#include "wide_text.hpp"

#include <optional>

namespace kestrune::setup {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A drive letter, a colon and a separator. Network and device prefixes never
// get this far: they begin with two separators.
bool is_drive_path(std::string_view folder) {
  return folder.size() >= 3 && is_ascii_letter(folder[0]) && folder[1] == ':' && is_separator(folder[2]);
}

// The names Windows keeps for its devices: C:\Apps\NUL or C:\Apps\con.txt
// opens a device, never a folder.
bool is_device_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  std::string_view stem = name.substr(0, dot);
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string lower;
  for (char c : stem) lower.push_back(ascii_lower(c));
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
         lower[3] <= '9';
}

// Whether Windows would read a folder name as the very name given. It drops
// a final "." or blank (C:\Apps. is C:\Apps, and C:\Windows. is Windows' own
// folder), reads "." and ".." as moves, and takes no control character and
// none of < > : " | ? * in a name (C:\Windows::$INDEX_ALLOCATION names a
// stream of C:\Windows).
bool is_whole_name(std::string_view name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20) return false;
    switch (c) {
      case '<': case '>': case ':': case '"': case '|': case '?': case '*': return false;
      default: break;
    }
  }
  return !is_device_name(name);
}

// The folder with one backslash for every run of separators, or none when a
// name in it is not one that Windows keeps as written. `folder` is a drive
// path without a separator at its end.
std::optional<std::string> whole_folder(std::string_view folder) {
  std::string out(folder.substr(0, 2));
  std::size_t at = 2;
  while (at < folder.size()) {
    while (at < folder.size() && is_separator(folder[at])) ++at;
    std::size_t end = at;
    while (end < folder.size() && !is_separator(folder[end])) ++end;
    const std::string_view name = folder.substr(at, end - at);
    if (!is_whole_name(name)) return std::nullopt;
    out += '\\';
    out += name;
    at = end;
  }
  return out;
}

std::string ascii_lowered(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) out.push_back(ascii_lower(c));
  return out;
}

// The Windows folder as the comparison sees it: lower case, single
// backslashes, no separator at the end.
std::string comparable_windows(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (is_separator(c)) {
      if (out.empty() || out.back() != '\\') out.push_back('\\');
    } else {
      out.push_back(ascii_lower(c));
    }
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

}  // namespace

static std::size_t utf16_length(std::string_view text) { return utf16_from_utf8(text).size(); }

bool path_fits(std::string_view app_folder, std::size_t longest_file) {
  return utf16_length(app_folder) + 1 + longest_file <= kLongestPath;
}

FolderCheck check_folder(std::string_view folder, std::string_view windows_folder, std::span<const FolderFit> apps) {
  folder = trim_white_space(folder);
  while (!folder.empty() && is_separator(folder.back())) folder.remove_suffix(1);

  if (folder.size() >= 2 && is_separator(folder[0]) && is_separator(folder[1]))
    return FolderRefusal{std::string(kRefuseNetwork)};
  if (!is_drive_path(folder)) return FolderRefusal{std::string(kRefuseNotWhole)};
  // The folder handed on is the one checked here: C:/Apps and C:\\Apps are
  // C:\Apps to Windows, while the reader's package takes only the last form.
  std::optional<std::string> whole = whole_folder(folder);
  if (!whole) return FolderRefusal{std::string(kRefuseNotWhole)};
  // A drive path with a name after its separator always has a parent; a bare
  // drive root already lost its separator above and is not a whole path.
  // This stays as the guard should the whole-path test ever let more through.
  if (whole->size() < 4) return FolderRefusal{std::string(kRefuseDrive)};

  const std::string windows = comparable_windows(windows_folder);
  const std::string wanted = ascii_lowered(*whole);
  if (wanted == windows || (wanted.starts_with(windows) && wanted.size() > windows.size() &&
                            wanted[windows.size()] == '\\'))
    return FolderRefusal{std::string(kRefuseWindows)};

  if (!apps.empty()) {
    // Checked before anything is written: a path past the limit is cut
    // short by some programs and cannot be opened by others.
    std::size_t start = 3;
    while (start <= whole->size()) {
      std::size_t end = whole->find('\\', start);
      if (end == std::string::npos) end = whole->size();
      if (utf16_length(std::string_view(*whole).substr(start, end - start)) > kLongestName)
        return FolderRefusal{std::string(kRefuseTooLong)};
      start = end + 1;
    }
    for (const FolderFit& app : apps) {
      const std::string app_folder =
          apps.size() == 1 && last_name_is(*whole, app.product) ? *whole : join_windows(*whole, app.product);
      if (!path_fits(app_folder, app.longest_file)) return FolderRefusal{std::string(kRefuseTooLong)};
    }
  }

  return std::move(*whole);
}

}  // namespace kestrune::setup
