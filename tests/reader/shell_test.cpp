// The reader's shell on the recorded window system: the Copy state, reader
// windows and their cascade, later starts, and the seven commands with the
// real dispatcher on real reading copies.
#include <gtest/gtest.h>
#include <sqlite3.h>
#ifdef _WIN32
#include <windows.h>

#include "wine_test.hpp"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "config.hpp"
#include "copy_view.hpp"
#include "db.hpp"
#include "kestrune/fw/operations.hpp"
#include "page_assets.hpp"
#include "platform.hpp"
#include "reader.hpp"
#include "recording_window_system.hpp"
#include "test_files.hpp"

namespace kestrune {
namespace {

using fw::testing::RecordingWindowSystem;
using testing::TempDir;

#ifdef _WIN32
// Whether this process holds `path` open, as 1 or 0: a file that some handle
// has open cannot be opened for sole use. (Windows has no cheap count of a
// process's handles to one file, so 2 reads as 1 here.)
int open_handles(const std::string& path) {
  HANDLE h = CreateFileW(testing::path_of(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return 0;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : -1;
}
#else
// How many descriptors of this process have `path` open.
int open_handles(const std::string& path) {
  int count = 0;
  const auto target = std::filesystem::canonical(path);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto link = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && link == target) ++count;
  }
  return count;
}

#endif

Connection open_plain(const std::string& path) { return open_connection(path).take(); }

// Windows paths have a suite of their own under Wine.
#ifndef _WIN32
TEST(SameFile, CanonicalPathsOrFoldedText) {
  TempDir dir;
  const auto file = dir.file("Tale.proof");
  testing::write_bytes(file, "x");
  std::filesystem::create_symlink(file, dir.file("link.proof"));
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::string d = testing::utf8_path(dir.path());
  const Case cases[] = {
      {file, file, true},
      {file, dir.file("link.proof"), true},
      {file, d + "/./Tale.proof", true},
      {file, d + "//Tale.proof", true},
      {file, dir.file("TALE.PROOF"), true},  // no such file here: the text decides
      {"/x/a.proof", "/X/A.PROOF", true},
      {"/x/a.proof", "/x/./a.proof", false},
      {"C:\\x\\a.proof", "c:\\X\\A.PROOF", true},
      {"C:\\x\\a.proof", "C:/x/a.proof", false},
      {"/x/\xC3\xA9.proof", "/x/\xC3\x89.proof", false},  // only ASCII letters fold
      {file, dir.file("other.proof"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_file(c.a, c.b), c.same) << c.a << " | " << c.b;
}
#endif

TEST(CopyState, FilesAndForgetsPerWindow) {
  TempDir dir;
  const auto a = testing::make_copy_file(dir, "a.proof", testing::small_copy());
  const auto b = testing::make_copy_file(dir, "b.proof", testing::small_copy());
  Copy copy;
  copy.register_wanted("main", "/first.proof");
  copy.register_wanted("main", a);
  EXPECT_EQ(copy.wanted_or_open_path("main"), a);
  EXPECT_EQ(copy.find_copy_window(a, std::nullopt), "main");
  EXPECT_EQ(copy.find_copy_window(a, std::string("main")), std::nullopt);  // its own entry never counts
  EXPECT_EQ(copy.find_copy_window("/first.proof", std::nullopt), std::nullopt);

  copy.register_open_copy("main", OpenCopy{open_plain(a), a});
  EXPECT_EQ(open_handles(a), 1);
  EXPECT_EQ(copy.wanted_or_open_path("main"), a);  // the wanted entry went
  copy.register_open_copy("main", OpenCopy{open_plain(b), b});
  EXPECT_EQ(open_handles(a), 0);  // the older copy closed
  EXPECT_EQ(open_handles(b), 1);

  // An open copy is found before another window's wanted path for the file.
  copy.register_wanted("copy-1", b);
  EXPECT_EQ(copy.find_copy_window(b, std::nullopt), "main");
  EXPECT_EQ(copy.find_copy_window(b, std::string("main")), "copy-1");

  copy.forget_window("main");
  EXPECT_EQ(open_handles(b), 0);
  EXPECT_EQ(copy.wanted_or_open_path("main"), std::nullopt);
  copy.forget_window("nobody");  // changes nothing
  EXPECT_EQ(copy.wanted_or_open_path("copy-1"), b);
}

TEST(CopyStateDeathTest, AFaultUnderTheLockBreaksItForGood) {
  Copy copy;
  copy.register_open_copy("main", OpenCopy{Connection(), "/a.proof"});
  EXPECT_THROW(copy.with_open_copy("main", [](OpenCopy&) -> int { throw std::runtime_error("fault"); }),
               std::runtime_error);
#ifdef _WIN32
  if (wine_test::in_death_child()) {
    copy.wanted_or_open_path("main");
    return;
  }
  const auto said = wine_test::died_in_child();
  ASSERT_TRUE(said.has_value()) << "the program went on after the fault";
  EXPECT_NE(said->find("internal error"), std::string::npos) << *said;
#else
  EXPECT_DEATH(copy.wanted_or_open_path("main"), "internal error");
#endif
}

TEST(ReaderWindows, CascadeFromTheReferenceWindow) {
  struct Case {
    std::optional<double> scale;
    std::optional<fw::PhysicalPosition> position;
    std::optional<std::pair<double, double>> at;
  };
  const Case cases[] = {
      {1.5, fw::PhysicalPosition{100, 50}, std::make_pair(100 / 1.5 + 32, 50 / 1.5 + 32)},
      {1.0, fw::PhysicalPosition{-8, 0}, std::make_pair(24.0, 32.0)},
      {2.0, fw::PhysicalPosition{0, 0}, std::make_pair(32.0, 32.0)},
      {std::nullopt, fw::PhysicalPosition{0, 0}, std::nullopt},
      {1.0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto at = cascade_position(c.scale, c.position);
    ASSERT_EQ(at.has_value(), c.at.has_value());
    if (at) {
      EXPECT_DOUBLE_EQ(at->x, c.at->first);
      EXPECT_DOUBLE_EQ(at->y, c.at->second);
    }
  }
  EXPECT_NEAR(cascade_position(1.5, fw::PhysicalPosition{100, 50})->x, 98.67, 0.005);
  EXPECT_NEAR(cascade_position(1.5, fw::PhysicalPosition{100, 50})->y, 65.33, 0.005);
}

TEST(ProofArgument, FirstArgumentEndingInProofAfterTheProgram) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    std::optional<std::string> copy;
  };
  const Case cases[] = {
      {{"reader", "C:\\Books\\Tale.PROOF", "D:\\other.proof"}, "C:\\Books\\Tale.PROOF"},
      {{"reader", "notes.proof.txt", "tale.proofs"}, std::nullopt},
      {{"reader", ".proof"}, ".proof"},
      {{"/opt/x.proof"}, std::nullopt},
      {{}, std::nullopt},
      {{"reader", "--flag", "tale.proof"}, "tale.proof"},
      {{"reader", "T\xC3\x84LE.PR\xC3\x96OF"}, std::nullopt},
      {{"reader", "bad\xFF.proof"}, "bad\xEF\xBF\xBD.proof"},
      {{"reader", "X.PRO\xE2\x84\xAA"}, std::nullopt},  // KELVIN SIGN lower-cases to k, not f
      {{"reader", "\xC4\xB0.PROOF"}, "\xC4\xB0.PROOF"},  // İ lower-cases to two characters
  };
  for (const auto& c : cases) EXPECT_EQ(proof_argument(c.args), c.copy);
}

// The reader, assembled and configured as the program is, on the recorded
// window system, with its loop on its own thread. Its single-instance lock
// lives in a runtime folder of its own, so that no other reader takes it.
class Reader {
 public:
  explicit Reader(std::vector<std::string> args = {"kestrune-reader"}) {
#ifndef _WIN32
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
#endif
    fw::AppContext context = build_reader_context(page_assets());
    fw::AppBuilder builder = reader_builder(args);
    auto system = std::make_unique<RecordingWindowSystem>();
    recorded = system.get();
    std::string error;
    app = builder.build(std::move(context), std::move(system), args, "/", &error);
    EXPECT_TRUE(app) << error;
    loop = std::thread([this] { exit_code = app->run(); });
    recorded->sync([] {});
  }
  ~Reader() {
    if (!loop.joinable()) return;
    for (const auto& label : recorded->labels()) recorded->user_close(label);
    loop.join();
  }
  std::pair<bool, std::string> call(const std::string& label, const std::string& command,
                                    const std::string& args = "{}") {
    return recorded->invoke(label, command, args).get();
  }
  std::pair<bool, std::string> open(const std::string& label, const std::string& path) {
    return call(label, "copy_open", nlohmann::json{{"path", path}}.dump());
  }
  void new_window(const std::string& label) {
    fw::WindowConfig c = reader_window_config(label);
    app->build_window(c);
  }

  TempDir runtime_;
  std::unique_ptr<fw::App> app;
  RecordingWindowSystem* recorded = nullptr;
  std::thread loop;
  int exit_code = -1;
};

std::string rejection(const std::string& text) { return nlohmann::json(text).dump(); }

TEST(StartUp, FilesTheCommandLineCopyAndShowsMainLockedDown) {
  Reader r({"kestrune-reader", "/books/missing.PROOF", "/books/second.proof"});
  const auto main = r.recorded->window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  // Locked down as it is made, before its page: the window system applies it.
  EXPECT_TRUE(main->config.locked_down);
  EXPECT_FALSE(main->developer_tools);
  EXPECT_FALSE(main->context_menu);
  EXPECT_FALSE(main->accelerator_keys);
  EXPECT_EQ(r.call("main", "copy_wanted"), std::make_pair(true, std::string("\"/books/missing.PROOF\"")));
  // A path that does not exist is filed all the same and fails when opened.
  EXPECT_EQ(r.open("main", "/books/missing.PROOF"),
            std::make_pair(false, rejection("/books/missing.PROOF not found.")));
  EXPECT_EQ(r.call("main", "copy_wanted"), std::make_pair(true, std::string("\"/books/missing.PROOF\"")));
}

TEST(CopyCommands, OpenSaveClearAndTheirRefusals) {
  TempDir dir;
  const auto path = testing::make_copy_file(dir, "tale.proof", testing::small_copy());
  // Something that opens and holds no database: the system's empty device,
  // or on Windows (whose NUL has no file metadata) an empty file.
#ifdef _WIN32
  const std::string empty = dir.file("empty.proof");
  testing::write_bytes(empty, "");
#else
  const std::string empty = "/dev/null";
#endif
  const std::string open_empty = R"({"path":)" + nlohmann::json(empty).dump() + "}";
  Reader r;
  EXPECT_EQ(r.call("main", "copy_wanted"), std::make_pair(true, std::string("null")));
  const std::string mark = R"({"id":"m1","paragraphId":"p1","at":"2026-01-01T00:00:00.000Z","note":"why?"})";
  EXPECT_EQ(r.call("main", "copy_save_mark", std::string(R"({"mark":)") + mark + "}"),
            std::make_pair(false, rejection("no reading copy is open")));

  auto opened = r.open("main", path);
  ASSERT_TRUE(opened.first) << opened.second;
  auto view = nlohmann::json::parse(opened.second);
  EXPECT_EQ(view["path"], path);
  EXPECT_EQ(view["reader"], "Rae");
  EXPECT_EQ(view["marks"], nlohmann::json::array());
  EXPECT_EQ(r.call("main", "copy_wanted"), std::make_pair(true, nlohmann::json(path).dump()));

  EXPECT_EQ(r.call("main", "copy_save_mark", std::string(R"({"mark":)") + mark + "}"),
            std::make_pair(true, std::string("null")));
  // Written at once: a separate connection sees it.
  {
    auto other = open_plain(path);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(other.handle(), "SELECT note FROM reading_marks WHERE id = 'm1'", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "why?");
    sqlite3_finalize(stmt);
  }
  struct Case {
    const char* command;
    std::string args;
    std::pair<bool, std::string> answer;
  };
  const Case cases[] = {
      {"copy_save_mark", "{}", {false, rejection("command copy_save_mark missing required key mark")}},
      {"copy_save_mark", R"({"mark":{"id":"m2","paragraphId":"p1"}})",
       {false, rejection("invalid args `mark` for command `copy_save_mark`: missing field `at`")}},
      {"copy_save_mark", R"({"mark":null})",
       {false, rejection("invalid args `mark` for command `copy_save_mark`: invalid type: null, expected struct ReadMark")}},
      {"copy_clear_mark", R"({"id":5})",
       {false, rejection("invalid args `id` for command `copy_clear_mark`: invalid type: integer `5`, expected a string")}},
      {"copy_open", "{}", {false, rejection("command copy_open missing required key path")}},
      {"copy_open", R"({"path":["x"]})",
       {false, rejection("invalid args `path` for command `copy_open`: invalid type: sequence, expected a string")}},
      {"copy_clear_mark", R"({"id":"never-saved"})", {true, "null"}},
      {"copy_open", open_empty, {false, rejection("Not a Kestrune reading copy.")}},
      {"about_open", R"({"which":"Site"})", {false, rejection("About has no such link.")}},
      {"about_open", R"({"which":" help"})", {false, rejection("About has no such link.")}},
      {"Copy_Open", R"({"path":"x"})", {false, rejection("Command Copy_Open not found")}},
  };
  for (const auto& c : cases) EXPECT_EQ(r.call("main", c.command, c.args), c.answer) << c.command << c.args;

  EXPECT_EQ(r.call("main", "copy_clear_mark", R"({"id":"m1"})"), std::make_pair(true, std::string("null")));
  auto reopened = nlohmann::json::parse(r.open("main", path).second);  // the same file again: allowed
  EXPECT_EQ(reopened["marks"], nlohmann::json::array());
  EXPECT_EQ(open_handles(path), 1);  // and the older connection closed
}

// A reading ahead that has ended, as its thread hands it over.
Copy::ReadingAhead ready(std::optional<ReadAhead> read) {
  std::promise<fw::TaskOutcome<std::optional<ReadAhead>>> promise;
  promise.set_value(fw::TaskOutcome<std::optional<ReadAhead>>(std::in_place_index<0>, std::move(read)));
  return Copy::ReadingAhead(promise.get_future());
}

TEST(CopyCommands, AnOpenTakesTheCopyReadAheadOnlyWhileTheFileIsUnchanged) {
  TempDir dir;
  const auto path = testing::make_copy_file(dir, "tale.proof", testing::small_copy());
  const auto other = testing::make_copy_file(dir, "other.proof", testing::small_copy());
  Reader r;
  Copy& copy = r.app->state<Copy>();
  // What was read ahead is marked, so that the answer shows where it came from.
  const std::string kept = R"({"readAhead":true})";
  auto read = [&](const std::string& file) {
    auto ahead = read_ahead(file);
    EXPECT_TRUE(ahead);
    if (ahead) ahead->answer = kept;
    return ready(std::move(ahead));
  };

  copy.keep_read_ahead("main", path, read(path));
  EXPECT_EQ(r.open("main", path), std::make_pair(true, kept));
  EXPECT_EQ(open_handles(path), 1);  // its connection filed, its watch closed
  // Taken once: the next open loads the file.
  EXPECT_EQ(nlohmann::json::parse(r.open("main", path).second)["path"], path);

  // Written to after the read: the open loads the file as it is now.
  copy.keep_read_ahead("main", path, read(path));
  testing::raw_exec(path, "INSERT INTO reading_marks (id, paragraph_id, at) VALUES ('later', 'p1', 't')");
  auto opened = r.open("main", path);
  ASSERT_TRUE(opened.first) << opened.second;
  EXPECT_EQ(nlohmann::json::parse(opened.second)["marks"][0]["id"], "later");
  EXPECT_EQ(open_handles(path), 1);

  // Read from another path than the one asked for: dropped, closing its file.
  copy.keep_read_ahead("main", other, read(other));
  EXPECT_EQ(nlohmann::json::parse(r.open("main", path).second)["path"], path);
  EXPECT_EQ(open_handles(other), 0);
  EXPECT_EQ(nlohmann::json::parse(r.open("main", other).second)["path"], other);

  // A read that found nothing answers nothing: the open meets the failure.
  copy.keep_read_ahead("main", dir.file("gone.proof"), ready(std::nullopt));
  EXPECT_EQ(r.open("main", dir.file("gone.proof")),
            std::make_pair(false, rejection(dir.file("gone.proof") + " not found.")));
}

TEST(StartUp, TheCommandLineCopyIsReadWhileTheWindowStarts) {
  TempDir dir;
  const auto path = testing::make_copy_file(dir, "tale.proof", testing::small_copy());
  {
    Reader r({"kestrune-reader", path});
    EXPECT_EQ(r.open("main", path), std::make_pair(true, serialize_copy_view(load_copy(path).value().view)));
    EXPECT_EQ(open_handles(path), 1);
  }
  // A window that goes before its page asks leaves the file closed. The
  // read may still be under way when the window goes, and may not even have
  // opened the file yet, so no look at the handles while it runs can tell;
  // the program waits for it as it ends, and then none may be left.
  {
    Reader r({"kestrune-reader", path});
    r.recorded->user_close("main");
    r.loop.join();
  }
  EXPECT_EQ(open_handles(path), 0);
}

TEST(CopyCommands, AFileAnotherWindowHoldsOrWantsIsRefusedAndThatWindowComesForward) {
  TempDir dir;
  const auto path = testing::make_copy_file(dir, "tale.proof", testing::small_copy());
  const auto other = testing::make_copy_file(dir, "other.proof", testing::small_copy());
  Reader r;
  ASSERT_TRUE(r.open("main", path).first);
  r.new_window("copy-7");
  r.recorded->update("main", [](auto& w) { w.minimized = true; });
  EXPECT_EQ(r.open("copy-7", testing::utf8_path(dir.path()) + "/./tale.proof"),
            std::make_pair(false, rejection("that copy is already open in another window")));
  EXPECT_FALSE(r.recorded->window("main")->minimized);
  EXPECT_TRUE(r.recorded->window("main")->focused);
  EXPECT_EQ(r.call("copy-7", "copy_wanted"), std::make_pair(true, std::string("null")));  // unchanged

  // A window made for a copy it has not opened yet holds it too.
  r.app->state<Copy>().register_wanted("copy-7", other);
  EXPECT_EQ(r.open("main", other), std::make_pair(false, rejection("that copy is already open in another window")));
  EXPECT_TRUE(r.recorded->window("copy-7")->focused);

  // A failed open keeps the earlier copy: marks still go to it.
  EXPECT_EQ(r.open("main", dir.file("missing.proof")),
            std::make_pair(false, rejection(dir.file("missing.proof") + " not found.")));
  EXPECT_TRUE(r.call("main", "copy_save_mark",
                     R"({"mark":{"id":"k","paragraphId":"p1","at":"2026-01-01T00:00:00.000Z"}})")
                  .first);
  EXPECT_EQ(nlohmann::json::parse(r.open("main", path).second)["marks"].size(), 1u);

  // When a window goes, its copy closes and the file is free again.
  r.recorded->user_close("main");
  EXPECT_EQ(open_handles(path), 0);
  EXPECT_TRUE(r.open("copy-7", path).first);
}

TEST(SecondStart, FocusesTheWindowThatHasTheCopyOrOpensTheNextOne) {
  TempDir dir;
  const auto path = testing::make_copy_file(dir, "tale.proof", testing::small_copy());
  Reader r;
  fw::App& app = *r.app;
  r.recorded->update("main", [](auto& w) {
    w.position = fw::PhysicalPosition{100, 50};
    w.scale = 1.5;
  });
  open_from_args(app, {"kestrune-reader", path});
  auto copy1 = r.recorded->window("copy-1");
  ASSERT_TRUE(copy1);
  EXPECT_TRUE(copy1->visible);
  EXPECT_FALSE(copy1->config.decorations);
  EXPECT_FALSE(copy1->config.center);
  EXPECT_EQ(copy1->config.width, 1100);
  EXPECT_EQ(copy1->config.min_width, 640);
  EXPECT_NEAR(copy1->config.position->x, 98.67, 0.005);
  EXPECT_NEAR(copy1->config.position->y, 65.33, 0.005);
  EXPECT_TRUE(copy1->config.locked_down);
  EXPECT_FALSE(copy1->developer_tools);
  EXPECT_EQ(r.call("copy-1", "copy_wanted"), std::make_pair(true, nlohmann::json(path).dump()));

  // The same copy again, by another spelling: copy-1 comes forward, no window opens.
  open_from_args(app, {"kestrune-reader", testing::utf8_path(dir.path()) + "//tale.proof"});
  EXPECT_FALSE(r.recorded->window("copy-2"));
  EXPECT_TRUE(r.recorded->window("copy-1")->focused);

  // No copy named: the focused window comes forward.
  r.recorded->update("main", [](auto& w) { w.minimized = true; });
  open_from_args(app, {"kestrune-reader", "--help"});
  EXPECT_TRUE(r.recorded->window("copy-1")->focused);

  // A window that fails to build uses its number up and leaves nothing behind.
  r.recorded->fail_create("copy-2");
  open_from_args(app, {"kestrune-reader", dir.file("two.proof")});
  EXPECT_FALSE(r.recorded->window("copy-2"));
  EXPECT_EQ(app.state<Copy>().find_copy_window(dir.file("two.proof"), std::nullopt), std::nullopt);
  open_from_args(app, {"kestrune-reader", dir.file("three.proof")});
  EXPECT_TRUE(r.recorded->window("copy-3"));
}

TEST(Lifetime, TheProgramEndsWithZeroWhenItsLastWindowCloses) {
  Reader r;
  r.new_window("copy-1");
  r.recorded->user_close("main");
  EXPECT_TRUE(r.recorded->window("copy-1"));
  r.recorded->user_close("copy-1");
  r.loop.join();
  EXPECT_EQ(r.exit_code, 0);
}

// A later start whose task runs after the last window closed (the loop has
// ended) makes no window: the window system is gone for good, and building
// one off the UI thread would end the program. It leaves nothing filed.
TEST(Lifetime, ALaterStartHandledAfterTheEndMakesNoWindowAndLeavesNothingFiled) {
  TempDir dir;
  const auto path = testing::make_copy_file(dir, "tale.proof", testing::small_copy());
  Reader r;
  r.recorded->user_close("main");
  r.loop.join();
  std::promise<void> done;
  r.app->tasks().spawn([&] {
    open_from_args(*r.app, {"kestrune-reader", path});
    open_from_args(*r.app, {"kestrune-reader"});
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(r.recorded->log(), (std::vector<std::string>{"create main", "show main", "destroyed main"}));
  EXPECT_EQ(r.app->state<Copy>().find_copy_window(path, std::nullopt), std::nullopt);
  EXPECT_EQ(r.exit_code, 0);
}

#ifndef _WIN32
TEST(AboutAndPalettes, AnswerFactsAndThePalettesText) {
  TempDir dir;
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  Reader r;
  auto about = nlohmann::json::parse(r.call("main", "about").second);
  EXPECT_EQ(about["version"], "1.0.1");
  EXPECT_TRUE(about["built"].is_number_unsigned());
  EXPECT_EQ(about["dev"], false);

  EXPECT_EQ(r.call("main", "themes_read"), std::make_pair(true, std::string("\"\"")));  // no folder
  std::filesystem::create_directories(dir.path() / "Kestrune");
  const auto file = (dir.path() / "Kestrune" / "palettes.json").string();
  struct Case {
    std::string bytes;
    std::string answer;
  };
  const Case cases[] = {
      {"{\"a\":1}\n", "{\"a\":1}\n"},
      {"\xEF\xBB\xBF[]", "\xEF\xBB\xBF[]"},  // a byte-order mark stays
      {"bad \xFF", ""},
      {std::string(524288, 'x'), std::string(524288, 'x')},
      {std::string(524289, 'x'), ""},
  };
  for (const auto& c : cases) {
    testing::write_bytes(file, c.bytes);
    auto [ok, json] = r.call("main", "themes_read");
    EXPECT_TRUE(ok);
    EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), c.answer) << c.bytes.substr(0, 20);
  }
  std::filesystem::remove(file);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);  // nobody writes: reading it would never end
  EXPECT_EQ(r.call("main", "themes_read"), std::make_pair(true, std::string("\"\"")));
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(r.call("main", "themes_read"), std::make_pair(true, std::string("\"\"")));
  unsetenv("XDG_CONFIG_HOME");
}

TEST(AboutAndPalettes, AboutLinksStartTheDesktopsOpener) {
  TempDir dir;
  // The desktop's opener is found on the search path; this one writes down
  // what it was given.
  const auto record = dir.file("opened");
  std::filesystem::create_directory(dir.file("bin"));
  const auto opener = dir.file("bin/xdg-open");
  testing::write_bytes(opener, "#!/bin/sh\nprintf '%s' \"$1\" > " + record + "\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir.file("bin") + ":" + old_path).c_str(), 1);
  Reader r;
  EXPECT_EQ(r.call("main", "about_open", R"({"which":"help"})"), std::make_pair(true, std::string("null")));
  // The opener runs on its own; on a busy machine it may take a while to get
  // there. The limit is only against one that never does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (testing::file_bytes(record).empty() && std::chrono::steady_clock::now() < deadline) usleep(10000);
  EXPECT_EQ(testing::file_bytes(record), "mailto:help@kestrune.app");

  setenv("PATH", dir.file("nothing-here").c_str(), 1);
  EXPECT_EQ(r.call("main", "about_open", R"({"which":"site"})"),
            std::make_pair(false, rejection("Could not open it: No such file or directory (os error 2)")));
  setenv("PATH", old_path.c_str(), 1);
}
#endif

#ifdef _WIN32
TEST(AboutAndPalettes, AnswerFactsAndThePalettesOfTheRoamingFolder) {
  Reader r;
  auto about = nlohmann::json::parse(r.call("main", "about").second);
  EXPECT_EQ(about["version"], "1.0.1");
  EXPECT_TRUE(about["built"].is_number_unsigned());
  EXPECT_EQ(about["dev"], false);

  const auto roaming = platform::roaming_app_data();
  ASSERT_TRUE(roaming.has_value());
  const auto folder = testing::path_of(*roaming) / "Kestrune";
  std::filesystem::remove_all(folder);
  EXPECT_EQ(r.call("main", "themes_read"), std::make_pair(true, std::string("\"\"")));  // no folder
  std::filesystem::create_directories(folder);
  const auto file = testing::utf8_path(folder / "palettes.json");
  for (const std::string& bytes : {std::string("\xEF\xBB\xBF{\"a\":1}\r\n"), std::string(524288, 'x')}) {
    testing::write_bytes(file, bytes);
    auto [ok, json] = r.call("main", "themes_read");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(nlohmann::json::parse(json).get<std::string>() == bytes) << bytes.substr(0, 20);
  }
  testing::write_bytes(file, std::string(524289, 'x'));
  EXPECT_EQ(r.call("main", "themes_read"), std::make_pair(true, std::string("\"\"")));
  std::filesystem::remove_all(folder);
}
#endif

}  // namespace
}  // namespace kestrune
