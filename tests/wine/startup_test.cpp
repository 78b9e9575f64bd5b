// The start-up of the setup and the remover as built, under Wine: which path
// each command line takes, its exit code, what it leaves written, and the
// web-view runtime test against the registry values. The app's uninstaller
// is a stand-in that writes down how it was started; the windowless install
// runs the setup re-linked with the stand-in package's block.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "setup_config.hpp"
#include "wine_test.hpp"

namespace kestrune::wine_test {
namespace {

namespace fs = std::filesystem;

const std::wstring kUninstallRoot = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::wstring kReaderKey = kUninstallRoot + L"Kestrune Reader";
const std::wstring kClient = L"\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const std::wstring kRuntimeKeys[] = {L"SOFTWARE\\WOW6432Node" + kClient, L"SOFTWARE" + kClient};
const std::wstring kUserRuntimeKey = L"SOFTWARE" + kClient;
const fs::path kFolder = L"C:\\Program Files\\Kestrune Reader";
const fs::path kWorkParent = L"C:\\Program Files\\Kestrune Setup Files";
const fs::path kScratch = L"C:\\startup-test";
const fs::path kUninstallerLog = kScratch / L"uninstaller.txt";
const fs::path kPackageLog = kScratch / L"package.txt";
const fs::path kErrors = kScratch / L"errors.txt";
// This prefix has no web-view runtime for a "pv" value to name: the run says
// so and takes its windowless path. (Windows' text mode ends the line with
// CR LF.)
const char* const kNoRuntime =
    "Kestrune Setup goes on without its window: the WebView2 runtime is not installed (no channel of it names a "
    "folder under Software\\Microsoft\\EdgeUpdate\\ClientState)\r\n";
const char* const kRecord =
    "{\n  \"id\": \"reader\",\n  \"name\": \"Kestrune Reader\",\n  \"product\": \"Kestrune Reader\",\n"
    "  \"exe\": \"kestrune-reader.exe\",\n  \"version\": \"1.0.1\",\n  \"icon\": \"data:,\",\n"
    "  \"keeps\": \"Reading copies stay.\"\n}";

// Every file and folder under `root`, with its size.
std::set<std::pair<std::string, std::uintmax_t>> listing(const fs::path& root) {
  std::set<std::pair<std::string, std::uintmax_t>> found;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
    found.emplace(utf8(entry.path().wstring()), entry.is_regular_file() ? entry.file_size() : 0);
  }
  return found;
}

class StartUp : public testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& path : {kFolder, kWorkParent, kScratch}) ASSERT_TRUE(remove_tree(path)) << path;
    fs::create_directories(kScratch);
    registry_delete_tree(HKEY_LOCAL_MACHINE, kReaderKey);
    set_runtime(std::nullopt, std::nullopt, std::nullopt);
    SetEnvironmentVariableW(L"KESTRUNE_RECORD", kUninstallerLog.c_str());
    SetEnvironmentVariableW(L"KESTRUNE_RECORD_EXIT", L"7");
    SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_LOG", kPackageLog.c_str());
  }

  void TearDown() override {
    set_runtime(std::nullopt, std::nullopt, std::nullopt);
    registry_delete_tree(HKEY_LOCAL_MACHINE, kReaderKey);
  }

  // The runtime's "pv" under each of the three keys: a text, or no value.
  static void set_runtime(std::optional<std::wstring> wow, std::optional<std::wstring> machine,
                          std::optional<std::wstring> user) {
    const std::pair<HKEY, std::wstring> keys[] = {
        {HKEY_LOCAL_MACHINE, kRuntimeKeys[0]}, {HKEY_LOCAL_MACHINE, kRuntimeKeys[1]}, {HKEY_CURRENT_USER, kUserRuntimeKey}};
    const std::optional<std::wstring> values[] = {wow, machine, user};
    for (int i = 0; i < 3; ++i) {
      registry_delete_tree(keys[i].first, keys[i].second);
      if (values[i]) registry_set_text(keys[i].first, keys[i].second, L"pv", *values[i]);
    }
  }

  // An installed reader as far as start-up cares: the program as setup.exe
  // in the folder and registered as the remover, the stand-in uninstaller
  // beside it, and the install record when asked for.
  void install(const char* program, bool record) {
    fs::create_directories(kFolder);
    fs::copy_file(host_file(program), kFolder / L"setup.exe", fs::copy_options::overwrite_existing);
    fs::copy_file(host_file("KESTRUNE_RECORD_ARGS"), kFolder / L"uninstall.exe", fs::copy_options::overwrite_existing);
    if (record) write_file(kFolder / L"setup.json", kRecord);
    registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayName", L"Kestrune Reader");
    registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.0.1");
    registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"InstallLocation", kFolder.wstring());
    registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString",
                      L"\"" + (kFolder / L"setup.exe").wstring() + L"\" --remove");
  }

  Ran start(const std::wstring& arguments) {
    return run_to_end(kFolder / L"setup.exe", arguments, kErrors);
  }

  // How the uninstaller was started: its command line after the program.
  // The folder follows "_?=" verbatim, blanks and all, as the uninstaller
  // reads it.
  std::string uninstaller_line() {
    auto lines = lines_of(kUninstallerLog);
    if (lines.empty()) return "(not started)";
    const std::string program = "\"C:\\Program Files\\Kestrune Reader\\uninstall.exe\" ";
    if (!lines[0].starts_with(program)) return lines[0];
    return lines[0].substr(program.size());
  }
};

