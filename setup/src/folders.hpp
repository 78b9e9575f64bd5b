// Vetting an install folder that the user typed or picked. The rule is pure:
// the Windows folder comes in as text, and nothing is looked at on disk.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kestrune::setup {

inline constexpr std::string_view kRefuseNetwork = "Choose a folder on this computer, not on the network.";
inline constexpr std::string_view kRefuseNotWhole = "Choose a whole folder path, such as C:\\Program Files.";
inline constexpr std::string_view kRefuseDrive = "Choose a folder, not the whole drive.";
inline constexpr std::string_view kRefuseWindows = "Windows' own folder is not a place for apps.";
inline constexpr std::string_view kRefuseTooLong =
    "Choose a shorter folder path: Windows cannot reach the app's files in one this long.";

// The classic limit of a Windows path, 260 units with the closing null, and
// of one name in it. Programs, the reader's package among them, cannot open
// or start a file whose path passes it.
inline constexpr std::size_t kLongestPath = 259;
inline constexpr std::size_t kLongestName = 255;

// What an app adds below a chosen folder: its own folder, named for its
// product unless the folder already bears that name, and the longest file
// name it will hold there (UTF-16 units).
struct FolderFit {
  std::string product;
  std::size_t longest_file = 0;
};

// Whether an app folder and the longest file it will hold stay within the
// classic path limit.
bool path_fits(std::string_view app_folder, std::size_t longest_file);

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
//
// With `apps`, a folder is also refused when a name in it is longer than
// 255 units, or when any app's folder below it with the longest file it will
// hold passes the classic path limit.
FolderCheck check_folder(std::string_view folder, std::string_view windows_folder,
                         std::span<const FolderFit> apps = {});

}  // namespace kestrune::setup
