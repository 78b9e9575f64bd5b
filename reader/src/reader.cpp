#include "reader.hpp"


#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "config.hpp"
#include "copy_view.hpp"
#include "json_text.hpp"
#include "kestrune/fw/trace.hpp"
#include "marks.hpp"
#include "platform.hpp"

namespace kestrune {

namespace {

constexpr const char* kAlreadyOpen = "that copy is already open in another window";
constexpr const char* kNoCopyOpen = "no reading copy is open";
constexpr const char* kSiteLink = "https://kestrune.app/";
constexpr const char* kHelpLink = "mailto:help@kestrune.app";
constexpr std::uintmax_t kPalettesLimit = 524288;

bool ascii_fold_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  const auto ca = platform::canonical_path(a);
  const auto cb = platform::canonical_path(b);
  if (ca && cb) return *ca == *cb;
  return ascii_fold_equal(a, b);
}

// ------------------------------------------------------------------ Copy

void Copy::broken_lock() {
  std::cerr << "Kestrune Reader: internal error: the copy state was left half-changed by an earlier fault"
            << std::endl;
  std::abort();
}

void Copy::register_wanted(const std::string& label, std::string path) {
  locked([&] { wanted_paths_[label] = std::move(path); });
}

void Copy::register_open_copy(const std::string& label, OpenCopy copy) {
  locked([&] {
    wanted_paths_.erase(label);
    // Assigning over an older copy closes its file while the lock is held.
    open_copies_[label] = std::move(copy);
  });
}

std::optional<std::string> Copy::find_copy_window(const std::string& path,
                                                  const std::optional<std::string>& except) {
  return locked([&]() -> std::optional<std::string> {
    for (const auto& [label, copy] : open_copies_) {
      if (except && label == *except) continue;
      if (same_file(copy.path, path)) return label;
    }
    for (const auto& [label, wanted] : wanted_paths_) {
      if (except && label == *except) continue;
      if (same_file(wanted, path)) return label;
    }
    return std::nullopt;
  });
}

void Copy::forget_window(const std::string& label) {
  locked([&] {
    open_copies_.erase(label);
    wanted_paths_.erase(label);
    read_ahead_.erase(label);
  });
}

void Copy::keep_read_ahead(const std::string& label, std::string path, ReadingAhead reading) {
  locked([&] { read_ahead_.insert_or_assign(label, Ahead{std::move(path), std::move(reading)}); });
}

std::optional<Copy::ReadingAhead> Copy::take_read_ahead(const std::string& label, const std::string& path) {
  // Taken out under the lock, dropped or waited for outside it: a read that
  // is still going on must not hold up the other windows' commands.
  std::optional<Ahead> taken = locked([&]() -> std::optional<Ahead> {
    auto it = read_ahead_.find(label);
    if (it == read_ahead_.end()) return std::nullopt;
    Ahead ahead = std::move(it->second);
    read_ahead_.erase(it);
    return ahead;
  });
  if (!taken || taken->path != path) return std::nullopt;
  return std::move(taken->reading);
}

std::optional<std::string> Copy::wanted_or_open_path(const std::string& label) {
  return locked([&]() -> std::optional<std::string> {
    if (auto it = wanted_paths_.find(label); it != wanted_paths_.end()) return utf8_lossy(it->second);
    if (auto it = open_copies_.find(label); it != open_copies_.end()) return utf8_lossy(it->second.path);
    return std::nullopt;
  });
}

// --------------------------------------------------------------- windows

std::optional<fw::LogicalPosition> cascade_position(std::optional<double> scale_factor,
                                                    std::optional<fw::PhysicalPosition> outer_position) {
  if (!scale_factor || !outer_position || !(*scale_factor > 0)) return std::nullopt;
  return fw::LogicalPosition{outer_position->x / *scale_factor + 32.0, outer_position->y / *scale_factor + 32.0};
}

std::string next_window_label() {
  static std::atomic<std::uint64_t> counter{1};
  return "copy-" + std::to_string(counter.fetch_add(1));
}

void read_copy_ahead(fw::App& app, const std::string& label, const std::string& path) {
  app.state<Copy>().keep_read_ahead(label, path, app.tasks().run_blocking([path] { return read_ahead(path); }));
}

void open_reader_window(fw::App& app, const std::string& path) {
  const std::string label = next_window_label();
  app.state<Copy>().register_wanted(label, path);
  read_copy_ahead(app, label, path);
  fw::WindowConfig config = reader_window_config(label);
  if (auto reference = focused_or_any_window(app); reference && app.has_window(*reference)) {
    const auto scale = app.scale_factor(*reference);  // first the scale, then the corner
    const auto corner = app.outer_position(*reference);
    config.position = cascade_position(scale, corner);
    // Reckoned in the reference's scale: the new window's corner stays 32
    // logical pixels of the reference's monitor from its corner, even where
    // that lands on a monitor of another scale.
    if (config.position) config.position_scale = scale;
  }
  if (auto error = app.build_window(config)) {
    // The copy the person opened gets no window: said on the error stream,
    // the one place the reader reports to besides its windows.
    std::cerr << "Kestrune Reader could not open a window for " << utf8_lossy(path) << ": the window " << label
              << " could not be made: " << *error << std::endl;
    app.state<Copy>().forget_window(label);
  }
}

void focus_window(fw::App& app, const std::string& label) {
  app.unminimize(label);
  app.focus(label);
}

std::optional<std::string> focused_or_any_window(fw::App& app) {
  const auto labels = app.window_labels();
  for (const auto& label : labels) {
    if (app.is_focused(label).value_or(false)) return label;
  }
  if (labels.empty()) return std::nullopt;
  return labels.front();
}

// ------------------------------------------------------ start-up, later starts

// No Unicode case mapping is needed. Every character beyond ASCII lower-cases
// into at least one character, and never into one of '.', 'p', 'r', 'o', 'f'
// (a test over every code point shows it; only U+0130 and U+212A give ASCII
// at all, an 'i' and a 'k'), while ASCII maps one for one. So the last six
// characters of the lower-cased text are ".proof" exactly when the last six
// characters of the text are ASCII and read ".proof" with letter case ignored.
bool has_proof_suffix(std::string_view text) {
  constexpr std::string_view suffix = ".proof";
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = tail[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != suffix[i]) return false;
  }
  return true;
}

