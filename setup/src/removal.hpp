// The removal engine: takes an installed app away through its own
// uninstaller, after checking that this very program is the app's
// registered remover, and then deletes the remover itself once it has ended.
#pragma once

#include "install_rules.hpp"
#include "local.hpp"
#include "progress.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::setup {

// Removes the app that `local` describes from `folder` (the remover's own):
// nothing on success, else why not. Without an application no event is
// sent. Blocks until the uninstaller has ended; without an uninstaller the
// files the record lists go by name. With `kept`, a removal that succeeds
// tells there whether files of the person's own stay in the folder. An
// update cut off earlier is finished or undone first, and `notes` (and a
// failure's notes) say which.
std::optional<Outcome> remove_app(EventTarget* app, const Local& local, const std::filesystem::path& folder,
                                  bool* kept = nullptr, std::vector<std::string>* notes = nullptr);

// The windowless removals; each gives the exit code of the process.
//
// `_?=<folder>` on the command line (the reader's package updating): hands
// the call on to uninstall.exe beside this program, which must be the
// registered remover and `folder` its own folder; the uninstaller's code.
std::int32_t forward_to_uninstaller(const std::vector<std::string>& args);
// From the install record, without a window: 0 removed, 1 not.
std::int32_t quiet_remove();
// Without a record: the app's uninstaller with its own window.
std::int32_t silent_remove();

// Leaves a command interpreter behind that deletes `program` once this
// process has ended, and then its folder when that is empty.
void schedule_self_delete(const std::filesystem::path& program);

}  // namespace kestrune::setup
