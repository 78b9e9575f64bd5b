#include "registration.hpp"

#include <optional>
#include <string>

#include "reg_text.hpp"

namespace kestrune::setup {

namespace {

bool same_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

bool command_names_program(std::string_view command, std::string_view program) {
  if (program.empty()) return false;
  std::string_view rest = command;
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    if (rest.size() < program.size() + 1 || !same_ascii_case(rest.substr(0, program.size()), program)) return false;
    if (rest[program.size()] != '"') return false;
    rest.remove_prefix(program.size() + 1);
  } else {
    if (rest.size() < program.size() || !same_ascii_case(rest.substr(0, program.size()), program)) return false;
    rest.remove_prefix(program.size());
  }
  return rest.empty() || rest.front() == ' ';
}

bool registers_uninstaller(std::string_view printout, std::string_view program) {
  // Each line is read by itself, so that a later entry that names the
  // program counts even when an earlier one does not.
  for (const char* name : {"UninstallString", "QuietUninstallString"}) {
    std::size_t start = 0;
    while (start < printout.size()) {
      const auto end = printout.find('\n', start);
      const auto line = printout.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      start = end == std::string_view::npos ? printout.size() : end + 1;
      const auto value = parse_reg_query(line, name);
      if (value && command_names_program(*value, program)) return true;
    }
  }
  return false;
}

}  // namespace kestrune::setup
