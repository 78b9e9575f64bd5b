/*
 * Decides whether an uninstall command starts a given program by turning both into full path text
 * and comparing them with a SamePath. full_path_text accepts only drive and \\server\share paths,
 * splits them into names with names_of and resolves "." and "..". It also trims each name's
 * trailing dots and blanks. command_programs lists the paths a command may start, and
 * command_names_program tries each of them against the program.
 */
#include "registration.hpp"

namespace kestrune::setup {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The names after the root, split at every run of separators.
std::vector<std::string_view> names_of(std::string_view rest) {
  std::vector<std::string_view> names;
  std::size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && is_separator(rest[at])) ++at;
    std::size_t end = at;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    // The end > at test drops the empty piece left by trailing separators.
    if (end > at) names.push_back(rest.substr(at, end - at));
    at = end;
  }
  return names;
}

}  // namespace

std::optional<std::string> full_path_text(std::string_view path) {
  std::string out;
  std::string_view rest;
  std::size_t kept = 0;  // names that belong to the root and never go
  if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2])) {
    // The input is already known to be a letter here, so any byte from 'a' up is lowercase.
    out.push_back(path[0] >= 'a' ? static_cast<char>(path[0] - 'a' + 'A') : path[0]);
    out.push_back(':');
    rest = path.substr(3);
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    out.push_back('\\');
    rest = path.substr(2);
    kept = 2;  // \\server\share
  } else {
    return std::nullopt;
  }

  std::vector<std::string_view> names;
  for (std::string_view name : names_of(rest)) {
    // The first kept names, the server and the share, are pushed as they stand and are never
    // dropped, trimmed or popped.
    if (names.size() >= kept) {
      if (name == ".") continue;
      if (name == "..") {
        // ".." never pops below the root. "C:\..\x" gives "C:\x", and "\\srv\share\..\a" gives
        // "\\srv\share\a".
        if (names.size() > kept) names.pop_back();
        continue;
      }
      while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
      if (name.empty()) continue;
    }
    names.push_back(name);
  }
  // A share path that lacks its share, such as "\\srv", gives none.
  if (names.size() < kept) return std::nullopt;

  for (std::string_view name : names) {
    out += '\\';
    out += name;
  }
  // A bare drive root such as "C:\" keeps its backslash. A share path always has names here.
  if (names.empty()) out += '\\';
  return out;
}

std::vector<std::string_view> command_programs(std::string_view command) {
  std::vector<std::string_view> programs;
  if (!command.empty() && command.front() == '"') {
    const std::size_t close = command.find('"', 1);
    if (close == std::string_view::npos) return programs;
    // A quote followed by anything other than a blank, as in "\"C:\a\"x", gives no program at all.
    if (close + 1 < command.size() && command[close + 1] != ' ') return programs;
    programs.push_back(command.substr(1, close - 1));
    return programs;
  }
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] == ' ' && i > 0) programs.push_back(command.substr(0, i));
  }
  if (!command.empty()) programs.push_back(command);
  return programs;
}

bool same_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool command_names_program(std::string_view command, std::string_view program, const SamePath& same) {
  const std::optional<std::string> own = full_path_text(program);
  // If the program is not itself an absolute path, nothing can match.
  if (!own) return false;
  for (std::string_view candidate : command_programs(command)) {
    const std::optional<std::string> full = full_path_text(candidate);
    // Candidates that are not absolute paths are skipped rather than failing the check.
    if (full && same(*full, *own)) return true;
  }
  return false;
}

}  // namespace kestrune::setup