TEST_F(StartUp, TheRemoverWithNothingToDoEndsWithOneAndWritesNothing) {
  install("KESTRUNE_REMOVER", false);
  for (const wchar_t* arguments : {L"", L"--REMOVE", L"--Remove /S", L"/S --quiet _?=C:\\Program Files\\Kestrune Reader"}) {
    const auto before = listing(L"C:\\Program Files");
    EXPECT_EQ(start(arguments), 1) << utf8(arguments);
    EXPECT_EQ(listing(L"C:\\Program Files"), before) << utf8(arguments);
    EXPECT_FALSE(fs::exists(kUninstallerLog)) << utf8(arguments);
    EXPECT_EQ(read_file(kErrors), "") << utf8(arguments);
  }
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString"),
            "\"C:\\Program Files\\Kestrune Reader\\setup.exe\" --remove");
}

TEST_F(StartUp, RemoveWithoutARecordHandsTheRemovalToTheUninstallersOwnWindow) {
  // The full setup started with --remove does not look at its payload.
  for (const char* program : {"KESTRUNE_REMOVER", "KESTRUNE_SETUP"}) {
    install(program, false);
    fs::remove(kUninstallerLog);
    EXPECT_EQ(start(L"--remove"), 7) << program;
    EXPECT_EQ(uninstaller_line(), "_?=C:\\Program Files\\Kestrune Reader") << program;
    EXPECT_FALSE(fs::exists(kWorkParent));
  }
}

TEST_F(StartUp, QuietInEitherSpellingOfTheSwitch) {
  install("KESTRUNE_REMOVER", true);
  for (const wchar_t* arguments : {L"--remove /s", L"/S --remove", L"--remove --quiet"}) {
    fs::remove(kUninstallerLog);
    // The stand-in uninstaller leaves the reader's files: the quiet removal
    // fails, with 1, after running it silently.
    fs::copy_file(host_file("KESTRUNE_RECORD_ARGS"), kFolder / L"kestrune-reader.exe",
                  fs::copy_options::overwrite_existing);
    EXPECT_EQ(start(arguments), 1) << utf8(arguments);
    EXPECT_EQ(uninstaller_line(), "/S _?=C:\\Program Files\\Kestrune Reader") << utf8(arguments);
  }
}

TEST_F(StartUp, AQuietSwitchInAnotherCaseIsNoneAndTheRecordGivesTheRemoveMode) {
  install("KESTRUNE_REMOVER", true);
  // No runtime here: the remove mode's windowless path is the uninstaller
  // with its own window, although the record was read.
  EXPECT_EQ(start(L"--remove --Quiet"), 7);
  EXPECT_EQ(uninstaller_line(), "_?=C:\\Program Files\\Kestrune Reader");
  EXPECT_TRUE(fs::exists(kFolder / L"setup.json"));
}

TEST_F(StartUp, TheHandOverWinsOverTheQuietSwitch) {
  install("KESTRUNE_REMOVER", true);
  EXPECT_EQ(start(L"--remove --quiet /S /UPDATE _?=C:\\Program Files\\Kestrune Reader"), 7);
  EXPECT_EQ(uninstaller_line(), "/S /UPDATE _?=C:\\Program Files\\Kestrune Reader");
  EXPECT_TRUE(fs::exists(kFolder / L"setup.json"));
}

