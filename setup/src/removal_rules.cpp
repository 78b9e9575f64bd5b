/*
 * Holds the removal engine's sentences, the outcome for each uninstaller exit code, and the walk
 * and listing of an app's folder. list_files gathers paths recursively, and listed_files turns
 * them into ListedFile entries with display text relative to the folder and their current size,
 * which removal_progress then reads. hand_over finds the "_?=" argument among the parsed arguments
 * and takes its tail from the raw line through line_arguments. self_delete_command builds the
 * cmd.exe text that reads its paths from environment variables.
 */
#include "removal_rules.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>

#include "wide_text.hpp"

namespace kestrune::setup {

namespace fs = std::filesystem;

std::string not_registered_sentence(std::string_view name) {
  const std::string n(name);
  return "This is not " + n + "'s installed uninstaller. Remove " + n + " from Settings \u2192 Apps.";
}

std::string uninstaller_missing_sentence(std::string_view name, std::string_view dir) {
  return std::string(name) + "'s own uninstaller is missing from " + std::string(dir) + ".";
}

std::string uninstaller_start_sentence(std::string_view name, std::string_view err) {
  return std::string(name) + "'s uninstaller would not start: " + std::string(err);
}

std::optional<Outcome> uninstaller_outcome(std::string_view id, std::string_view name, std::int32_t code,
                                           bool program_left) {
  const std::string n(name);
  switch (code) {
    case 0:
      // Exit code 0 counts as success only when the app's program is really gone.
      if (!program_left) return std::nullopt;
      return failed_outcome(id, n + "'s uninstaller ended, but left its program in place.");
    case kUninstallerAppOpen:
      return running_outcome(id, name);
    case kUninstallerFilesHeld:
      return retry_outcome(id, "Another program has one of " + n +
                                   "'s files open, so nothing was removed. Close that program, then try again.");
    case kPackageCancelled:
      return failed_outcome(id, n + "'s uninstaller was cancelled before it finished, and nothing was removed that "
                                    "you need. Remove " + n + " again when you want to.");
    case kPackageStopped:
      return failed_outcome(id, n + "'s uninstaller stopped part-way through its work, and nothing was removed that "
                                    "you need. Try again; if it stops again, restart Windows first.");
    // Any code without its own meaning, negative ones included, reports its number.
    default:
      return failed_outcome(id, n + "'s uninstaller stopped with code " + std::to_string(code) +
                                    ", and nothing was removed that you need.");
  }
}

namespace {

// Whether an entry is a link or junction: the walk never enters one.
bool is_link(const fs::directory_entry& entry) {
#ifdef _WIN32
  // The library does not see every kind of reparse point as a link (a
  // junction is none to it); the attribute does.
  const DWORD attributes = GetFileAttributesW(entry.path().c_str());
  // Attributes that cannot be read count as no link, so such a folder is walked.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  std::error_code ec;
  return entry.is_symlink(ec);
#endif
}

std::string display_text(const fs::path& path) {
#ifdef _WIN32
  return utf8_from_utf16(path.u16string());
#else
  return path.string();
#endif
}

// The found path less the folder's leading components; the whole path when
// it does not start with the folder.
fs::path relative_to(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    // Example: folder "C:\Apps\R\" ends in an empty element, which is skipped, so
    // "C:\Apps\R\sub\f.txt" gives "sub\f.txt".
    if (p == path.end() || *p != *f) return path;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

}  // namespace

void list_files(const fs::path& folder, std::vector<fs::path>& found) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // An error while advancing ends this folder's walk; what was already found stays.
    if (ec) return;
    // The path is rebuilt from the folder's own spelling, so relative_to can strip that prefix
    // component by component.
    const fs::path path = folder / it->path().filename();
    std::error_code status_error;
    // status follows links, so a link to a folder counts as a folder but is not entered. A broken
    // link fails status and is listed as a file.
    const fs::file_status status = fs::status(path, status_error);
    const bool folder_like = !status_error && fs::is_directory(status);
    if (folder_like) {
      if (!is_link(*it)) list_files(path, found);
      continue;
    }
    found.push_back(path);
  }
}

std::vector<ListedFile> listed_files(const fs::path& folder, const std::vector<fs::path>& found,
                                     const std::vector<fs::path>& skipped) {
  std::vector<ListedFile> listed;
  for (const fs::path& path : found) {
    // Skipping compares paths exactly, so each skipped path must be spelled as the walk builds it:
    // the folder joined with the name.
    if (std::find(skipped.begin(), skipped.end(), path) != skipped.end()) continue;
    const FileState state = file_state(path);
    listed.push_back({path, display_text(relative_to(path, folder)), state.present ? state.size : 0});
  }
  return listed;
}

