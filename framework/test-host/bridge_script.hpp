// The page side of the test host: the bridge object that a native window
// installs before the page's scripts run, carried over HTTP instead.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::fw::testing {

// The script for a page of the window `label`. A browser test adds it to the
// page before any of the page's own scripts run.
std::string bridge_script(std::string_view label);

}  // namespace kestrune::fw::testing
