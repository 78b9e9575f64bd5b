// The reader's commands in a real process of their own (the reader's test
// host: the reader's application and command handler on the recorded window
// system), ended by SIGKILL the moment a save has been answered: what the
// reading copy's file holds then is what the reader would send back.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_files.hpp"

extern char** environ;

namespace kestrune {
namespace {

using nlohmann::json;
using testing::TempDir;

// A reader test host on a free port; killed with SIGKILL when dropped.
class HostProcess {
 public:
  HostProcess() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {KESTRUNE_READER_TEST_HOST, "--port", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, KESTRUNE_READER_TEST_HOST, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The first line says where it listens: "listening on http://127.0.0.1:PORT".
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const std::string prefix = "listening on http://127.0.0.1:";
    if (line.starts_with(prefix)) port_ = std::stoi(line.substr(prefix.size()));
  }
  ~HostProcess() { kill_now(); }

  int port() const { return port_; }

  // Ends it as `kill -9` would; answers whether it died of that signal.
  bool kill_now() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The marks of the `.proof` file alone, copied without anything beside it.
std::vector<std::string> marks_of_the_file_alone(const std::string& path) {
  TempDir elsewhere;
  const auto alone = elsewhere.file("sent.proof");
  std::filesystem::copy_file(path, alone);
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_open_v2(alone.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT id, note FROM reading_marks ORDER BY at_seq, rowid", -1, &stmt, nullptr) ==
          SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + ":" +
                    reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    }
  } else {
    out.push_back(std::string("cannot read: ") + sqlite3_errmsg(db));
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return out;
}

TEST(ReaderHostProcess, AWalCopyHoldsASaveWhenTheReaderIsKilledRightAfterIt) {
  TempDir dir;
  auto description = testing::small_copy();
  description["marks"] = {{{"id", "old"}, {"paragraphId", "p1"}, {"at", "t"}, {"note", "from the maker"}}};
  const auto path = testing::make_copy_file(dir, "copy.proof", description);
  testing::raw_exec(path, "PRAGMA journal_mode=WAL");

  HostProcess host;
  ASSERT_GT(host.port(), 0) << "the reader test host did not start";
  httplib::Client client("127.0.0.1", host.port());
  client.set_read_timeout(60, 0);
  auto invoke = [&](const json& command, const json& args) -> std::optional<json> {
    const json request = {{"window", "main"}, {"command", command}, {"args", args}};
    auto res = client.Post("/invoke", request.dump(), "application/json");
    if (!res || res->status != 200) return std::nullopt;
    return json::parse(res->body, nullptr, false);
  };

  auto opened = invoke("copy_open", {{"path", path}});
  ASSERT_TRUE(opened && opened->contains("ok")) << (opened ? opened->dump() : "no answer");
  const json mark = {{"id", "fresh"}, {"paragraphId", "p1"}, {"at", "2026-05-01T10:00:00.000Z"},
                     {"atSeq", 7}, {"note", "saved just before the end"}};
  auto saved = invoke("copy_save_mark", {{"mark", mark}});
  ASSERT_TRUE(host.kill_now()) << "the host was not killed";
  ASSERT_TRUE(saved);
  ASSERT_EQ(*saved, json({{"ok", nullptr}}));

  EXPECT_EQ(marks_of_the_file_alone(path),
            (std::vector<std::string>{"old:from the maker", "fresh:saved just before the end"}));
}

}  // namespace
}  // namespace kestrune
