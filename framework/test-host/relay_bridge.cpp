/*
 * Runs a Windows program under Wine next to a browser-facing HTTP server, standing in for a native
 * web view. The program connects back to a loopback TCP relay whose address is placed in its
 * environment, and the two sides exchange newline-ended JSON lines. read_loop hands each line to
 * take, which keeps per-view state (the address navigated to, document scripts, closing) and
 * forwards messages, script runs and navigations to an EventHub. ask sends a page event with a
 * fresh id and waits for the record carrying that id. The routes serve each view's pages by asking
 * the program for every resource, give the browser an init script that defines
 * window.chrome.webview, and expose status and log endpoints. run_relay_host is the command-line
 * front end that keeps a bridge running until SIGINT or SIGTERM.
 */
#include "relay_bridge.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "event_hub.hpp"
#include "page_server.hpp"

// The process's own environment, copied and edited for the program in start_program.
extern char** environ;

namespace kestrune::fw::testing {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Only against hangs: the program answers from its message loop, which an
// install under Wine may keep busy for a while.
constexpr auto kAnswerLimit = std::chrono::seconds(60);
// How long a program asked to close may take before it is killed.
constexpr auto kEndLimit = std::chrono::seconds(10);

// Compact JSON in which invalid UTF-8 is replaced instead of throwing; used for every relay line
// and HTTP body.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Text as a JSON string literal: he said "hi" becomes "he said \"hi\"".
std::string json_text(std::string_view text) { return dump(Json(std::string(text))); }

void answer(httplib::Response& res, int status, const std::string& body, const char* type = "application/json") {
  // Every answer is marked no-store, so the browser asks again instead of reusing an older answer.
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, type);
}

void refuse(httplib::Response& res, int status, std::string_view why) {
  // Error bodies have the shape {"error": text}.
  answer(res, status, "{\"error\":" + json_text(why) + "}");
}

std::string find_program(const char* name, const char* fallback) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  // Looks through each PATH entry in turn; `<=` lets a trailing empty entry be visited too. With
  // "/usr/bin:/bin" the candidates are /usr/bin/wine and then /bin/wine.
  for (std::size_t start = 0; start <= dirs.size();) {
    // For the last entry find gives npos, which min clamps to the end of the text.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  // The fallback is returned without checking that it exists or can run.
  return fallback;
}

