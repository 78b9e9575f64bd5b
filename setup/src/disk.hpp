// Plain file work for the install and removal engines on Windows, with the
// system's own description of a failure, which the user is shown.
#pragma once

#include "payload.hpp"
#include "process.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::setup {

// A path from UTF-8 text, and a path's text as UTF-8 (unpaired surrogates
// shown as U+FFFD).
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_text(const std::filesystem::path& path);

// Creates the file anew with exactly `bytes`, straight from the view; what
// had the name before goes first, a link as the link.
std::optional<SystemError> write_bytes(const std::filesystem::path& path, ByteView bytes);

// Makes a folder with its missing parents.
std::optional<SystemError> make_folders(const std::filesystem::path& path);

// Deletes one file; whether it worked is not asked.
void delete_file(const std::filesystem::path& path);

// Whether the path is a link, a junction or another reparse point.
bool is_reparse_point(const std::filesystem::path& path);

// Takes away a link or junction itself, never what it leads to: nothing
// when it went, else the system's error.
std::optional<SystemError> unlink_reparse_point(const std::filesystem::path& path);

// Deletes a file or a folder with everything in it, never through a link:
// a link or junction met on the way is itself taken away, never what it
// leads to. Whether it all went is not asked.
void remove_tree(const std::filesystem::path& path);

// The bytes free to this program on the drive that holds `folder` (a drive
// path such as D:\Apps\Reader, which need not exist yet); none when Windows
// cannot say.
std::optional<std::uint64_t> free_bytes(std::string_view folder);

}  // namespace kestrune::setup
