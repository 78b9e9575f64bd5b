// The setup's compiled-in application configuration: its identity (shared
// with the remover, so that one single-instance service covers both), the
// content-security policy of its pages, what the window `main` may ask of
// the host layer, and the embedded page folder. It declares no window: the
// setup hook makes `main` in code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrune/fw/assets.hpp"
#include "kestrune/fw/context.hpp"

namespace kestrune::setup {

inline constexpr std::string_view kSetupIdentifier = "app.kestrune.setup";
inline constexpr std::string_view kSetupVersion = "1.0.1";
// The page service adds `script-src` with 'self' and the table's script
// hashes to every page it serves.
inline constexpr std::string_view kSetupContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

// What the page of `main` may ask for, in the names of the host layer's
// permission catalogue: the core's default set and just the six operations
// the setup page performs.
const std::vector<std::string>& setup_permissions();
// Those names resolved into operations, for `main` only.
fw::Capability setup_capability();

// The configuration over the asset table `assets`, which must outlive it.
fw::AppContext build_setup_context(const fw::AssetTable& assets);

// The configuration over the table compiled into the program.
fw::AppContext setup_context();

}  // namespace kestrune::setup
