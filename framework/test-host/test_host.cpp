#include "test_host.hpp"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "bridge_script.hpp"
#include "event_hub.hpp"
#include "hosted_window_system.hpp"
#include "page_server.hpp"
#include "kestrune/fw/operations.hpp"

namespace kestrune::fw::testing {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kHostPrefix = "/__host/";
constexpr std::string_view kInvokePath = "/invoke";
// A page's call waits for every earlier call of its page, however late that
// one is: on a loaded machine a call can reach the host seconds after a later
// one. It does not wait on its connection for long, though: the browser
// keeps a handful of connections to the host, and calls holding them all
// would keep out the one they wait for. After kTurnWait the host answers
// "too early" and the bridge sends the call again. Only a call lost on its
// way (its page went while it was sent) never comes, and a page that went is
// seen when its event stream ends. kHangGuard only keeps a host whose page
// fails to say so from waiting for good.
constexpr auto kTurnWait = std::chrono::milliseconds(500);
constexpr auto kHangGuard = std::chrono::seconds(60);
constexpr int kTooEarly = 425;

bool reserved(std::string_view key) { return key.starts_with(kHostPrefix) || key == kInvokePath; }

std::string json_text(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The answer to a call: the command's JSON text goes in as the program wrote
// it, byte for byte, so that what the page parses is exactly what a native
// window would have handed it.
std::string envelope(bool ok, std::string_view json) {
  std::string out = ok ? "{\"ok\":" : "{\"error\":";
  out += json;
  out += '}';
  return out;
}

void answer(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, "application/json");
}

void refuse(httplib::Response& res, int status, std::string_view why) { answer(res, status, envelope(false, json_text(why))); }

// A JSON text as a value of a report; text that is no JSON stays a string.
Json parsed_or_text(const std::string& text) {
  auto value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return Json(text);
  return value;
}

Json window_json(const RecordedWindow& w) {
  Json j;
  const auto& c = w.config;
  j["label"] = c.label;
  j["page"] = c.page;
  j["title"] = c.title;
  j["visible"] = w.visible;
  j["focused"] = w.focused;
  j["minimized"] = w.minimized;
  j["maximized"] = w.maximized;
  j["scale"] = w.scale;
  j["position"] = w.position ? Json{{"x", w.position->x}, {"y", w.position->y}} : Json(nullptr);
  j["width"] = c.width;
  j["height"] = c.height;
  j["minWidth"] = c.min_width ? Json(*c.min_width) : Json(nullptr);
  j["minHeight"] = c.min_height ? Json(*c.min_height) : Json(nullptr);
  j["requestedPosition"] = c.position ? Json{{"x", c.position->x}, {"y", c.position->y}} : Json(nullptr);
  j["center"] = c.center;
  j["decorations"] = c.decorations;
  j["resizable"] = c.resizable;
  j["maximizable"] = c.maximizable;
  j["minimizable"] = c.minimizable;
  j["closable"] = c.closable;
  j["fileDrop"] = c.file_drop;
  j["dataFolder"] = c.data_folder;
  j["developerTools"] = w.developer_tools;
  j["contextMenu"] = w.context_menu;
  j["acceleratorKeys"] = w.accelerator_keys;
  Json events = Json::array();
  for (const auto& [event, payload] : w.events) events.push_back(Json{{"event", event}, {"payload", parsed_or_text(payload)}});
  j["events"] = std::move(events);
  return j;
}

Json dialog_json(const OpenDialogOptions& o) {
  Json filters = Json::array();
  for (const auto& f : o.filters) filters.push_back(Json{{"name", f.name}, {"extensions", f.extensions}});
  return Json{{"title", o.title},
              {"filters", std::move(filters)},
              {"directory", o.directory},
              {"multiple", o.multiple},
              {"defaultPath", o.default_path}};
}

// Whether a Content-Type names JSON: "application/json", in any letter
// case, with or without parameters ("; charset=utf-8").
bool is_json_type(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  constexpr std::string_view json = "application/json";
  if (type.size() != json.size()) return false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(type[i])) != json[i]) return false;
  }
  return true;
}

}  // namespace