// Runs a program with no standard handles of ours and waits for it.
void run_quietly(const std::vector<std::string>& argv, char** envp) {
  std::vector<char*> args;
  // posix_spawn takes `char* const[]`; the strings are not written through these pointers.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 0 to 2 all go to /dev/null, so a helper's output never mixes with the host's own
  // streams.
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so args[0] must be a path, which find_program provides.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  // A helper that cannot start is skipped; there is nothing to wait for.
  if (rc != 0) return;
  int status = 0;
  // Waits out EINTR so the helper has ended before the caller goes on.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The scheme and authority of an address: "kestrune://app" of
// "kestrune://app/setup.html".
std::string origin_of(const std::string& uri) {
  const auto scheme = uri.find("://");
  // No "://" gives empty text, which callers take as "no origin".
  if (scheme == std::string::npos) return {};
  const auto path = uri.find('/', scheme + 3);
  return path == std::string::npos ? uri : uri.substr(0, path);
}

// The web view's resource context of a request, from what the browser says
// it fetches for.
std::string context_of(const std::string& destination) {
  // Keys are Sec-Fetch-Dest values; "empty", which fetch and XHR send, maps to "fetch".
  static const std::map<std::string, std::string, std::less<>> contexts = {
      {"document", "document"}, {"iframe", "document"}, {"frame", "document"},  {"style", "stylesheet"},
      {"script", "script"},     {"worker", "script"},   {"sharedworker", "script"}, {"image", "image"},
      {"font", "font"},         {"audio", "media"},     {"video", "media"},     {"track", "text_track"},
      {"manifest", "manifest"}, {"empty", "fetch"},
  };
  const auto it = contexts.find(destination);
  // An unknown or missing destination maps to "other".
  return it == contexts.end() ? std::string("other") : it->second;
}

// Standard-alphabet base64. The first '=' ends the input, and any other character outside the
// alphabet, whitespace included, makes the whole text invalid.
std::optional<std::string> base64_decode(const std::string& text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else if (c == '=') break;
    else return std::nullopt;
    // Each character adds six bits and a byte is taken out once eight are pending. "TWE=": T(19)
    // and W(22) make 1238 with 12 bits; 1238>>4 is 77, 'M'. E(4) makes 79236 with 10 bits;
    // (79236>>2)&0xff is 97, 'a'. Then '=' stops: "Ma".
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

// The browser's side of web view N (see the header). @...@ are filled in.
constexpr std::string_view kInitScript = R"JS((function () {
  "use strict";
  var VIEW = @VIEW@, HOST = @HOST@, APP = @APP@;
  if (window.top !== window || location.origin !== HOST) return;
  var base = HOST + "/view/" + VIEW + "/";
  if (String(location.href).slice(0, base.length) !== base) return;
  if (window.chrome && window.chrome.webview) return;
  function appAddress(href) {
    href = String(href);
    return href.slice(0, base.length) === base ? APP + "/" + href.slice(base.length) : href;
  }
  function localAddress(uri) {
    uri = String(uri);
    return uri.slice(0, APP.length + 1) === APP + "/" ? base + uri.slice(APP.length + 1) : null;
  }
  // A message posted as the page goes away must still arrive, so sends made
  // then outlive the page (keepalive). Only then: the browser holds every
  // keepalive body to 64 KiB and drops such requests under a quick run of
  // calls, and a message lost here is a call the page never hears back from.
  var leaving = false;
  window.addEventListener("pagehide", function () { leaving = true; });
  function send(path, text) {
    return fetch(HOST + path, { method: "POST", body: text, headers: { "Content-Type": "application/json" }, keepalive: leaving && text.length < 65536 });
  }
  var target = new EventTarget();
  var queue = Promise.resolve();
  var webview = {
    postMessage: function (value) {
      var text = JSON.stringify(value);
      if (text === undefined) throw new TypeError("the value cannot be posted");
      queue = queue.then(function () { return send("/__relay/message?view=" + VIEW, text); }).catch(function () {});
    },
    addEventListener: function (type, listener, options) { target.addEventListener(type, listener, options); },
    removeEventListener: function (type, listener, options) { target.removeEventListener(type, listener, options); }
  };
  if (!window.chrome) Object.defineProperty(window, "chrome", { value: {}, configurable: true, writable: true });
  Object.defineProperty(window.chrome, "webview", { value: webview, enumerable: true });
  // What the program's scripts see as their document's address.
  var real = window.location;
  var shown = {
    get href() { return appAddress(real.href); },
    get origin() { return APP; },
    get protocol() { return APP.slice(0, APP.indexOf(":") + 1); },
    get host() { return APP.slice(APP.indexOf("://") + 3); },
    get hostname() { return APP.slice(APP.indexOf("://") + 3); },
    get port() { return ""; },
    get pathname() { return "/" + appAddress(real.href).slice(APP.length + 1).split(/[?#]/)[0]; },
    get search() { return real.search; },
    get hash() { return real.hash; },
    assign: function (uri) { real.assign(localAddress(uri) || uri); },
    replace: function (uri) { real.replace(localAddress(uri) || uri); },
    reload: function () { real.reload(); },
    toString: function () { return this.href; }
  };
  @SCRIPTS@
  function run(call, script) {
    var done = function (result) {
      send("/__relay/executed", JSON.stringify({ call: call, result: JSON.stringify(result === undefined ? null : result) }));
    };
    var failed = function () { send("/__relay/executed", JSON.stringify({ call: call, error: "0x80004005" })); };
    try {
      if (typeof window.__relayExecute === "function") Promise.resolve(window.__relayExecute(script)).then(done, failed);
      else done((0, eval)(script));
    } catch (error) {
      failed();
    }
  }
  var events = new EventSource(HOST + "/__relay/events?view=" + VIEW);
  events.onmessage = function (e) {
    var m = JSON.parse(e.data);
    if (m.event === "message") {
      target.dispatchEvent(new MessageEvent("message", { data: m.payload }));
    } else if (m.event === "execute") {
      run(m.payload.call, m.payload.script);
    } else if (m.event === "navigate") {
      // Events that waited for this page may be older than the address it
      // shows: only the view's latest navigation counts.
      fetch(HOST + "/__relay/views").then(function (r) { return r.json(); }).then(function (views) {
        var latest = views.filter(function (v) { return v.view === VIEW; })[0];
        var to = latest && latest.uri ? localAddress(latest.uri) : null;
        if (to && appAddress(real.href) !== latest.uri) real.replace(to);
      }).catch(function () {});
    }
  };
})();
)JS";

// The line a program's wmain writes first when asked (KESTRUNE_TRACE_WMAIN).
constexpr std::string_view kMainLine = "kestrune-trace wmain";

void fill(std::string& text, std::string_view from, std::string_view to) {
  // Only the first occurrence is replaced, and a missing marker leaves the text as it is;
  // kInitScript holds each of its markers once.
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

}  // namespace

// Everything one bridge owns: the relay socket and its threads, the program's process and its
// reaper, per-view state gathered from the program's records, and the HTTP server.
struct RelayBridge::Impl {
  EventHub hub;
  RelayBridgeOptions options;
  std::filesystem::path folder;  // the bridge's own temporary folder
  std::filesystem::path output;  // the program's standard output and error

  // The relay.
  int listener = -1;
  // The one accepted relay connection, -1 until the program connects; later connections are
  // refused.
  int connection = -1;
  // Serialises writes, so lines from concurrent send calls do not interleave on the socket.
  std::mutex send_mutex;
  std::thread accepting;
  std::thread reading;
  // Read without the mutex by the accept and read loops and by the wait in ask.
  std::atomic<bool> stopping{false};

  // The program.
  pid_t pid = -1;
  // Waits for the program and sets exit_code, restarting it at most once when its start was lost.
  std::thread reaping;
  std::vector<std::string> program_argv;
  std::vector<std::string> program_env;
  // The program's file carries the line its wmain writes first, and is asked
  // for it: an end without it is a start Wine lost (it does now and then on
  // a busy machine), made once more.
  bool says_main = false;
  bool start_retried = false;
  bool ending = false;  // end_program has begun: nothing is started again

  struct View {
    // Set by a ControllerCompleted record whose result is that exact text.
    bool made = false;
    std::optional<std::string> uri;
    // Counts host navigations that were not cancelled.
    int navigations = 0;
    bool closed = false;
    // Kept in the order added; removal goes by id.
    std::vector<std::pair<std::string, std::string>> scripts;  // id, text
    // The ids of the scripts the document of the latest navigation runs: those
    // in place when it started. None: every script added.
    std::optional<std::vector<std::string>> document_scripts;
  };

  mutable std::mutex mutex;  // guards what follows
  // Notified on every taken line, on the program's exit and when the relay is gone; ask and
  // end_program wait on it.
  std::condition_variable changed;
  std::optional<int> exit_code;
  bool relay_gone = false;
  std::map<int, View> views;
  std::vector<Json> records;
  // Ids of pending asks; take stores a record in `arrived` only when its id is awaited.
  std::set<std::string> awaited;
  std::map<std::string, Json> arrived;
  std::uint64_t next_id = 1;

  PageServer server;
  std::thread serving;
  std::string address;
  int port = 0;
  std::mutex stop_mutex;
  // Makes stop run once, whether called directly or from the destructor.
  bool stopped = false;

  std::optional<std::string> listen_for_relay();
  std::optional<std::string> start_program();
  // Starts the program as `program_argv` and `program_env` say; why not.
  std::optional<std::string> spawn_program(bool again);
  bool reached_main() const;
  void accept_loop();
  void read_loop();
  void take(const std::string& line);
  bool send(const Json& line);
  // Sends a page event with an id of the bridge's and waits for the
  // stand-in's record that carries it; none when none came.
  std::optional<Json> ask(Json event);
  void routes();
  void serve_view(const httplib::Request& req, httplib::Response& res);
  std::string init_script(int view);
  std::optional<int> view_param(const httplib::Request& req, httplib::Response& res);
  void end_program();
};

std::optional<std::string> RelayBridge::Impl::listen_for_relay() {
  // SOCK_CLOEXEC keeps this socket out of the Wine processes spawned later.
  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::string("cannot make the relay's socket: ") + std::strerror(errno);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  // `at` carries port 0, so the kernel picks a free loopback port; getsockname then reads which
  // one.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    return std::string("cannot listen for the relay: ") + std::strerror(errno);
  }
  options.environment.push_back("KESTRUNE_WEBVIEW_RELAY=127.0.0.1:" + std::to_string(ntohs(at.sin_port)));
  accepting = std::thread([this] { accept_loop(); });
  return std::nullopt;
}

std::optional<std::string> RelayBridge::Impl::start_program() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    // Inherited values of these variables are dropped, so only the bridge's own values below reach
    // the program.
    if (entry.starts_with("WINEPREFIX=") || entry.starts_with("WINEDEBUG=") || entry.starts_with("WINEDLLOVERRIDES=") ||
        entry.starts_with("KESTRUNE_WEBVIEW_RELAY=") || entry.starts_with("KESTRUNE_WEBVIEW_SCRIPT=") ||
        entry.starts_with("KESTRUNE_TRACE_WMAIN=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.push_back("WINEPREFIX=" + options.prefix);
  env.push_back("WINEDEBUG=-all");
  // Our tasklist.exe in the prefix, in place of Wine's own.
  env.push_back("WINEDLLOVERRIDES=tasklist.exe=n");
  // The caller's extra variables come last, the relay address among them.
  for (const auto& e : options.environment) env.push_back(e);
  std::vector<char*> envp;
  // The pointers point into `env`, which outlives every use of envp in this function.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string wine = find_program("wine", "/usr/lib/wine/wine64");
  // Wine's long-lived helpers keep whatever their first program hands them:
  // they start here, on nothing of ours, and stay.
  run_quietly({find_program("wineserver", "/usr/lib/wine/wineserver"), "-p"}, envp.data());
  // run_quietly waits, so both helpers have finished before the program starts.
  run_quietly({wine, "cmd.exe", "/c", "exit"}, envp.data());

  {
    std::ifstream file(options.program, std::ios::binary);
    // A file that cannot be opened reads as empty, so says_main stays false.
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    says_main = bytes.find(kMainLine) != std::string::npos;
  }
  // Kept for spawn_program, which the reaping thread may call again later.
  program_env = env;
  if (says_main) program_env.push_back("KESTRUNE_TRACE_WMAIN=1");
  program_argv = {wine, options.program};
  program_argv.insert(program_argv.end(), options.args.begin(), options.args.end());
  if (auto why = spawn_program(false)) return why;

  reaping = std::thread([this] {
    for (;;) {
      int status = 0;
      pid_t ended = -1;
      {
        std::lock_guard lock(mutex);
        // Read afresh on each pass, because a restart replaces pid.
        ended = pid;
      }
      // Waits out EINTR so that status belongs to an ended process.
      while (waitpid(ended, &status, 0) < 0 && errno == EINTR) {
      }
      // A normal exit gives its status; a kill by a signal gives 128 plus the signal, so SIGKILL
      // gives 137; anything else gives 128.
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      {
        std::lock_guard lock(mutex);
        // A lost start means that the run failed, the file carries the trace line, no retry has
        // happened, end_program has not begun, the relay never connected and the output lacks the
        // trace line.
        const bool lost = code != 0 && says_main && !start_retried && !ending && connection < 0 && !reached_main();
        if (lost) {
          start_retried = true;
          // On a successful restart the loop waits for the new pid; if spawning fails, the first
          // run's code is recorded.
          if (!spawn_program(true)) continue;
        }
        exit_code = code;
      }
      // Wakes end_program and anyone waiting on the exit.
      changed.notify_all();
      return;
    }
  });
  return std::nullopt;
}

std::optional<std::string> RelayBridge::Impl::spawn_program(bool again) {
  std::vector<char*> cargs;
  for (auto& a : program_argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : program_env) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (again) {
    // Written before the spawn, so the note comes between the first run's output and the second's.
    std::ofstream note(output, std::ios::app);
    note << "relay bridge: the program ended before it reached its wmain: Wine lost its start; it is made once more\n";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The first start's output is kept before a second start's.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND | (again ? 0 : O_TRUNC), 0600);
  // Standard error shares the output file with standard output.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t started = -1;
  const int rc = posix_spawn(&started, cargs[0], &actions, nullptr, cargs.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn reports its error as the return value rather than in errno.
  if (rc != 0) return "cannot start " + program_argv[0] + ": " + std::strerror(rc);
  // Set under the mutex when the reaping thread calls this; the first call comes before that
  // thread exists.
  pid = started;
  return std::nullopt;
}

bool RelayBridge::Impl::reached_main() const {
  std::ifstream in(output, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole output file is read on each call.
  return text.find(kMainLine) != std::string::npos;
}

void RelayBridge::Impl::accept_loop() {
  while (!stopping) {
    pollfd ready{listener, POLLIN, 0};
    // A 200 ms poll lets the loop notice `stopping` soon after stop sets it.
    const int n = ::poll(&ready, 1, 200);
    if (n <= 0) continue;
    const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    std::lock_guard lock(mutex);
    if (connection >= 0 || relay_gone) {
      // A program the first one started, with the variable inherited: it
      // goes on without a relay.
      ::close(socket);
      continue;
    }
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connection = socket;
    // Started at most once, since `connection` is set only once.
    reading = std::thread([this] { read_loop(); });
  }
}

void RelayBridge::Impl::read_loop() {
  std::string pending;
  char buffer[65536];
  while (!stopping) {
    pollfd ready{connection, POLLIN, 0};
    const int n = ::poll(&ready, 1, 200);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;
    // A poll error other than EINTR ends the loop, as do a closed peer and a receive error below.
    if (n < 0) break;
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    // `pending` keeps a partial line across receives: after `{"a":1}\n{"b` arrives, the first line
    // is taken and `{"b` waits for the rest.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) take(line);
    }
  }
  {
    std::lock_guard lock(mutex);
    // After this, send fails and every ask stops waiting.
    relay_gone = true;
  }
  changed.notify_all();
}

void RelayBridge::Impl::take(const std::string& text) {
  // Parsing without exceptions gives a discarded value for bad text, which is not an object, so
  // such a line is neither recorded nor acted on.
  Json line = Json::parse(text, nullptr, false);
  if (!line.is_object()) return;
  // -1 when "view" is missing or not an integer; every view-specific branch requires view >= 0.
  const int view = line.contains("view") && line["view"].is_number_integer() ? line["view"].get<int>() : -1;
  {
    std::lock_guard lock(mutex);
    // Every object line is kept, in order, for /__host/log.
    records.push_back(line);
    if (line.contains("call") && line["call"].is_string()) {
      const auto& member = line["call"].get_ref<const std::string&>();
      const Json& args = line.contains("args") && line["args"].is_array() ? line["args"] : Json::array();
      // The first argument, or empty text when it is missing or not a string.
      const std::string first = !args.empty() && args[0].is_string() ? args[0].get<std::string>() : std::string();
      if (member == "AddScriptToExecuteOnDocumentCreated" && view >= 0) {
        // The id is kept as text: a string as it is, anything else dumped, so 7 becomes "7"; a
        // missing id gives empty text.
        const std::string id = line.contains("id") ? (line["id"].is_string() ? line["id"].get<std::string>()
                                                                               : line["id"].dump())
                                                   : std::string();
        views[view].scripts.emplace_back(id, first);
      } else if (member == "RemoveScriptFromExecuteOnDocumentCreated" && view >= 0) {
        std::erase_if(views[view].scripts, [&](const auto& script) { return script.first == first; });
      } else if (member == "PostWebMessageAsJson" && view >= 0) {
        // Valid JSON goes to the page unchanged and anything else as a JSON string: {"a":1} stays
        // an object, hello becomes "hello".
        hub.deliver(std::to_string(view), "message", Json::accept(first) ? first : json_text(first));
      } else if (member == "PostWebMessageAsString" && view >= 0) {
        hub.deliver(std::to_string(view), "message", json_text(first));
      } else if (member == "ExecuteScript" && view >= 0 && line.contains("id")) {
        // The call id travels with the script, and the page returns it to /__relay/executed with
        // the result.
        hub.deliver(std::to_string(view), "execute", dump(Json{{"call", line["id"]}, {"script", first}}));
      } else if (member == "Close" && view >= 0) {
        views[view].closed = true;
        hub.deliver(std::to_string(view), "closed", "null");
      }
    } else if (line.contains("record") && line["record"].is_string()) {
      const auto& name = line["record"].get_ref<const std::string&>();
      if (name == "ControllerCompleted" && view >= 0 && line.value("result", std::string()) == "0x00000000") {
        views[view].made = true;
      } else if (name == "NavigationStarting" && view >= 0 && line.value("by", std::string()) == "host" &&
                 line.value("cancelled", 1) == 0 && line.contains("uri") && line["uri"].is_string()) {
        auto& shown = views[view];
        shown.uri = line["uri"].get<std::string>();
        ++shown.navigations;
        if (line.contains("scripts") && line["scripts"].is_array()) {
          // Starts an empty list and keeps the string ids only; without a "scripts" list every
          // added script counts as the document's.
          shown.document_scripts.emplace();
          for (const auto& id : line["scripts"]) {
            if (id.is_string()) shown.document_scripts->push_back(id.get<std::string>());
          }
        } else {
          shown.document_scripts.reset();
        }
        hub.deliver(std::to_string(view), "navigate", dump(Json{{"uri", *shown.uri}}));
      }
      if (line.contains("id") && line["id"].is_string()) {
        const auto id = line["id"].get<std::string>();
        // A record for an ask that already gave up stays in `records` but not in `arrived`.
        if (awaited.contains(id)) arrived[id] = line;
      }
    }
  }
  changed.notify_all();
}

bool RelayBridge::Impl::send(const Json& line) {
  const std::string text = dump(line) + "\n";
  int socket;
  {
    std::lock_guard lock(mutex);
    // Once the relay is gone sends fail, even while the socket number is still stored.
    socket = relay_gone ? -1 : connection;
  }
  // The socket is taken under the mutex but written outside it, so a slow write does not hold up
  // take.
  if (socket < 0) return false;
  std::lock_guard lock(send_mutex);
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A closed peer or a failure other than EINTR returns false, and the line may then be only
    // partly sent.
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<Json> RelayBridge::Impl::ask(Json event) {
  std::string id;
  {
    std::lock_guard lock(mutex);
    // Ids run relay-bridge-1, relay-bridge-2 and so on, and are registered before sending, so take
    // keeps an answer that comes back at once.
    id = "relay-bridge-" + std::to_string(next_id++);
    awaited.insert(id);
  }
  event["id"] = id;
  std::optional<Json> record;
  if (send(event)) {
    std::unique_lock lock(mutex);
    // Returns at the answer, at loss of the relay, at stop or after kAnswerLimit, whichever comes
    // first.
    changed.wait_for(lock, kAnswerLimit, [&] { return arrived.contains(id) || relay_gone || stopping; });
    if (auto it = arrived.find(id); it != arrived.end()) record = std::move(it->second);
  }
  std::lock_guard lock(mutex);
  // Both entries go whatever the outcome, so neither set grows with failed asks.
  awaited.erase(id);
  arrived.erase(id);
  return record;
}

std::optional<int> RelayBridge::Impl::view_param(const httplib::Request& req, httplib::Response& res) {
  const std::string text = req.get_param_value("view");
  int view = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), view);
  // "12" passes. "", "-1", "3x" and "+3" are refused, since from_chars takes no sign other than
  // minus.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || view < 0) {
    refuse(res, 400, "the request names no web view (view=N)");
    return std::nullopt;
  }
  return view;
}

void RelayBridge::Impl::serve_view(const httplib::Request& req, httplib::Response& res) {
  // The route's `\d+` ensures that the first group is digits.
  const int view = std::stoi(req.matches[1].str());
  // The address as the browser sent it, encoded, with its query.
  const std::string prefix = "/view/" + req.matches[1].str() + "/";
  const std::string rest = req.target.starts_with(prefix) ? req.target.substr(prefix.size()) : req.matches[2].str();
  std::string origin;
  {
    std::lock_guard lock(mutex);
    auto it = views.find(view);
    if (it != views.end() && it->second.uri) origin = origin_of(*it->second.uri);
  }
  // A view with no host navigation has no origin to ask under, so the answer is 404.
  if (origin.empty()) return refuse(res, 404, "the program has navigated no web view " + std::to_string(view));
  const auto record = ask(Json{{"page", "request"},
                               {"view", view},
                               {"uri", origin + "/" + rest},
                               {"context", context_of(req.get_header_value("Sec-Fetch-Dest"))}});
  if (!record) return refuse(res, 503, "the program did not answer: it or its relay has gone");
  if (record->value("record", std::string()) != "WebResourceRequested") {
    return refuse(res, 502, "the stand-in refused the request: " + record->value("error", std::string()));
  }
  // Both flags must be nonzero, and a missing flag counts as 0.
  if (record->value("filtered", 0) == 0 || record->value("answered", 0) == 0) {
    return refuse(res, 404, "the program answered no request for " + origin + "/" + rest);
  }
  // A missing status gives 500.
  res.status = record->value("status", 500);
  res.reason = record->value("reason", std::string());
  std::string type = "application/octet-stream";
  if (record->contains("headers") && (*record)["headers"].is_object()) {
    for (const auto& [name, value] : (*record)["headers"].items()) {
      if (!value.is_string()) continue;
      std::string lower = name;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Header names are compared case-insensitively. The Content-Type value becomes the body's
      // type, and Content-Length is dropped because set_content sets its own from the body.
      if (lower == "content-type") type = value.get<std::string>();
      else if (lower != "content-length") res.set_header(name, value.get<std::string>());
    }
  }
  res.set_header("Cache-Control", "no-store");
  std::string body;
  // bodyBase64 wins over body; with neither the body is empty.
  if (record->contains("bodyBase64")) {
    auto decoded = base64_decode((*record)["bodyBase64"].get<std::string>());
    if (!decoded) return refuse(res, 502, "the stand-in's body is not base64");
    body = std::move(*decoded);
  } else {
    body = record->value("body", std::string());
  }
  res.set_content(std::move(body), type);
}

std::string RelayBridge::Impl::init_script(int view) {
  // Empty when the view has not navigated.
  std::string app;
  std::string scripts;
  {
    std::lock_guard lock(mutex);
    auto it = views.find(view);
    if (it != views.end()) {
      if (it->second.uri) app = origin_of(*it->second.uri);
      const auto& runs = it->second.document_scripts;
      for (const auto& [id, text] : it->second.scripts) {
        // A script the runtime had not put in place when the document's
        // navigation started is not the document's.
        if (runs && std::find(runs->begin(), runs->end(), id) == runs->end()) continue;
        // Each script runs with `location` bound to `shown`, so it reads the application's
        // address. A script that throws does not stop the ones after it, and its error is thrown
        // again from a timer so the console still reports it.
        scripts += "try { (function (location) {\n";
        scripts += text;
        scripts += "\n}).call(window, shown); } catch (error) { setTimeout(function () { throw error; }); }\n";
      }
    }
  }
  std::string script(kInitScript);
  fill(script, "@VIEW@", std::to_string(view));
  fill(script, "@HOST@", json_text("http://" + address + ":" + std::to_string(port)));
  fill(script, "@APP@", json_text(app));
  // Script texts go in as JavaScript, not as strings.
  fill(script, "@SCRIPTS@", scripts);
  return script;
}

void RelayBridge::Impl::routes() {
  // As the test host: only its own pages and the test runner are heard.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string own = address + ":" + std::to_string(port);
    const std::string host = req.get_header_value("Host");
    if (host != own) {
      refuse(res, 403, "the relay bridge answers requests to " + own + " only, not to " + (host.empty() ? "no host" : host));
      return httplib::Server::HandlerResponse::Handled;
    }
    // Requests without Origin, such as the test runner's, pass; a browser request from another
    // origin is refused.
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + own) {
      refuse(res, 403, "the relay bridge answers its own pages only, not " + req.get_header_value("Origin"));
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get(R"(/view/(\d+)/(.*))", [this](const auto& req, auto& res) { serve_view(req, res); });

  server.Get("/__relay/views", [this](const httplib::Request&, httplib::Response& res) {
    Json list = Json::array();
    std::lock_guard lock(mutex);
    for (const auto& [index, view] : views) {
      // A view neither created nor navigated is not listed.
      if (!view.made && !view.uri) continue;
      Json page = nullptr;
      if (view.uri) {
        const std::string origin = origin_of(*view.uri);
        if (!origin.empty() && view.uri->size() > origin.size()) {
          page = "/view/" + std::to_string(index) + view.uri->substr(origin.size());
        }
      }
      list.push_back(Json{{"view", index},
                          {"uri", view.uri ? Json(*view.uri) : Json(nullptr)},
                          {"page", page},
                          {"navigations", view.navigations},
                          {"closed", view.closed}});
    }
    answer(res, 200, dump(list));
  });

  server.Get("/__relay/init.js", [this](const httplib::Request& req, httplib::Response& res) {
    const auto view = view_param(req, res);
    if (!view) return;
    answer(res, 200, init_script(*view), "text/javascript; charset=utf-8");
  });

  server.Get("/__relay/scripts", [this](const httplib::Request& req, httplib::Response& res) {
    const auto view = view_param(req, res);
    if (!view) return;
    Json list = Json::array();
    std::lock_guard lock(mutex);
    if (auto it = views.find(*view); it != views.end()) {
      // Every script of the view, unfiltered by document_scripts.
      for (const auto& script : it->second.scripts) list.push_back(script.second);
    }
    answer(res, 200, dump(list));
  });

  server.Get("/__relay/events", [this](const httplib::Request& req, httplib::Response& res) {
    const auto view = view_param(req, res);
    if (!view) return;
    // The label is the view number as text, matching the labels take delivers to.
    stream_events(hub, std::to_string(*view), res);
  });

  server.Post("/__relay/message", [this](const httplib::Request& req, httplib::Response& res) {
    const auto view = view_param(req, res);
    if (!view) return;
    if (!Json::accept(req.body)) return refuse(res, 400, "a message is the JSON text of the posted value");
    // The posted JSON travels as a string field, unparsed.
    if (!send(Json{{"page", "message"}, {"view", *view}, {"json", req.body}})) {
      return refuse(res, 503, "the relay has gone");
    }
    answer(res, 200, "{\"ok\":null}");
  });

  server.Post("/__relay/executed", [this](const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    // The page's answer to an execute event; it is passed on with "page" added.
    if (!body.is_object() || !body.contains("call") || !(body.contains("result") || body.contains("error"))) {
      return refuse(res, 400, "the request must be {\"call\": id, \"result\": JSON text} or {\"call\", \"error\"}");
    }
    body["page"] = "executed";
    if (!send(body)) return refuse(res, 503, "the relay has gone");
    answer(res, 200, "{\"ok\":null}");
  });

  server.Post("/__relay/page", [this](const httplib::Request& req, httplib::Response& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("page")) return refuse(res, 400, "the request must be a page event");
    const auto record = ask(body);
    if (!record) return refuse(res, 503, "the stand-in did not answer: the program or its relay has gone");
    answer(res, 200, "{\"ok\":" + dump(*record) + "}");
  });

  server.Get("/__host/app", [this](const httplib::Request&, httplib::Response& res) {
    std::optional<int> code;
    std::string relay;
    {
      std::lock_guard lock(mutex);
      code = exit_code;
      // "waiting" until the program connects, "open" while connected, "closed" after the relay
      // ends.
      relay = relay_gone ? "closed" : connection >= 0 ? "open" : "waiting";
    }
    std::ifstream in(output, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    answer(res, 200,
           dump(Json{{"running", !code},
                     {"exitCode", code ? Json(*code) : Json(nullptr)},
                     {"relay", relay},
                     {"output", text.str()}}));
  });

  server.Post("/__host/close", [this](const httplib::Request& req, httplib::Response& res) {
    const auto view = view_param(req, res);
    if (!view) return;
    const auto record = ask(Json{{"page", "close"}, {"view", *view}});
    if (!record) return refuse(res, 503, "the stand-in did not answer: the program or its relay has gone");
    if (record->value("record", std::string()) != "WindowCloseRequested") {
      return refuse(res, 409, record->value("error", std::string("the stand-in refused the close")));
    }
    answer(res, 200, "{\"ok\":" + dump(*record) + "}");
  });

  server.Get("/__host/window", [this](const httplib::Request& req, httplib::Response& res) {
    const auto view = view_param(req, res);
    if (!view) return;
    const auto record = ask(Json{{"query", "window"}, {"view", *view}});
    if (!record) return refuse(res, 503, "the stand-in did not answer: the program or its relay has gone");
    if (record->value("record", std::string()) != "WindowState") {
      return refuse(res, 404, record->value("error", std::string("the stand-in has no such web view")));
    }
    answer(res, 200, dump(*record));
  });

  server.Get("/__host/log", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    answer(res, 200, dump(Json(records)));
  });

  auto unknown = [](const httplib::Request& req, httplib::Response& res) {
    refuse(res, 404, "the relay bridge has no " + req.method + " " + req.path);
  };
  // Registered after every other route; httplib tries handlers in registration order, so these
  // take only what no earlier pattern matched.
  server.Get(".*", unknown);
  server.Post(".*", unknown);

  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    std::string why = "the relay bridge failed";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      why += ": ";
      why += e.what();
    } catch (...) {
    }
    // Any exception in a handler becomes a 500 carrying its message when it is a std::exception.
    refuse(res, 500, why);
  });
}

