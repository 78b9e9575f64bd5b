/*
 * Builds payload blocks for the reader tests. It provides a 100-byte blob area, a manifest whose
 * blobs fit that area, and a framer that puts any manifest text and area behind the magic and a
 * length, so each test can damage one part at a time.
 */
#include "payload_fixtures.hpp"

namespace kestrune::setup::testing {

// 2 + 58 = 60 core bytes, then 2 + 37 + 1 = 40 installer bytes. The final 'Z' is byte 99, the
// area's last.
std::string sound_area() {
  std::string area = "MZ";
  area += std::string(58, 'c');
  area += "MZ";
  area += std::string(37, 'i');
  area += 'Z';
  return area;
}

nlohmann::ordered_json sound_manifest() {
  return nlohmann::ordered_json::parse(R"({
    "package": {"id": "reader", "name": "Kestrune Reader"},
    "core": {"offset": 0, "length": 60},
    "apps": [
      {"id": "reader", "name": "Kestrune Reader", "product": "Kestrune Reader",
       "exe": "kestrune-reader.exe", "version": "1.0.1",
       "icon": "data:image/png;base64,iVBORw0KGgo=", "about": "Read a copy and mark it.",
       "keeps": "Reading copies stay where you saved them. Only the program is removed.",
       "files": [{"path": "kestrune-reader.exe", "bytes": 16858624},
                 {"path": "ThirdPartyNotices.txt", "bytes": 440180}],
       "installer": {"offset": 60, "length": 40}},
      {"id": "notes", "name": "Kestrune Notes", "product": "Kestrune Notes",
       "exe": "kestrune-notes.exe", "version": "0.9", "icon": "", "about": "", "keeps": "",
       "files": [], "installer": {"offset": 60, "length": 40}}
    ]
  })");
}

std::string block_of(const std::string& manifest, const std::string& area, std::int64_t length) {
  // A negative length means the manifest's real size is used. Any other value is written as given,
  // cut to 32 bits.
  const auto n = static_cast<std::uint32_t>(length < 0 ? manifest.size() : length);
  std::string block = "KSSETUP1";
  // The low byte comes first; a length of 300, for example, is written as 0x2C, 0x01, 0, 0.
  for (int shift = 0; shift < 32; shift += 8) block += static_cast<char>(n >> shift & 0xFF);
  return block + manifest + area;
}

}  // namespace kestrune::setup::testing
