// Progress counted from real files at each tick, and the event it sends.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "progress.hpp"
#include "test_files.hpp"

namespace kestrune::setup {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::TempDir;
using kestrune::testing::write_bytes;

// Checks the setup's progress reporting. emit_progress turns an app name, a step, done and total
// counts and a list of file entries into one JSON payload on a "setup-progress" event.
// install_progress and removal_progress work out each file's done bytes from the files on disk at
// the moment they are called. Recorder keeps each emitted pair so the exact payload text can be
// compared, and Thrower makes delivery fail. The InstallProgress fixture snapshots a file's state
// when it is watched, so each write in a test falls before or after that snapshot on purpose, and
// set_time pins times so that a rewrite of equal size and time reads as unchanged.
struct Recorder final : EventTarget {
  std::vector<std::pair<std::string, std::string>> events;
  void emit(const std::string& event, const std::string& payload) override { events.emplace_back(event, payload); }
};

// Throws from every emit, so the last EmitProgress test can show that a failed delivery does not
// reach the caller.
struct Thrower final : EventTarget {
  void emit(const std::string&, const std::string&) override { throw std::runtime_error("no window"); }
};

// Each case goes to a fresh Recorder. The expected text shows done clamped to total: 11 of 10
// sends 10, and 7 of 0 sends 0. It also shows the keys in the order app, step, done, total, files,
// and a quote inside a path escaped as \".
TEST(EmitProgress, SendsOneEventWithKeysInOrderAndDoneClamped) {
  struct Case {
    std::uint64_t done, total;
    const char* sent;
  };
  // The last case uses the largest 64-bit value for both counts, so the payload must carry all
  // twenty digits of each number.
  const Case cases[] = {
      {5, 10, R"("done":5,"total":10)"},
      {11, 10, R"("done":10,"total":10)"},
      {7, 0, R"("done":0,"total":0)"},
      {18446744073709551615u, 18446744073709551615u, R"("done":18446744073709551615,"total":18446744073709551615)"},
  };
  for (const Case& c : cases) {
    Recorder app;
    // The second file name holds a double quote, which the expected payload shows escaped.
    emit_progress(&app, "reader", Step::files, c.done, c.total, {{"kestrune-reader.exe", 3, 1}, {"a\"b", 0, 0}});
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].first, "setup-progress");
    EXPECT_EQ(app.events[0].second, std::string(R"({"app":"reader","step":"files",)") + c.sent +
                                        R"(,"files":[{"path":"kestrune-reader.exe","bytes":3,"done":1},)"
                                        R"({"path":"a\"b","bytes":0,"done":0}]})");
  }
}

