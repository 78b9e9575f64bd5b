#include "reg_text.hpp"

#include "white_space.hpp"

namespace kestrune::setup {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  return true;
}

std::optional<std::string> value_in_line(std::string_view line, std::string_view name) {
  line = trim_white_space_start(line);
  if (!starts_with_ascii_nocase(line, name)) return std::nullopt;
  std::string_view rest = trim_white_space_start(line.substr(name.size()));
  // REG_SZ is tried first; REG_EXPAND_SZ does not begin with it.
  for (std::string_view type : {std::string_view("REG_SZ"), std::string_view("REG_EXPAND_SZ")}) {
    if (rest.starts_with(type)) return std::string(trim_white_space(rest.substr(type.size())));
  }
  return std::nullopt;
}

}  // namespace

std::string uninstall_key(std::string_view product) {
  std::string key(UNINSTALL_ROOT);
  key += '\\';
  key += product;
  return key;
}

std::optional<std::string> parse_reg_query(std::string_view output, std::string_view name) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto value = value_in_line(line, name)) return value;
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace kestrune::setup
