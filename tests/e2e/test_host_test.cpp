// The browser test host over real HTTP: the answer envelope keeps the
// program's JSON text byte for byte, bad requests are refused, events reach
// a window's stream, and the control paths drive the recorded windows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "kestrune/fw/json_words.hpp"
#include "kestrune/fw/operations.hpp"
#include "runtime_assets.hpp"
#include "test_host.hpp"

namespace kestrune::fw::testing {
namespace {

AppContext context_for(const AssetTable& table) {
  AppContext context;
  context.identifier = "app.kestrune.host-test";
  context.product_name = "Host Test";
  context.content_security_policy = "default-src 'self'";
  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Host Test";
  main.width = 640;
  main.height = 480;
  context.windows.push_back(main);
  context.capabilities.push_back({{"main"},
                                  {std::string(op::kWindowMinimize), std::string(op::kWindowSetProgress),
                                   std::string(op::kEventEmit), std::string(op::kDialogOpen)}});
  context.capabilities.push_back({{"keep"}, {std::string(op::kDialogOpen)}});
  context.assets = &table;
  return context;
}

// `answer` and `refuse` hand back `args.text` as their JSON text, unread;
// `args` answers the calling window and the arguments it saw; `count` adds
// `args.n` to the list it keeps and answers the list so far.
AppBuilder test_builder() {
  AppBuilder builder;
  builder.dialogs();
  auto counted = std::make_shared<std::vector<nlohmann::json>>();
  builder.invoke_handler([counted](App&, Invoke& call) {
    if (call.command() == "count") {
      counted->push_back(call.args().value("n", nlohmann::json()));
      call.resolve(nlohmann::json(*counted).dump());
      return true;
    }
    if (call.command() == "answer" || call.command() == "refuse") {
      auto text = call.string_arg("text");
      if (!text) return true;
      if (call.command() == "answer") call.resolve(*text);
      else call.reject(*text);
      return true;
    }
    if (call.command() == "args") {
      call.resolve(nlohmann::json{{"window", call.window()}, {"args", call.args()}}.dump());
      return true;
    }
    return false;
  });
  builder.on_window_event([](App&, const std::string& label, WindowEvent& event) {
    if (label == "keep" && event.kind == WindowEventKind::CloseRequested) event.prevent_close = true;
  });
  return builder;
}

class TestHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.add("/index.html", "<!doctype html><title>host</title>");
    files_.add("/app.js", "export {};");
    std::string error;
    host_ = TestHost::start(context_for(files_.table()), test_builder(), {}, &error);
    ASSERT_TRUE(host_) << error;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", host_->port());
    client_->set_read_timeout(30, 0);
  }

  // The body of a POST, or a failure naming the status.
  std::pair<int, std::string> post(const std::string& path, const std::string& body) {
    auto res = client_->Post(path.c_str(), body, "application/json");
    if (!res) return {-1, "no answer: " + httplib::to_string(res.error())};
    return {res->status, res->body};
  }
  std::pair<int, std::string> get(const std::string& path) {
    auto res = client_->Get(path.c_str());
    if (!res) return {-1, "no answer: " + httplib::to_string(res.error())};
    return {res->status, res->body};
  }
  nlohmann::json get_json(const std::string& path) {
    auto [status, body] = get(path);
    EXPECT_EQ(status, 200) << path << ": " << body;
    return nlohmann::json::parse(body, nullptr, false);
  }

