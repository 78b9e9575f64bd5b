// The single-instance service's Windows form under Wine: real later starts
// (this program started again with --later-start) hand their arguments and
// working folder to the instance in this process, wait for an instance that
// is ending, and are not held up by a peer that sends nothing.
#include <gtest/gtest.h>
#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
  // Run as each start is taken, before it is answered.
  std::function<void()> on_take;

  SingleInstance::Handler handler() {
    return [this](LaterStart start) {
      std::lock_guard lock(mutex);
      if (on_take) on_take();
      starts.emplace_back(start.args(), start.working_folder());
      start.acknowledge();
      changed.notify_all();
    };
  }
};

std::string fresh_identifier() { return "app.kestrune.wine-test-" + std::to_string(GetCurrentProcessId()); }

constexpr wchar_t kHandshake[] = L"KESTRUNE_TEST_LATER_START_HANDSHAKE";

// Starts this program as a later start of `identifier` in `folder`; its exit
// code: 0 handed over, 2 became the instance itself, 1 neither. With
// `once_running`, the later start waits, once it runs, until that has been
// done: what a test sets up then is not worn out by a slow process start.
int later_start(const std::string& identifier, const std::wstring& arguments, const std::wstring& folder,
                const std::function<void()>& once_running = {}) {
  std::wstring line = L"\"" + own_path() + L"\" --later-start " + std::wstring(identifier.begin(), identifier.end());
  if (!arguments.empty()) line += L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE ready = nullptr, go = nullptr;
  if (once_running) {
    ready = CreateEventW(&inherited, TRUE, FALSE, nullptr);
    go = CreateEventW(&inherited, TRUE, FALSE, nullptr);
    const std::wstring handles = std::to_wstring(reinterpret_cast<std::uintptr_t>(ready)) + L" " +
                                 std::to_wstring(reinterpret_cast<std::uintptr_t>(go));
    SetEnvironmentVariableW(kHandshake, handles.c_str());
  }
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, once_running ? TRUE : FALSE, 0, nullptr,
                                      folder.c_str(), &startup, &info);
  if (once_running) SetEnvironmentVariableW(kHandshake, nullptr);
  if (started && once_running) {
    const HANDLE either[] = {ready, info.hProcess};
    if (WaitForMultipleObjects(2, either, FALSE, INFINITE) == WAIT_OBJECT_0) once_running();
    SetEvent(go);
  }
  if (ready) CloseHandle(ready);
  if (go) CloseHandle(go);
  if (!started) return -1;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<int>(code);
}

// Starts this program with `arguments` as an unelevated process of the same
// user (the linked token of this elevated one), handles inherited; its
// process, or none.
HANDLE start_unelevated(const std::wstring& arguments) {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return nullptr;
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  const BOOL got = GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size);
  CloseHandle(own);
  if (!got) return nullptr;
  HANDLE primary = nullptr;
  const BOOL made =
      DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary);
  CloseHandle(linked.LinkedToken);
  if (!made) return nullptr;
  std::wstring line = L"\"" + own_path() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const BOOL started =
      CreateProcessAsUserW(primary, nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, L"C:\\", &startup, &info);
  CloseHandle(primary);
  if (!started) return nullptr;
  CloseHandle(info.hThread);
  return info.hProcess;
}

bool elevated(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL got = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return got && elevation.TokenIsElevated;
}

int exit_code_of(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<int>(code);
}

// The pipe the running instance of `identifier` published; empty when none.
// The value an instance publishes its pipe under: an elevated one's (this
// program's, under Wine) is apart from an unelevated one's.
std::wstring published_value(const std::string& identifier, bool elevated_instance = true) {
  return wide(identifier) + (elevated_instance ? L" (elevated)" : L"");
}

std::wstring published_pipe(const std::string& identifier, bool elevated_instance = true) {
  const auto name = registry_text(HKEY_CURRENT_USER, wide(SingleInstance::runtime_folder()),
                                  published_value(identifier, elevated_instance));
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

TEST(SingleInstance, ALaterStartOpensNoPublishedNameOfAnotherShape) {
  // The user's registry is writable by any of the user's processes, elevated
  // or not: what stands there may name another program's pipe, a file or a
  // share. Here it names a pipe of this test's own, of the same user.
  const auto identifier = fresh_identifier();
  Taken taken;
  std::string error;
  auto instance = SingleInstance::acquire(identifier, {}, "C:\\", taken.handler(), &error);
  ASSERT_TRUE(instance) << error;
  const std::wstring own_pipe = published_pipe(identifier);
  ASSERT_FALSE(own_pipe.empty());
  const std::wstring foreign = L"\\\\.\\pipe\\not-kestrune-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(foreign.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1, 4096,
                                 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
  OVERLAPPED op{};
  op.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const BOOL at_once = ConnectNamedPipe(pipe, &op);
  const DWORD why = GetLastError();
  ASSERT_TRUE(!at_once && why == ERROR_IO_PENDING) << why;
  const std::wstring key = wide(SingleInstance::runtime_folder());
  const std::wstring value = published_value(identifier);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), REG_SZ, foreign.c_str(),
                            static_cast<DWORD>((foreign.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);

  // Nobody takes it: the start gives up after its patience.
  EXPECT_EQ(later_start(identifier, L"to-the-foreign-pipe", L"C:\\"), 1);
  EXPECT_NE(WaitForSingleObject(op.hEvent, 0), WAIT_OBJECT_0) << "the later start connected to " << utf8(foreign);
  EXPECT_TRUE(taken.starts.empty());
  CancelIoEx(pipe, &op);
  DWORD ignored = 0;
  GetOverlappedResult(pipe, &op, &ignored, TRUE);
  CloseHandle(op.hEvent);
  CloseHandle(pipe);
  RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), REG_SZ, own_pipe.c_str(),
                  static_cast<DWORD>((own_pipe.size() + 1) * sizeof(wchar_t)));
}

