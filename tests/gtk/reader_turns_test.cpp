// The reader's page in the GTK program itself: the real reader application
// (its commands, its embedded page) in real GTK windows with WebKitGTK web
// views under an X server. WebKitGTK may draw without three-dimensional
// compositing (the tests turn the compositor's GPU path off), so the page
// turn is checked here: a turn by key and by the wheel, on one page and on a
// spread, leaves the next page on show, and nothing in the page throws.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "config.hpp"
#include "copy_maker.hpp"
#include "kestrune/fw/app.hpp"
#include "kestrune/fw/gtk.hpp"
#include "kestrune/fw/gtk_testing.hpp"
#include "page_assets.hpp"
#include "reader.hpp"
#include "test_files.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Only against hangs: a page that has not done it by then is stuck.
constexpr auto kLimit = std::chrono::seconds(90);

// Runs the App's loop here and `body` on a driver thread; the loop is ended
// when `body` returns.
int run_driven(fw::App& app, const std::function<void(fw::App&)>& body) {
  std::thread driver([&] {
    body(app);
    app.system().post([&app] { app.system().quit(77); });
  });
  const int code = app.run();
  driver.join();
  return code;
}

// Runs a script in the window's page; its result as JSON, none on failure.
std::optional<json> evaluate(fw::App& app, const std::string& script) {
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = answer->get_future();
  const bool started = app.on_ui([&] {
    return fw::gtk_testing::evaluate(app.system(), "main", script,
                                     [answer](std::optional<std::string> text) { answer->set_value(std::move(text)); });
  });
  if (!started || result.wait_for(kLimit) != std::future_status::ready) return std::nullopt;
  auto text = result.get();
  if (!text) return std::nullopt;
  return json::parse(*text, nullptr, false);
}

// The footer's page readout, or none before the screen stands.
std::string readout(fw::App& app) {
  auto said = evaluate(app, "document.querySelector('.rd-where')?.textContent ?? ''");
  return said && said->is_string() ? said->get<std::string>() : std::string();
}