  RuntimeAssets files_;
  std::unique_ptr<TestHost> host_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(TestHostTest, AnswersCarryTheCommandsJsonTextByteForByte) {
  // Each of these would read differently if the host parsed and wrote the
  // answer again: key order, a trailing zero, an escape, white space.
  const std::string texts[] = {
      R"({"b":1,"a":2})",
      "1.50",
      R"("caf\u00e9")",
      "[ 1 , 2 ]",
      R"("it failed")",
      "null",
  };
  for (const auto& text : texts) {
    const auto request = nlohmann::json{{"window", "main"}, {"command", "answer"}, {"args", {{"text", text}}}};
    EXPECT_EQ(post("/invoke", request.dump()), std::make_pair(200, "{\"ok\":" + text + "}")) << text;
    auto refusal = request;
    refusal["command"] = "refuse";
    EXPECT_EQ(post("/invoke", refusal.dump()), std::make_pair(200, "{\"error\":" + text + "}")) << text;
  }
}

TEST_F(TestHostTest, TheCallingWindowAndArgumentsReachTheHandler) {
  struct Case {
    std::string request;
    nlohmann::json expected;
  };
  const Case cases[] = {
      {R"({"window":"copy-2","command":"args","args":{"path":"/b/é.proof","n":[1,{"x":null}]}})",
       {{"window", "copy-2"}, {"args", {{"path", "/b/é.proof"}, {"n", {1, {{"x", nullptr}}}}}}}},
      // No arguments at all are an empty object, as a page's call without any.
      {R"({"window":"main","command":"args"})", {{"window", "main"}, {"args", nlohmann::json::object()}}},
  };
  for (const auto& c : cases) {
    auto [status, body] = post("/invoke", c.request);
    ASSERT_EQ(status, 200) << body;
    EXPECT_EQ(nlohmann::json::parse(body), (nlohmann::json{{"ok", c.expected}})) << c.request;
  }
  // The core's own refusals come back as rejections, not as failures of HTTP.
  EXPECT_EQ(post("/invoke", R"({"window":"main","command":"nope","args":{}})"),
            std::make_pair(200, std::string(R"({"error":"Command nope not found"})")));
  EXPECT_EQ(post("/invoke", R"({"window":"main","command":"args","args":[1]})"),
            std::make_pair(200, std::string(R"({"error":"invalid args for command args: the arguments are not a JSON object"})")));
}

TEST_F(TestHostTest, APagesCallsAreHandledInTheOrderThePageMadeThem) {
  // Each call travels on a connection of its own, as a browser spreads a
  // page's calls over several, and they are sent last first, so most reach
  // the host before the calls made ahead of them; each must still be handled
  // after all of those. Two pages of one window, and a call without a
  // number, keep no order among one another.
  constexpr int kCalls = 8;
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int i = 0; i < 2 * kCalls; ++i) {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", host_->port());
    client->set_read_timeout(30, 0);
    clients.push_back(std::move(client));
  }
  // As the bridge does: a call answered "too early" goes again.
  auto send = [](httplib::Client& client, const nlohmann::json& request) {
    for (;;) {
      auto res = client.Post("/invoke", request.dump(), "application/json");
      if (!res) return nlohmann::json("no answer: " + httplib::to_string(res.error()));
      if (res->status != 425) return nlohmann::json::parse(res->body, nullptr, false);
    }
  };
  std::vector<nlohmann::json> answers(2 * kCalls);
  std::vector<std::thread> senders;
  for (int seq = kCalls - 1; seq >= 0; --seq) {
    for (int page = 0; page < 2; ++page) {
      senders.emplace_back([&, seq, page] {
        const std::string token = page == 0 ? "a1" : "b2";
        answers[page * kCalls + seq] = send(*clients[page * kCalls + seq], {{"window", "main"},
                                             {"page", token},
                                             {"seq", seq},
                                             {"command", "count"},
                                             {"args", {{"n", token + "-" + std::to_string(seq)}}}});
      });
    }
  }
  for (auto& sender : senders) sender.join();
  const auto loose = send(*clients[0], {{"window", "main"}, {"command", "count"}, {"args", {{"n", "loose"}}}});
  ASSERT_TRUE(loose.contains("ok")) << loose;
  const auto all = loose["ok"];
  ASSERT_EQ(all.size(), 2u * kCalls + 1) << all;
  for (const std::string token : {"a1", "b2"}) {
    std::vector<std::string> order;
    for (const auto& n : all) {
      if (n.get<std::string>().starts_with(token)) order.push_back(n.get<std::string>());
    }
    std::vector<std::string> made;
    for (int seq = 0; seq < kCalls; ++seq) made.push_back(token + "-" + std::to_string(seq));
    EXPECT_EQ(order, made);
  }
  // Each call was answered once it was handled: call n saw every earlier one.
  for (int seq = 0; seq < kCalls; ++seq) {
    const auto& answer = answers[seq];
    ASSERT_TRUE(answer.contains("ok")) << answer;
    int earlier = 0;
    for (const auto& n : answer["ok"]) earlier += n.get<std::string>().starts_with("a1-") ? 1 : 0;
    EXPECT_EQ(earlier, seq + 1) << answer;
  }
}