TEST_F(StartUp, TheWindowlessInstallRunsThePackageWithNoArguments) {
  for (const wchar_t* arguments : {L"", L"/S --quiet"}) {
    fs::remove(kPackageLog);
    EXPECT_EQ(run_to_end(host_file("KESTRUNE_SETUP_STANDIN"), arguments, kErrors), 0) << utf8(arguments);
    const auto log = lines_of(kPackageLog);
    ASSERT_EQ(log.size(), 2u) << utf8(arguments);
    EXPECT_TRUE(log[0].starts_with("reader \"C:\\Program Files\\Kestrune Setup Files\\")) << log[0];
    EXPECT_TRUE(log[0].ends_with("\\reader-setup.exe\"")) << log[0];
    EXPECT_TRUE(log[1].starts_with("notes \"")) << log[1];
    EXPECT_TRUE(log[1].ends_with("\\notes-setup.exe\"")) << log[1];
    EXPECT_FALSE(fs::exists(kWorkParent));
    EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
  }
}

// The setup as built, a graphical program, refused by the one-run hold that
// another process keeps: it says why on the error stream it was given, and
// runs nothing.
TEST_F(StartUp, AWindowlessInstallRefusedByTheOneRunHoldSaysWhy) {
  fs::create_directories(kWorkParent);
  const fs::path lock = kWorkParent / L"at-work.lock";
  HANDLE held = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  fs::remove(kPackageLog);
  EXPECT_EQ(run_to_end(host_file("KESTRUNE_SETUP_STANDIN"), L"", kErrors), 1);
  EXPECT_EQ(read_file(kErrors), "Kestrune Setup is already at work. Wait until it ends, then try again.\n");
  EXPECT_TRUE(lines_of(kPackageLog).empty());
  {
    // An error stream sent to NUL reaches nobody: the sentence shows in a box.
    Started run(host_file("KESTRUNE_SETUP_STANDIN"), L"", L"NUL");
    ASSERT_TRUE(run.handle());
    HWND box = nullptr;
    for (const ULONGLONG until = GetTickCount64() + 60'000;
         !box && GetTickCount64() < until && WaitForSingleObject(run.handle(), 0) == WAIT_TIMEOUT; Sleep(25)) {
      box = find_window(run.id(), [](HWND hwnd) {
        wchar_t name[16] = {};
        GetClassNameW(hwnd, name, 16);
        return std::wstring(name) == L"#32770" && IsWindowVisible(hwnd);
      });
    }
    ASSERT_TRUE(box) << "no box showed for an error stream sent to NUL; it ended with "
                     << run.end().code.value_or(-1);
    wchar_t title[64] = {};
    GetWindowTextW(box, title, 64);
    EXPECT_EQ(std::wstring(title), L"Kestrune Setup");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(run.end(), 1);
    EXPECT_TRUE(lines_of(kPackageLog).empty());
  }
  CloseHandle(held);
  fs::remove(lock);
}

TEST_F(StartUp, WhatCountsAsTheWebViewRuntime) {
  install("KESTRUNE_REMOVER", true);
  struct Case {
    std::optional<std::wstring> wow, machine, user;
    bool present;
  };
  const Case cases[] = {
      {L"0.0.0.0", L"", std::nullopt, false},
      {L"", L"", L"", false},
      {L"0.0.0.0", std::nullopt, L"120.0.2210.91", true},
      {std::nullopt, L"120.0.2210.91", std::nullopt, true},
      {L"120.0.2210.91", std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    set_runtime(c.wow, c.machine, c.user);
    fs::remove(kUninstallerLog);
    // Either way the app's own uninstaller runs: without a "pv" as the
    // windowless path, with one because the runtime it names cannot start.
    EXPECT_EQ(start(L"--remove"), 7);
    EXPECT_TRUE(fs::exists(kUninstallerLog));
    EXPECT_EQ(read_file(kErrors), c.present ? kNoRuntime : "");
  }
}

TEST_F(StartUp, ARuntimeThatCannotStartLeavesTheRunItsWindowlessPath) {
  install("KESTRUNE_REMOVER", false);
  set_runtime(std::nullopt, std::nullopt, L"1.0");
  EXPECT_EQ(start(L""), 1);
  EXPECT_EQ(read_file(kErrors), kNoRuntime);
}

TEST(Configuration, BothProgramsCarryThePageTableWithItsScriptHashes) {
  const auto context = setup::setup_context();
  EXPECT_EQ(context.identifier, "app.kestrune.setup");
  ASSERT_TRUE(context.assets->find("/setup.html"));
  ASSERT_TRUE(context.assets->find("/build/setup.js"));
  ASSERT_FALSE(context.assets->script_hashes.empty());
  for (const char* program : {"KESTRUNE_SETUP", "KESTRUNE_REMOVER"}) {
    const std::string file = read_file(host_file(program));
    EXPECT_NE(file.find("/setup.html"), std::string::npos) << program;
    for (auto hash : context.assets->script_hashes) {
      EXPECT_NE(file.find(hash), std::string::npos) << program << " " << hash;
    }
  }
}

}  // namespace
}  // namespace kestrune::wine_test