void RelayBridge::Impl::end_program() {
  // A pid of -1 means that the program never started.
  if (pid <= 0) return;
  std::vector<int> open;
  {
    std::lock_guard lock(mutex);
    // Stops the reaping thread from restarting the program from here on.
    ending = true;
    if (!exit_code) {
      for (const auto& [index, view] : views) {
        // Only windows that were created and not closed are asked, and only while the program
        // still runs.
        if (view.made && !view.closed) open.push_back(index);
      }
    }
  }
  // As the user would: each window asked to close, which a program at work
  // may refuse.
  for (const int view : open) send(Json{{"page", "close"}, {"view", view}});
  {
    std::unique_lock lock(mutex);
    // With no window to close there is no wait, so a program still running is killed at once.
    changed.wait_for(lock, open.empty() ? std::chrono::seconds(0) : kEndLimit, [&] { return exit_code.has_value(); });
    // Killed under the mutex, so pid cannot change meanwhile; the reaper then records 137.
    if (!exit_code) ::kill(pid, SIGKILL);
  }
  // After the join exit_code is final.
  if (reaping.joinable()) reaping.join();
}

RelayBridge::RelayBridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RelayBridge::~RelayBridge() {
  // stop does nothing when it has already run.
  if (impl_) stop();
}

std::unique_ptr<RelayBridge> RelayBridge::start(RelayBridgeOptions options, std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<RelayBridge> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (options.prefix.empty()) return fail("no Wine prefix is named");
  if (options.program.empty()) return fail("no program is named");

  auto impl = std::make_unique<Impl>();
  // Copied before `options` is moved away.
  impl->address = options.address;
  impl->options = std::move(options);
  // mkdtemp replaces the Xs in place, so the text must be writable.
  std::string folder = (std::filesystem::temp_directory_path() / "kestrune-relay-XXXXXX").string();
  if (!mkdtemp(folder.data())) return fail("cannot make a temporary folder");
  impl->folder = folder;
  impl->output = impl->folder / "output.txt";
  // From here the bridge owns the Impl, so any early return destroys it and its destructor stops
  // whatever had started.
  std::unique_ptr<RelayBridge> bridge(new RelayBridge(std::move(impl)));
  Impl& i = *bridge->impl_;

  // The relay comes first, because it adds the variable start_program passes on.
  if (auto why = i.listen_for_relay()) return fail(*why);
  if (auto why = i.start_program()) return fail(*why);

  // Routes are set before the server starts to serve.
  i.routes();
  if (auto why = i.server.start(i.address, i.options.port, i.options.log_requests ? "relay bridge" : "", i.port,
                                i.serving)) {
    return fail(*why);
  }
  return bridge;
}