TEST_F(TestHostTest, ACallTheTestAnsweredInTheBrowserNeverReachesTheProgram) {
  // The test answers call 0 in the browser; the page then closes while that
  // answer is on its way, and the browser sends the call on after all. It is
  // refused, and neither it nor anything after it is held up.
  auto call = [](int seq, const std::string& n) {
    return nlohmann::json{{"window", "main"}, {"page", "p1"}, {"seq", seq}, {"command", "count"}, {"args", {{"n", n}}}}
        .dump();
  };
  ASSERT_EQ(post("/__host/answered", R"({"window":"main","page":"p1","seq":0})").first, 200);
  EXPECT_EQ(post("/invoke", call(1, "after")), std::make_pair(200, std::string(R"({"ok":["after"]})")));
  EXPECT_EQ(post("/invoke", call(0, "answered")),
            std::make_pair(409, std::string(R"({"error":"this call was answered in the browser"})")));
  // The same number from another page is a call of its own.
  EXPECT_EQ(post("/invoke", R"({"window":"main","page":"p2","seq":0,"command":"count","args":{"n":"other page"}})"),
            std::make_pair(200, std::string(R"({"ok":["after","other page"]})")));
}

TEST_F(TestHostTest, ACallWaitsForALateEarlierCallUntilItsPageHasGone) {
  // A loaded machine can deliver a page's call many seconds after the one
  // made next. That one is never handed on first: it is answered "too
  // early", so that it frees its connection for the late one, and goes again.
  // Only when the page has gone (its event stream ended) does a later call
  // stop waiting for one that was lost on its way.
  auto call = [](int seq, const std::string& n) {
    return nlohmann::json{{"window", "main"}, {"page", "p1"}, {"seq", seq}, {"command", "count"}, {"args", {{"n", n}}}}
        .dump();
  };
  const std::pair<int, std::string> too_early{425, R"({"error":"an earlier call of this page has not come yet"})"};
  httplib::Client stream("127.0.0.1", host_->port());
  std::promise<void> listening;
  std::thread page([&] {
    bool greeted = false;
    stream.Get("/__host/events?window=main&page=p1", [&](const char*, std::size_t) {
      if (!greeted) listening.set_value();
      greeted = true;
      return true;
    });
  });
  listening.get_future().wait();

  for (int again = 0; again < 3; ++again) EXPECT_EQ(post("/invoke", call(1, "second")), too_early);
  EXPECT_EQ(post("/invoke", call(0, "first")), std::make_pair(200, std::string(R"({"ok":["first"]})")));
  EXPECT_EQ(post("/invoke", call(1, "second")), std::make_pair(200, std::string(R"({"ok":["first","second"]})")));

  // Call 2 never comes; the page goes, and the host learns of it when it
  // next writes to the page's stream.
  EXPECT_EQ(post("/invoke", call(3, "fourth")), too_early);
  stream.stop();
  page.join();
  std::pair<int, std::string> fourth = too_early;
  for (int i = 0; i < 40 && fourth == too_early; ++i) {
    host_->app().emit_to("main", "poke", "1");
    fourth = post("/invoke", call(3, "fourth"));
  }
  EXPECT_EQ(fourth, std::make_pair(200, std::string(R"({"ok":["first","second","fourth"]})")));
}

TEST_F(TestHostTest, RefusesRequestsThatAreNoCall) {
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "the request is not a JSON object"},
      {"[1,2]", "the request is not a JSON object"},
      {R"({"command":"args"})", "the request names no window"},
      {R"({"window":5,"command":"args"})", "the request names no window"},
      {R"({"window":"main"})", "the request names no command"},
      {R"({"window":"main","command":null})", "the request names no command"},
  };
  for (const auto& [body, why] : cases) {
    EXPECT_EQ(post("/invoke", body), std::make_pair(400, R"({"error":")" + why + R"("})")) << body;
  }
}