struct TestHost::Impl {
  // Declared first so that it outlives the window system that feeds it.
  EventHub hub;
  HostedWindowSystem* system = nullptr;  // owned by the application
  std::unique_ptr<App> app;
  std::thread loop;
  PageServer server;
  std::thread serving;
  std::string address;
  int port = 0;
  std::mutex stop_mutex;
  bool stopped = false;
  // Framework operations refused per window: (label, operation) -> the
  // rejection's JSON text, as a window system that fails them would.
  std::mutex refusals_mutex;
  std::map<std::pair<std::string, std::string>, std::string> refusals;
  // A native window hands its page's calls to the program one after another,
  // in the order the page made them; here they travel over several HTTP
  // connections and reach the pool's threads in any order. The bridge
  // numbers each page's calls, and a call is handed on only after every
  // earlier call of its page: (window, page) -> the number handed on next.
  std::mutex turns_mutex;
  std::condition_variable turns_moved;
  std::map<std::pair<std::string, std::string>, std::uint64_t> turns;
  // Calls the test answered in the browser: (window, page, seq). Such a call
  // may still come here, when its page closes while the test's answer is on
  // its way and the browser sends the call on; it must never reach the
  // program (a close the test answered would close the window for good).
  std::set<std::tuple<std::string, std::string, std::uint64_t>> answered_in_browser;
  // Each page's open event streams, and the pages whose streams have all
  // ended: such a page went, and its calls wait for nothing more.
  std::map<std::pair<std::string, std::string>, int> streams;
  std::set<std::pair<std::string, std::string>> gone;
  // When each call now waiting for its turn first came, however often it was
  // sent again since: (window, page, seq) -> then.
  std::map<std::tuple<std::string, std::string, std::uint64_t>, std::chrono::steady_clock::time_point> waiting_since;

  // Waits a while for the calls of this page numbered below `seq` to be
  // handed on: false when the call must be sent again.
  bool wait_turn(const std::pair<std::string, std::string>& page, std::uint64_t seq);
  // This call has been handed on (or refused): the next one may go.
  void pass_turn(const std::pair<std::string, std::string>& page, std::uint64_t seq);

  void routes();
  std::optional<std::string> window_param(const httplib::Request& req, httplib::Response& res);
  void invoke(const httplib::Request& req, httplib::Response& res);
  void events(const httplib::Request& req, httplib::Response& res);
  void set(const httplib::Request& req, httplib::Response& res);
};

std::optional<std::string> TestHost::Impl::window_param(const httplib::Request& req, httplib::Response& res) {
  auto label = req.get_param_value("window");
  if (label.empty()) {
    refuse(res, 400, "the request names no window");
    return std::nullopt;
  }
  return label;
}

bool TestHost::Impl::wait_turn(const std::pair<std::string, std::string>& page, std::uint64_t seq) {
  std::unique_lock lock(turns_mutex);
  const std::tuple key{page.first, page.second, seq};
  const auto now = std::chrono::steady_clock::now();
  const auto since = waiting_since.try_emplace(key, now).first->second;
  if (turns_moved.wait_for(lock, kTurnWait, [&] { return turns[page] >= seq || gone.contains(page); })) {
    waiting_since.erase(key);
    return true;
  }
  if (std::chrono::steady_clock::now() - since < kHangGuard) return false;
  std::cerr << "test host: call " << seq << " of a page of window " << page.first << " waited " << kHangGuard.count()
            << " s for call " << turns[page] << ", which never came; it goes on\n";
  waiting_since.erase(key);
  return true;
}

void TestHost::Impl::pass_turn(const std::pair<std::string, std::string>& page, std::uint64_t seq) {
  {
    std::lock_guard lock(turns_mutex);
    auto& next = turns[page];
    next = std::max(next, seq + 1);
  }
  turns_moved.notify_all();
}

