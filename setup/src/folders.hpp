// Vetting an install folder that the user typed or picked. The rule is pure:
// the Windows folder comes in as text, and nothing is looked at on disk.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace kestrune::setup {

inline constexpr std::string_view kRefuseNetwork = "Choose a folder on this computer, not on the network.";
inline constexpr std::string_view kRefuseNotWhole = "Choose a whole folder path, such as C:\\Program Files.";
inline constexpr std::string_view kRefuseDrive = "Choose a folder, not the whole drive.";
inline constexpr std::string_view kRefuseWindows = "Windows' own folder is not a place for apps.";

// A refusal: the one sentence the user is shown, passed on unchanged.
struct FolderRefusal {
  std::string sentence;
  bool operator==(const FolderRefusal&) const = default;
};

// The cleaned folder (UTF-8 text, in the letter case it was given in, with one
// backslash between its names), or why it cannot take an app. A name that
// Windows would not keep as written (a final "." or blank, "." or "..", a
// character no file name may hold, a device name) makes the path no whole one.
using FolderCheck = std::variant<std::string, FolderRefusal>;

// `windows_folder` is the lossy UTF-8 text of the Windows folder, such as
// C:\Windows.
FolderCheck check_folder(std::string_view folder, std::string_view windows_folder);

}  // namespace kestrune::setup