std::optional<std::string> proof_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string text = utf8_lossy(args[i]);
    if (has_proof_suffix(text)) return text;
  }
  return std::nullopt;
}

std::optional<std::string> startup_proof_argument(const std::vector<std::string>& args) {
  return proof_argument(args);
}

fw::AppBuilder reader_builder(std::vector<std::string> args) {
  fw::AppBuilder builder;
  builder.single_instance(on_second_instance)
      .dialogs()
      .manage(std::make_shared<Copy>())
      .on_window_event(on_window_destroyed)
      .invoke_handler(handle_invoke)
      .setup([args = std::move(args)](fw::App& app) { return setup_app(app, args); });
  return builder;
}

bool setup_app(fw::App& app, const std::vector<std::string>& args) {
  const auto path = startup_proof_argument(args);
  if (path) app.state<Copy>().register_wanted("main", *path);
  if (!app.has_window("main")) return true;
  if (path) read_copy_ahead(app, "main", *path);
  app.show("main");
  return true;
}

void on_window_destroyed(fw::App& app, const std::string& label, fw::WindowEvent& event) {
  if (event.kind != fw::WindowEventKind::Destroyed) return;
  app.state<Copy>().forget_window(label);
}

void on_second_instance(fw::App& app, std::vector<std::string> args, std::string /*working_folder*/) {
  // The later start has been told that it was taken: should the last window
  // close before its task has made its window, the program waits for it.
  app.tasks().spawn([&app, args = std::move(args), hold = app.hold_end()] { open_from_args(app, args); });
}

void open_from_args(fw::App& app, const std::vector<std::string>& args) {
  const auto path = proof_argument(args);
  if (!path) {
    if (auto label = focused_or_any_window(app)) focus_window(app, *label);
    return;
  }
  if (auto label = app.state<Copy>().find_copy_window(*path, std::nullopt)) {
    focus_window(app, *label);
    return;
  }
  open_reader_window(app, *path);
}

// -------------------------------------------------------------- commands

namespace {

void answer(fw::Invoke& call, const Status& status) {
  if (status) call.resolve("null");
  else call.reject(reader_error_to_json(status.error()));
}

// A copy loaded for `copy_open`: the connection to file and the answer.
struct OpenedCopy {
  Connection connection;
  std::string answer;
};

// What was read ahead, while it is still what a load would give; none
// otherwise.
std::optional<OpenedCopy> still_current_copy(std::optional<Copy::ReadingAhead> reading) {
  if (!reading) return std::nullopt;
  auto outcome = reading->join();
  auto* read = std::get_if<0>(&outcome);
  if (!read || !*read || !still_current(**read)) return std::nullopt;
  return OpenedCopy{std::move((*read)->copy.connection), std::move((*read)->answer)};
}

Result<OpenedCopy> copy_open(fw::App& app, const std::string& path, const std::string& label) {
  Copy& copy = app.state<Copy>();
  // This open ends the window's reading ahead, whatever it comes to.
  auto reading = copy.take_read_ahead(label, path);
  if (auto other = copy.find_copy_window(path, label)) {
    focus_window(app, *other);
    return ReaderError::command(kAlreadyOpen);
  }
  if (auto ahead = still_current_copy(std::move(reading))) {
    fw::trace_step("copy-loaded");
    return std::move(*ahead);
  }
  auto loaded = load_copy(path);
  fw::trace_step("copy-loaded");
  if (!loaded) return loaded.take_error();
  LoadedCopy whole = loaded.take();
  return OpenedCopy{std::move(whole.connection), serialize_copy_view(whole.view)};
}

}  // namespace