int RelayBridge::port() const { return impl_->port; }

std::string RelayBridge::origin() const { return "http://" + impl_->address + ":" + std::to_string(impl_->port); }

std::optional<int> RelayBridge::exit_code() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->exit_code;
}

void RelayBridge::stop() {
  Impl& i = *impl_;
  std::lock_guard lock(i.stop_mutex);
  if (i.stopped) return;
  i.stopped = true;
  // The program ends first, while the relay and its threads still run, so that close requests can
  // reach it.
  i.end_program();
  i.stopping = true;
  i.changed.notify_all();
  // Event streams waiting in next now return Closed and end.
  i.hub.close();
  if (i.serving.joinable()) {
    i.server.stop();
    i.serving.join();
  }
  // The loops see `stopping` within one 200 ms poll.
  if (i.accepting.joinable()) i.accepting.join();
  if (i.reading.joinable()) i.reading.join();
  if (i.connection >= 0) ::close(i.connection);
  if (i.listener >= 0) ::close(i.listener);
  std::error_code ec;
  // The error_code form leaves removal failures ignored.
  if (!i.folder.empty()) std::filesystem::remove_all(i.folder, ec);
}

// ---------------------------------------------------------------- the executable

bool relay_host_wanted(int argc, char** argv, std::string_view program_option) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Arguments after "--" belong to the program, so the search stops there.
    if (arg == "--") return false;
    if (arg == program_option) return true;
  }
  return false;
}