// One Recorder collects all five events and only the newest is checked each time. So each step
// must send its own lowercase name, and an empty app with an empty file list still sends every
// key.
TEST(EmitProgress, TheClosingEventAndEveryStepName) {
  Recorder app;
  const std::pair<Step, const char*> steps[] = {
      {Step::unpack, "unpack"}, {Step::files, "files"}, {Step::windows, "windows"},
      {Step::finish, "finish"}, {Step::done, "done"},
  };
  for (const auto& [step, name] : steps) {
    emit_progress(&app, "", step, 9, 9, {});
    EXPECT_EQ(app.events.back().second,
              std::string(R"({"app":"","step":")") + name + R"(","done":9,"total":9,"files":[]})");
  }
}

// The first call has no target at all and only has to return. The second must not let the target's
// exception escape.
TEST(EmitProgress, WithoutAnApplicationOrWhenDeliveryFailsNothingHappens) {
  emit_progress(nullptr, "reader", Step::files, 1, 2, {{"a", 1, 1}});
  Thrower broken;
  EXPECT_NO_THROW(emit_progress(&broken, "reader", Step::files, 1, 2, {{"a", 1, 1}}));
}

// Sets a file's last-write time to a fixed moment, so that "unchanged"
// means unchanged whatever the file system's clock resolution.
void set_time(const fs::path& p, int seconds) {
  // Each time is a fixed base plus the given seconds, so two files set with the same argument
  // carry exactly equal times whatever the clock's resolution.
  fs::last_write_time(p, fs::file_time_type(std::chrono::seconds(1700000000 + seconds)));
}

// Each test gets a fresh temporary folder. watch snapshots a file's current state as before, with
// counted false. tick runs one install_progress pass, which may set counted on the watched files,
// and keeps only the done counts in file order.
class InstallProgress : public ::testing::Test {
 protected:
  fs::path at(const char* name) const { return dir_.path() / name; }
  WatchedFile watch(const char* name, std::uint64_t bytes) const {
    return {name, at(name), file_state(at(name)), bytes, false};
  }
  std::vector<std::uint64_t> tick(std::vector<WatchedFile>& files) const {
    std::vector<std::uint64_t> done;
    for (const ProgressFile& f : install_progress(files)) done.push_back(f.done);
    return done;
  }
  TempDir dir_;
};

// Three files start at 50 bytes with equal times, and new.exe and big.exe do not exist yet, so the
// first tick gives 0 for all five.
TEST_F(InstallProgress, CountsFilesTheInstallerTouchesUpToTheirManifestSize) {
  write_bytes(at("same.txt").string(), std::string(50, 's'));
  set_time(at("same.txt"), 0);
  write_bytes(at("rewritten.txt").string(), std::string(50, 'r'));
  set_time(at("rewritten.txt"), 0);
  write_bytes(at("touched.txt").string(), std::string(50, 't'));
  set_time(at("touched.txt"), 0);

  std::vector<WatchedFile> files = {watch("same.txt", 50), watch("rewritten.txt", 80), watch("touched.txt", 50),
                                    watch("new.exe", 100), watch("big.exe", 10)};
  EXPECT_EQ(tick(files), (std::vector<std::uint64_t>{0, 0, 0, 0, 0}));

  write_bytes(at("rewritten.txt").string(), std::string(30, 'r'));  // smaller: counts its present size
  set_time(at("rewritten.txt"), 0);
  set_time(at("touched.txt"), 5);  // same size, new time
  write_bytes(at("new.exe").string(), std::string(40, 'n'));
  write_bytes(at("big.exe").string(), std::string(25, 'b'));  // above its manifest size
  // Expected after the changes: same.txt is untouched, so 0. rewritten.txt shrank to 30 of 80, so
  // 30. touched.txt kept its 50 bytes under a new time, so 50. new.exe reached 40 of 100.
  // big.exe's 25 bytes are clamped to its manifest 10.
  const std::vector<ProgressFile> progress = install_progress(files);
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_EQ(progress[3], (ProgressFile{"new.exe", 100, 40}));
  EXPECT_EQ(tick(files), (std::vector<std::uint64_t>{0, 30, 50, 40, 10}));
  // counted is set on every file that differs from its snapshot and stays false for same.txt.
  EXPECT_FALSE(files[0].counted);
  EXPECT_TRUE(files[1].counted && files[2].counted && files[3].counted && files[4].counted);

  // Growing new.exe to its manifest size moves it from 40 to 100, and the other counts stay as
  // they were.
  write_bytes(at("new.exe").string(), std::string(100, 'n'));
  EXPECT_EQ(tick(files), (std::vector<std::uint64_t>{0, 30, 50, 100, 10}));
}

// Once a file is counted it keeps the flag while it is missing and shows 0 meanwhile. When it
// returns it counts its size again, even though size and time now match the snapshot.
TEST_F(InstallProgress, ACountedFileStaysCountedThroughAMissingTick) {
  write_bytes(at("a.dll").string(), std::string(20, 'a'));
  set_time(at("a.dll"), 0);
  std::vector<WatchedFile> files = {watch("a.dll", 20)};

  write_bytes(at("a.dll").string(), std::string(20, 'b'));
  set_time(at("a.dll"), 1);
  EXPECT_EQ(tick(files), std::vector<std::uint64_t>{20});

  fs::remove(at("a.dll"));
  EXPECT_EQ(tick(files), std::vector<std::uint64_t>{0});
  EXPECT_TRUE(files[0].counted);

  // Back with its old size and time: it counts again at once.
  write_bytes(at("a.dll").string(), std::string(20, 'a'));
  set_time(at("a.dll"), 0);
  EXPECT_EQ(tick(files), std::vector<std::uint64_t>{20});
}

// The snapshot of a missing file has present false. Creating the file, even empty, marks it
// counted, and from then on its done follows its size: 600 of 1000.
TEST_F(InstallProgress, AFileAbsentThenCreatedCountsAsItGrows) {
  std::vector<WatchedFile> files = {watch("new.exe", 1000)};
  EXPECT_FALSE(files[0].before.present);
  EXPECT_EQ(tick(files), std::vector<std::uint64_t>{0});
  write_bytes(at("new.exe").string(), "");
  EXPECT_EQ(tick(files), std::vector<std::uint64_t>{0});
  EXPECT_TRUE(files[0].counted) << "an empty new file has been touched";
  write_bytes(at("new.exe").string(), std::string(600, 'x'));
  EXPECT_EQ(tick(files), std::vector<std::uint64_t>{600});
}

// Each listed size is compared with the disk now. done is the listed size minus the present size,
// 0 if the file grew, and the full listed size if it is gone. So 100 shrunk to 30 gives 70, and
// 100 grown to 300 gives 0.
TEST(RemovalProgress, CountsWhatEachFileHasLost) {
  TempDir dir;
  auto at = [&](const char* name) { return dir.path() / name; };
  write_bytes(at("gone.exe").string(), std::string(100, 'g'));
  write_bytes(at("shrinking.dat").string(), std::string(100, 's'));
  write_bytes(at("growing.log").string(), std::string(100, 'l'));
  write_bytes(at("empty.txt").string(), "");
  write_bytes(at("empty-gone.txt").string(), "");
  // A link whose target does not exist; the expected result counts it as gone, all 7 of its listed
  // bytes.
  fs::create_symlink(at("nowhere"), at("broken.lnk"));
  const std::vector<ListedFile> files = {
      {at("gone.exe"), "gone.exe", 100},         {at("shrinking.dat"), "shrinking.dat", 100},
      {at("growing.log"), "growing.log", 100},   {at("empty.txt"), "empty.txt", 0},
      {at("empty-gone.txt"), "empty-gone.txt", 0}, {at("broken.lnk"), "broken.lnk", 7},
  };
  fs::remove(at("gone.exe"));
  fs::resize_file(at("shrinking.dat"), 30);
  fs::resize_file(at("growing.log"), 300);
  fs::remove(at("empty-gone.txt"));
  EXPECT_EQ(removal_progress(files), (std::vector<ProgressFile>{{"gone.exe", 100, 100},
                                                                {"shrinking.dat", 100, 70},
                                                                {"growing.log", 100, 0},
                                                                {"empty.txt", 0, 0},
                                                                {"empty-gone.txt", 0, 0},
                                                                {"broken.lnk", 7, 7}}));
}

// file_state follows links, so a link to a.txt reads the same size and time as the file. A broken
// link, a missing file and a path below a regular file all read as absent rather than failing.
TEST(FileState, FollowsLinksAndReadsFailuresAsAbsent) {
  TempDir dir;
  write_bytes(dir.file("a.txt"), "hello");
  set_time(dir.path() / "a.txt", 3);
  fs::create_symlink(dir.path() / "a.txt", dir.path() / "link");
  fs::create_symlink(dir.path() / "none", dir.path() / "broken");

  const FileState a = file_state(dir.path() / "a.txt");
  EXPECT_TRUE(a.present);
  EXPECT_EQ(a.size, 5u);
  EXPECT_EQ(a.written, fs::file_time_type(std::chrono::seconds(1700000003)));
  EXPECT_EQ(file_state(dir.path() / "link"), a);
  EXPECT_FALSE(file_state(dir.path() / "broken").present);
  EXPECT_FALSE(file_state(dir.path() / "missing").present);
  EXPECT_FALSE(file_state(dir.path() / "a.txt" / "below").present);
}

}  // namespace
}  // namespace kestrune::setup