bool handle_invoke(fw::App& app, fw::Invoke& call) {
  const std::string& name = call.command();
  const std::string label = call.window();
  if (name == "copy_wanted") {
    auto path = app.state<Copy>().wanted_or_open_path(label);
    call.resolve(path ? json_string(*path) : "null");
    return true;
  }
  if (name == "copy_open") {
    app.tasks().spawn([&app, call = std::move(call), label]() mutable {
      auto path = call.string_arg("path");
      if (!path) return;
      auto opened = copy_open(app, *path, label);
      if (!opened) {
        call.reject(reader_error_to_json(opened.error()));
        return;
      }
      // Filed and answered in one visit to the UI thread, where windows are
      // destroyed: a window that went while its copy loaded leaves no entry
      // behind, and the answer leaves at once, without another wait there.
      const bool filed = app.on_ui([&] {
        if (!app.system().find(label)) return false;
        OpenedCopy& open = opened.value();
        app.state<Copy>().register_open_copy(label, OpenCopy{std::move(open.connection), *path});
        fw::trace_step("copy-filed");
        call.resolve(std::move(open.answer));
        fw::trace_step("copy-answered-natively");
        return true;
      });
      if (!filed) call.reject(reader_error_to_json(ReaderError::command("the window " + label + " is gone")));
    });
    return true;
  }
  if (name == "copy_save_mark") {
    const auto* value = call.arg("mark");
    if (!value) return true;
    auto mark = read_mark_argument(*value);
    if (!mark) {
      call.reject_invalid_arg("mark", mark.error().text());
      return true;
    }
    auto saved = app.state<Copy>().with_open_copy(label, [&](OpenCopy& open) {
      return save_mark(open.connection, mark.value());
    });
    answer(call, saved ? *saved : Status(ReaderError::command(kNoCopyOpen)));
    return true;
  }
  if (name == "copy_clear_mark") {
    auto id = call.string_arg("id");
    if (!id) return true;
    auto cleared = app.state<Copy>().with_open_copy(label, [&](OpenCopy& open) {
      return delete_mark(open.connection, *id);
    });
    answer(call, cleared ? *cleared : Status(ReaderError::command(kNoCopyOpen)));
    return true;
  }
  if (name == "about") {
    call.resolve(about(app));
    return true;
  }
  if (name == "about_open") {
    auto which = call.string_arg("which");
    if (!which) return true;
    answer(call, about_open(*which));
    return true;
  }
  if (name == "themes_read") {
    call.resolve(json_string(themes_read()));
    return true;
  }
  return false;
}

std::string about(const fw::App& app) {
  AboutFacts facts;
  facts.version = app.context().version;
  if (auto self = platform::own_program_path()) facts.built = platform::last_write_ms(*self);
  const auto& id = app.context().identifier;
  facts.dev = id.size() >= 4 && id.ends_with(".dev");
  return serialize_about_facts(facts);
}

Status about_open(const std::string& which) {
  const char* link = which == "site" ? kSiteLink : which == "help" ? kHelpLink : nullptr;
  if (!link) return ReaderError::command("About has no such link.");
  if (auto failed = platform::open_with_desktop(link)) return ReaderError::command("Could not open it: " + *failed);
  return done();
}

std::string themes_read() {
  const auto roaming = platform::roaming_app_data();
  if (!roaming) return "";
  const std::string path =
      *roaming + platform::kPathSeparator + "Kestrune" + platform::kPathSeparator + "palettes.json";
  // A folder gives nothing, and so does anything else that is not a plain
  // file (a pipe or a terminal would hold the window up while it is read).
  const auto size = platform::plain_file_size(path);
  if (!size || *size > kPalettesLimit) return "";
  // Read no more than the limit allows, in case the file grew meanwhile.
  auto text = platform::read_file_start(path, kPalettesLimit + 1);
  if (!text || text->size() > kPalettesLimit || utf8_fault(*text)) return "";
  return *text;
}

}  // namespace kestrune
