// The reader's own page in the reader's own application on the GTK window
// system, under a real X server: the sample copy named on the command line
// opens on its first page, with its chapter's drop cap sunk and drawn in the
// drop-cap face. WebKitGTK has no idle callbacks, so this is also where the
// page's timer fallback packs the book.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <stdio.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <future>
#include <thread>

#include "config.hpp"
#include "kestrune/fw/app.hpp"
#include "kestrune/fw/gtk.hpp"
#include "kestrune/fw/gtk_testing.hpp"
#include "page_assets.hpp"
#include "reader.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Only against hangs: a page that has not drawn by then is stuck.
constexpr auto kPatience = 90s;

// Runs the App's loop here and `body` on a driver thread, then ends the loop.
void run_driven(fw::App& app, const std::function<void(fw::App&)>& body) {
  std::thread driver([&] {
    body(app);
    app.system().post([&app] { app.system().quit(0); });
  });
  app.run();
  driver.join();
}

// Runs a script in the window's page; its result as JSON, none on failure.
std::optional<json> evaluate(fw::App& app, const std::string& label, const std::string& script) {
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = answer->get_future();
  const bool started = app.on_ui([&] {
    return fw::gtk_testing::evaluate(app.system(), label, script,
                                     [answer](std::optional<std::string> text) { answer->set_value(std::move(text)); });
  });
  if (!started || result.wait_for(kPatience) != std::future_status::ready) return std::nullopt;
  const auto text = result.get();
  if (!text) return std::nullopt;
  return json::parse(*text, nullptr, false);
}

// What the page shows once its first page is drawn and every page packed;
// null before then.
constexpr const char* kLook = R"js((() => {
  const sheet = document.querySelector("#reading .rd-spread > .rd-page:not(.is-ruler)");
  const where = document.querySelector("#reading .rd-where");
  if (!sheet || !where || !/ of /.test(where.textContent)) return null;
  const drop = sheet.querySelector(".rd-p[data-drop]");
  const letter = drop ? getComputedStyle(drop, "::first-letter") : null;
  const face = [...document.fonts].find((f) => f.family.replace(/"/g, "") === "Kestrune Pro");
  return {
    title: document.querySelector("#titlebar .bar-title").textContent,
    folio: sheet.querySelector(".rd-folio").textContent,
    readout: where.textContent,
    heading: sheet.querySelector(".rd-col > .rd-chapter") ? sheet.querySelector(".rd-col > .rd-chapter").textContent : null,
    drop: drop ? drop.dataset.drop : null,
    family: letter ? letter.fontFamily : null,
    sunk: letter ? (letter.getPropertyValue("-webkit-initial-letter") || letter.getPropertyValue("initial-letter")) : null,
    face: face ? face.status : null,
    drawable: document.fonts.check('20px "Kestrune Pro"', "T"),
  };
})())js";

// A home of its own for one run of the reader; removed at the end.
struct Home {
  fs::path path;
  Home() {
    char folder[] = "/tmp/kestrune-reader-page-XXXXXX";
    if (::mkdtemp(folder) == nullptr) throw std::runtime_error("no temporary folder");
    path = folder;
    for (const char* sub : {"run", "data", "config"}) fs::create_directories(path / sub);
    fs::permissions(path / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (path / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path / "config").c_str(), 1);
  }
  ~Home() { fs::remove_all(path); }
};

std::unique_ptr<fw::App> reader_on(const fs::path& copy, const fs::path& home) {
  const std::vector<std::string> args = {"kestrune-reader", copy.string()};
  std::string error;
  auto app = reader_builder(args).build(
      build_reader_context(page_assets()),
      [](std::string* why) {
        static char name[] = "reader_page_test";
        static char* names[] = {name, nullptr};
        int argc = 1;
        char** argv = names;
        return fw::make_gtk_window_system(argc, argv, why);
      },
      args, home.string(), &error);
  EXPECT_TRUE(app) << error;
  return app;
}

// Runs `script` in the page until it answers something other than null or
// false; that answer, or null when it never did.
json wait_for(fw::App& app, const std::string& script) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    auto seen = evaluate(app, "main", script);
    if (seen && !seen->is_null() && *seen != false) return *seen;
    std::this_thread::sleep_for(100ms);
  }
  return nullptr;
}

