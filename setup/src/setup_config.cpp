#include "setup_config.hpp"

#include <string>

#include "kestrune/fw/operations.hpp"
#include "page_assets.hpp"

namespace kestrune::setup {

fw::Capability setup_capability() {
  fw::Capability cap;
  cap.windows = {"main"};
  for (auto name : fw::op::core_default_set()) cap.operations.emplace_back(name);
  // Closing, minimising and showing the window, the drag region, the
  // taskbar progress and the folder picker; nothing else changes the window.
  for (auto name : {fw::op::kWindowClose, fw::op::kWindowMinimize, fw::op::kWindowShow,
                    fw::op::kWindowStartDragging, fw::op::kWindowSetProgress, fw::op::kDialogOpen}) {
    cap.operations.emplace_back(name);
  }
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
  return context;
}

fw::AppContext setup_context() { return build_setup_context(page_assets()); }

}  // namespace kestrune::setup
