// One running instance per identifier: a later start hands its arguments to
// the first and counts as handed over only once the first has said that it
// took them; a slow peer holds up nobody; a start that meets an instance
// which is ending becomes the instance once it has ended; the folder of the
// lock is the user's own. Across real processes and threads, with the real
// lock and socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "kestrune/fw/single_instance.hpp"
#include "later_start.hpp"
#include "single_instance_platform.hpp"

namespace kestrune::fw {
namespace {

using namespace std::chrono_literals;

// Only against hangs: nothing here is timed.
constexpr auto kPatience = 60s;

// Sets environment variables for one test and puts the old values back.
class Environment {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-instance-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A runtime folder of the test's own.
class RuntimeFolder {
 public:
  RuntimeFolder() { env_.set("XDG_RUNTIME_DIR", folder_.path()); }

 private:
  Folder folder_;
  Environment env_;
};

// The later starts an instance received.
class Received {
 public:
  // A handler that takes each start (answers it) when `take` says so.
  SingleInstance::Handler handler(bool take = true) {
    return [this, take](LaterStart start) {
      const bool answered = take && start.acknowledge();
      std::lock_guard lock(mutex_);
      starts_.push_back({start.args(), start.working_folder(), answered});
      changed_.notify_all();
    };
  }
  struct Start {
    std::vector<std::string> args;
    std::string folder;
    bool answered;
    bool operator==(const Start&) const = default;
  };
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return starts_.size() >= count; });
  }
  std::vector<Start> starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Start> starts_;
};

// Tells when a later start has found nobody to take it and is about to try
// again.
class WaitingPoint {
 public:
  WaitingPoint() {
    SingleInstance::set_test_hook([this](std::string_view point) {
      if (point != "waiting") return;
      std::lock_guard lock(mutex_);
      reached_ = true;
      changed_.notify_all();
    });
  }
  ~WaitingPoint() { SingleInstance::set_test_hook(nullptr); }
  // Waits until the point was reached (true), or `also` holds.
  bool wait(const std::function<bool()>& also) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::unique_lock lock(mutex_);
    while (!reached_ && !also() && std::chrono::steady_clock::now() < deadline) {
      changed_.wait_for(lock, 20ms);
    }
    return reached_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
};

// A later start on a thread of its own: its instance when it became the
// instance, none when it was handed over; the error, if any.
struct LaterOutcome {
  std::unique_ptr<SingleInstance> instance;
  std::string error;
};
std::future<LaterOutcome> later_start(const std::string& identifier, std::vector<std::string> args) {
  return std::async(std::launch::async, [identifier, args] {
    LaterOutcome outcome;
    outcome.instance = SingleInstance::acquire(identifier, args, "/later", [](LaterStart) {}, &outcome.error);
    return outcome;
  });
}

bool ready(std::future<LaterOutcome>& f) { return f.wait_for(0s) == std::future_status::ready; }

std::string socket_path(const std::string& identifier) {
  return SingleInstance::runtime_folder() + "/" + identifier + ".sock";
}

