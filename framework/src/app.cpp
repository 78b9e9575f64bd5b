#include "kestrune/fw/app.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "kestrune/fw/json_words.hpp"
#include "kestrune/fw/operations.hpp"

namespace kestrune::fw {

namespace {

std::string json_text(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads the arguments of the host layer's own operations. Every key is
// optional; a key that is present must hold its type (null is no value of
// any of them), and the first that does not rejects the call in the
// bridge's words. After a rejection the readers answer nothing, so an
// operation reads all it needs and then looks once at `answered()`.
class OperationArgs {
 public:
  explicit OperationArgs(Invoke& call) : call_(call) {}

  std::optional<std::string> text(std::string_view key) {
    const auto* value = present(key);
    if (!value) return std::nullopt;
    if (!value->is_string()) return refuse(key, "invalid type: " + json_value_name(*value) + ", expected a string");
    return value->get<std::string>();
  }

  std::optional<bool> flag(std::string_view key) {
    const auto* value = present(key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) return refuse(key, "invalid type: " + json_value_name(*value) + ", expected a boolean");
    return value->get<bool>();
  }

  // A share of 100, as a whole number: a fraction is cut off. The range is
  // checked before the number becomes an integer, so that no value (1e300,
  // say) can overflow the conversion.
  std::optional<int> percent(std::string_view key) {
    const auto* value = present(key);
    if (!value) return std::nullopt;
    constexpr const char* kExpected = ", expected a number from 0 to 100";
    if (!value->is_number()) return refuse(key, "invalid type: " + json_value_name(*value) + kExpected);
    const double number = value->get<double>();
    if (!(number >= 0 && number <= 100)) return refuse(key, "invalid value: " + json_value_name(*value) + kExpected);
    return static_cast<int>(number);
  }

  // The open dialog's filters: a list of {name, extensions} whose names are
  // strings and whose extensions are lists of strings.
  std::vector<DialogFilter> filters(std::string_view key) {
    const auto* value = present(key);
    if (!value) return {};
    auto wrong = [&](const nlohmann::json& found, std::string_view expected) {
      refuse(key, "invalid type: " + json_value_name(found) + ", expected " + std::string(expected));
      return std::vector<DialogFilter>{};
    };
    if (!value->is_array()) return wrong(*value, "a sequence");
    std::vector<DialogFilter> out;
    for (const auto& entry : *value) {
      if (!entry.is_object()) return wrong(entry, "a filter with name and extensions");
      const auto name = entry.find("name");
      const auto extensions = entry.find("extensions");
      for (const auto* field : {"name", "extensions"}) {
        if (!entry.contains(field)) {
          refuse(key, "missing field `" + std::string(field) + "`");
          return {};
        }
      }
      if (!name->is_string()) return wrong(*name, "a string");
      if (!extensions->is_array()) return wrong(*extensions, "a sequence");
      DialogFilter filter{name->get<std::string>(), {}};
      for (const auto& extension : *extensions) {
        if (!extension.is_string()) return wrong(extension, "a string");
        filter.extensions.push_back(extension.get<std::string>());
      }
      out.push_back(std::move(filter));
    }
    return out;
  }

 private:
  // The value under `key`; none when it is absent or the call is answered.
  const nlohmann::json* present(std::string_view key) {
    if (call_.answered()) return nullptr;
    const auto& args = call_.args();
    const auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
  }

  std::nullopt_t refuse(std::string_view key, const std::string& text) {
    call_.reject_invalid_arg(key, text);
    return std::nullopt;
  }

  Invoke& call_;
};

}  // namespace


// ---------------------------------------------------------------- Invoke

Invoke::Invoke(std::string window, std::string command, nlohmann::json args,
               std::function<void(bool, std::string)> reply)
    : window_(std::move(window)), command_(std::move(command)), args_(std::move(args)), reply_(std::move(reply)) {}

Invoke::Invoke(Invoke&& other) noexcept
    : window_(std::move(other.window_)),
      command_(std::move(other.command_)),
      args_(std::move(other.args_)),
      reply_(std::exchange(other.reply_, nullptr)) {}

Invoke& Invoke::operator=(Invoke&& other) noexcept {
  if (this != &other) {
    if (reply_) reply_(false, json_text("command " + command_ + " was not answered"));
    window_ = std::move(other.window_);
    command_ = std::move(other.command_);
    args_ = std::move(other.args_);
    reply_ = std::exchange(other.reply_, nullptr);
  }
  return *this;
}

Invoke::~Invoke() {
  if (reply_) reply_(false, json_text("command " + command_ + " was not answered"));
}

void Invoke::resolve(std::string json) {
  if (auto reply = std::exchange(reply_, nullptr)) reply(true, std::move(json));
}

void Invoke::reject(std::string json) {
  if (auto reply = std::exchange(reply_, nullptr)) reply(false, std::move(json));
}

const nlohmann::json* Invoke::arg(std::string_view key) {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) return &*it;
  }
  reject(json_text("command " + command_ + " missing required key " + std::string(key)));
  return nullptr;
}

