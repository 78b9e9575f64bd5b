// The setup's browser test host: the setup's page served as the reader's is
// (same first line, same /invoke envelope, same control paths, the events as
// a server-sent stream), with every command relayed to the setup's real
// command handler running under Wine in a command server built from the
// setup's sources (tests/wine/command-server). The page's framework
// operations (its window buttons, the folder dialog) stay here, on the
// recorded window system, where the control paths reach them; a close of the
// window is asked of the setup's own close hook first.
//
//   setup-test-host --prefix DIR --setup SERVER.exe [--port N] [--exit-with-stdin]
//                   [--log-requests] [-- SETUP-ARGS...]
//
// DIR is a Wine prefix made by scripts/wine-prefix; SERVER.exe the command
// server with the setup's payload, the one without (the remover), or the
// remover an install through it wrote into the prefix (with "-- --remove").
//
//   setup-test-host --prefix DIR --windowed EXE [--port N] [--exit-with-stdin]
//                   [--log-requests] [-- EXE-ARGS...]
//
// The windowed mode serves nothing of its own: EXE, the real kestrune-setup.exe
// or setup.exe, runs under Wine in DIR (made with --web-view) with its own
// window, and the relay bridge (framework/test-host/relay_bridge.hpp) carries
// its page service and its window's bridge to the browser.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "page_assets.hpp"
#include "relay_bridge.hpp"
#include "setup_config.hpp"
#include "test_host.hpp"

extern char** environ;

namespace {

using namespace kestrune;
using Json = nlohmann::ordered_json;

// A Wine program's first start in a prefix can take long; only against hangs.
constexpr auto kReadyLimit = std::chrono::seconds(180);
constexpr auto kCloseLimit = std::chrono::seconds(60);
constexpr const char* kServerGone = "the setup's command server has ended";

std::string wine_program(const char* name, const char* fallback) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return fallback;
}

// Runs a program with no standard handles of ours and waits for it.
int run_quietly(const std::vector<std::string>& argv, char** envp) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The command server under Wine, and the lines between it and the host.
class SetupServer {
 public:
  // Starts the server and waits for its first line: none, with the reason,
  // when it does not come up.
  static std::unique_ptr<SetupServer> start(const std::string& prefix, const std::string& program,
                                            const std::vector<std::string>& args, std::string& why);
  ~SetupServer();

  const Json& window() const { return window_; }
  // Where its events go, from the moment the application is there.
  void attach(fw::App& app) {
    std::lock_guard lock(mutex_);
    app_ = &app;
  }
  // The application has ended: no event goes to it from now on.
  void detach() {
    std::lock_guard delivering(delivering_);
    std::lock_guard lock(mutex_);
    app_ = nullptr;
  }
  // Hands a page's call over; its answer comes back through the call.
  void call(fw::Invoke call);
  // Asks the setup whether its window may close: true keeps it open.
  bool close_refused(const std::string& label);

 private:
  SetupServer() = default;
  void send(const Json& line);
  void read_lines();
  void take(const std::string& text);
  void ended();

  // Events reach the windows from a thread of their own, in the order sent:
  // delivering waits for the window system's thread, which may itself be
  // waiting for a line that only the reader can take (a close, asked while
  // an install sends its progress).
  void deliver_events();

  pid_t pid_ = -1;
  int to_server_ = -1;
  int from_server_ = -1;
  Json window_;
  std::promise<std::string> first_line_;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
  std::thread reaper_;
  std::thread deliverer_;
  std::condition_variable events_ready_;
  std::deque<std::pair<std::string, std::string>> events_;  // under mutex_
  std::mutex delivering_;
  std::mutex mutex_;  // guards what follows
  bool gone_ = false;
  fw::App* app_ = nullptr;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, fw::Invoke> calls_;
  std::map<std::uint64_t, std::shared_ptr<std::promise<bool>>> closes_;
  bool greeted_ = false;
};