int connect_to(const std::string& identifier) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path(identifier).c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes `bytes` to the instance's socket as a later start would, and hangs up.
void send_raw(const std::string& identifier, const std::string& bytes) {
  const int fd = connect_to(identifier);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The second process is this same test run again (later_start.hpp): the
// first instance here already runs its listener thread.
TEST(SingleInstance, OnlyAPipeNameOfTheInstancesOwnShapeIsOpened) {
  const std::wstring hex = L"0123456789abcdef0123456789abcdef";
  struct Case {
    std::wstring name;
    bool own;
  };
  const Case cases[] = {
      {L"\\\\.\\pipe\\kestrune-" + hex, true},
      {L"\\\\.\\pipe\\kestrune-" + hex.substr(1), false},                 // a digit short
      {L"\\\\.\\pipe\\kestrune-" + hex + L"0", false},                     // a digit over
      {L"\\\\.\\pipe\\kestrune-0123456789ABCDEF0123456789abcdef", false},  // upper case
      {L"\\\\.\\pipe\\kestrune-0123456789abcdeg0123456789abcdef", false},  // not hex
      {L"\\\\.\\pipe\\other-" + hex, false},                               // another program's pipe
      {L"\\\\server\\pipe\\kestrune-" + hex, false},                       // a pipe on another machine
      {L"\\\\?\\pipe\\kestrune-" + hex, false},
      {L"\\\\.\\pipe\\kestrune-" + hex.substr(0, 16) + L"\\..\\x" + hex.substr(0, 11), false},
      {L"C:\\Users\\someone\\kestrune-" + hex, false},                       // a local file
      {L"\\\\server\\share\\file", false},                                 // a share
      {L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(instance::own_pipe_name(c.name), c.own) << std::string(c.name.begin(), c.name.end());
  }
}

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheFirst) {
  if (const auto args = kestrune::testing::later_start_arguments()) {
    // It must hand over and report that it is not the first.
    std::string e;
    auto second = SingleInstance::acquire("app.kestrune.test", *args, "/work", [](LaterStart) {}, &e);
    _exit(second ? 2 : (e.empty() ? 0 : 3));
  }

  RuntimeFolder runtime;
  Received received;
  std::string error;
  auto first = SingleInstance::acquire("app.kestrune.test", {"prog"}, "/", received.handler(), &error);
  ASSERT_TRUE(first) << error;
  struct stat st {};
  ASSERT_EQ(::stat(SingleInstance::runtime_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(kestrune::testing::run_later_start("SingleInstance.ALaterStartHandsItsArgumentsToTheFirst",
                                               {"prog", "/books/Tale.PROOF", "caf\xC3\xA9 \xFF"}),
            0);

  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.starts()[0],
            (Received::Start{{"prog", "/books/Tale.PROOF", "caf\xC3\xA9 \xEF\xBF\xBD"}, "/work", true}));
}

TEST(SingleInstance, AFirstStartThatCannotListenIsTheInstanceAllTheSame) {
  RuntimeFolder runtime;
  // A folder, not empty, where the socket goes: nothing can listen there.
  std::filesystem::create_directories(socket_path("app.kestrune.test") + "/taken");
  Received received;
  std::string error;
  auto first = SingleInstance::acquire("app.kestrune.test", {"prog"}, "/", received.handler(), &error);
  EXPECT_TRUE(first) << error;
  EXPECT_EQ(error, "");
}

TEST(SingleInstance, MessagesThatAreNoStartAreDroppedAndTheInstanceListensOn) {
  RuntimeFolder runtime;
  Received received;
  std::string error;
  auto first = SingleInstance::acquire("app.kestrune.hostile", {"prog"}, "/", received.handler(), &error);
  ASSERT_TRUE(first) << error;
  for (const std::string& bytes : {std::string(R"({"args":["prog","a.proof"],"cwd":5})"), std::string("not json"),
                                  std::string(R"({"args":"a.proof"})"), std::string("[1,2]"),
                                  std::string(R"({"args":["prog",7,"b.proof"],"cwd":["x"]})"),
                                  std::string(R"({"args":["prog","c.proof"]})" "\n" R"({"args":["prog","d.proof"]})")}) {
    send_raw("app.kestrune.hostile", bytes);
  }
  send_raw("app.kestrune.hostile", R"({"args":["prog","last.proof"],"cwd":"/w"})");
  ASSERT_TRUE(received.wait_for(4));
  std::vector<std::pair<std::vector<std::string>, std::string>> seen;
  for (const auto& s : received.starts()) seen.emplace_back(s.args, s.folder);
  // Each arrives on a connection of its own, so their order is not fixed.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::vector<std::string>, std::string>>{
                      {{"prog", "a.proof"}, ""},
                      {{"prog", "b.proof"}, ""},
                      {{"prog", "c.proof"}, ""},  // one message a connection: the rest is not read
                      {{"prog", "last.proof"}, "/w"},
                  }));
}

TEST(SingleInstance, TheFirstStartAfterAnEndedInstanceBecomesTheInstance) {
  RuntimeFolder runtime;
  std::string error;
  { auto first = SingleInstance::acquire("app.kestrune.again", {}, "/", [](LaterStart) {}, &error); }
  auto again = SingleInstance::acquire("app.kestrune.again", {}, "/", [](LaterStart) {}, &error);
  EXPECT_TRUE(again) << error;
}

// A start the running instance lets go unanswered has not been handed over:
// the later start goes on trying, and becomes the instance once the first
// has ended, instead of ending with 0 and leaving the start undone.
TEST(SingleInstance, AStartCountsAsHandedOverOnlyWhenTheInstanceTookIt) {
  RuntimeFolder runtime;
  WaitingPoint waiting;
  Received received;
  std::string error;
  auto first =
      SingleInstance::acquire("app.kestrune.unanswered", {"prog"}, "/", received.handler(/*take=*/false), &error);
  ASSERT_TRUE(first) << error;

  auto later = later_start("app.kestrune.unanswered", {"prog", "a.proof"});
  EXPECT_TRUE(waiting.wait([&] { return ready(later); }));
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_FALSE(received.starts()[0].answered);
  first.reset();
  ASSERT_EQ(later.wait_for(kPatience), std::future_status::ready);
  const auto outcome = later.get();
  EXPECT_TRUE(outcome.instance) << "the later start ended as if handed over: " << outcome.error;
}

