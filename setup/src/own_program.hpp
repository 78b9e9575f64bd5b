// The running program's own file, which the remover finds its install record
// beside and compares with what Windows lists as the uninstaller.
#pragma once

#include <filesystem>
#include <optional>

namespace kestrune::setup {

std::optional<std::filesystem::path> own_program_path();

}  // namespace kestrune::setup
