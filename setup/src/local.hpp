// The install record `setup.json`: what the remover, which carries no
// manifest, knows of the app it removes. It lies beside setup.exe in the
// app's folder and is copied from the app's manifest record.
#pragma once

#include "payload.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::setup {

struct Local {
  std::string id;
  std::string name;
  std::string product;
  std::string exe;
  std::string version;
  std::string icon;
  std::string keeps;
  // The app's own files as its manifest lists them, so that a removal counts
  // those and not what the person keeps in the folder; empty in a record
  // written before records carried them.
  std::vector<FileSize> files = {};
  bool operator==(const Local&) const = default;
};

inline constexpr std::string_view kLocalFile = "setup.json";

Local local_from_app(const App& app);

// Whether a record found in a folder is this app's own, so that the folder
// holds this app's install: the same id and the same product. Another
// program's record, even one written by a setup like this one, leaves the
// folder to that program.
bool is_own_record(const Local& local, const App& app);

// The record's bytes exactly as they are written: UTF-8, "{", each field on
// its own line indented by two spaces as "key": "value", then a line feed
// and "}" with nothing after it. The app's files, when it lists any, follow
// the seven texts as "files": [{"path": ..., "bytes": ...}, ...].
std::string local_json(const Local& local);

// Reads the bytes of a record: an object of the seven fields and, if it is
// there, the files (letter case of keys counts, unknown keys skipped), or an
// array of the seven strings with the files as an optional eighth element.
// Gives nothing when it reads, else the fault in words, which no user sees.
std::optional<std::string> read_local(std::string_view text, Local& local);

struct LoadedLocal {
  std::filesystem::path folder;  // the remover's own folder
  Local local;
};

// The record beside the program file `program`. Nothing when the program has
// no parent folder, when setup.json there cannot be read (missing, a folder,
// no access) or when it does not read as a record.
std::optional<LoadedLocal> load_local_beside(const std::filesystem::path& program);

// The record beside the running program; nothing also when the program's own
// path cannot be had.
std::optional<LoadedLocal> load_local();

}  // namespace kestrune::setup
