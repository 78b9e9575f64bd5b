// The single-instance service's Windows form under Wine: real later starts
// (this program started again with --later-start) hand their arguments and
// working folder to the instance in this process, wait for an instance that
// is ending, and are not held up by a peer that sends nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "kestrune/fw/single_instance.hpp"
#include "wine_test.hpp"

namespace kestrune::wine_test {
namespace {

using fw::LaterStart;
using fw::SingleInstance;

std::wstring own_path() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, n);
}

// The later starts the instance in this process has taken.
struct Taken {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::vector<std::string>, std::string>> starts;

  SingleInstance::Handler handler() {
    return [this](LaterStart start) {
      std::lock_guard lock(mutex);
      starts.emplace_back(start.args(), start.working_folder());
      start.acknowledge();
      changed.notify_all();
    };
  }
};

std::string fresh_identifier() { return "app.kestrune.wine-test-" + std::to_string(GetCurrentProcessId()); }

// Starts this program as a later start of `identifier` in `folder`; its exit
// code: 0 handed over, 2 became the instance itself, 1 neither.
int later_start(const std::string& identifier, const std::wstring& arguments, const std::wstring& folder) {
  std::wstring line = L"\"" + own_path() + L"\" --later-start " + std::wstring(identifier.begin(), identifier.end());
  if (!arguments.empty()) line += L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup, &info)) {
    return -1;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<int>(code);
}

// The pipe the running instance of `identifier` published; empty when none.
std::wstring published_pipe(const std::string& identifier) {
  const auto name = registry_text(HKEY_CURRENT_USER, wide(SingleInstance::runtime_folder()), wide(identifier));
  return name ? wide(*name) : std::wstring();
}

// Makes the pipe `name` first, as a process of anyone else could; none when
// it cannot.
HANDLE squat(const std::wstring& name) {
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE, 1, 64,
                          64, 0, nullptr);
}

TEST(SingleInstance, APipeMadeFirstUnderAKnownNameKeepsNoStartFromListening) {
  const auto identifier = fresh_identifier();
  std::vector<HANDLE> squatters;
  {
    // The name an earlier instance used is known once it has been
    // published: anyone may make that pipe first.
    Taken taken;
    std::string error;
    auto earlier = SingleInstance::acquire(identifier, {}, "C:\\", taken.handler(), &error);
    ASSERT_TRUE(earlier) << error;
    const std::wstring used = published_pipe(identifier);
    ASSERT_FALSE(used.empty());
    earlier.reset();
    EXPECT_TRUE(published_pipe(identifier).empty()) << "an ended instance left its pipe published";
    const HANDLE pipe = squat(used);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    squatters.push_back(pipe);
  }
  Taken taken;
  std::string error;
  auto instance = SingleInstance::acquire(identifier, {}, "C:\\", taken.handler(), &error);
  ASSERT_TRUE(instance) << error;
  EXPECT_EQ(later_start(identifier, L"after-the-squat", L"C:\\"), 0);
  {
    std::lock_guard lock(taken.mutex);
    ASSERT_EQ(taken.starts.size(), 1u);
    EXPECT_EQ(taken.starts[0].first.back(), "after-the-squat");
  }
  for (HANDLE pipe : squatters) CloseHandle(pipe);
}

TEST(SingleInstance, ALaterStartHandsOverItsArgumentsAndFolder) {
  const auto identifier = fresh_identifier();
  Taken taken;
  std::string error;
  auto instance = SingleInstance::acquire(identifier, {"first"}, "C:\\", taken.handler(), &error);
  ASSERT_TRUE(instance) << error;

  EXPECT_EQ(later_start(identifier, L"\"a copy.proof\" L\u00ebser \"\"", L"C:\\windows"), 0);
  std::lock_guard lock(taken.mutex);
  ASSERT_EQ(taken.starts.size(), 1u);
  const auto& [args, folder] = taken.starts[0];
  const std::vector<std::string> expected = {utf8(own_path()), "--later-start", identifier, "a copy.proof",
                                             "L\xC3\xAB" "ser", ""};
  EXPECT_EQ(args, expected);
  EXPECT_TRUE(folder == "C:\\windows" || folder == "C:\\windows\\") << folder;
}

TEST(SingleInstance, AStartAfterTheInstanceEndedBecomesTheInstance) {
  const auto identifier = fresh_identifier();
  Taken taken;
  std::string error;
  auto instance = SingleInstance::acquire(identifier, {}, "C:\\", taken.handler(), &error);
  ASSERT_TRUE(instance) << error;
  instance.reset();
  EXPECT_EQ(later_start(identifier, L"", L"C:\\"), 2);
  EXPECT_TRUE(taken.starts.empty());
}

TEST(SingleInstance, AStartThatMeetsAnEndingInstanceWaitsForItsLock) {
  const auto identifier = fresh_identifier();
  Taken taken;
  std::string error;
  auto instance = SingleInstance::acquire(identifier, {}, "C:\\", taken.handler(), &error);
  ASSERT_TRUE(instance) << error;
  instance->stop_listening();
  std::thread ending([&] {
    Sleep(1000);
    instance.reset();
  });
  EXPECT_EQ(later_start(identifier, L"", L"C:\\"), 2);
  ending.join();
  EXPECT_TRUE(taken.starts.empty());
}

TEST(SingleInstance, APeerThatSendsNothingHoldsUpNoOtherStart) {
  const auto identifier = fresh_identifier();
  Taken taken;
  std::string error;
  auto instance = SingleInstance::acquire(identifier, {}, "C:\\", taken.handler(), &error);
  ASSERT_TRUE(instance) << error;
  const std::wstring endpoint = published_pipe(identifier);
  ASSERT_FALSE(endpoint.empty()) << "the instance published no pipe";
  HANDLE silent = CreateFileW(endpoint.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(silent, INVALID_HANDLE_VALUE) << GetLastError();

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(later_start(identifier, L"second", L"C:\\"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
  CloseHandle(silent);
  std::lock_guard lock(taken.mutex);
  ASSERT_EQ(taken.starts.size(), 1u);
  EXPECT_EQ(taken.starts[0].first.back(), "second");
}

// This program started again as a later start.
int run_later_start(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(utf8(argv[i]));
  wchar_t folder[MAX_PATH];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH, folder);
  std::string error;
  auto instance = SingleInstance::acquire(utf8(argv[2]), args, utf8(std::wstring(folder, n)),
                                          [](LaterStart) {}, &error);
  if (instance) return 2;
  if (!error.empty()) {
    std::fprintf(stderr, "later start: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace kestrune::wine_test

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wstring(argv[1]) == L"--later-start") return kestrune::wine_test::run_later_start(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
