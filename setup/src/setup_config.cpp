#include "setup_config.hpp"

#include <string>

#include "kestrune/fw/permissions.hpp"
#include "page_assets.hpp"
#include "window_icon.hpp"

namespace kestrune::setup {

const std::vector<std::string>& setup_permissions() {
  // Closing, minimising and showing the window, the drag region, the
  // taskbar progress and the folder picker; nothing else changes the window.
  static const std::vector<std::string> names = {
      "core:default",          "window:allow-close",        "window:allow-minimize", "window:allow-show",
      "window:allow-start-dragging", "window:allow-set-progress", "dialog:allow-open",
  };
  return names;
}

fw::Capability setup_capability() {
  fw::Capability cap;
  cap.windows = {"main"};
  // The names are the catalogue's own: they always resolve.
  cap.operations = fw::host_permissions().resolve(setup_permissions()).value_or(std::vector<std::string>{});
  return cap;
}

fw::AppContext build_setup_context(const fw::AssetTable& assets) {
  fw::AppContext context;
  context.identifier = std::string(kSetupIdentifier);
  context.product_name = "Kestrune Reader Setup";
  context.version = std::string(kSetupVersion);
  context.package_name = "kestrune-setup";
  context.description = "Kestrune Setup \u2014 installs and removes Kestrune's apps";
  context.content_security_policy = std::string(kSetupContentSecurityPolicy);
  context.capabilities.push_back(setup_capability());
  context.assets = &assets;
  context.window_icon = &window_icon();
  context.permissions = &fw::host_permissions();
  return context;
}

fw::AppContext setup_context() { return build_setup_context(page_assets()); }

}  // namespace kestrune::setup