void TestHost::Impl::invoke(const httplib::Request& req, httplib::Response& res) {
  // Ordered, so that the arguments reach the program in the page's key order.
  const auto body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return refuse(res, 400, "the request is not a JSON object");

  // A call the bridge numbered ("page" and "seq") takes its turn among its
  // page's calls; one without (a test's own request) goes at once. Whatever
  // becomes of the call, its turn is passed on when this returns.
  struct Turn {
    Impl* impl = nullptr;
    std::pair<std::string, std::string> page;
    std::uint64_t seq = 0;
    void pass() {
      if (impl) impl->pass_turn(page, seq);
      impl = nullptr;
    }
    ~Turn() { pass(); }
  } turn;
  const auto window = body.find("window");
  const auto page = body.find("page");
  const auto seq = body.find("seq");
  if (window != body.end() && window->is_string() && page != body.end() && page->is_string() && seq != body.end() &&
      seq->is_number_unsigned()) {
    turn.page = {window->get<std::string>(), page->get<std::string>()};
    turn.seq = seq->get<std::uint64_t>();
    {
      std::lock_guard lock(turns_mutex);
      if (answered_in_browser.contains({turn.page.first, turn.page.second, turn.seq}))
        return refuse(res, 409, "this call was answered in the browser");
    }
    // Not handed on: its turn stays with the call it waits for.
    if (!wait_turn(turn.page, turn.seq)) return refuse(res, kTooEarly, "an earlier call of this page has not come yet");
    turn.impl = this;
  }

  if (window == body.end() || !window->is_string()) return refuse(res, 400, "the request names no window");
  const auto command = body.find("command");
  if (command == body.end() || !command->is_string()) return refuse(res, 400, "the request names no command");
  const auto args = body.find("args");
  const std::string args_json = args == body.end() ? std::string("{}") : args->dump();
  if (system->exit_code()) return refuse(res, 503, "the application has ended");
  const auto& name = command->get_ref<const std::string&>();
  if (name.starts_with(op::kPrefix)) {
    std::lock_guard lock(refusals_mutex);
    auto it = refusals.find({window->get<std::string>(), name.substr(op::kPrefix.size())});
    if (it != refusals.end()) return answer(res, 200, envelope(false, it->second));
  }
  // Handed to the UI thread's queue: the next call of the page may follow it
  // there while this one is being answered.
  auto answered = system->invoke(window->get<std::string>(), command->get<std::string>(), args_json);
  turn.pass();
  auto [ok, json] = answered.get();
  answer(res, 200, envelope(ok, json));
}

void TestHost::Impl::events(const httplib::Request& req, httplib::Response& res) {
  auto label = window_param(req, res);
  if (!label) return;
  if (!req.has_param("page")) return stream_events(hub, *label, res);
  const std::pair<std::string, std::string> page{*label, req.get_param_value("page")};
  {
    std::lock_guard lock(turns_mutex);
    ++streams[page];
    gone.erase(page);
  }
  stream_events(hub, *label, res, [this, page] {
    {
      std::lock_guard lock(turns_mutex);
      if (--streams[page] > 0) return;
      streams.erase(page);
      gone.insert(page);
    }
    turns_moved.notify_all();
  });
}

void TestHost::Impl::set(const httplib::Request& req, httplib::Response& res) {
  auto label = window_param(req, res);
  if (!label) return;
  const auto body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return refuse(res, 400, "the request is not a JSON object");
  for (const auto& [key, value] : body.items()) {
    const bool flag = key == "visible" || key == "focused" || key == "minimized" || key == "maximized";
    if (flag && !value.is_boolean()) return refuse(res, 400, key + " must be true or false");
    if (key == "scale" && !value.is_number()) return refuse(res, 400, "scale must be a number");
    if (key == "position" && !value.is_null() &&
        !(value.is_object() && value.contains("x") && value["x"].is_number_integer() && value.contains("y") &&
          value["y"].is_number_integer())) {
      return refuse(res, 400, "position must be null or {\"x\": integer, \"y\": integer}");
    }
    if (!flag && key != "scale" && key != "position") return refuse(res, 400, "no window setting named " + key);
  }
  const auto before = system->window(*label);
  if (!before) return refuse(res, 404, "no window " + *label);
  if (body.value("focused", false)) {
    // One window holds the focus at a time.
    for (const auto& other : system->labels()) {
      if (other != *label) system->update(other, [](RecordedWindow& w) { w.focused = false; });
    }
  }
  system->update(*label, [&](RecordedWindow& w) {
    if (body.contains("visible")) w.visible = body["visible"].get<bool>();
    if (body.contains("focused")) w.focused = body["focused"].get<bool>();
    if (body.contains("minimized")) w.minimized = body["minimized"].get<bool>();
    if (body.contains("maximized")) w.maximized = body["maximized"].get<bool>();
    if (body.contains("scale")) w.scale = body["scale"].get<double>();
    if (body.contains("position")) {
      const auto& p = body["position"];
      w.position = p.is_null() ? std::nullopt
                               : std::optional(PhysicalPosition{p["x"].get<int>(), p["y"].get<int>()});
    }
  });
  // Maximising or restoring changes the window's size, and the program hears of it.
  if (body.contains("maximized") && body["maximized"].get<bool>() != before->maximized) system->resized(*label);
  answer(res, 200, envelope(true, "null"));
}

