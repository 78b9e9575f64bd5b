#include "folders.hpp"

#include "white_space.hpp"

namespace kestrune::setup {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A drive letter, a colon and a separator. Network and device prefixes never
// get this far: they begin with two separators.
bool is_drive_path(std::string_view folder) {
  return folder.size() >= 3 && is_ascii_letter(folder[0]) && folder[1] == ':' && is_separator(folder[2]);
}

// A "." or ".." component would let a folder name one place and mean
// another (C:\Apps\..\Windows is the Windows folder).
bool has_dot_component(std::string_view folder) {
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t end = start;
    while (end < folder.size() && !is_separator(folder[end])) ++end;
    const std::string_view part = folder.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

// The text compared with the Windows folder: ASCII lower case, one backslash
// for every run of separators, no separator at the end. Windows reads
// C:/Windows and C:\\Windows as C:\Windows, so the comparison must too.
std::string comparable(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (is_separator(c)) {
      if (out.empty() || out.back() != '\\') out.push_back('\\');
    } else {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

}  // namespace

FolderCheck check_folder(std::string_view folder, std::string_view windows_folder) {
  folder = trim_white_space(folder);
  while (!folder.empty() && is_separator(folder.back())) folder.remove_suffix(1);

  if (folder.size() >= 2 && is_separator(folder[0]) && is_separator(folder[1]))
    return FolderRefusal{std::string(kRefuseNetwork)};
  if (!is_drive_path(folder) || has_dot_component(folder)) return FolderRefusal{std::string(kRefuseNotWhole)};
  // A drive path with a name after its separator always has a parent; a bare
  // drive root already lost its separator above and is not a whole path.
  // This stays as the guard should the whole-path test ever let more through.
  if (folder.size() < 4) return FolderRefusal{std::string(kRefuseDrive)};

  const std::string windows = comparable(windows_folder);
  const std::string wanted = comparable(folder);
  if (wanted == windows || (wanted.starts_with(windows) && wanted.size() > windows.size() &&
                            wanted[windows.size()] == '\\'))
    return FolderRefusal{std::string(kRefuseWindows)};

  return std::string(folder);
}

}  // namespace kestrune::setup