TEST(SingleInstance, ThePublishedNameLivesInAVolatileKey) {
  const auto identifier = fresh_identifier();
  Taken taken;
  std::string error;
  auto instance = SingleInstance::acquire(identifier, {}, "C:\\", taken.handler(), &error);
  ASSERT_TRUE(instance) << error;
  // Only a volatile key refuses a lasting key under it.
  const std::wstring below = wide(SingleInstance::runtime_folder()) + L"\\lasting";
  HKEY key = nullptr;
  const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, below.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_READ, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    RegCloseKey(key);
    RegDeleteKeyW(HKEY_CURRENT_USER, below.c_str());
  }
  EXPECT_EQ(status, ERROR_CHILD_MUST_BE_VOLATILE);
}

TEST(SingleInstance, NoStartIsHandedBetweenAnElevatedAndAnUnelevatedProcess) {
  ASSERT_TRUE(elevated(GetCurrentProcess())) << "the tests run elevated under Wine";
  const auto identifier = fresh_identifier();
  {
    // An unelevated start does not meet an elevated instance: it hands
    // nothing over and becomes an instance of its own.
    Taken taken;
    std::string error;
    auto instance = SingleInstance::acquire(identifier, {}, "C:\\", taken.handler(), &error);
    ASSERT_TRUE(instance) << error;
    const HANDLE start = start_unelevated(L"--later-start " + wide(identifier) + L" unelevated");
    ASSERT_TRUE(start) << GetLastError();
    EXPECT_FALSE(elevated(start));
    EXPECT_EQ(exit_code_of(start), 2);
    std::lock_guard lock(taken.mutex);
    EXPECT_TRUE(taken.starts.empty());
  }
  {
    // An unelevated instance hears nothing of an elevated start, which here
    // goes to its pipe directly, as if it had no checks of its own.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE stop = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    const HANDLE running = start_unelevated(L"--instance " + wide(identifier) + L" " +
                                            std::to_wstring(reinterpret_cast<std::uintptr_t>(stop)));
    ASSERT_TRUE(running) << GetLastError();
    std::wstring pipe_name;
    for (int i = 0; i < 400 && pipe_name.empty(); ++i) {
      Sleep(25);
      pipe_name = published_pipe(identifier, false);
    }
    ASSERT_FALSE(pipe_name.empty()) << "the unelevated instance published no pipe";
    HANDLE pipe = CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    const std::string line = "{\"args\":[\"elevated\"],\"cwd\":\"C:\\\\\"}\n";
    DWORD moved = 0;
    WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &moved, nullptr);
    char answer[16] = {};
    DWORD read = 0;
    ReadFile(pipe, answer, sizeof answer - 1, &read, nullptr);
    CloseHandle(pipe);
    EXPECT_EQ(std::string(answer, read), "") << "the unelevated instance took an elevated start";
    SetEvent(stop);
    EXPECT_EQ(exit_code_of(running), 0) << "starts the unelevated instance took";
    CloseHandle(stop);
  }
}

