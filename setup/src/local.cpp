/*
 * Reads and writes the install record that lies beside the remover. Writing is done by hand in
 * local_json, so that key order, indentation and line feeds stay fixed. Reading goes through the
 * strict reader, whose field tables map each key to a slot in a Local or a FileSize. load_local
 * gets the running program's path and passes it to load_local_beside, which reads every byte of
 * the record in that folder and keeps it only when read_local reports no fault.
 */
#include "local.hpp"

#include "own_program.hpp"
#include "strict_json.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace kestrune::setup {
namespace {

using namespace strict;

// The strict tables hand each accessor an untyped pointer to the record being filled. This cast is
// valid only when that pointer is the Local (or, below, the FileSize) the table was given.
Local& as_local(void* record) { return *static_cast<Local*>(record); }
FileSize& as_file(void* record) { return *static_cast<FileSize*>(record); }

constexpr Field kFileFields[] = {
    {"path", [](void* r) { return text_slot(as_file(r).path); }},
    {"bytes", [](void* r) { return u64_slot(as_file(r).bytes); }},
};
const RecordType kFile{"struct FileSize", kFileFields};

// Maps each key of the record to the Local member it fills; "files" reads as a list whose elements
// use the kFile table.
constexpr Field kLocalFields[] = {
    {"id", [](void* r) { return text_slot(as_local(r).id); }},
    {"name", [](void* r) { return text_slot(as_local(r).name); }},
    {"product", [](void* r) { return text_slot(as_local(r).product); }},
    {"exe", [](void* r) { return text_slot(as_local(r).exe); }},
    {"version", [](void* r) { return text_slot(as_local(r).version); }},
    {"icon", [](void* r) { return text_slot(as_local(r).icon); }},
    {"keeps", [](void* r) { return text_slot(as_local(r).keeps); }},
    {"files", [](void* r) { return list_slot(as_local(r).files, kFile); }, true},
};
const RecordType kLocal{"struct Local", kLocalFields};

// nlohmann's string escaping is the record's: `"` and `\` behind a
// backslash, \b \t \n \f \r by name, other control characters as \u00xx in
// lower case, everything else (`/`, non-ASCII) as it stands.
void append_json_string(std::string& out, const std::string& text) {
  // A one-element dump gives the text with its surrounding quotes. With ensure_ascii false,
  // non-ASCII stays as it is, and the replace handler puts U+FFFD in place of invalid UTF-8
  // instead of throwing.
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Local local_from_app(const App& app) {
  return {app.id, app.name, app.product, app.exe, app.version, app.icon, app.keeps, app.files};
}

bool is_own_record(const Local& local, const App& app) {
  return local.id == app.id && local.product == app.product;
}

std::string local_json(const Local& local) {
  // The seven texts are written in this fixed order. Pointers avoid copying each string before it
  // is escaped.
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"id", &local.id},           {"name", &local.name}, {"product", &local.product}, {"exe", &local.exe},
      {"version", &local.version}, {"icon", &local.icon}, {"keeps", &local.keeps},
  };
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out += ',';
    first = false;
    out += "\n  \"";
    out += key;
    out += "\": ";
    append_json_string(out, *value);
  }
  // Files are written only when there are any, so a record without them keeps the seven-field
  // shape. Two files give [{"path": "a.exe", "bytes": 10}, {"path": "b.dll", "bytes": 20}].
  if (!local.files.empty()) {
    out += ",\n  \"files\": [";
    for (std::size_t i = 0; i < local.files.size(); ++i) {
      if (i > 0) out += ", ";
      out += "{\"path\": ";
      append_json_string(out, local.files[i].path);
      out += ", \"bytes\": " + std::to_string(local.files[i].bytes) + "}";
    }
    out += "]";
  }
  out += "\n}";
  return out;
}

std::optional<std::string> read_local(std::string_view text, Local& local) {
  return strict::read(text, record_slot(local, kLocal));
}

std::optional<LoadedLocal> load_local_beside(const std::filesystem::path& program) {
  // A bare file name has no folder to look in.
  if (!program.has_parent_path()) return std::nullopt;
  LoadedLocal loaded{program.parent_path(), {}};
  const std::filesystem::path file = loaded.folder / std::string(kLocalFile);

  // A folder of that name opens as a stream on some systems; it is no record.
  std::error_code ec;
  // With the error_code overload, a missing file or an access error yields false instead of
  // throwing.
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // bad marks a real read error; reaching the end of the file is not one.
  if (in.bad()) return std::nullopt;

  // read_local returns a fault text on failure, so a present value means the bytes did not read as
  // a record, and the partly filled record is dropped.
  if (read_local(bytes, loaded.local)) return std::nullopt;
  return loaded;
}

std::optional<LoadedLocal> load_local() {
  const std::optional<std::filesystem::path> program = own_program_path();
  if (!program) return std::nullopt;
  return load_local_beside(*program);
}

}  // namespace kestrune::setup
