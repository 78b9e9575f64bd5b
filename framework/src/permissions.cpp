/*
 * Builds one table of permissions and named sets over every operation a page may ask for, and
 * turns a list of permission or set names into the operations they grant. `make_catalogue` gives
 * each operation an allow and a deny permission, adds each allow to its service's default set
 * where that operation is a default, and then adds a `core:default` set. `host_permissions` keeps
 * that table for the life of the program. `resolve` expands names through `permission` and `set`,
 * and a deny outweighs any allow of the same operation.
 */
#include "kestrune/fw/permissions.hpp"

#include <algorithm>
#include <functional>

#include "kestrune/fw/operations.hpp"

namespace kestrune::fw {

namespace {

// Every operation a page may ask for, by service. The dialog service is a
// plug-in of its own beside the core's services.
constexpr std::string_view kCoreServices[] = {"app", "event", "window"};
constexpr std::string_view kAllOperations[] = {
    op::kAppName,           op::kAppVersion,         op::kAppIdentifier,
    op::kEventListen,       op::kEventUnlisten,      op::kEventEmit,
    op::kWindowIsMaximized, op::kWindowIsMinimized,  op::kWindowIsFocused,
    op::kWindowIsVisible,   op::kWindowScaleFactor,  op::kWindowOuterPosition,
    op::kWindowInnerSize,   op::kWindowTitle,        op::kWindowInternalToggleMaximize,
    op::kWindowMinimize,    op::kWindowToggleMaximize, op::kWindowClose,
    op::kWindowShow,        op::kWindowStartDragging, op::kWindowSetProgress,
    op::kDialogOpen,
};

// "window|set_progress" -> service "window", command "set-progress".
std::pair<std::string, std::string> split(std::string_view operation) {
  // With no `|` in the name, `bar` is npos, so both the service and the command come out as the
  // whole name.
  const auto bar = operation.find('|');
  std::string command(operation.substr(bar + 1));
  std::replace(command.begin(), command.end(), '_', '-');
  return {std::string(operation.substr(0, bar)), command};
}

// Permissions go in in `kAllOperations` order, each allow just before its deny. Sets come out in
// the order their service first appears, with `core:default` last.
PermissionCatalogue make_catalogue() {
  PermissionCatalogue catalogue;
  std::vector<PermissionSet> sets;
  auto set_of = [&](const std::string& name) -> PermissionSet& {
    for (auto& s : sets) {
      if (s.name == name) return s;
    }
    return sets.emplace_back(PermissionSet{name, {}});
  };
  const auto& defaults = op::core_default_set();
  for (auto operation : kAllOperations) {
    const auto [service, command] = split(operation);
    const std::string allow = service + ":allow-" + command;
    catalogue.permissions.push_back({allow, {std::string(operation)}, {}});
    catalogue.permissions.push_back({service + ":deny-" + command, {}, {std::string(operation)}});
    PermissionSet& own = set_of(service + ":default");
    // The dialog service's default set holds only its open operation; every other service follows
    // the core's default list.
    const bool by_default = service == "dialog" ? operation == op::kDialogOpen
                                                : std::find(defaults.begin(), defaults.end(), operation) != defaults.end();
    if (by_default) own.members.push_back(allow);
  }
  PermissionSet core{"core:default", {}};
  // Only the app, event and window defaults are members here, so `dialog:default` is never reached
  // through `core:default`.
  for (auto service : kCoreServices) core.members.push_back(std::string(service) + ":default");
  sets.push_back(std::move(core));
  catalogue.sets = std::move(sets);
  return catalogue;
}

}  // namespace

const Permission* PermissionCatalogue::permission(std::string_view name) const {
  for (const auto& p : permissions) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

const PermissionSet* PermissionCatalogue::set(std::string_view name) const {
  for (const auto& s : sets) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Each name may be a permission or a set, and sets expand through their members. The first name
// that is neither stops the walk: it is written to `unknown` when that is given, and the result is
// none.
std::optional<std::vector<std::string>> PermissionCatalogue::resolve(const std::vector<std::string>& names,
                                                                     std::string* unknown) const {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  // This is a `std::function` rather than a bare lambda so that it can call itself for the members
  // of a set.
  std::function<bool(const std::string&)> take = [&](const std::string& name) {
    if (const auto* p = permission(name)) {
      allowed.insert(allowed.end(), p->allows.begin(), p->allows.end());
      denied.insert(denied.end(), p->denies.begin(), p->denies.end());
      return true;
    }
    if (const auto* s = set(name)) return std::all_of(s->members.begin(), s->members.end(), take);
    if (unknown) *unknown = name;
    return false;
  };
  if (!std::all_of(names.begin(), names.end(), take)) return std::nullopt;
  // In the catalogue's order, each once.
  std::vector<std::string> operations;
  // The result follows the catalogue's order rather than the order of `names`. An operation counts
  // only when some name allowed it and none denied it, so giving both `window:default` and one of
  // its deny permissions leaves that operation out.
  for (const auto& p : permissions) {
    for (const auto& operation : p.allows) {
      if (std::find(allowed.begin(), allowed.end(), operation) == allowed.end()) continue;
      if (std::find(denied.begin(), denied.end(), operation) != denied.end()) continue;
      if (std::find(operations.begin(), operations.end(), operation) == operations.end()) operations.push_back(operation);
    }
  }
  return operations;
}

// The catalogue is built on the first call, and every later call returns that same object.
const PermissionCatalogue& host_permissions() {
  static const PermissionCatalogue catalogue = make_catalogue();
  return catalogue;
}

}  // namespace kestrune::fw