// The first instance stops taking starts while it ends but still holds its
// lock for a moment: a later start then finds no socket and a held lock. It
// waits for the lock instead of failing, and starts as the instance.
TEST(SingleInstance, AStartThatMeetsAnEndingInstanceStartsOnceTheLockFrees) {
  RuntimeFolder runtime;
  WaitingPoint waiting;
  Received received;
  std::string error;
  auto first = SingleInstance::acquire("app.kestrune.ending", {"prog"}, "/", received.handler(), &error);
  ASSERT_TRUE(first) << error;
  first->stop_listening();
  EXPECT_FALSE(std::filesystem::exists(socket_path("app.kestrune.ending")));

  auto later = later_start("app.kestrune.ending", {"prog", "a.proof"});
  EXPECT_TRUE(waiting.wait([&] { return ready(later); }));
  EXPECT_FALSE(ready(later)) << "the later start ended while the lock was held";
  first.reset();
  ASSERT_EQ(later.wait_for(kPatience), std::future_status::ready);
  const auto outcome = later.get();
  EXPECT_TRUE(outcome.instance) << outcome.error;
  EXPECT_TRUE(received.starts().empty());

  // The new instance is the one that runs now. Its handler takes nothing,
  // so a start made now is never handed over: after a while it says so.
  std::string e;
  auto third = SingleInstance::acquire("app.kestrune.ending", {"prog", "b.proof"}, "/", [](LaterStart) {}, &e);
  EXPECT_FALSE(third);
  EXPECT_EQ(e, "the running instance did not take this start");
}

// A peer that drips its message a byte at a time holds up no later start,
// and is let go once its time for the whole message is up.
TEST(SingleInstance, ASlowPeerHoldsUpNoLaterStartAndIsLetGo) {
  RuntimeFolder runtime;
  Received received;
  std::string error;
  auto first = SingleInstance::acquire("app.kestrune.slow", {"prog"}, "/", received.handler(), &error);
  ASSERT_TRUE(first) << error;

  const int slow = connect_to("app.kestrune.slow");
  ASSERT_GE(slow, 0);
  std::atomic<bool> let_go{false};
  std::atomic<bool> stop{false};
  std::thread dripper([&] {
    const std::string message = R"({"args":["prog","slow.proof"],"cwd":"/"})";
    for (std::size_t i = 0; !stop && i < 100000; ++i) {
      const char c = message[i % message.size()];
      if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1) break;
      pollfd p{slow, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {  // the instance hung up
        let_go = true;
        break;
      }
    }
  });

  auto later = later_start("app.kestrune.slow", {"prog", "quick.proof"});
  ASSERT_EQ(later.wait_for(kPatience), std::future_status::ready);
  const auto outcome = later.get();
  EXPECT_FALSE(outcome.instance);
  EXPECT_EQ(outcome.error, "");
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.starts()[0].args, (std::vector<std::string>{"prog", "quick.proof"}));

  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!let_go && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  stop = true;
  dripper.join();
  ::close(slow);
  EXPECT_TRUE(let_go);
  EXPECT_EQ(received.starts().size(), 1u);
}

// Without XDG_RUNTIME_DIR the lock lives in the user's own cache folder,
// never under a fixed name in a folder every user can write to, where
// another user could take the name first and keep the program from starting.
TEST(SingleInstance, WithoutARuntimeFolderTheLockLivesInTheUsersCache) {
  Folder home;
  Folder cache;
  struct Case {
    std::optional<std::string> runtime, cache_home, home;
    std::string folder;
  };
  const Case cases[] = {
      {home.path() + "/run", cache.path(), home.path(), home.path() + "/run/kestrune"},
      {std::nullopt, cache.path(), home.path(), cache.path() + "/kestrune/run"},
      {"", cache.path(), home.path(), cache.path() + "/kestrune/run"},
      {std::nullopt, std::nullopt, home.path(), home.path() + "/.cache/kestrune/run"},
      {"relative/run", "relative/cache", home.path(), home.path() + "/.cache/kestrune/run"},
  };
  for (const auto& c : cases) {
    Environment env;
    env.set("XDG_RUNTIME_DIR", c.runtime);
    env.set("XDG_CACHE_HOME", c.cache_home);
    env.set("HOME", c.home);
    EXPECT_EQ(SingleInstance::runtime_folder(), c.folder);
  }

  // Another user's folder (here: a file) at the name a shared folder would
  // have given stops nothing.
  Environment env;
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("XDG_CACHE_HOME", std::nullopt);
  env.set("HOME", home.path());
  const std::string squatted = "/tmp/kestrune-" + std::to_string(::getuid());
  const bool made = !std::filesystem::exists(squatted);
  if (made) {
    std::FILE* f = std::fopen(squatted.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
  }
  std::string error;
  auto first = SingleInstance::acquire("app.kestrune.cached", {"prog"}, "/", [](LaterStart) {}, &error);
  EXPECT_TRUE(first) << error;
  struct stat st {};
  ASSERT_EQ(::lstat((home.path() + "/.cache/kestrune/run").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/.cache/kestrune/run/app.kestrune.cached.sock"));
  first.reset();
  if (made) std::filesystem::remove(squatted);
}

}  // namespace
}  // namespace kestrune::fw
