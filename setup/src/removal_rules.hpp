// The removal engine's rules, apart from the processes they steer: its
// sentences, the listing of an app's folder for progress, what the hand-over
// to the app's own uninstaller passes on and to which folder it may go, and
// the command that deletes the remover once it has ended. They build and are
// tested natively too.
#pragma once

#include "install_rules.hpp"
#include "progress.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::setup {

inline constexpr std::string_view kUninstallerFile = "uninstall.exe";

// The file type the reader's package registers for reading copies, under
// HKLM\Software\Classes: the type names a program id, whose open command
// starts the reader. A removal without the package's uninstaller takes both
// keys, but only while that command starts the program it removes.
inline constexpr std::string_view kClassesRoot = "HKLM\\Software\\Classes";
inline constexpr std::string_view kReadingCopyType = ".proof";

std::string not_registered_sentence(std::string_view name);
std::string uninstaller_missing_sentence(std::string_view name, std::string_view dir);
std::string uninstaller_start_sentence(std::string_view name, std::string_view err);

// The exit codes of the app's own uninstaller that have a meaning of their
// own: the app is open, or another program holds one of its files.
inline constexpr std::int32_t kUninstallerAppOpen = 6;
inline constexpr std::int32_t kUninstallerFilesHeld = 7;

// How a removal whose uninstaller ended with `code` turns out: none when the
// app is gone, else why not, in a sentence that names the cause (the page
// already says that the app could not be removed). A file held by another
// program, which may let go, is worth another try; an open app has to be
// closed first. `program_left`: the app's program is still in its folder.
std::optional<Outcome> uninstaller_outcome(std::string_view id, std::string_view name, std::int32_t code,
                                           bool program_left);

// Appends every file under `folder`, depth first in the order the listing
// gives. A folder that cannot be listed adds nothing. Links and junctions
// are never walked into, so a link back up the tree cannot make the walk
// endless; one that leads to a file is listed like the file.
void list_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& found);

// The files of an app's folder that a removal counts: every listed file but
// `skipped` (the running remover, uninstall.exe and setup.json), each with
// its path relative to the folder as display text and its size now (0 when
// it cannot be read).
std::vector<ListedFile> listed_files(const std::filesystem::path& folder,
                                     const std::vector<std::filesystem::path>& found,
                                     const std::vector<std::filesystem::path>& skipped);

// What `setup.exe --remove ... _?=<folder>` hands on to uninstall.exe.
struct HandOver {
  std::vector<std::string> args;  // before "_?=", less --remove and --quiet
  std::string tail;               // "_?=" and everything after it on the line
  std::string folder;             // the tail after "_?=", as the uninstaller reads it
};

// None when no argument of at least 3 bytes begins with "_?=". `args` are
// the arguments after the program's name; `command_line` is the whole line
// they were read from (UTF-8, the program's name first). The uninstaller
// reads its folder from the rest of the line as it stands, so the tail is
// taken from that line byte for byte, blanks and all: a folder with two
// blanks in a row keeps them. An argument written in quotes ("_?=C:\My
// Apps") gives its text without the quotes, then the rest of the line.
// Without a line that holds the argument, the tail is the arguments from
// it on, joined by single blanks.
std::optional<HandOver> hand_over(const std::vector<std::string>& args, std::string_view command_line);

// The folder a hand-over names, compared as Windows compares folders: with
// surrounding double quotes and trailing separators removed.
std::string bare_folder(std::string_view folder);

// The names under which the self-delete command finds the remover and its
// folder in its environment: the command line itself holds no path, so no
// character of a file name can change what the command does.
inline constexpr std::string_view kSelfDeleteFileVariable = "KESTRUNE_SELF_DELETE_FILE";
inline constexpr std::string_view kSelfDeleteFolderVariable = "KESTRUNE_SELF_DELETE_FOLDER";

// The argument handed to cmd.exe: forty tries, about a second apart, to
// delete the remover, and once it is gone its folder if that is empty.
// Delayed expansion is switched off, as a machine may switch it on for every
// interpreter: the paths' values are then never read a second time, so a
// "!" in a folder's name stays a "!".
std::string self_delete_command();

}  // namespace kestrune::setup
