// Plain file work for the install and removal engines on Windows, with the
// system's own description of a failure, which the user is shown.
#pragma once

#include "payload.hpp"
#include "process.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::setup {

// A path from UTF-8 text, and a path's text as UTF-8 (unpaired surrogates
// shown as U+FFFD).
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_text(const std::filesystem::path& path);

// Creates or replaces the file with exactly `bytes`, straight from the view.
std::optional<SystemError> write_bytes(const std::filesystem::path& path, ByteView bytes);

// Makes a folder with its missing parents.
std::optional<SystemError> make_folders(const std::filesystem::path& path);

// Deletes one file; whether it worked is not asked.
void delete_file(const std::filesystem::path& path);

}  // namespace kestrune::setup
