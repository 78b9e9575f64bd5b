// The probe page of the GTK tests, served from a table made at run time.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/fw/assets.hpp"
#include "runtime_assets.hpp"

namespace kestrune::fw::gtk_test {

// The probe's table, with one script hash as the packer lists them: it makes
// the page service write a script-src directive of its own, as for the reader.
class TestAssets : public fw::testing::RuntimeAssets {
 public:
  explicit TestAssets(const std::map<std::string, std::string>& files);
};

// The probe page: an HTML page whose module script (importing a second
// module) exercises the bridge and reports back through commands, and an
// inline script that the policy must stop.
std::map<std::string, std::string> probe_files();

// The reader's policy, as the page service must enforce it.
inline constexpr std::string_view kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; "
    "base-uri 'none'; form-action 'none'";

}  // namespace kestrune::fw::gtk_test