// A web page of another site in a local browser must not drive the program:
// a foreign Origin or Host, or a call not sent as JSON (which a page may send
// without the host's leave), is refused before it reaches the program.
TEST_F(TestHostTest, RefusesCallsFromOtherSitesAndOtherContentTypes) {
  const std::string own = "127.0.0.1:" + std::to_string(host_->port());
  const std::string call = R"({"window":"main","command":"fw:window|minimize","args":{}})";
  struct Case {
    httplib::Headers headers;
    std::string content_type;
    int status;
    std::string why;
  };
  const std::string elsewhere = "the test host answers its own pages only, not ";
  const std::string misaddressed = "the test host answers requests to " + own + " only, not to ";
  const Case refused[] = {
      {{{"Origin", "http://evil.example"}}, "application/json", 403, elsewhere + "http://evil.example"},
      {{{"Origin", "null"}}, "application/json", 403, elsewhere + "null"},
      {{{"Origin", "http://127.0.0.1:1"}}, "application/json", 403, elsewhere + "http://127.0.0.1:1"},
      {{{"Origin", "https://" + own}}, "application/json", 403, elsewhere + "https://" + own},
      {{{"Host", "evil.example:" + std::to_string(host_->port())}}, "application/json", 403,
       misaddressed + "evil.example:" + std::to_string(host_->port())},
      {{}, "text/plain", 415, "a call must be sent as application/json"},
      {{}, "application/x-www-form-urlencoded", 415, "a call must be sent as application/json"},
      {{{"Origin", "http://" + own}}, "multipart/form-data; boundary=x", 415, "a call must be sent as application/json"},
      {{}, "application/jsonp", 415, "a call must be sent as application/json"},
  };
  for (const auto& c : refused) {
    auto res = client_->Post("/invoke", c.headers, call, c.content_type.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.content_type << " " << res->body;
    EXPECT_EQ(res->body, nlohmann::json({{"error", c.why}}).dump()) << c.content_type;
  }
  EXPECT_FALSE(host_->windows().window("main")->minimized) << "a refused call reached the program";
  // Nor may a page of another site read the host's pages through a rebound name.
  auto page = client_->Get("/index.html", {{"Host", "evil.example:" + std::to_string(host_->port())}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);

  // The host's own pages and the test runner (no Origin) are heard, JSON
  // named in any letter case and with parameters.
  for (const auto& [headers, type] : std::vector<std::pair<httplib::Headers, std::string>>{
           {{{"Origin", "http://" + own}}, "application/json; charset=utf-8"}, {{}, "Application/JSON"}}) {
    auto res = client_->Post("/invoke", headers, call, type.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(std::make_pair(res->status, res->body), std::make_pair(200, std::string(R"({"ok":null})"))) << type;
  }
  EXPECT_TRUE(host_->windows().window("main")->minimized);
}

// A page's call of the host's own operations with arguments of the wrong
// shape is refused in the bridge's words; the host and the program go on.
TEST_F(TestHostTest, FrameworkOperationsWithArgumentsOfTheWrongShapeAreRefused) {
  auto invalid = [](const std::string& key, const std::string& command, const std::string& text) {
    return nlohmann::json({{"error", "invalid args `" + key + "` for command `" + command + "`: " + text}}).dump();
  };
  const std::string progress = "fw:window|set_progress";
  const std::string dialog = "fw:dialog|open";
  const std::string emit = "fw:event|emit";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"window":"main","command":"fw:dialog|open","args":{"defaultPath":null}})",
       invalid("defaultPath", dialog, "invalid type: null, expected a string")},
      {R"({"window":"main","command":"fw:dialog|open","args":{"title":1}})",
       invalid("title", dialog, "invalid type: integer `1`, expected a string")},
      {R"({"window":"main","command":"fw:dialog|open","args":{"filters":[{"name":"Copies"}]}})",
       invalid("filters", dialog, "missing field `extensions`")},
      {R"({"window":"main","command":"fw:window|set_progress","args":{"state":"normal","progress":1e300}})",
       invalid("progress", progress,
               "invalid value: floating point `" + float_text(1e300) + "`, expected a number from 0 to 100")},
      {R"({"window":"main","command":"fw:window|set_progress","args":{"state":false}})",
       invalid("state", progress, "invalid type: boolean `false`, expected a string")},
      {R"({"window":"main","command":"fw:event|emit","args":{"payload":1}})",
       R"({"error":"command fw:event|emit missing required key event"})"},
      {R"({"window":"main","command":"fw:event|emit","args":{"event":null}})",
       invalid("event", emit, "invalid type: null, expected a string")},
  };
  for (const auto& [request, refusal] : cases) {
    EXPECT_EQ(post("/invoke", request), std::make_pair(200, refusal)) << request;
  }
  const auto log = get_json("/__host/log");
  for (const auto& entry : log) {
    EXPECT_FALSE(entry.get<std::string>().starts_with("dialog") || entry.get<std::string>().starts_with("set_progress"))
        << entry;
  }
  EXPECT_EQ(get_json("/__host/app"), (nlohmann::json{{"running", true}, {"exitCode", nullptr}}));
  EXPECT_EQ(post("/invoke", R"({"window":"main","command":"fw:window|set_progress","args":{"state":"normal","progress":50}})"),
            std::make_pair(200, std::string(R"({"ok":null})")));
}