bool readout_is(fw::App& app, const std::string& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (readout(app) == wanted) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Whether `script` comes true in the page within the limit.
bool comes_true(fw::App& app, const std::string& script) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (evaluate(app, script) == json(true)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool press(fw::App& app, const std::string& key) {
  return app.on_ui([&] { return fw::gtk_testing::press_key(app.system(), "main", key); });
}

// Paragraphs enough for a few dozen pages.
json long_book() {
  json paragraphs = json::array();
  for (int i = 0; i < 60; ++i) {
    std::string text = "Paragraph " + std::to_string(i) + ":";
    for (int w = 0; w < 80; ++w) text += " the harbour light was lit again";
    paragraphs.push_back({{"id", "p" + std::to_string(i)}, {"text", text}, {"parents", json::array()}});
  }
  return {{"meta", {{"book_id", "b"}, {"title", "Turns"}, {"reader", "Rae"}, {"delivery", "d"}, {"at_seq", "1"}}},
          {"chapters",
           {{{"id", "c1"}, {"title", "One"}, {"dropCap", 0}, {"wordTarget", 0},
             {"scenes", {{{"id", "s1"}, {"title", ""}, {"paragraphs", paragraphs}}}}}}}};
}

TEST(ReaderTurns, ByKeyAndWheelTheNextPageStaysOnShow) {
  testing::TempDir home;
  const std::string copy = home.file("turns.proof");
  tools::make_copy(long_book(), copy);
  ::setenv("XDG_RUNTIME_DIR", home.file("run").c_str(), 1);
  ::setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
  for (const char* sub : {"run", "data", "config"}) fs::create_directories(home.file(sub));
  fs::permissions(home.file("run"), fs::perms::owner_all, fs::perm_options::replace);

  int argc = 1;
  char name[] = "reader_turns_test";
  char* argv_storage[] = {name, nullptr};
  char** argv = argv_storage;
  std::string error;
  auto system = fw::make_gtk_window_system(argc, argv, &error);
  ASSERT_TRUE(system) << error;
  const std::vector<std::string> args = {"kestrune-reader", copy};
  auto app = reader_builder(args).build(build_reader_context(page_assets()), std::move(system), args, home.path().string(), &error);
  ASSERT_TRUE(app) << error;

  run_driven(*app, [&](fw::App& app) {
    // The window opens at 1100 x 800: one page.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (readout(app).find(" of ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
    }
    const std::string first = readout(app);
    ASSERT_EQ(first.rfind("page 1 of ", 0), 0u) << first;
    const std::string total = first.substr(std::string("page 1 of ").size());
    ASSERT_TRUE(evaluate(app, "window.__thrown = []; addEventListener('error', (e) => __thrown.push(String(e.message))); "
                              "addEventListener('unhandledrejection', (e) => __thrown.push(String(e.reason))); true"));

    EXPECT_TRUE(press(app, "Right"));
    EXPECT_TRUE(readout_is(app, "page 2 of " + total));
    EXPECT_TRUE(press(app, "Page_Down"));
    EXPECT_TRUE(readout_is(app, "page 3 of " + total));
    EXPECT_TRUE(evaluate(app, "document.querySelector('.rd-desk').dispatchEvent(new WheelEvent('wheel', "
                              "{deltaY: 120, bubbles: true, cancelable: true})); true"));
    EXPECT_TRUE(readout_is(app, "page 4 of " + total));
    auto folio = evaluate(app, "document.querySelector('.rd-spread > .rd-page .rd-folio').textContent");
    EXPECT_EQ(folio, json("4"));

    // Wide enough for a spread: the leaf goes over and lands, and the new
    // pages stay on show whether or not the web view drew it in depth.
    ASSERT_TRUE(app.on_ui([&] { return fw::gtk_testing::resize(app.system(), "main", 1500, 900); }));
    const auto wide = std::chrono::steady_clock::now() + kLimit;
    // Wait for the re-pack to finish: the readout has its total again.
    while ((readout(app).rfind("pages ", 0) != 0 || readout(app).find(" of ") == std::string::npos) &&
           std::chrono::steady_clock::now() < wide) {
      std::this_thread::sleep_for(100ms);
    }
    const std::string spread = readout(app);
    ASSERT_EQ(spread.rfind("pages ", 0), 0u) << spread;
    // Every leaf put in the air from here on, by its strips: seen by the
    // page itself, however soon the turn ends.
    ASSERT_TRUE(evaluate(app, "window.__leaves = []; new MutationObserver((records) => { for (const r of records) "
                              "for (const n of r.addedNodes) if (n.classList?.contains('rd-flip')) "
                              "__leaves.push(n.querySelectorAll('.rd-strip').length); })"
                              ".observe(document.body, {subtree: true, childList: true}); true"));
    EXPECT_TRUE(press(app, "Right"));
    // The turn ends: no leaf left in the air, the next spread in the readout.
    const std::string ended = "document.querySelectorAll('.rd-flip').length === 0 && "
                              "document.querySelector('.rd-where').textContent !== " + json(spread).dump();
    EXPECT_TRUE(comes_true(app, ended));
    // A single turn: one leaf of 8 strips.
    EXPECT_EQ(evaluate(app, "__leaves"), json::array({8}));
    EXPECT_TRUE(evaluate(app, "document.querySelector('.rd-desk').dispatchEvent(new WheelEvent('wheel', "
                              "{deltaY: -120, bubbles: true, cancelable: true})); true"));
    EXPECT_TRUE(comes_true(app, "document.querySelectorAll('.rd-flip').length === 0 && "
                                "document.querySelector('.rd-where').textContent === " + json(spread).dump()));
    EXPECT_EQ(evaluate(app, "document.querySelectorAll('.rd-spread > .rd-page:not(.is-ruler)').length"), json(2));
    EXPECT_EQ(evaluate(app, "__thrown"), json::array());
  });
}

}  // namespace
}  // namespace kestrune
