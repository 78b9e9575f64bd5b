// The payload packer: writes the block that the setup carries, from the
// remover, each app's installer package and a description of the apps.
//
// The description (JSON):
//   {
//     "package": {"id": "...", "name": "..."},
//     "core": "path of the remover",
//     "apps": [{
//       "id", "name", "product", "exe", "version", "about", "keeps": texts,
//       "icon": "path of a PNG image",
//       "installer": "path of the app's installer package",
//       "files": ["path of each file given to the installer package", ...]
//     }]
//   }
// Relative paths count from the description's folder. The manifest lists each
// file by its bare name and its size as found; the icon becomes a data URL.
// The blobs follow the manifest back to back: the remover, then each app's
// installer package in the order of the apps.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace kestrune::tools {

// "data:image/png;base64," and the image; throws when `png` is not a PNG.
std::string png_data_url(const std::string& png);

// Writes the block to `out`; throws std::runtime_error with a sentence saying
// what is wrong, and then leaves no file behind.
void pack_payload(const nlohmann::json& description, const std::filesystem::path& base,
                  const std::filesystem::path& out);

}  // namespace kestrune::tools