TEST_F(TestHostTest, EventsReachTheirWindowsStreamInOrder) {
  // Delivered before any page listens: kept for the first listener.
  host_->app().emit_to("main", "early", R"({"n":1})");
  ASSERT_EQ(post("/__host/open?window=side", "").first, 200);
  std::string received;
  bool emitted = false;
  auto res = client_->Get("/__host/events?window=main", [&](const char* data, std::size_t size) {
    received.append(data, size);
    if (!emitted && received.find("early") != std::string::npos) {
      emitted = true;
      // To another window only: must not show on this stream.
      host_->app().emit_to("side", "elsewhere", "1");
      // A payload over several lines reaches the page whole.
      host_->app().emit("late", "{\n\"n\": 2\r\n}");
    }
    return received.find("late") == std::string::npos;
  });
  ASSERT_TRUE(emitted) << received;
  const auto first = received.find("data: ");
  ASSERT_NE(first, std::string::npos) << received;
  EXPECT_EQ(received.substr(first),
            "data: {\"event\":\"early\",\"payload\":{\"n\":1}}\n\n"
            "data: {\"event\":\"late\",\"payload\":{\n"
            "data: \"n\": 2\n"
            "data: }}\n\n");
}

TEST_F(TestHostTest, ControlPathsDriveTheRecordedWindows) {
  auto windows = get_json("/__host/windows");
  ASSERT_TRUE(windows.contains("main")) << windows;
  EXPECT_EQ(windows["main"]["page"], "index.html");
  EXPECT_EQ(windows["main"]["width"], 640);

  // A further window is made as the first configured one, under its own label.
  EXPECT_EQ(post("/__host/open?window=keep", ""), std::make_pair(200, std::string(R"({"ok":null})")));
  EXPECT_EQ(post("/__host/open?window=keep", "").first, 409);
  EXPECT_EQ(get_json("/__host/windows")["keep"]["title"], "Host Test");

  EXPECT_EQ(post("/__host/set?window=keep", R"({"focused":true,"position":{"x":40,"y":-3},"scale":1.5})").first, 200);
  windows = get_json("/__host/windows");
  EXPECT_EQ(windows["keep"]["focused"], true);
  EXPECT_EQ(windows["keep"]["position"], (nlohmann::json{{"x", 40}, {"y", -3}}));
  EXPECT_EQ(windows["keep"]["scale"], 1.5);
  EXPECT_EQ(windows["main"]["focused"], false);
  EXPECT_EQ(post("/__host/set?window=keep", R"({"colour":"red"})").first, 400);
  EXPECT_EQ(post("/__host/set?window=nowhere", R"({"focused":true})").first, 404);

  // The program may keep a window open; the user's close then changes nothing.
  EXPECT_EQ(post("/__host/close?window=keep", ""), std::make_pair(200, std::string(R"({"ok":false})")));
  EXPECT_EQ(post("/__host/close?window=main", ""), std::make_pair(200, std::string(R"({"ok":true})")));
  EXPECT_EQ(get_json("/__host/app"), (nlohmann::json{{"running", true}, {"exitCode", nullptr}}));

  // The open dialog's next answer is set from outside; the page's call gets
  // it, and what the page asked for can be read back.
  EXPECT_EQ(post("/__host/dialog", R"([1])").first, 400);
  EXPECT_EQ(post("/__host/dialog", R"(["/a/b.proof"])").first, 200);
  EXPECT_EQ(post("/invoke", R"({"window":"keep","command":"fw:dialog|open","args":{"title":"Open a copy"}})"),
            std::make_pair(200, std::string(R"({"ok":"/a/b.proof"})")));
  EXPECT_EQ(get_json("/__host/dialog")["title"], "Open a copy");

  const auto log = get_json("/__host/log");
  EXPECT_NE(std::find(log.begin(), log.end(), "close-refused keep"), log.end()) << log;
  EXPECT_NE(std::find(log.begin(), log.end(), "destroyed main"), log.end()) << log;
}

TEST_F(TestHostTest, TheProgramEndingIsReportedAndLaterCallsAreRefused) {
  EXPECT_EQ(post("/__host/close?window=main", ""), std::make_pair(200, std::string(R"({"ok":true})")));
  // The last window went: the program asked to end with 0.
  EXPECT_EQ(get_json("/__host/app"), (nlohmann::json{{"running", false}, {"exitCode", 0}}));
  EXPECT_EQ(post("/invoke", R"({"window":"main","command":"args"})"),
            std::make_pair(503, std::string(R"({"error":"the application has ended"})")));
  // The record can still be read.
  EXPECT_EQ(get_json("/__host/windows"), nlohmann::json::object());
}