int run_relay_host(int argc, char** argv, std::string_view program_option) {
  const char* self = argc > 0 ? argv[0] : "relay-host";
  RelayBridgeOptions options;
  bool exit_with_stdin = false;
  std::string why;
  for (int i = 1; i < argc && why.empty(); ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      // "-- x y" gives the program the arguments x and y.
      options.args.assign(argv + i + 1, argv + argc);
      break;
    }
    if (arg == "--exit-with-stdin") {
      exit_with_stdin = true;
    } else if (arg == "--log-requests") {
      options.log_requests = true;
    } else if (arg == "--port" || arg == "--prefix" || arg == program_option) {
      if (i + 1 >= argc) {
        why = std::string(arg) + " needs a value";
        break;
      }
      const std::string_view value = argv[++i];
      if (arg == "--prefix") {
        options.prefix = value;
      } else if (arg == program_option) {
        options.program = value;
      } else {
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.port);
        // 0 asks for any free port.
        if (ec != std::errc() || end != value.data() + value.size() || options.port < 0 || options.port > 65535) {
          why = "--port needs a number from 0 to 65535, not " + std::string(value);
        }
      }
    } else {
      why = "unknown option " + std::string(arg);
    }
  }
  if (why.empty() && (options.prefix.empty() || options.program.empty())) {
    why = "--prefix and " + std::string(program_option) + " are needed";
  }
  if (!why.empty()) {
    std::cerr << self << ": " << why << "\n"
              << "usage: " << self << " --prefix WINE-PREFIX " << program_option
              << " EXE [--port N] [--exit-with-stdin] [--log-requests] [-- EXE-ARGS...]\n";
    // 2 for a usage error, 1 when the bridge cannot start, 0 after a stopping signal.
    return 2;
  }
  std::error_code ec;
  options.prefix = std::filesystem::absolute(options.prefix, ec).string();
  // A Windows path (C:\...) goes to Wine as it is.
  if (!(options.program.size() > 1 && options.program[1] == ':')) {
    options.program = std::filesystem::absolute(options.program, ec).string();
  }

  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  // Blocked before any thread starts, so every thread inherits the mask and only sigwait below
  // takes these signals.
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  // A write to a closed pipe then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  auto bridge = RelayBridge::start(std::move(options), &why);
  if (!bridge) {
    std::cerr << self << ": the relay bridge did not start: " << why << "\n";
    return 1;
  }
  // std::endl flushes, so a parent reading standard output sees the address at once.
  std::cout << "listening on " << bridge->origin() << std::endl;

  if (exit_with_stdin) {
    std::thread([] {
      char buffer[256];
      while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      // At end of input or a read error, the SIGTERM goes to the sigwait below.
      kill(getpid(), SIGTERM);
    }).detach();
  }
  int signal_number = 0;
  // Blocks until SIGINT or SIGTERM, then stops the bridge.
  sigwait(&ending, &signal_number);
  bridge->stop();
  return 0;
}

}  // namespace kestrune::fw::testing