std::optional<std::string> Invoke::string_arg(std::string_view key) {
  const auto* value = arg(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) {
    reject_invalid_arg(key, "invalid type: " + json_value_name(*value) + ", expected a string");
    return std::nullopt;
  }
  return value->get<std::string>();
}

void Invoke::reject_invalid_arg(std::string_view key, std::string_view text) {
  reject(json_text("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(text)));
}

// ---------------------------------------------------------------- App

// Later starts on their way to the program: held while it starts, passed
// to the UI thread while it runs, let go unanswered once it is ending. The
// listener's thread hands them in.
class App::LaterStarts {
 public:
  using Send = std::function<void(LaterStart)>;

  void arrive(LaterStart start) {
    std::lock_guard lock(mutex_);
    switch (state_) {
      case State::Holding:
        held_.push_back(std::move(start));
        return;
      case State::Taking:
        send_(std::move(start));
        return;
      case State::Refusing:
        return;  // unanswered: the later start waits for this program's end
    }
  }

  void take(Send send) {
    std::lock_guard lock(mutex_);
    if (state_ != State::Holding) return;
    state_ = State::Taking;
    send_ = std::move(send);
    for (auto& start : held_) send_(std::move(start));
    held_.clear();
  }

  void refuse() {
    std::vector<LaterStart> dropped;
    std::lock_guard lock(mutex_);
    state_ = State::Refusing;
    send_ = nullptr;
    dropped.swap(held_);
  }

  bool taking() {
    std::lock_guard lock(mutex_);
    return state_ == State::Taking;
  }

 private:
  enum class State { Holding, Taking, Refusing };
  std::mutex mutex_;
  State state_ = State::Holding;
  Send send_;
  std::vector<LaterStart> held_;
};

class App::Events : public BackendEvents {
 public:
  explicit Events(App& app) : app_(app) {}

  void on_invoke(const std::string& label, std::string command, std::string args_json, Reply reply) override {
    app_.dispatch(label, std::move(command), std::move(args_json), std::move(reply));
  }

  bool on_close_requested(const std::string& label) override {
    WindowEvent event{WindowEventKind::CloseRequested};
    if (app_.window_event_) app_.window_event_(app_, label, event);
    return !event.prevent_close;
  }

  void on_destroyed(const std::string& label) override {
    WindowEvent event{WindowEventKind::Destroyed};
    if (app_.window_event_) app_.window_event_(app_, label, event);
    app_.end_if_done();
  }

  void on_focus_changed(const std::string& label, bool focused) override {
    WindowEvent event{focused ? WindowEventKind::Focused : WindowEventKind::Blurred};
    if (app_.window_event_) app_.window_event_(app_, label, event);
  }

  void on_resized(const std::string& label) override {
    WindowEvent event{WindowEventKind::Resized};
    if (app_.window_event_) app_.window_event_(app_, label, event);
    if (auto* w = app_.system_->find(label)) w->deliver_event("fw:window-resized", "null");
  }

  void on_web_view_restarted(const std::string& label) override {
    WindowEvent event{WindowEventKind::WebViewRestarted};
    if (app_.window_event_) app_.window_event_(app_, label, event);
  }

  bool on_web_view_lost(const std::string& label, std::string why) override {
    // Work that changes the machine is finished whatever its page does.
    WindowEvent event{WindowEventKind::WebViewLost};
    event.why = why;
    if (app_.window_event_) app_.window_event_(app_, label, event);
    if (event.keep_running) return true;
    // A window without its web view shows nothing and hears nothing; the
    // program ends as a start that failed, and says why.
    if (!app_.start_error_) app_.start_error_ = "the window " + label + " lost its web view: " + why;
    app_.stop_taking_later_starts();
    app_.system_->quit(101);
    return false;
  }

  void on_ready() override {
    for (const auto& config : app_.context_.windows) {
      // A configured window that cannot be made is a failed start.
      if (auto error = app_.system_->create_window(config)) {
        app_.start_error_ = "the window " + config.label + " could not be made: " + *error;
        app_.stop_taking_later_starts();
        app_.system_->quit(101);
        return;
      }
    }
    if (app_.setup_ && !app_.setup_(app_)) {
      if (!app_.start_error_) app_.start_error_ = "the setup hook failed";
      app_.stop_taking_later_starts();
      app_.system_->quit(101);
      return;
    }
    if (app_.run_event_) app_.run_event_(app_, RunEvent::Ready);
    // Later starts are carried out from now on, those that came while the
    // program was starting first.
    if (app_.later_starts_) {
      App* app = &app_;
      app_.later_starts_->take([app](LaterStart start) {
        auto shared = std::make_shared<LaterStart>(std::move(start));
        app->system_->post([app, shared] { app->take_later_start(*shared); });
      });
    }
  }

 private:
  App& app_;
};

AppBuilder::AppBuilder() = default;

AppBuilder& AppBuilder::single_instance(SecondStartHook hook) {
  second_start_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::dialogs() {
  dialogs_ = true;
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHook hook) {
  window_event_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_run_event(RunEventHook hook) {
  run_event_ = std::move(hook);
  return *this;
}


std::unique_ptr<App> AppBuilder::build(AppContext context, std::unique_ptr<WindowSystem> system,
                                       std::vector<std::string> args, std::string working_folder,
                                       std::string* error) {
  auto holder = std::make_shared<std::unique_ptr<WindowSystem>>(std::move(system));
  return build(
      std::move(context), [holder](std::string*) { return std::move(*holder); }, std::move(args),
      std::move(working_folder), error);
}

std::unique_ptr<App> AppBuilder::build(AppContext context, WindowSystemFactory make_system,
                                       std::vector<std::string> args, std::string working_folder,
                                       std::string* error) {
  // The hand-over comes first: a later start ends here, before it opens a
  // display or makes a window.
  std::unique_ptr<SingleInstance> instance;
  auto later_starts = std::make_shared<App::LaterStarts>();
  if (second_start_) {
    std::string why;
    instance = SingleInstance::acquire(
        context.identifier, args, working_folder,
        [later_starts](LaterStart start) { later_starts->arrive(std::move(start)); }, &why);
    if (!instance) {
      if (!why.empty()) {
        if (error) *error = why;
        return nullptr;
      }
      std::_Exit(0);
    }
  }
  auto system = make_system(error);
  if (!system) return nullptr;
  std::unique_ptr<App> app(new App(std::move(*this), std::move(context), std::move(system)));
  app->single_instance_ = std::move(instance);
  if (app->single_instance_) app->later_starts_ = std::move(later_starts);
  app->system_->start(app->context_, *app->events_);
  return app;
}

// What a WindowHandle reaches the App through: cleared, under its lock,
// before the App goes.
struct WindowHandle::Liveness {
  std::mutex mutex;
  App* app = nullptr;
};

WindowHandle::WindowHandle(std::shared_ptr<Liveness> app, std::string label)
    : app_(std::move(app)), label_(std::move(label)) {}

bool WindowHandle::show() const {
  // Held while the App works: the App cannot go meanwhile, and its work
  // ends at once once the loop is over.
  std::lock_guard lock(app_->mutex);
  return app_->app && app_->app->show(label_);
}

WindowHandle App::window_handle(const std::string& label) { return WindowHandle(liveness_, label); }

App::App(AppBuilder&& builder, AppContext context, std::unique_ptr<WindowSystem> system)
    : context_(std::move(context)),
      system_(std::move(system)),
      events_(std::make_unique<Events>(*this)),
      tasks_(std::make_unique<TaskRunner>()),
      states_(std::move(builder.states_)),
      dialogs_(builder.dialogs_),
      window_event_(std::move(builder.window_event_)),
      handler_(std::move(builder.handler_)),
      setup_(std::move(builder.setup_)),
      run_event_(std::move(builder.run_event_)),
      ui_thread_(std::this_thread::get_id()),
      second_start_(std::move(builder.second_start_)),
      liveness_(std::make_shared<WindowHandle::Liveness>()) {
  liveness_->app = this;
}

App::~App() {
  {
    std::lock_guard lock(liveness_->mutex);
    liveness_->app = nullptr;
  }
  stop_taking_later_starts();
  drop_waiting_work();
  tasks_.reset();   // the workers end before the window system goes
  system_.reset();  // with it, later starts still queued for the UI thread go unanswered
  // The lock goes last: a later start that met this program ending waits
  // for all of the above before it starts on its own.
  single_instance_.reset();
}

int App::run() {
  ui_thread_ = std::this_thread::get_id();
  const int code = system_->run_loop();
  stop_taking_later_starts();
  drop_waiting_work();
  if (run_event_) run_event_(*this, RunEvent::Exit);
  return code;
}

std::shared_ptr<void> App::hold_end() {
  holds_.fetch_add(1);
  return std::shared_ptr<void>(nullptr, [this](void*) {
    if (holds_.fetch_sub(1) == 1) system_->post([this] { end_if_done(); });
  });
}

void App::end_if_done() {
  if (ending_ || !system_->labels().empty() || holds_.load() > 0) return;
  ending_ = true;
  // A later start from now on would be taken by a program that no longer
  // shows anything: it is let go, and waits for this one's end.
  stop_taking_later_starts();
  if (run_event_) run_event_(*this, RunEvent::ExitRequested);
  system_->quit(0);
}

void App::drop_waiting_work() {
  std::unordered_map<std::uint64_t, std::function<void()>> left;
  {
    std::lock_guard lock(ui_mutex_);
    loop_over_ = true;
    left.swap(waiting_);
  }
  for (auto& [id, drop] : left) drop();
}

void App::stop_taking_later_starts() {
  if (later_starts_) later_starts_->refuse();
  if (single_instance_) single_instance_->stop_listening();
}

void App::take_later_start(LaterStart& start) {
  // Answered only when it is carried out here: a later start left
  // unanswered tries again, and starts on its own once this program ends.
  if (!later_starts_ || !later_starts_->taking() || !second_start_) return;
  if (!start.acknowledge()) return;  // it gave up waiting, and goes on by itself
  (*second_start_)(*this, start.args(), start.working_folder());
}

void App::exit(int code) {
  on_ui([this, code] {
    stop_taking_later_starts();
    system_->quit(code);
  });
}

void App::dispatch(const std::string& label, std::string command, std::string args_json,
                   BackendEvents::Reply reply) {
  // Answers always travel back on the UI thread, whichever thread answers.
  auto on_ui_reply = [this, reply = std::move(reply)](bool ok, std::string json) {
    if (on_ui_thread()) {
      reply(ok, std::move(json));
    } else {
      system_->post([reply, ok, json = std::move(json)]() mutable { reply(ok, std::move(json)); });
    }
  };
  auto args = nlohmann::json::parse(args_json.empty() ? std::string("{}") : args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    on_ui_reply(false, json_text("invalid args for command " + command + ": the arguments are not a JSON object"));
    return;
  }
  const std::string name = command;
  Invoke call(label, std::move(command), std::move(args), std::move(on_ui_reply));
  // This runs inside the window system's message handler: a fault in reading
  // a page's arguments, or any other, must answer that one call and leave the
  // program running.
  try {
    if (call.command().starts_with(op::kPrefix)) {
      run_framework_operation(call);
      return;
    }
    if (!handler_ || !handler_(*this, call)) {
      call.reject(json_text("Command " + call.command() + " not found"));
    }
  } catch (const std::exception& fault) {
    call.reject(json_text("command " + name + " failed: " + fault.what()));
  } catch (...) {
    call.reject(json_text("command " + name + " failed"));
  }
}

void App::run_framework_operation(Invoke& call) {
  const std::string name = call.command().substr(op::kPrefix.size());
  // A copy: the dialog takes the call away, its window label with it.
  const std::string label = call.window();
  if (!context_.allows(label, name) || (name == op::kDialogOpen && !dialogs_)) {
    call.reject(json_text(name + " is not allowed for the window " + label));
    return;
  }
  NativeWindow* window = system_->find(label);
  if (!window) {
    call.reject(json_text("the window " + label + " is gone"));
    return;
  }
  auto answer_bool = [&](std::optional<bool> value) {
    if (value) call.resolve(*value ? "true" : "false");
    else call.reject(json_text(name + " could not be answered"));
  };
  auto did = [&](bool ok) {
    if (ok) call.resolve("null");
    else call.reject(json_text(name + " failed"));
  };
  if (name == op::kWindowIsMaximized) return answer_bool(window->is_maximized());
  if (name == op::kWindowIsMinimized) return answer_bool(window->is_minimized());
  if (name == op::kWindowIsFocused) return answer_bool(window->is_focused());
  if (name == op::kWindowIsVisible) return answer_bool(window->is_visible());
  if (name == op::kWindowScaleFactor) {
    auto f = window->scale_factor();
    if (f) return call.resolve(nlohmann::json(*f).dump());
    return call.reject(json_text(name + " could not be answered"));
  }
  if (name == op::kWindowOuterPosition) {
    auto p = window->outer_position();
    if (p) return call.resolve(nlohmann::json{{"x", p->x}, {"y", p->y}}.dump());
    return call.reject(json_text(name + " could not be answered"));
  }
  if (name == op::kWindowInnerSize) {
    auto s = window->inner_size();
    if (s) return call.resolve(nlohmann::json{{"width", s->first}, {"height", s->second}}.dump());
    return call.reject(json_text(name + " could not be answered"));
  }
  if (name == op::kWindowTitle) return call.resolve(json_text(window->title()));
  if (name == op::kWindowInternalToggleMaximize || name == op::kWindowToggleMaximize) {
    return did(window->toggle_maximize());
  }
  if (name == op::kWindowMinimize) return did(window->minimize());
  if (name == op::kWindowClose) return did(window->close());
  if (name == op::kWindowShow) return did(window->show());
  if (name == op::kWindowStartDragging) return did(window->start_dragging());
  if (name == op::kWindowSetProgress) {
    OperationArgs args(call);
    const std::string state = args.text("state").value_or("none");
    const auto percent = args.percent("progress");
    if (call.answered()) return;
    ProgressState s = ProgressState::None;
    if (state == "normal") s = ProgressState::Normal;
    else if (state == "indeterminate") s = ProgressState::Indeterminate;
    else if (state == "paused") s = ProgressState::Paused;
    else if (state == "error") s = ProgressState::Error;
    else if (state != "none") return call.reject_invalid_arg("state", "unknown progress state " + state);
    return did(window->set_progress(s, percent));
  }
  if (name == op::kEventListen || name == op::kEventUnlisten) return call.resolve("null");
  if (name == op::kEventEmit) {
    auto event = call.string_arg("event");
    if (!event) return;
    const auto payload = call.args().contains("payload") ? call.args()["payload"].dump() : std::string("null");
    emit(*event, payload);
    return call.resolve("null");
  }
  if (name == op::kAppName) return call.resolve(json_text(context_.product_name));
  if (name == op::kAppVersion) return call.resolve(json_text(context_.version));
  if (name == op::kAppIdentifier) return call.resolve(json_text(context_.identifier));
  if (name == op::kDialogOpen) {
    OperationArgs args(call);
    OpenDialogOptions options;
    options.title = args.text("title").value_or("");
    options.directory = args.flag("directory").value_or(false);
    options.multiple = args.flag("multiple").value_or(false);
    options.default_path = args.text("defaultPath").value_or("");
    options.filters = args.filters("filters");
    if (call.answered()) return;
    auto shared = std::make_shared<Invoke>(std::move(call));
    const bool multiple = options.multiple;
    system_->open_dialog(label, options, [shared, multiple](DialogAnswer answered) {
      if (answered.refusal) return shared->reject(json_text(*answered.refusal));
      const auto& paths = answered.paths;
      if (!paths || paths->empty()) return shared->resolve("null");
      nlohmann::json answer = multiple ? nlohmann::json(*paths) : nlohmann::json(paths->front());
      shared->resolve(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
    return;
  }
  call.reject(json_text("Command " + call.command() + " not found"));
}

std::vector<std::string> App::window_labels() {
  return on_ui([this] { return system_->labels(); });
}

bool App::has_window(const std::string& label) {
  return on_ui([this, &label] { return system_->find(label) != nullptr; });
}

std::optional<std::string> App::build_window(const WindowConfig& config) {
  return on_ui([this, &config] { return system_->create_window(config); },
               std::optional<std::string>("the program is ending"));
}

std::optional<bool> App::is_focused(const std::string& label) {
  return on_ui([this, &label]() -> std::optional<bool> {
    auto* w = system_->find(label);
    return w ? w->is_focused() : std::nullopt;
  });
}

std::optional<double> App::scale_factor(const std::string& label) {
  return on_ui([this, &label]() -> std::optional<double> {
    auto* w = system_->find(label);
    return w ? w->scale_factor() : std::nullopt;
  });
}

std::optional<PhysicalPosition> App::outer_position(const std::string& label) {
  return on_ui([this, &label]() -> std::optional<PhysicalPosition> {
    auto* w = system_->find(label);
    return w ? w->outer_position() : std::nullopt;
  });
}

namespace {
template <class Op>
bool window_op(App& app, WindowSystem& system, const std::string& label, Op op) {
  return app.on_ui([&] {
    auto* w = system.find(label);
    return w ? op(*w) : false;
  });
}
}  // namespace

bool App::show(const std::string& label) {
  return window_op(*this, *system_, label, [](NativeWindow& w) { return w.show(); });
}
bool App::unminimize(const std::string& label) {
  return window_op(*this, *system_, label, [](NativeWindow& w) { return w.unminimize(); });
}
bool App::focus(const std::string& label) {
  return window_op(*this, *system_, label, [](NativeWindow& w) { return w.focus(); });
}
bool App::close(const std::string& label) {
  return window_op(*this, *system_, label, [](NativeWindow& w) { return w.close(); });
}
bool App::with_webview(const std::string& label, std::function<void(WebViewSettings&)> work) {
  return window_op(*this, *system_, label, [&](NativeWindow& w) { return w.with_webview(work); });
}

void App::emit(const std::string& event, const std::string& payload_json) {
  on_ui([this, &event, &payload_json] {
    for (const auto& label : system_->labels()) {
      if (auto* w = system_->find(label)) w->deliver_event(event, payload_json);
    }
  });
}

void App::emit_to(const std::string& label, const std::string& event, const std::string& payload_json) {
  on_ui([this, &label, &event, &payload_json] {
    if (auto* w = system_->find(label)) w->deliver_event(event, payload_json);
  });
}

}  // namespace kestrune::fw
