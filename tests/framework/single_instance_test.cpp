// One running instance per identifier: a later start hands its arguments to
// the first, across real processes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "kestrune/fw/single_instance.hpp"

namespace kestrune::fw {
namespace {

class RuntimeFolder {
 public:
  RuntimeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-runtime-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    old_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~RuntimeFolder() {
    if (old_.empty()) unsetenv("XDG_RUNTIME_DIR");
    else setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string old_;
};

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheFirst) {
  RuntimeFolder runtime;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<std::string>> starts;
  std::vector<std::string> folders;
  std::string error;
  auto first = SingleInstance::acquire(
      "app.kestrune.test", {"prog"}, "/",
      [&](std::vector<std::string> args, std::string folder) {
        std::lock_guard lock(mutex);
        starts.push_back(std::move(args));
        folders.push_back(std::move(folder));
        arrived.notify_all();
      },
      &error);
  ASSERT_TRUE(first) << error;
  struct stat st {};
  ASSERT_EQ(::stat(SingleInstance::runtime_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second process: it must hand over and report that it is not the first.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string e;
    auto second = SingleInstance::acquire("app.kestrune.test", {"prog", "/books/Tale.PROOF", "caf\xC3\xA9 \xFF"},
                                          "/work", [](auto, auto) {}, &e);
    _exit(second ? 2 : (e.empty() ? 0 : 3));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::unique_lock lock(mutex);
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return !starts.empty(); }));
  EXPECT_EQ(starts[0], (std::vector<std::string>{"prog", "/books/Tale.PROOF", "caf\xC3\xA9 \xEF\xBF\xBD"}));
  EXPECT_EQ(folders[0], "/work");
}

// Writes `bytes` to the instance's socket as a later start would.
void send_raw(const std::string& identifier, const std::string& bytes) {
  const std::string path = SingleInstance::runtime_folder() + "/" + identifier + ".sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST(SingleInstance, MessagesThatAreNoStartAreDroppedAndTheInstanceListensOn) {
  RuntimeFolder runtime;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<std::vector<std::string>, std::string>> starts;
  std::string error;
  auto first = SingleInstance::acquire(
      "app.kestrune.hostile", {"prog"}, "/",
      [&](std::vector<std::string> args, std::string folder) {
        std::lock_guard lock(mutex);
        starts.emplace_back(std::move(args), std::move(folder));
        arrived.notify_all();
      },
      &error);
  ASSERT_TRUE(first) << error;
  for (const std::string& bytes : {std::string(R"({"args":["prog","a.proof"],"cwd":5})"), std::string("not json"),
                                  std::string(R"({"args":"a.proof"})"), std::string("[1,2]"),
                                  std::string(R"({"args":["prog",7,"b.proof"],"cwd":["x"]})")}) {
    send_raw("app.kestrune.hostile", bytes);
  }
  send_raw("app.kestrune.hostile", R"({"args":["prog","last.proof"],"cwd":"/w"})");
  std::unique_lock lock(mutex);
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return starts.size() == 3; }));
  EXPECT_EQ(starts[0], std::make_pair(std::vector<std::string>{"prog", "a.proof"}, std::string()));
  EXPECT_EQ(starts[1], std::make_pair(std::vector<std::string>{"prog", "b.proof"}, std::string()));
  EXPECT_EQ(starts[2], std::make_pair(std::vector<std::string>{"prog", "last.proof"}, std::string("/w")));
}

TEST(SingleInstance, TheFirstStartAfterAnEndedInstanceBecomesTheInstance) {
  RuntimeFolder runtime;
  std::string error;
  { auto first = SingleInstance::acquire("app.kestrune.again", {}, "/", [](auto, auto) {}, &error); }
  auto again = SingleInstance::acquire("app.kestrune.again", {}, "/", [](auto, auto) {}, &error);
  EXPECT_TRUE(again) << error;
}

}  // namespace
}  // namespace kestrune::fw
