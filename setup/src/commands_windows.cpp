// The setup's command dispatcher and the two blocking bodies that belong to
// no engine: the look and the open.
#include "commands.hpp"

#include <iostream>
#include <mutex>

#include "disk.hpp"
#include "install.hpp"
#include "kestrune/fw/app.hpp"
#include "machine.hpp"
#include "own_program.hpp"
#include "process.hpp"
#include "removal.hpp"

namespace kestrune::setup {

namespace {

enum class Command { look, check_folder, install, remove, open };

std::optional<Command> command_named(std::string_view name) {
  if (name == "setup_look") return Command::look;
  if (name == "setup_check_folder") return Command::check_folder;
  if (name == "setup_install") return Command::install;
  if (name == "setup_remove") return Command::remove;
  if (name == "setup_open") return Command::open;
  return std::nullopt;
}

std::string json_text(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void reject_text(fw::Invoke& call, std::string_view text) { call.reject(json_text(text)); }

void reject_outcome(fw::Invoke& call, const Outcome& outcome) {
  call.reject(outcome_to_json(outcome).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The engines' road to the page: `setup-progress` to every window, each
// payload also kept in the run's record for a page that comes back.
class AppEvents : public EventTarget {
 public:
  explicit AppEvents(fw::App& app) : app_(app), setup_(app.state<Setup>()) {}
  void emit(const std::string& event, const std::string& payload_json) override {
    if (event == "setup-progress") keep(payload_json);
    app_.emit(event, payload_json);
  }

 private:
  void keep(const std::string& payload_json) {
    const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (!payload.is_object() || !payload.contains("app") || !payload["app"].is_string()) return;
    const std::string app = payload["app"].get<std::string>();
    std::lock_guard lock(setup_.run_mutex);
    auto& kept = setup_.run.progress;
    std::erase_if(kept, [&](const auto& entry) { return entry.first == app; });
    kept.emplace_back(app, payload_json);
  }

  fw::App& app_;
  Setup& setup_;
};

// The busy flag of one install or removal, from the moment the swap took it:
// cleared when the run has ended, before the answer is formed, and on any
// other way out (a run that could not even start its task).
class BusyRun {
 public:
  explicit BusyRun(std::atomic<bool>& busy) : busy_(busy) {}
  BusyRun(const BusyRun&) = delete;
  BusyRun& operator=(const BusyRun&) = delete;
  ~BusyRun() { end(); }
  // Once only: after it, the flag may already belong to the next run.
  void end() {
    if (!ended_) busy_.store(false);
    ended_ = true;
  }

 private:
  std::atomic<bool>& busy_;
  bool ended_ = false;
};

// Takes the busy flag for a run of `work` and starts its record, together;
// false when another run works.
bool begin_run(Setup& setup, std::string work, std::string request_json) {
  std::lock_guard lock(setup.run_mutex);
  if (setup.busy.exchange(true)) return false;
  setup.run = RunRecord{std::move(work), std::move(request_json)};
  return true;
}

// Waits for a run's blocking task: none when it completed, else the outcome
// it answers with.
std::optional<Outcome> join_run(fw::BlockingTask<std::optional<Outcome>> task) {
  auto ended = task.join();
  if (const auto* failure = std::get_if<fw::TaskFailure>(&ended)) {
    return failed_outcome_without_app(fw::task_failure_text(*failure));
  }
  return std::move(std::get<0>(ended));
}

// Ends a run: records how, clears the busy flag (both under the record's
// lock, so that a web view lost or brought back just then is the run's or
// the next page's, never neither), answers the call, and then tells a page
// that came back meanwhile that the run has ended. A run whose window has
// no page left ends the program with the run's own outcome.
void end_run(fw::App& app, fw::Invoke& call, BusyRun& run, const std::optional<Outcome>& failure,
             const std::string& done_json) {
  Setup& setup = app.state<Setup>();
  const std::string json =
      failure ? outcome_to_json(*failure).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : done_json;
  std::string work;
  bool replaced = false;
  bool gone = false;
  {
    std::lock_guard lock(setup.run_mutex);
    setup.run.ended = std::make_pair(!failure, json);
    setup.run.end_after = pageless_end(setup.run.work, failure, true);
    work = setup.run.work;
    replaced = setup.run.asker_replaced;
    gone = setup.run.page_gone;
    run.end();
  }
  // The page that asked hears the answer; a page it was replaced by never
  // does (its bridge drops an answer to another document's call).
  if (failure) {
    call.reject(json);
  } else {
    call.resolve(json);
  }
  if (gone) {
    const PagelessEnd end = pageless_end(work, failure);
    std::cerr << end.sentence << std::endl;
    app.exit(end.code);
    return;
  }
  if (replaced) app.emit("setup-run-ended", "null");
}

void setup_look(fw::App& app, fw::Invoke& call) {
  Setup& setup = app.state<Setup>();
  Mode mode = setup.mode;
  auto ended = app.tasks().run_blocking([mode = std::move(mode)] { return look_installed(mode); }).join();
  if (const auto* failure = std::get_if<fw::TaskFailure>(&ended)) return reject_text(call, fw::task_failure_text(*failure));
  LookAnswer answer = std::move(std::get<0>(ended));
  {
    // A run under way is told to the page that asks (one that came back in
    // the middle of it), and so is one that ended after its page was
    // replaced, until the next run begins.
    std::lock_guard lock(setup.run_mutex);
    if (setup.busy.load() || (setup.run.asker_replaced && setup.run.ended)) answer.run_json = run_record_json(setup.run);
  }
  call.resolve(look_answer_json(answer));
}

// What the packed apps add below a chosen folder; nothing outside install
// mode, where no folder is chosen.
std::vector<FolderFit> packed_fits(const Mode& mode) {
  if (const auto* install = mode.install()) return folder_fits(install->payload->manifest);
  return {};
}

void setup_check_folder(fw::App& app, fw::Invoke& call) {
  auto folder = CommandArgs(call).text("folder");
  if (!folder) return;
  const FolderCheck checked = check_folder(*folder, packed_fits(app.state<Setup>().mode));
  if (const auto* refusal = std::get_if<FolderRefusal>(&checked)) return reject_text(call, refusal->sentence);
  call.resolve(json_text(std::get<std::string>(checked)));
}

void setup_install(fw::App& app, fw::Invoke& call) {
  auto args = read_install_args(call);
  if (!args) return;
  Setup& setup = app.state<Setup>();
  const Mode mode = setup.mode;
  const Mode::Install* install = mode.install();
  if (!install) return reject_outcome(call, failed_outcome_without_app(kNothingToInstall));
  if (args->folder) {
    FolderCheck checked = check_folder(*args->folder, folder_fits(install->payload->manifest));
    if (const auto* refusal = std::get_if<FolderRefusal>(&checked)) {
      return reject_outcome(call, failed_outcome_without_app(refusal->sentence));
    }
    args->folder = std::move(std::get<std::string>(checked));
  }
  nlohmann::json asked = {{"apps", args->apps},
                          {"desktop", args->desktop},
                          {"startMenu", args->start_menu},
                          {"folder", args->folder ? nlohmann::json(*args->folder) : nlohmann::json(nullptr)}};
  if (!begin_run(setup, "install", asked.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) {
    return reject_outcome(call, failed_outcome_without_app(kAlreadyWorking));
  }
  BusyRun run(setup.busy);

  auto events = std::make_shared<AppEvents>(app);
  InstallRequest request;
  request.app = events.get();
  request.payload = install->payload;
  request.ids = std::move(args->apps);
  request.folder = std::move(args->folder);
  request.desktop = args->desktop;
  request.start_menu = args->start_menu;
  auto notes = std::make_shared<std::vector<std::string>>();
  auto task = app.tasks().run_blocking(
      [events, notes, request = std::move(request)] { return install_apps(request, notes.get()); });
  const std::optional<Outcome> failure = join_run(std::move(task));
  end_run(app, call, run, failure, failure ? std::string() : run_answer_json(*notes, false));
}

void setup_remove(fw::App& app, fw::Invoke& call) {
  // The page sends no arguments, and none is read.
  Setup& setup = app.state<Setup>();
  const Mode mode = setup.mode;
  const Mode::Remove* remove = mode.remove();
  if (!remove) return reject_outcome(call, failed_outcome_without_app(kNothingToRemove));
  if (!begin_run(setup, "remove", "")) return reject_outcome(call, failed_outcome_without_app(kAlreadyWorking));
  BusyRun run(setup.busy);

  auto events = std::make_shared<AppEvents>(app);
  auto kept = std::make_shared<bool>(false);
  auto notes = std::make_shared<std::vector<std::string>>();
  auto task = app.tasks().run_blocking([events, kept, notes, local = remove->local, folder = remove->folder] {
    return remove_app(events.get(), *local, folder, kept.get(), notes.get());
  });
  const std::optional<Outcome> failure = join_run(std::move(task));
  if (!failure) {
    // The remover deletes itself only once the program has ended: the exit
    // event takes this path out. It is kept before the run ends, so that a
    // program that ends with the run (its page gone) still deletes it.
    // Without its own path, or behind a poisoned lock, nothing is kept and
    // the removal still answers as done.
    if (auto self = own_program_path()) {
      if (auto pending = setup.pending_self_delete.lock()) **pending = std::move(*self);
    }
  }
  // The page says so when the person's own files stay in the folder, and
  // what the run did first.
  end_run(app, call, run, failure, failure ? std::string() : run_answer_json(*notes, *kept));
}

void setup_open(fw::App& app, fw::Invoke& call) {
  auto id = CommandArgs(call).text("app");
  if (!id) return;
  const Mode mode = app.state<Setup>().mode;
  const Mode::Install* install = mode.install();
  if (!install) return reject_text(call, kInstalledNothing);
  const App* chosen = nullptr;
  for (const auto& packed : install->payload->manifest.apps) {
    if (packed.id == *id) {
      chosen = &packed;
      break;
    }
  }
  if (!chosen) return reject_text(call, kNotInThisSetup);
  auto ended = app.tasks()
                   .run_blocking([product = chosen->product, exe = chosen->exe] { return open_installed(product, exe); })
                   .join();
  if (const auto* failure = std::get_if<fw::TaskFailure>(&ended)) return reject_text(call, fw::task_failure_text(*failure));
  if (const auto& said = std::get<0>(ended)) return reject_text(call, *said);
  call.resolve("null");
}

void run_command(fw::App& app, Command command, fw::Invoke& call) {
  switch (command) {
    case Command::look: return setup_look(app, call);
    case Command::check_folder: return setup_check_folder(app, call);
    case Command::install: return setup_install(app, call);
    case Command::remove: return setup_remove(app, call);
    case Command::open: return setup_open(app, call);
  }
}

}  // namespace

bool invoke_handler(fw::App& app, fw::Invoke& call) {
  const auto command = command_named(call.command());
  if (!command) return false;
  app.tasks().spawn([&app, command = *command, call = std::move(call)]() mutable { run_command(app, command, call); });
  return true;
}

LookAnswer look_installed(const Mode& mode) {
  if (const auto* install = mode.install()) {
    const Manifest& manifest = install->payload->manifest;
    const std::string program_files = path_text(program_files_dir());
    LookAnswer::Install look{manifest.package, {}, program_files};
    for (const auto& app : manifest.apps) {
      std::optional<std::string> version;
      std::optional<std::string> location;
      std::optional<std::string> gone;
      if (auto listed = read_installed(app.product)) {
        // A listed folder that cannot be used is told apart, and the app
        // goes anew, as the install engine will place it.
        const ListedPlace place = listed_place(listed->location);
        if (place.kind == ListedPlace::Kind::gone) {
          gone = place.folder;
        } else {
          version = std::move(listed->version);
          if (listed->location) location = path_text(*listed->location);
        }
      }
      LookApp look_one = look_app(app, manifest.core.length, version, location, program_files);
      look_one.gone = std::move(gone);
      look.apps.push_back(std::move(look_one));
    }
    return {std::move(look)};
  }
  if (const auto* remove = mode.remove()) return {LookAnswer::Remove{*remove->local}};
  if (const auto* broken = mode.broken()) return {LookAnswer::Broken{broken->message}};
  return {LookAnswer::Empty{}};
}

std::optional<std::string> open_installed(std::string_view product, std::string_view exe) {
  const auto listed = read_installed(product);
  if (!listed || !listed->location) return std::string(kNotListed);
  ChildSpec spec;
  spec.program = windows_dir() / L"explorer.exe";
  spec.args = {path_text(*listed->location / path_from_utf8(exe))};
  auto started = ChildProcess::start(spec);
  if (auto* error = std::get_if<SystemError>(&started)) return "Windows would not start it: " + error->text;
  std::get<ChildProcess>(started).release();
  return std::nullopt;
}

}  // namespace kestrune::setup