std::unique_ptr<SetupServer> SetupServer::start(const std::string& prefix, const std::string& program,
                                                const std::vector<std::string>& args, std::string& why) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    if (entry.starts_with("WINEPREFIX=") || entry.starts_with("WINEDEBUG=") || entry.starts_with("WINEDLLOVERRIDES=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.push_back("WINEPREFIX=" + prefix);
  env.push_back("WINEDEBUG=-all");
  // Our tasklist.exe in the prefix, in place of Wine's own.
  env.push_back("WINEDLLOVERRIDES=tasklist.exe=n");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Wine's long-lived helpers keep any pipe that their first program hands
  // them: they start here, on no pipe of ours, and stay.
  run_quietly({wine_program("wineserver", "/usr/lib/wine/wineserver"), "-p"}, envp.data());
  run_quietly({wine_program("wine", "/usr/lib/wine/wine64"), "cmd.exe", "/c", "exit"}, envp.data());

  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    why = std::string("cannot make pipes: ") + std::strerror(errno);
    return nullptr;
  }
  std::vector<std::string> argv = {wine_program("wine", "/usr/lib/wine/wine64"), program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::unique_ptr<SetupServer> server(new SetupServer);
  const int rc = posix_spawn(&server->pid_, cargs[0], &actions, nullptr, cargs.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  server->to_server_ = in[1];
  server->from_server_ = out[0];
  if (rc != 0) {
    why = "cannot start " + argv[0] + ": " + std::strerror(rc);
    server->pid_ = -1;
    return nullptr;
  }
  auto first = server->first_line_.get_future();
  SetupServer* s = server.get();
  server->reader_ = std::thread([s] { s->read_lines(); });
  server->deliverer_ = std::thread([s] { s->deliver_events(); });
  // The Wine process ending is the server's end: its output pipe may stay
  // open in Wine's helpers, so its end of file is not waited for.
  server->reaper_ = std::thread([s] {
    int status = 0;
    while (waitpid(s->pid_, &status, 0) < 0 && errno == EINTR) {
    }
    s->ended();
  });
  if (first.wait_for(kReadyLimit) != std::future_status::ready) {
    why = "the command server did not say it was ready";
    return nullptr;
  }
  const auto line = Json::parse(first.get(), nullptr, false);
  if (line.is_object() && line.contains("ready")) {
    server->window_ = line["ready"]["window"];
    return server;
  }
  // A setup that finds another running in the prefix hands its start over
  // and ends without a word.
  why = line.is_object() && line.contains("failed")
            ? line["failed"].get<std::string>()
            : "the command server ended before it was ready (is another setup running in this prefix?)";
  return nullptr;
}

SetupServer::~SetupServer() {
  stopping_ = true;
  // Its input ends: the server leaves at once.
  if (to_server_ >= 0) ::close(to_server_);
  if (pid_ > 0 && reaper_.joinable()) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
      {
        std::lock_guard lock(mutex_);
        if (gone_) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
  }
  if (reaper_.joinable()) reaper_.join();
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard lock(mutex_);  // the deliverer sees stopping_ when it wakes
  }
  events_ready_.notify_all();
  if (deliverer_.joinable()) deliverer_.join();
  if (from_server_ >= 0) ::close(from_server_);
}

void SetupServer::send(const Json& line) {
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(to_server_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the server has gone; its end answers what waits
    written += static_cast<std::size_t>(n);
  }
}

void SetupServer::call(fw::Invoke call) {
  std::uint64_t id = 0;
  Json line;
  {
    std::lock_guard lock(mutex_);
    if (gone_) {
      call.reject(Json(kServerGone).dump());
      return;
    }
    id = next_id_++;
    line = Json{{"call", id}, {"window", call.window()}, {"command", call.command()},
                {"args", Json::parse(call.args().dump())}};
    calls_.emplace(id, std::move(call));
  }
  send(line);
}

bool SetupServer::close_refused(const std::string& label) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto refused = answer->get_future();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (gone_) return false;
    id = next_id_++;
    closes_.emplace(id, answer);
  }
  send(Json{{"close", id}, {"window", label}});
  if (refused.wait_for(kCloseLimit) != std::future_status::ready) return false;
  return refused.get();
}

