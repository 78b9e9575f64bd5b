#include "kestrune/fw/command_line.hpp"

namespace kestrune::fw {

std::string quote_argument(std::string_view argument) {
  const bool wrap = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  out.reserve(argument.size() + 2);
  if (wrap) out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // The backslashes already written stand right before a quote: write
      // them once more, then the quote's own backslash.
      out.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out.push_back(c);
  }
  if (wrap) {
    out.append(backslashes, '\\');
    out.push_back('"');
  }
  return out;
}

std::string command_line(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line = "\"";
  line += program;
  line += '"';
  for (const std::string& argument : arguments) {
    line += ' ';
    line += quote_argument(argument);
  }
  return line;
}

}  // namespace kestrune::fw