void TestHost::Impl::routes() {
  const AssetTable& assets = *app->context().assets;
  const std::string policy = app->context().content_security_policy;

  // The host drives a real program against real files, so it answers only
  // its own pages and the test runner. Any web page open in a local browser
  // could otherwise send it calls: a request from a page of another site
  // carries that site's Origin, and one that reached the host through
  // another name (a rebound DNS name) carries that name as its Host. Tools
  // that send no Origin, as the test runner's, are heard.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string own = address + ":" + std::to_string(port);
    const std::string host = req.get_header_value("Host");
    if (host != own) {
      refuse(res, 403, "the test host answers requests to " + own + " only, not to " + (host.empty() ? "no host" : host));
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + own) {
      refuse(res, 403, "the test host answers its own pages only, not " + req.get_header_value("Origin"));
      return httplib::Server::HandlerResponse::Handled;
    }
    // A page of another site can send a plain form or text without asking
    // first; a JSON call it may send only with the host's leave.
    if (req.method == "POST" && req.path == kInvokePath && !is_json_type(req.get_header_value("Content-Type"))) {
      refuse(res, 415, "a call must be sent as application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Post(std::string(kInvokePath), [this](const auto& req, auto& res) { invoke(req, res); });
  server.Get("/__host/events", [this](const auto& req, auto& res) { events(req, res); });

  server.Get("/__host/bridge.js", [this](const httplib::Request& req, httplib::Response& res) {
    auto label = window_param(req, res);
    if (!label) return;
    res.set_header("Cache-Control", "no-store");
    res.set_content(bridge_script(*label), "text/javascript; charset=utf-8");
  });

  server.Get("/__host/windows", [this](const httplib::Request&, httplib::Response& res) {
    Json windows = Json::object();
    system->sync([&] {
      for (const auto& label : system->labels()) {
        if (auto w = system->window(label)) windows[label] = window_json(*w);
      }
    });
    answer(res, 200, windows.dump());
  });

  server.Get("/__host/log", [this](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, Json(system->log()).dump(-1, ' ', false, Json::error_handler_t::replace));
  });

  server.Get("/__host/app", [this](const httplib::Request&, httplib::Response& res) {
    const auto code = system->exit_code();
    answer(res, 200, Json{{"running", !code}, {"exitCode", code ? Json(*code) : Json(nullptr)}}.dump());
  });

  server.Get("/__host/dialog", [this](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, dialog_json(system->last_dialog()).dump());
  });

  server.Post("/__host/dialog", [this](const httplib::Request& req, httplib::Response& res) {
    const auto body = Json::parse(req.body, nullptr, false);
    if (body.is_null()) {
      system->answer_dialog(std::nullopt);
      return answer(res, 200, envelope(true, "null"));
    }
    if (!body.is_array()) return refuse(res, 400, "the dialog's answer must be an array of paths or null");
    std::vector<std::string> paths;
    for (const auto& p : body) {
      if (!p.is_string()) return refuse(res, 400, "the dialog's answer must be an array of paths or null");
      paths.push_back(p.get<std::string>());
    }
    system->answer_dialog(std::move(paths));
    answer(res, 200, envelope(true, "null"));
  });

  server.Post("/__host/close", [this](const httplib::Request& req, httplib::Response& res) {
    auto label = window_param(req, res);
    if (!label) return;
    if (!system->window(*label)) return refuse(res, 404, "no window " + *label);
    system->user_close(*label);
    // true: the window went; false: the program kept it open.
    answer(res, 200, envelope(true, system->window(*label) ? "false" : "true"));
  });

  server.Post("/__host/open", [this](const httplib::Request& req, httplib::Response& res) {
    auto label = window_param(req, res);
    if (!label) return;
    const auto& configured = app->context().windows;
    WindowConfig config = configured.empty() ? WindowConfig{} : configured.front();
    config.label = *label;
    if (req.has_param("page")) config.page = req.get_param_value("page");
    if (auto why = app->build_window(config)) return refuse(res, 409, *why);
    answer(res, 200, envelope(true, "null"));
  });

  server.Post("/__host/emit", [this](const httplib::Request& req, httplib::Response& res) {
    const auto event = req.get_param_value("event");
    if (event.empty()) return refuse(res, 400, "the request names no event");
    const std::string payload = req.body.empty() ? std::string("null") : req.body;
    if (Json::parse(payload, nullptr, false).is_discarded()) return refuse(res, 400, "the payload is not JSON");
    if (req.has_param("window")) {
      app->emit_to(req.get_param_value("window"), event, payload);
    } else {
      app->emit(event, payload);
    }
    answer(res, 200, envelope(true, "null"));
  });

  server.Post("/__host/set", [this](const auto& req, auto& res) { set(req, res); });

  // A call the test answered in the browser never comes here; the page's
  // later calls must not wait for it.
  server.Post("/__host/answered", [this](const httplib::Request& req, httplib::Response& res) {
    const auto body = Json::parse(req.body, nullptr, false);
    const bool named = body.is_object() && body.contains("window") && body["window"].is_string() &&
                       body.contains("page") && body["page"].is_string() && body.contains("seq") &&
                       body["seq"].is_number_unsigned();
    if (!named) return refuse(res, 400, "the request must be {\"window\": text, \"page\": text, \"seq\": number}");
    const auto window = body["window"].get<std::string>();
    const auto page = body["page"].get<std::string>();
    const auto seq = body["seq"].get<std::uint64_t>();
    {
      std::lock_guard lock(turns_mutex);
      answered_in_browser.insert({window, page, seq});
    }
    pass_turn({window, page}, seq);
    answer(res, 200, envelope(true, "null"));
  });

  server.Post("/__host/refuse", [this](const httplib::Request& req, httplib::Response& res) {
    auto label = window_param(req, res);
    if (!label) return;
    const auto body = Json::parse(req.body, nullptr, false);
    const bool named = body.is_object() && body.contains("operation") && body["operation"].is_string();
    if (!named || !body.contains("error")) {
      return refuse(res, 400, "the request must be {\"operation\": text, \"error\": value or null}");
    }
    const std::pair key{*label, body["operation"].get<std::string>()};
    std::lock_guard lock(refusals_mutex);
    if (body["error"].is_null()) refusals.erase(key);
    else refusals[key] = body["error"].dump(-1, ' ', false, Json::error_handler_t::replace);
    answer(res, 200, envelope(true, "null"));
  });

  auto unknown = [](const httplib::Request& req, httplib::Response& res) {
    refuse(res, 404, "the test host has no " + req.method + " " + req.path);
  };
  server.Get("/__host/.*", unknown);
  server.Post("/__host/.*", unknown);

  // Everything else is a page's request, answered as a native window's page
  // service answers it.
  server.Get(".*", [&assets, policy](const httplib::Request& req, httplib::Response& res) {
    auto page = serve_asset(assets, policy, req.path);
    res.status = page.status;
    res.set_header("Cache-Control", "no-store");
    if (page.content_security_policy) res.set_header("Content-Security-Policy", *page.content_security_policy);
    res.set_content(std::move(page.body), page.content_type);
  });

  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    std::string why = "the test host failed";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      why += ": ";
      why += e.what();
    } catch (...) {
    }
    refuse(res, 500, why);
  });
}

