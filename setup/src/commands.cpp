#include "commands.hpp"

#include "kestrune/fw/app.hpp"
#include "kestrune/fw/json_words.hpp"
#include "versions.hpp"

namespace kestrune::setup {

namespace {

using Ordered = nlohmann::ordered_json;

// Texts from a manifest or a record are valid UTF-8; a path from Windows
// may not be, and then reads with U+FFFD rather than failing the answer.
std::string dump(const Ordered& value) { return value.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

// Members go out in insertion order. `installed` is null when nothing is installed, and `gone`
// appears only when it is set.
Ordered look_app_json(const LookApp& app) {
  Ordered j = Ordered::object();
  j["id"] = app.id;
  j["name"] = app.name;
  j["product"] = app.product;
  j["version"] = app.version;
  j["bytes"] = app.bytes;
  j["package"] = app.package;
  j["icon"] = app.icon;
  j["about"] = app.about;
  j["installed"] = app.installed ? Ordered(*app.installed) : Ordered(nullptr);
  j["status"] = app.status;
  j["folder"] = app.folder;
  // Only where Windows lists a folder that cannot be used.
  if (app.gone) j["gone"] = *app.gone;
  return j;
}

}  // namespace

// Each variant alternative has its own branch, and Empty takes the final else. run_json is parsed
// back so that it nests as an object instead of a quoted string, so it must hold valid JSON.
std::string look_answer_json(const LookAnswer& answer) {
  Ordered j = Ordered::object();
  if (const auto* install = std::get_if<LookAnswer::Install>(&answer.value)) {
    j["mode"] = "install";
    j["package"] = Ordered{{"id", install->package.id}, {"name", install->package.name}};
    Ordered apps = Ordered::array();
    for (const auto& app : install->apps) apps.push_back(look_app_json(app));
    j["apps"] = std::move(apps);
    j["folder"] = install->folder;
    j["margin"] = install->margin;
  } else if (const auto* remove = std::get_if<LookAnswer::Remove>(&answer.value)) {
    const Local& l = remove->app;
    j["mode"] = "remove";
    j["app"] = Ordered{{"id", l.id},           {"name", l.name}, {"product", l.product}, {"exe", l.exe},
                       {"version", l.version}, {"icon", l.icon}, {"keeps", l.keeps}};
  } else if (const auto* broken = std::get_if<LookAnswer::Broken>(&answer.value)) {
    j["mode"] = "broken";
    j["said"] = broken->said;
  } else {
    j["mode"] = "empty";
  }
  if (answer.run_json) j["run"] = Ordered::parse(*answer.run_json);
  return dump(j);
}

// An empty request text gives null. Only the payload of each progress pair goes out, in stored
// order. `ended` pairs the ok flag with its parsed value text.
std::string run_record_json(const RunRecord& run) {
  Ordered j = Ordered::object();
  j["work"] = run.work;
  j["request"] = run.request_json.empty() ? Ordered(nullptr) : Ordered::parse(run.request_json);
  Ordered progress = Ordered::array();
  for (const auto& [app, payload] : run.progress) progress.push_back(Ordered::parse(payload));
  j["progress"] = std::move(progress);
  if (run.ended) {
    j["ended"] = Ordered{{"ok", run.ended->first}, {"value", Ordered::parse(run.ended->second)}};
  } else {
    j["ended"] = nullptr;
  }
  return dump(j);
}

// Any work other than "remove" reads as the install. For example, work "remove" with a failure
// that says "X" and after false gives 1 and a message ending "while it worked. The removal failed:
// X". With no failure it gives 0.
PagelessEnd pageless_end(std::string_view work, const std::optional<Outcome>& failure, bool after) {
  const std::string what = work == "remove" ? "The removal" : "The install";
  const std::string lead =
      std::string("Kestrune Setup lost its window's page ") + (after ? "after its work. " : "while it worked. ");
  if (failure) return {1, lead + what + " failed: " + failure->said};
  return {0, lead + what + " was carried out."};
}

// `kind` goes out as the name text from outcome_kind_name, not as a number.
nlohmann::json outcome_to_json(const Outcome& outcome) {
  // A sorted object: the page's text lists app, kind, said whatever order
  // they were set in.
  nlohmann::json j = nlohmann::json::object();
  j["said"] = outcome.said;
  j["kind"] = std::string(outcome_kind_name(outcome.kind));
  j["app"] = outcome.app;
  // What the run did before it came to this, only when it did something.
  if (!outcome.notes.empty()) j["notes"] = outcome.notes;
  return j;
}

// With no notes and kept false, the answer is the text "null". With kept true and no notes it is
// {"kept":true}. Sorted keys put kept before notes.
std::string run_answer_json(const std::vector<std::string>& notes, bool kept) {
  if (notes.empty() && !kept) return "null";
  nlohmann::json j = nlohmann::json::object();
  if (kept) j["kept"] = true;
  if (!notes.empty()) j["notes"] = notes;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A comparison result of -1 gives "update", 0 gives "same", and any other value gives "newer".
std::string_view look_status(const std::optional<std::string>& installed, std::string_view packed) {
  if (!installed) return "new";
  switch (compare_versions(*installed, packed)) {
    case -1: return "update";
    case 0: return "same";
    default: return "newer";
  }
}

LookApp look_app(const App& app, std::uint64_t core_bytes, const std::optional<std::string>& installed,
                 const std::optional<std::string>& installed_location, std::string_view program_files) {
  LookApp look;
  look.id = app.id;
  look.name = app.name;
  look.product = app.product;
  look.version = app.version;
  // The size counts the app's files plus core_bytes. `package` is the installer's length, counted
  // separately.
  look.bytes = file_total(app) + core_bytes;
  look.package = app.installer.length;
  look.icon = app.icon;
  look.about = app.about;
  look.installed = installed;
  look.status = std::string(look_status(installed, app.version));
  // A folder listed without a version belongs to no installed app.
  look.folder = installed && installed_location ? *installed_location : join_windows(program_files, app.product);
  return look;
}

// ------------------------------------------------------------ arguments

bool CommandArgs::ok() const { return !call_.answered(); }

// Once the call has been answered, this returns null without rejecting again, so only the first
// bad key is ever reported.
const nlohmann::json* CommandArgs::required(std::string_view key) {
  if (call_.answered()) return nullptr;
  const auto& args = call_.args();
  const auto it = args.find(key);
  if (it != args.end()) return &*it;
  call_.reject_invalid_arg(key, "command " + call_.command() + " missing required key " + std::string(key));
  return nullptr;
}

// Rejects the call and returns an empty optional of the reader's own type, so each reader can
// return the result directly.
template <class T>
std::optional<T> CommandArgs::refuse(std::string_view key, const std::string& reason) {
  call_.reject_invalid_arg(key, reason);
  return std::nullopt;
}

std::optional<std::string> CommandArgs::text(std::string_view key) {
  const auto* value = required(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) {
    return refuse<std::string>(key, "invalid type: " + fw::json_value_name(*value) + ", expected a string");
  }
  return value->get<std::string>();
}

std::optional<bool> CommandArgs::flag(std::string_view key) {
  const auto* value = required(key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) {
    return refuse<bool>(key, "invalid type: " + fw::json_value_name(*value) + ", expected a boolean");
  }
  return value->get<bool>();
}

// The first item that is not a string rejects the call with that item's type, and the items read
// so far are dropped.
std::optional<std::vector<std::string>> CommandArgs::texts(std::string_view key) {
  using Texts = std::vector<std::string>;
  const auto* value = required(key);
  if (!value) return std::nullopt;
  if (!value->is_array()) {
    return refuse<Texts>(key, "invalid type: " + fw::json_value_name(*value) + ", expected a sequence");
  }
  Texts out;
  for (const auto& item : *value) {
    if (!item.is_string()) {
      return refuse<Texts>(key, "invalid type: " + fw::json_value_name(item) + ", expected a string");
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// An absent key and a null value both give an inner none without rejecting. Only a wrong type, or
// a call that was already answered, gives the outer none.
std::optional<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) {
  using Maybe = std::optional<std::string>;
  if (call_.answered()) return std::nullopt;
  const auto& args = call_.args();
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return Maybe();
  if (!it->is_string()) {
    return refuse<Maybe>(key, "invalid type: " + fw::json_value_name(*it) + ", expected a string");
  }
  return Maybe(it->get<std::string>());
}

std::optional<InstallArgs> read_install_args(fw::Invoke& call) {
  CommandArgs args(call);
  InstallArgs out;
  auto apps = args.texts("apps");
  auto desktop = args.flag("desktop");
  auto start_menu = args.flag("startMenu");
  auto folder = args.optional_text("folder");
  // A read answers none only after a rejection, so when ok() is true every optional below holds a
  // value.
  if (!args.ok()) return std::nullopt;
  out.apps = std::move(*apps);
  out.desktop = *desktop;
  out.start_menu = *start_menu;
  out.folder = std::move(*folder);
  return out;
}

}  // namespace kestrune::setup
