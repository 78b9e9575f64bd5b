// The host layer's catalogue of permissions: for every operation it offers
// a page, an allow and a deny permission named after it
// ("window:allow-set-progress", "window:deny-set-progress"), and for every
// service its default set ("window:default"); "core:default" is the default
// sets of the host layer's own services. A program writes its capabilities
// as lists of these names and resolves them into operations once; the
// catalogue itself grants nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::fw {

struct Permission {
  std::string name;                   // "window:allow-set-progress"
  std::vector<std::string> allows;    // operations ("window|set_progress")
  std::vector<std::string> denies;
};

struct PermissionSet {
  std::string name;                   // "window:default"
  std::vector<std::string> members;   // permission or set names
};

struct PermissionCatalogue {
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;

  const Permission* permission(std::string_view name) const;
  const PermissionSet* set(std::string_view name) const;

  // The operations that `names` allow, in the catalogue's order, less every
  // operation one of them denies. None, with the unknown name in
  // `unknown`, when a name is neither a permission nor a set.
  std::optional<std::vector<std::string>> resolve(const std::vector<std::string>& names,
                                                  std::string* unknown = nullptr) const;
};

// The catalogue of the host layer's services (application, events,
// windows) and of its dialog service.
const PermissionCatalogue& host_permissions();

}  // namespace kestrune::fw