namespace {

// One argument of a command line: where its text starts and ends on the
// line, and what the C run-time reads from it.
struct LineArgument {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string value;
};

// The arguments after the program's name, by the rules the C run-time
// follows: blanks and tabs part them outside quotes; 2n backslashes before a
// quote give n and the quote opens or closes; 2n+1 give n and a quote; a
// doubled quote inside quotes is one quote.
std::vector<LineArgument> line_arguments(std::string_view line) {
  std::size_t at = 0;
  // The program's name: up to the closing quote, or the first blank.
  if (!line.empty() && line[0] == '"') {
    const std::size_t close = line.find('"', 1);
    // An unclosed quote makes the whole line the program's name.
    at = close == std::string_view::npos ? line.size() : close + 1;
  }
  while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;

  std::vector<LineArgument> found;
  for (;;) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size()) return found;
    LineArgument arg;
    arg.start = at;
    bool quoted = false;
    while (at < line.size()) {
      const char c = line[at];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t run = 0;
        while (at < line.size() && line[at] == '\\') ++run, ++at;
        // Example: three backslashes then a quote give one backslash and a literal quote.
        // Backslashes not before a quote stay as written, so "C:\dir\" keeps its backslash.
        if (at < line.size() && line[at] == '"') {
          arg.value.append(run / 2, '\\');
          if (run % 2 == 1) {
            arg.value += '"';
            ++at;
          }
        } else {
          arg.value.append(run, '\\');
        }
      } else if (c == '"') {
        // Inside quotes, "" gives one quote and stays quoted: "a""b" reads as a"b.
        if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
          arg.value += '"';
          at += 2;
        } else {
          quoted = !quoted;
          ++at;
        }
      } else {
        arg.value += c;
        ++at;
      }
    }
    // end is the position of the blank or line end that stopped the argument, which is where
    // hand_over's raw rest begins.
    arg.end = at;
    found.push_back(std::move(arg));
  }
}

bool opens_tail(std::string_view arg) { return arg.size() >= 3 && arg.starts_with("_?="); }

}  // namespace

std::optional<HandOver> hand_over(const std::vector<std::string>& args, std::string_view command_line) {
  const auto at = std::find_if(args.begin(), args.end(), [](const std::string& arg) { return opens_tail(arg); });
  if (at == args.end()) return std::nullopt;
  HandOver out;
  for (auto it = args.begin(); it != at; ++it) {
    // Only the arguments before "_?=" are filtered. Everything from it on goes into the tail
    // untouched.
    if (*it != "--remove" && *it != "--quiet") out.args.push_back(*it);
  }
  const std::vector<LineArgument> on_line = line_arguments(command_line);
  const auto raw = std::find_if(on_line.begin(), on_line.end(),
                                [](const LineArgument& arg) { return opens_tail(arg.value); });
  if (raw == on_line.end()) {
    for (auto it = at; it != args.end(); ++it) {
      if (!out.tail.empty()) out.tail += ' ';
      out.tail += *it;
    }
  } else if (command_line.substr(raw->start).starts_with("_?=")) {
    out.tail = std::string(command_line.substr(raw->start));
  } else {
    // A quoted argument: "\"_?=C:\My Apps\" /x" gives "_?=C:\My Apps" plus " /x".
    out.tail = raw->value + std::string(command_line.substr(raw->end));
  }
  // Every branch starts the tail with "_?=", so the folder is everything after it, later arguments
  // included.
  out.folder = out.tail.substr(3);
  return out;
}

// Quotes go first, then trailing separators: "\"C:\Apps\R\\\"" gives C:\Apps\R.
std::string bare_folder(std::string_view folder) {
  while (!folder.empty() && folder.front() == '"') folder.remove_prefix(1);
  while (!folder.empty() && folder.back() == '"') folder.remove_suffix(1);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.remove_suffix(1);
  return std::string(folder);
}

std::string self_delete_command() {
  // Only variable references go on the line, and cmd expands them when it reads the command.
  const std::string exe = "%" + std::string(kSelfDeleteFileVariable) + "%";
  const std::string dir = "%" + std::string(kSelfDeleteFolderVariable) + "%";
  // /d skips AutoRun commands and /c exits when the loop ends. Each pass that finds the file tries
  // del and pings twice, about a second. The first pass that finds no file removes the folder if
  // it is empty and exits.
  return "/d /q /v:off /c \"for /l %i in (1,1,40) do (if exist \"" + exe + "\" (del /f /q \"" + exe +
         "\" 2>nul & ping -n 2 127.0.0.1 >nul) else (rd \"" + dir + "\" 2>nul & exit))\"";
}

}  // namespace kestrune::setup