// What the sqlite3 program prints for a query on a file, as JSON rows.
json query(const fs::path& file, const std::string& sql) {
  const std::string command = "sqlite3 -json '" + file.string() + "' \"" + sql + "\"";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return nullptr;
  std::string out;
  std::array<char, 4096> chunk{};
  while (const size_t n = ::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  ::pclose(pipe);
  return out.find_first_not_of(" \n") == std::string::npos ? json::array() : json::parse(out, nullptr, false);
}

TEST(ReaderPage, AMarkPlacedOnThePageIsInTheFileAfterTheProgramEnds) {
  Home home;
  const fs::path copy = home.path / "sample.proof";
  fs::copy_file(KESTRUNE_SAMPLE_COPY, copy);
  const auto before = query(copy, "SELECT count(*) AS n FROM reading_marks WHERE kind = 'strike'");
  ASSERT_TRUE(before.is_array() && before.size() == 1) << before;

  json chosen;
  json drawn;
  {
    auto app = reader_on(copy, home.path);
    ASSERT_TRUE(app);
    run_driven(*app, [&](fw::App& app) {
      if (wait_for(app, kLook).is_null()) return;
      // Proof, then five letters of the first paragraph selected as a drag
      // leaves them, then "Take out" from the bar.
      wait_for(app, R"js((() => {
        const screen = document.getElementById("reading");
        if (!screen.classList.contains("is-proofing")) document.querySelector('.rd-mode .step[data-mode="proof"]').click();
        return screen.classList.contains("is-proofing");
      })())js");
      // The switch re-packs the book; the end of packing draws the view
      // again, which would take away a selection made before it.
      wait_for(app, R"js(/ of /.test(document.querySelector("#reading .rd-where").textContent))js");
      // Selected again until the bar stands, in case the view is drawn anew
      // between the selection and the page's reading of it.
      chosen = wait_for(app, R"js((() => {
        if (window.__chosen && document.querySelector(".rd-bar .rd-gesture")) return window.__chosen;
        const p = [...document.querySelectorAll(".rd-spread > .rd-page .rd-p")].find((e) => !e.dataset.from);
        if (!p) return null;
        const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
        let text = walker.nextNode();
        while (text && text.length < 12) text = walker.nextNode();
        if (!text) return null;
        const range = document.createRange();
        range.setStart(text, 4);
        range.setEnd(text, 9);
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        p.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
        window.__chosen = { pid: p.dataset.pid, quote: range.toString() };
        return null;
      })())js");
      wait_for(app, R"js((() => {
        const take = document.querySelector(".rd-bar .rd-gesture");
        if (!take) return null;
        take.click();
        return take.textContent;
      })())js");
      drawn = wait_for(app, R"js((() => {
        const marks = [...document.querySelectorAll('.rd-spread .rd-mark[data-kind="strike"]')];
        return marks.length > 0 ? marks.map((m) => m.textContent).join("") : null;
      })())js");
      // The write is under way; the program ends once it has landed.
      const auto deadline = std::chrono::steady_clock::now() + kPatience;
      while (std::chrono::steady_clock::now() < deadline &&
             query(copy, "SELECT count(*) AS n FROM reading_marks WHERE kind = 'strike'") == before) {
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ASSERT_TRUE(chosen.is_object()) << "no words could be selected on the first page";
  EXPECT_EQ(drawn, chosen["quote"]) << "the mark is not drawn over the selected words";

  const auto rows = query(copy,
                          "SELECT m.paragraph_id, m.kind, m.quote, substr(p.text, m.from_at + 1, m.to_at - m.from_at) AS "
                          "there FROM reading_marks m JOIN paragraphs p ON p.id = m.paragraph_id WHERE m.kind = 'strike' ORDER BY m.rowid");
  ASSERT_TRUE(rows.is_array()) << rows;
  ASSERT_EQ(rows.size(), before[0]["n"].get<std::size_t>() + 1) << rows;
  const auto& row = rows.back();
  EXPECT_EQ(row["paragraph_id"], chosen["pid"]);
  EXPECT_EQ(row["quote"], chosen["quote"]);
  EXPECT_EQ(row["there"], chosen["quote"]) << "the offsets do not point at the selected words";
}

TEST(ReaderPage, TheSampleOpensOnItsFirstPageWithItsDropCapInItsFace) {
  Home home;
  const fs::path copy = home.path / "sample.proof";
  fs::copy_file(KESTRUNE_SAMPLE_COPY, copy);
  auto app = reader_on(copy, home.path);
  ASSERT_TRUE(app);

  json look;
  run_driven(*app, [&](fw::App& app) { look = wait_for(app, kLook); });
  ASSERT_TRUE(look.is_object()) << "the reading screen never showed the whole book packed";
  EXPECT_EQ(look["title"], "The Harbour Light");
  EXPECT_EQ(look["folio"], "1");
  EXPECT_EQ(look["heading"], "The Keeper");
  EXPECT_TRUE(look["readout"].get<std::string>().starts_with("page 1 of ")) << look["readout"];
  EXPECT_EQ(look["drop"], "3");
  EXPECT_EQ(look["sunk"], "3") << "the drop cap is not sunk three lines";
  EXPECT_TRUE(look["family"].get<std::string>().starts_with("\"Kestrune Pro\"")) << look["family"];
  EXPECT_EQ(look["face"], "loaded");
  EXPECT_EQ(look["drawable"], true);
}

}  // namespace
}  // namespace kestrune
