#include "startup_rules.hpp"

#include <algorithm>

namespace kestrune::setup {

namespace {

bool any_of(const std::vector<std::string>& args, bool (*test)(std::string_view)) {
  return std::any_of(args.begin(), args.end(), [test](const std::string& a) { return test(a); });
}

bool is_remove(std::string_view a) { return a == "--remove"; }
bool is_forward(std::string_view a) { return a.starts_with("_?="); }
// Only the letter folds: Windows' own switches are written "/S" or "/s".
bool is_quiet(std::string_view a) { return a == "--quiet" || (a.size() == 2 && a[0] == '/' && (a[1] == 'S' || a[1] == 's')); }

}  // namespace

StartPath start_path(const std::vector<std::string>& args) {
  if (!any_of(args, is_remove)) return StartPath::payload;
  // The reader's package updating passes "_?=" along with its own switches,
  // "/S" among them: the hand-over must win over the quiet removal.
  if (any_of(args, is_forward)) return StartPath::forward;
  if (any_of(args, is_quiet)) return StartPath::quiet;
  return StartPath::record;
}

bool quiet_run(const std::vector<std::string>& args) { return any_of(args, is_quiet); }

std::array<std::string, 3> webview2_keys() {
  const std::string client(kWebView2Client);
  return {
      "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\" + client,
      "HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + client,
      "HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + client,
  };
}

bool counts_as_runtime(const std::optional<std::string>& pv) { return pv && !pv->empty() && *pv != "0.0.0.0"; }

bool webview2_present(const RegistryRead& read) {
  for (const auto& key : webview2_keys()) {
    if (counts_as_runtime(read(key, kWebView2Value))) return true;
  }
  return false;
}

std::string window_title(const Mode& mode) {
  if (const auto* install = mode.install()) return install->payload->manifest.package.name + " Setup";
  if (const auto* remove = mode.remove()) return "Remove " + remove->local->name;
  return "Kestrune Setup";
}

}  // namespace kestrune::setup
