// The embedded asset table of the pages: every file of the built page folder,
// made by tools/pack-assets.mjs at build time (target kestrune_page_assets).
#pragma once

#include "kestrune/fw/assets.hpp"

namespace kestrune {

const fw::AssetTable& page_assets();

}  // namespace kestrune
