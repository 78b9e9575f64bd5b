// Payload blocks for the setup's tests: a sound manifest to start from, and a
// block made of any manifest text and blob area.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::setup::testing {

// A 100-byte blob area: the core at 0 (60 bytes, "MZ" first), the first
// app's installer at 60 (40 bytes), the second app's at 60 too.
std::string sound_area();

// The manifest for sound_area(): two apps, the first with two files.
nlohmann::ordered_json sound_manifest();

// The magic, the manifest's length as u32 little-endian (`length` overrides
// it), the manifest and the area.
std::string block_of(const std::string& manifest, const std::string& area,
                     std::int64_t length = -1);

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace kestrune::setup::testing