void SetupServer::read_lines() {
  std::string pending;
  char buffer[65536];
  while (!stopping_) {
    pollfd fd{from_server_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, 200);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // Quiet, and the server has gone: what it wrote has all been read.
      std::lock_guard lock(mutex_);
      if (gone_) break;
      continue;
    }
    if (ready < 0) break;
    const ssize_t n = ::read(from_server_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      take(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  if (!greeted_) first_line_.set_value("");
}

void SetupServer::take(const std::string& text) {
  if (!greeted_) {
    greeted_ = true;
    first_line_.set_value(text);
    return;
  }
  const auto line = Json::parse(text, nullptr, false);
  if (!line.is_object()) {
    std::cerr << "setup-test-host: the command server said " << text << "\n";
    return;
  }
  if (line.contains("answer")) {
    std::optional<fw::Invoke> call;
    {
      std::lock_guard lock(mutex_);
      auto it = calls_.find(line["answer"].get<std::uint64_t>());
      if (it == calls_.end()) return;
      call.emplace(std::move(it->second));
      calls_.erase(it);
    }
    // The answer's JSON text as the setup wrote it, byte for byte.
    std::string json = line["json"].get<std::string>();
    if (line["ok"].get<bool>()) call->resolve(std::move(json));
    else call->reject(std::move(json));
  } else if (line.contains("event")) {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(line["event"].get<std::string>(), line["payload"].get<std::string>());
    }
    events_ready_.notify_one();
  } else if (line.contains("closed")) {
    std::shared_ptr<std::promise<bool>> answer;
    {
      std::lock_guard lock(mutex_);
      auto it = closes_.find(line["closed"].get<std::uint64_t>());
      if (it == closes_.end()) return;
      answer = it->second;
      closes_.erase(it);
    }
    answer->set_value(line["prevent"].get<bool>());
  }
}

void SetupServer::deliver_events() {
  std::unique_lock lock(mutex_);
  for (;;) {
    events_ready_.wait(lock, [this] { return stopping_ || !events_.empty(); });
    if (stopping_) return;
    auto [event, payload] = std::move(events_.front());
    events_.pop_front();
    lock.unlock();
    {
      // Held while the application is used, so that `detach` waits for it.
      std::lock_guard delivering(delivering_);
      fw::App* app = nullptr;
      {
        std::lock_guard guard(mutex_);
        app = app_;
      }
      if (app) app->emit(event, payload);
    }
    lock.lock();
  }
}

void SetupServer::ended() {
  std::map<std::uint64_t, fw::Invoke> calls;
  std::map<std::uint64_t, std::shared_ptr<std::promise<bool>>> closes;
  {
    std::lock_guard lock(mutex_);
    gone_ = true;
    calls.swap(calls_);
    closes.swap(closes_);
  }
  for (auto& [id, call] : calls) call.reject(Json(kServerGone).dump());
  for (auto& [id, answer] : closes) answer->set_value(false);
}

fw::WindowConfig window_config(const Json& j) {
  fw::WindowConfig c;
  c.label = j.value("label", std::string("main"));
  c.page = j.value("page", std::string("setup.html"));
  c.title = j.value("title", std::string());
  c.width = j.value("width", 640.0);
  c.height = j.value("height", 500.0);
  c.decorations = j.value("decorations", false);
  c.visible = j.value("visible", false);
  c.center = j.value("center", true);
  c.resizable = j.value("resizable", false);
  c.maximizable = j.value("maximizable", false);
  c.minimizable = j.value("minimizable", true);
  c.closable = j.value("closable", true);
  c.focused = j.value("focused", true);
  c.file_drop = j.value("fileDrop", false);
  c.data_folder = j.value("dataFolder", std::string());
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (fw::testing::relay_host_wanted(argc, argv)) return fw::testing::run_relay_host(argc, argv);
  // --prefix and --setup are this host's own; the rest is the test host's
  // command line, and what follows "--" goes to the setup.
  std::string prefix;
  std::string program;
  std::vector<std::string> setup_args;
  std::vector<char*> host_argv = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--prefix" || arg == "--setup") && i + 1 < argc) {
      (arg == "--prefix" ? prefix : program) = argv[++i];
    } else if (arg == "--") {
      setup_args.assign(argv + i + 1, argv + argc);
      break;
    } else {
      host_argv.push_back(argv[i]);
    }
  }
  if (prefix.empty() || program.empty()) {
    std::cerr << "usage: " << argv[0]
              << " --prefix WINE-PREFIX --setup SERVER.exe [--port N] [--exit-with-stdin] [--log-requests]"
                 " [-- SETUP-ARGS...]\n";
    return 2;
  }
  std::error_code ec;
  const std::string prefix_path = std::filesystem::absolute(prefix, ec).string();
  const std::string program_path =
      program.size() > 1 && program[1] == ':' ? program : std::filesystem::absolute(program, ec).string();

  std::string why;
  auto server = SetupServer::start(prefix_path, program_path, setup_args, why);
  if (!server) {
    std::cerr << "setup-test-host: the setup's command server did not start: " << why << "\n";
    return 1;
  }
  SetupServer* relay = server.get();
  const fw::WindowConfig config = window_config(server->window());

  fw::AppBuilder builder;
  builder.dialogs();
  builder.invoke_handler([relay](fw::App&, fw::Invoke& call) {
    relay->call(std::move(call));
    return true;
  });
  builder.on_window_event([relay, label = config.label](fw::App&, const std::string& closing, fw::WindowEvent& event) {
    if (event.kind == fw::WindowEventKind::CloseRequested && closing == label) {
      event.prevent_close = relay->close_refused(closing);
    }
  });
  builder.on_run_event([relay](fw::App&, fw::RunEvent event) {
    if (event == fw::RunEvent::Exit) relay->detach();
  });
  builder.setup([relay, config](fw::App& app) {
    relay->attach(app);
    return !app.build_window(config).has_value();
  });
  const int code = fw::testing::run_test_host(static_cast<int>(host_argv.size()), host_argv.data(),
                                              setup::build_setup_context(page_assets()), std::move(builder));
  server.reset();
  return code;
}