TEST_F(TestHostTest, EveryAnswerClosesItsConnection) {
  // A browser never takes a connection again that the host may be letting
  // go at that moment: every answer says so, and the connection ends.
  httplib::Client client("127.0.0.1", host_->port());
  client.set_keep_alive(true);
  for (const char* path : {"/index.html", "/index.html"}) {
    auto res = client.Get(path);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Connection"), "close");
  }
}

// A connection to the host, open before anything is sent on it.
int connect_to(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock >= 0 && ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return sock;
  if (sock >= 0) ::close(sock);
  return -1;
}

// Everything the host sends on the connection until it ends it.
std::string read_to_end(int sock) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(sock, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST_F(TestHostTest, AConnectionWaitsForItsRequestUntilTheHostStops) {
  // On a loaded machine the browser opens connections seconds ahead of the
  // requests that use them, and keeps the ones left over for a later page:
  // one that the host closed first would fail the request sent on it.
  const int early = connect_to(host_->port());
  const int spare = connect_to(host_->port());
  ASSERT_GE(early, 0);
  ASSERT_GE(spare, 0);
  // Longer than the ten seconds such a connection was once given.
  std::this_thread::sleep_for(std::chrono::seconds(11));
  const std::string request = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host_->port()) + "\r\n\r\n";
  ASSERT_EQ(::send(early, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  const std::string answer = read_to_end(early);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(answer.ends_with("<!doctype html><title>host</title>")) << answer;
  ::close(early);

  // Stopping does not wait on the spare connection: it ends it.
  auto stopped = std::async(std::launch::async, [this] { host_->stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the host's stop waits on a connection that sent nothing";
  EXPECT_EQ(read_to_end(spare), "");
  ::close(spare);
}

TEST_F(TestHostTest, AnswersGoUncompressedWhateverTheClientAccepts) {
  // A browser accepts Brotli, which the HTTP library writes at its slowest
  // setting: seconds for a long book's copy on every opening.
  const std::string call = R"({"window":"main","command":"answer","args":{"text":"\"plain\""}})";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(host_->port()) + "\r\n";
  const std::string accepts = "Accept-Encoding: gzip, deflate, br, zstd\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"GET /index.html HTTP/1.1\r\n" + host + accepts + "\r\n", "<!doctype html><title>host</title>"},
      {"POST /invoke HTTP/1.1\r\n" + host + accepts + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(call.size()) + "\r\n\r\n" + call,
       R"({"ok":"plain"})"},
  };
  for (const auto& [request, body] : cases) {
    const int sock = connect_to(host_->port());
    ASSERT_GE(sock, 0);
    ASSERT_EQ(::send(sock, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    const std::string answer = read_to_end(sock);
    ::close(sock);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_EQ(answer.find("Content-Encoding"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with(body)) << answer;
  }
}

TEST_F(TestHostTest, PagesComeFromTheTableAndHostPathsStayApart) {
  auto page = client_->Get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<!doctype html><title>host</title>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "default-src 'self'");
  auto script = client_->Get("/app.js");
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->has_header("Content-Security-Policy"));
  EXPECT_EQ(get("/missing.js").first, 404);
  EXPECT_EQ(get("/__host/missing"),
            std::make_pair(404, std::string(R"({"error":"the test host has no GET /__host/missing"})")));
  // The label goes into the bridge as a JSON string, whatever it holds.
  auto [status, bridge] = get("/__host/bridge.js?window=a%22b%5C");
  EXPECT_EQ(status, 200);
  EXPECT_NE(bridge.find(R"(const label = "a\"b\\";)"), std::string::npos) << bridge;
  EXPECT_EQ(get("/__host/bridge.js").first, 400);
}

TEST(TestHostStart, RefusesATableThatWouldShadowItsOwnPaths) {
  for (const char* key : {"/__host/bridge.js", "/invoke"}) {
    RuntimeAssets files;
    files.add("/index.html", "x");
    files.add(key, "y");
    std::string error;
    auto host = TestHost::start(context_for(files.table()), test_builder(), {}, &error);
    EXPECT_FALSE(host) << key;
    EXPECT_EQ(error, "the asset table holds " + std::string(key) + ", a path the test host keeps for itself");
  }
}

}  // namespace
}  // namespace kestrune::fw::testing