TestHost::TestHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TestHost::~TestHost() {
  if (impl_) stop();
}

std::unique_ptr<TestHost> TestHost::start(AppContext context, AppBuilder builder, TestHostOptions options,
                                          std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<TestHost> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (!context.assets) return fail("the application context has no asset table");
  for (const auto& asset : context.assets->assets) {
    if (reserved(asset.key)) {
      return fail("the asset table holds " + std::string(asset.key) + ", a path the test host keeps for itself");
    }
  }

  auto impl = std::make_unique<Impl>();
  impl->address = options.address;
  auto system = std::make_unique<HostedWindowSystem>(
      [hub = &impl->hub](std::string_view label, std::string_view event, std::string_view payload) {
        hub->deliver(label, event, payload);
      });
  impl->system = system.get();
  std::string why;
  impl->app = builder.build(std::move(context), std::move(system), std::move(options.args),
                            std::move(options.working_folder), &why);
  if (!impl->app) return fail("the application could not be built: " + why);

  impl->loop = std::thread([app = impl->app.get()] { app->run(); });
  // The loop makes the configured windows and runs the setup hook before it
  // takes posted work: once this has run, the program stands as at start.
  impl->system->sync([] {});
  // From here on `stop` ends the loop, whatever happens below.
  std::unique_ptr<TestHost> host(new TestHost(std::move(impl)));
  Impl& i = *host->impl_;

  i.routes();
  if (auto why = i.server.start(i.address, options.port, options.log_requests ? "test host" : "", i.port, i.serving)) {
    host->stop();
    return fail(*why);
  }
  return host;
}