// The SID of this process's user.
std::wstring own_sid() {
  HANDLE token = nullptr;
  std::wstring sid;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  BYTE buffer[256];
  DWORD size = 0;
  wchar_t* text = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    sid = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

// An unelevated process of the same user that makes the semaphore `name`
// first and holds it until `stop` is set; none when it could not be started
// or made nothing.
HANDLE squat_semaphore(const std::wstring& name, HANDLE stop) {
  const HANDLE squatter =
      start_unelevated(L"--squat " + name + L" " + std::to_wstring(reinterpret_cast<std::uintptr_t>(stop)));
  if (!squatter) return nullptr;
  for (int i = 0; i < 400; ++i) {
    if (HANDLE made = OpenSemaphoreW(SYNCHRONIZE, FALSE, name.c_str())) {
      CloseHandle(made);
      return squatter;
    }
    if (WaitForSingleObject(squatter, 25) == WAIT_OBJECT_0) break;
  }
  TerminateProcess(squatter, 1);
  CloseHandle(squatter);
  return nullptr;
}

TEST(SingleInstance, AnUnelevatedProcessCannotKeepAnElevatedProgramFromStarting) {
  ASSERT_TRUE(elevated(GetCurrentProcess())) << "the tests run elevated under Wine";
  const auto identifier = fresh_identifier();
  const std::wstring sid = own_sid();
  ASSERT_FALSE(sid.empty());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  struct Case {
    const char* what;
    std::wstring name;
    bool starts;
  };
  const Case cases[] = {
      {"the name an unelevated program's lock has", L"Local\\kestrune-" + sid + L"-" + wide(identifier), true},
      {"the name an elevated program's lock has", L"Local\\kestrune-admin-" + sid + L"-" + wide(identifier),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HANDLE stop = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    const HANDLE squatter = squat_semaphore(c.name, stop);
    ASSERT_TRUE(squatter) << "the unelevated process made no semaphore";
    Taken taken;
    std::string error;
    auto instance = SingleInstance::acquire(identifier, {}, "C:\\", taken.handler(), &error);
    if (c.starts) {
      EXPECT_TRUE(instance) << error;
    } else {
      // Refused at once, in words: not taken for a running instance that
      // never answers.
      EXPECT_FALSE(instance);
      EXPECT_NE(error.find("was made by a process that does not run as an administrator"), std::string::npos)
          << error;
    }
    instance.reset();
    SetEvent(stop);
    EXPECT_EQ(exit_code_of(squatter), 0);
    CloseHandle(stop);
  }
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

// Whether the running instance still holds the pipe `peer` is connected to.
bool still_held(HANDLE peer) {
  DWORD waiting = 0;
  return PeekNamedPipe(peer, nullptr, 0, nullptr, &waiting, nullptr) != FALSE;
}

TEST(SingleInstance, APeerThatSendsNothingHoldsUpNoOtherStart) {
  const auto identifier = fresh_identifier();
  Taken taken;
  std::string error;
  auto instance = SingleInstance::acquire(identifier, {}, "C:\\", taken.handler(), &error);
  ASSERT_TRUE(instance) << error;
  const std::wstring endpoint = published_pipe(identifier);
  ASSERT_FALSE(endpoint.empty()) << "the instance published no pipe";

  // The silent peer connects once the later start is running, just before
  // it sends: an instance that served one peer at a time could take the
  // later start only after letting the silent one go.
  HANDLE silent = INVALID_HANDLE_VALUE;
  std::optional<bool> held_when_taken;
  taken.on_take = [&] { held_when_taken = still_held(silent); };
  EXPECT_EQ(later_start(identifier, L"second", L"C:\\",
                        [&] {
                          silent = CreateFileW(endpoint.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                               OPEN_EXISTING, 0, nullptr);
                        }),
            0);
  ASSERT_NE(silent, INVALID_HANDLE_VALUE) << "the silent peer could not connect";
  {
    std::lock_guard lock(taken.mutex);
    ASSERT_EQ(taken.starts.size(), 1u);
    EXPECT_EQ(taken.starts[0].first.back(), "second");
    EXPECT_EQ(held_when_taken, true) << "the later start was taken only once the silent peer was let go";
  }

  // And the silent peer is let go in the end.
  const auto patience = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (still_held(silent) && std::chrono::steady_clock::now() < patience) Sleep(50);
  EXPECT_FALSE(still_held(silent)) << "the silent peer was never let go";
  CloseHandle(silent);
}

// This program started again as a later start.
int run_later_start(int argc, wchar_t** argv) {
  wchar_t handshake[64] = {};
  if (GetEnvironmentVariableW(kHandshake, handshake, 64) > 0) {
    wchar_t* rest = nullptr;
    const auto ready = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(handshake, &rest, 10)));
    const auto go = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(rest, nullptr, 10)));
    SetEvent(ready);
    WaitForSingleObject(go, INFINITE);
  }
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

// This program started again as the instance of argv[2], until the event
// whose handle argv[3] gives is set; its exit code is the number of later
// starts it took.
int run_instance(wchar_t** argv) {
  Taken taken;
  std::string error;
  auto instance = SingleInstance::acquire(utf8(argv[2]), {}, "C:\\", taken.handler(), &error);
  if (!instance) return 100;
  const auto stop = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[3], nullptr, 10)));
  WaitForSingleObject(stop, 120'000);
  std::lock_guard lock(taken.mutex);
  return static_cast<int>(taken.starts.size());
}

// This program started again to make and hold the semaphore argv[2] until
// the event whose handle argv[3] gives is set.
int run_squat(wchar_t** argv) {
  const HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, argv[2]);
  if (!semaphore || WaitForSingleObject(semaphore, 0) != WAIT_OBJECT_0) return 1;
  const auto stop = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[3], nullptr, 10)));
  WaitForSingleObject(stop, 120'000);
  ReleaseSemaphore(semaphore, 1, nullptr);
  CloseHandle(semaphore);
  return 0;
}

}  // namespace
}  // namespace kestrune::wine_test

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wstring(argv[1]) == L"--later-start") return kestrune::wine_test::run_later_start(argc, argv);
  if (argc >= 4 && std::wstring(argv[1]) == L"--instance") return kestrune::wine_test::run_instance(argv);
  if (argc >= 4 && std::wstring(argv[1]) == L"--squat") return kestrune::wine_test::run_squat(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