int TestHost::port() const { return impl_->port; }

std::string TestHost::origin() const { return "http://" + impl_->address + ":" + std::to_string(impl_->port); }

App& TestHost::app() { return *impl_->app; }

RecordingWindowSystem& TestHost::windows() { return *impl_->system; }

void TestHost::stop() {
  Impl& i = *impl_;
  std::lock_guard lock(i.stop_mutex);
  if (i.stopped) return;
  i.stopped = true;
  i.hub.close();
  if (i.serving.joinable()) {
    i.server.stop();
    i.serving.join();
  }
  i.system->end_loop();
  if (i.loop.joinable()) i.loop.join();
}

// ---------------------------------------------------------------- the executable

namespace {

struct CommandLine {
  int port = 0;
  bool exit_with_stdin = false;
  bool log_requests = false;
  std::vector<std::string> app_args;
};

std::optional<CommandLine> parse_command_line(int argc, char** argv, std::string& why) {
  CommandLine line;
  line.app_args.push_back(argc > 0 ? argv[0] : "test-host");
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      for (++i; i < argc; ++i) line.app_args.emplace_back(argv[i]);
      break;
    }
    std::string_view port_text;
    if (arg == "--port") {
      if (i + 1 >= argc) {
        why = "--port needs a number";
        return std::nullopt;
      }
      port_text = argv[++i];
    } else if (arg.starts_with("--port=")) {
      port_text = arg.substr(7);
    } else if (arg == "--exit-with-stdin") {
      line.exit_with_stdin = true;
      continue;
    } else if (arg == "--log-requests") {
      line.log_requests = true;
      continue;
    } else {
      why = "unknown option " + std::string(arg);
      return std::nullopt;
    }
    int port = -1;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535) {
      why = "--port needs a number from 0 to 65535, not " + std::string(port_text);
      return std::nullopt;
    }
    line.port = port;
  }
  return line;
}

}  // namespace

int run_test_host(int argc, char** argv, AppContext context, AppBuilder builder) {
  std::string why;
  auto line = parse_command_line(argc, argv, why);
  if (!line) {
    std::cerr << "test host: " << why << "\n"
              << "usage: " << (argc > 0 ? argv[0] : "test-host")
              << " [--port N] [--exit-with-stdin] [--log-requests] [-- APP-ARGS...]\n";
    return 2;
  }

  // The signals that end the host are taken by `sigwait` below; every thread
  // made from here on inherits the mask, so none of them is interrupted.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // A runtime folder of this host's own, so that the single-instance lock of
  // one host never sends another host's start away.
  std::string folder_template =
      (std::filesystem::temp_directory_path() / "kestrune-test-host-XXXXXX").string();
  if (!mkdtemp(folder_template.data())) {
    std::cerr << "test host: cannot make a runtime folder\n";
    return 1;
  }
  const std::filesystem::path runtime_folder = folder_template;
  setenv("XDG_RUNTIME_DIR", runtime_folder.c_str(), 1);

  TestHostOptions options;
  options.port = line->port;
  options.args = line->app_args;
  options.log_requests = line->log_requests;
  std::error_code ec;
  options.working_folder = std::filesystem::current_path(ec).string();

  auto host = TestHost::start(std::move(context), std::move(builder), options, &why);
  if (!host) {
    std::cerr << "test host failed to start: " << why << "\n";
    std::filesystem::remove_all(runtime_folder, ec);
    return 1;
  }
  std::cout << "listening on " << host->origin() << std::endl;

  if (line->exit_with_stdin) {
    std::thread([] {
      char buffer[256];
      while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      kill(getpid(), SIGTERM);
    }).detach();
  }

  int signal_number = 0;
  sigwait(&ending, &signal_number);
  host->stop();
  host.reset();
  std::filesystem::remove_all(runtime_folder, ec);
  return 0;
}

}  // namespace kestrune::fw::testing
