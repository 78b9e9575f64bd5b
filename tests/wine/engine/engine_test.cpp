// The install and removal engines under Wine, through engine-probe: real
// installs with the reader's package, the stand-in package where a test
// must see or steer what the package does, and every removal path of the
// remover that an install leaves behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <atomic>
#include <cwctype>

#include "folder_security.hpp"
#include "install_rules.hpp"
#include "local.hpp"
#include "update_rules.hpp"
#include "wine_test.hpp"

#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

namespace kestrune::wine_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::wstring kUninstallRoot = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::wstring kReaderKey = kUninstallRoot + L"Kestrune Reader";
const std::wstring kNotesKey = kUninstallRoot + L"Kestrune Notes";
const fs::path kFolder = L"C:\\Program Files\\Kestrune Reader";
const fs::path kWorkParent = L"C:\\Program Files\\Kestrune Setup Files";
const fs::path kDesktopLink = L"C:\\Users\\Public\\Desktop\\Kestrune Reader.lnk";
const fs::path kStartMenuLink = L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Kestrune Reader.lnk";
const fs::path kScratch = L"C:\\engine-test";
const fs::path kEvents = kScratch / L"events.txt";
const fs::path kOutcome = kScratch / L"outcome.txt";
const fs::path kPackageLog = kScratch / L"package.txt";
// The sizes the test blocks list for the reader's three files.
constexpr const char* kSentence = "This is not Kestrune Reader's installed uninstaller. Remove Kestrune Reader from Settings \u2192 Apps.";

// Polls until `done` holds or the time is up.
template <typename F>
bool within(std::chrono::seconds limit, F done, DWORD every_ms = 200) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    Sleep(every_ms);
  }
  return done();
}

// A program started with `arguments` that runs on while the test goes on:
// its process handle (the caller's to close) and id; no handle when it
// could not start.
struct Started {
  HANDLE process = nullptr;
  DWORD id = 0;
};
Started start_in_background(const fs::path& program, const std::wstring& arguments) {
  std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return {};
  }
  CloseHandle(info.hThread);
  return {info.hProcess, info.dwProcessId};
}

class Engine : public testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& path : {kFolder, kWorkParent, kScratch, fs::path(L"C:\\Apps"), fs::path(L"C:\\Tools"),
                                  fs::path(L"C:\\My  Apps"), fs::path(L"C:\\Programme")}) {
      ASSERT_TRUE(remove_tree(path)) << path;
    }
    std::error_code ignored;
    fs::remove(kDesktopLink, ignored);
    fs::remove(kStartMenuLink, ignored);
    registry_delete_tree(HKEY_LOCAL_MACHINE, kReaderKey);
    registry_delete_tree(HKEY_LOCAL_MACHINE, kNotesKey);
    fs::create_directories(kScratch);
    set_environment();
  }

  void set_environment() {
    for (const wchar_t* name : {L"KESTRUNE_PACKAGE_READER_MOVE", L"KESTRUNE_PACKAGE_READER_WRITE", L"KESTRUNE_PACKAGE_READER_LIST",
                                L"KESTRUNE_PACKAGE_READER_EXIT", L"KESTRUNE_PACKAGE_NOTES_WRITE",
                                L"KESTRUNE_PACKAGE_NOTES_LIST", L"KESTRUNE_PACKAGE_NOTES_EXIT"}) {
      SetEnvironmentVariableW(name, nullptr);
    }
    SetEnvironmentVariableW(L"KESTRUNE_EVENTS", kEvents.c_str());
    SetEnvironmentVariableW(L"KESTRUNE_OUTCOME", kOutcome.c_str());
    SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_LOG", kPackageLog.c_str());
  }

  void TearDown() override {
    for (HANDLE h : lingering_) {
      TerminateProcess(h, 0);
      WaitForSingleObject(h, 5000);
      CloseHandle(h);
    }
  }

  Ran probe(const char* which, const std::wstring& arguments) {
    return run_to_end(host_file(which), arguments);
  }

  // The real reader package, installed fresh by the probe into Program Files.
  void install_reader() {
    ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 0) << read_file(kOutcome);
    ASSERT_TRUE(fs::exists(kFolder / L"setup.exe"));
    fs::remove(kEvents);
  }

  Ran remover(const std::wstring& arguments, const fs::path& folder = kFolder) {
    return run_to_end(folder / L"setup.exe", arguments);
  }

  json outcome() {
    const auto lines = lines_of(kOutcome);
    if (lines.empty()) return nullptr;
    return json::parse(lines.back());
  }

  std::vector<json> events() {
    std::vector<json> out;
    for (const std::string& line : lines_of(kEvents)) {
      EXPECT_TRUE(line.starts_with("setup-progress ")) << line;
      out.push_back(json::parse(line.substr(line.find(' ') + 1)));
    }
    return out;
  }

  // The program running from `path` for a while, as an open reader is.
 public:
  void linger(const fs::path& path) {
    const Started started = start_in_background(path, L"--linger 60");
    ASSERT_TRUE(started.process) << path;
    lingering_.push_back(started.process);
  }

  std::vector<HANDLE> lingering_;
};

// Every event of one app's work: done never falls and never passes total.
void expect_sound_sequence(const std::vector<json>& seen, std::uint64_t total) {
  std::uint64_t last = 0;
  for (const json& e : seen) {
    EXPECT_EQ(e["total"].get<std::uint64_t>(), total) << e;
    const auto done = e["done"].get<std::uint64_t>();
    EXPECT_LE(done, total) << e;
    EXPECT_GE(done, last) << e;
    last = done;
    std::uint64_t files = 0;
    for (const json& f : e["files"]) {
      EXPECT_LE(f["done"].get<std::uint64_t>(), f["bytes"].get<std::uint64_t>()) << e;
      files += f["done"].get<std::uint64_t>();
    }
    (void)files;
  }
}

// No name of the app's own that an update or the remover's swap uses is
// left in the reader's folder.
void expect_no_leftovers(const fs::path& folder = kFolder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = utf8(it->path().filename().wstring());
    EXPECT_FALSE(setup::is_own_leftover(name)) << name << " is left";
  }
}

// A file of the reader held open by another program, as an editor holds a
// text it shows: it can be read, never deleted.
class HeldFile {
 public:
  explicit HeldFile(const fs::path& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { let_go(); }
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  void let_go() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

TEST_F(Engine, AFreshInstallRegistersTheRemoverAndCleansUp) {
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 0) << read_file(kOutcome);

  for (const wchar_t* name : {L"kestrune-reader.exe", L"ThirdPartyNotices.txt", L"kestrune-proof.ico",
                              L"uninstall.exe", L"setup.exe", L"setup.json"}) {
    EXPECT_TRUE(fs::is_regular_file(kFolder / name)) << utf8(name);
  }
  EXPECT_EQ(read_file(kFolder / L"setup.exe"), read_file(host_file("KESTRUNE_REMOVER")));

  // The record reads back, and its bytes are exactly what it writes.
  const std::string record = read_file(kFolder / L"setup.json");
  setup::Local local;
  ASSERT_FALSE(setup::read_local(record, local));
  EXPECT_EQ(setup::local_json(local), record);
  EXPECT_EQ(local.id, "reader");
  EXPECT_EQ(local.name, "Kestrune Reader");
  EXPECT_EQ(local.product, "Kestrune Reader");
  EXPECT_EQ(local.exe, "kestrune-reader.exe");
  EXPECT_EQ(local.version, "1.0.1");
  EXPECT_TRUE(local.icon.starts_with("data:image/png;base64,"));
  EXPECT_EQ(local.keeps, "Reading copies stay where you saved them. Only the program is removed.");

  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString"),
            "\"C:\\Program Files\\Kestrune Reader\\setup.exe\" --remove");
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"QuietUninstallString"),
            "\"C:\\Program Files\\Kestrune Reader\\setup.exe\" --remove --quiet");
  EXPECT_FALSE(fs::exists(kWorkParent));
  // Neither shortcut was asked for, and the package made both.
  EXPECT_FALSE(fs::exists(kDesktopLink));
  EXPECT_FALSE(fs::exists(kStartMenuLink));

  // The events: unpack first, the closing event last, nothing above total.
  const auto seen = events();
  ASSERT_GE(seen.size(), 4u);
  const std::uint64_t total = seen.front()["total"].get<std::uint64_t>();
  std::uint64_t files = 0;
  for (const json& f : seen.front()["files"]) files += f["bytes"].get<std::uint64_t>();
  const std::uint64_t core = fs::file_size(host_file("KESTRUNE_REMOVER"));
  EXPECT_EQ(total, files + core);
  expect_sound_sequence(seen, total);
  EXPECT_EQ(seen[0]["step"], "unpack");
  EXPECT_EQ(seen[0]["done"], 0);
  EXPECT_EQ(seen[0]["app"], "reader");
  const json& finish = seen[seen.size() - 3];
  EXPECT_EQ(finish["step"], "finish");
  EXPECT_EQ(finish["done"], files);
  for (const json& f : finish["files"]) EXPECT_EQ(f["done"], f["bytes"]);
  EXPECT_EQ(seen[seen.size() - 2]["step"], "done");
  EXPECT_EQ(seen[seen.size() - 2]["done"], total);
  EXPECT_EQ(seen.back(), json::parse(R"({"app":"","step":"done","done":)" + std::to_string(total) +
                                     R"(,"total":)" + std::to_string(total) + R"(,"files":[]})"));
  for (std::size_t i = 1; i + 3 < seen.size(); ++i) {
    EXPECT_TRUE(seen[i]["step"] == "files" || seen[i]["step"] == "windows") << seen[i];
  }
}

TEST_F(Engine, ShortcutsAskedForStay) {
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install --desktop --start-menu reader"), 0) << read_file(kOutcome);
  EXPECT_TRUE(fs::exists(kDesktopLink));
  EXPECT_TRUE(fs::exists(kStartMenuLink));
}

TEST_F(Engine, QuietRemovalTakesTheReaderAwayAndTheRemoverDeletesItself) {
  install_reader();
  ASSERT_EQ(remover(L"--remove --quiet"), 0);
  EXPECT_FALSE(fs::exists(kFolder / L"kestrune-reader.exe"));
  EXPECT_FALSE(fs::exists(kFolder / L"uninstall.exe"));
  EXPECT_FALSE(fs::exists(kFolder / L"setup.json"));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
  EXPECT_TRUE(within(std::chrono::seconds(60), [] { return !fs::exists(kFolder); }))
      << "setup.exe is still there: " << fs::exists(kFolder / L"setup.exe");
}

TEST_F(Engine, AnUpdateGoesThroughTheRemoverAndTheUninstaller) {
  install_reader();
  // Windows lists an older version: the package runs the registered remover
  // with /S /UPDATE _?=<folder>, which hands the call on to uninstall.exe.
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.0.0");
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 0) << read_file(kOutcome);
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion"), "1.0.1");
  EXPECT_TRUE(fs::is_regular_file(kFolder / L"kestrune-reader.exe"));
  EXPECT_TRUE(fs::is_regular_file(kFolder / L"setup.exe"));
  // An update leaves the shortcuts as they were: there were none.
  EXPECT_FALSE(fs::exists(kDesktopLink));
}

TEST_F(Engine, TheInstallersCommandLine) {
  struct Case {
    const char* what;
    const wchar_t* listed_version;   // none: nothing installed
    const wchar_t* listed_location;  // none: no InstallLocation
    const wchar_t* arguments;
    std::string expected_tail;
  };
  const Case cases[] = {
      {"fresh", nullptr, nullptr, L"install reader", " /S /D=C:\\Program Files\\Kestrune Reader"},
      {"over an older version", L"1.0.0", L"\"C:\\Tools\\Reader\"", L"install reader",
       " /S /UPDATE /D=C:\\Tools\\Reader"},
      {"over the same version", L"1.0.1.0", L"\"C:\\Tools\\Reader\"", L"install reader",
       " /S /D=C:\\Tools\\Reader"},
      {"into a chosen folder", nullptr, nullptr, L"install --folder C:\\Apps reader",
       " /S /D=C:\\Apps\\Kestrune Reader"},
      {"into a folder named for it", nullptr, nullptr, L"install --folder \"C:\\Apps\\kestrune reader\" reader",
       " /S /D=C:\\Apps\\kestrune reader"},
      {"the listed folder wins", L"1.0.1", L"\"C:\\Tools\\Reader\"", L"install --folder C:\\Apps reader",
       " /S /D=C:\\Tools\\Reader"},
      {"two apps into one folder", nullptr, nullptr, L"install --folder \"C:\\Apps\\Kestrune Reader\" reader notes",
       " /S /D=C:\\Apps\\Kestrune Reader\\Kestrune Reader"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.listed_version) registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", c.listed_version);
    if (c.listed_location) {
      registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"InstallLocation", c.listed_location);
      // A listed folder counts only where it is there.
      fs::create_directories(L"C:\\Tools\\Reader");
    }
    const auto ended = probe("KESTRUNE_PROBE_STANDIN", c.arguments);
    const auto log = lines_of(kPackageLog);
    // Should the package not have run, the run's own outcome says why.
    ASSERT_FALSE(log.empty()) << "the probe " << (ended ? "ended " + std::to_string(*ended) : std::string("did not start"))
                              << "; outcome: " << read_file(kOutcome);
    const std::string& line = log[0];
    // The package runs from the run's own work folder, quoted as usual.
    const std::string start = "reader \"C:\\Program Files\\Kestrune Setup Files\\";
    EXPECT_TRUE(line.starts_with(start)) << line;
    EXPECT_TRUE(line.ends_with("\\reader-setup.exe\"" + c.expected_tail)) << line;
  }
}

TEST_F(Engine, RefusalsAndFailuresInTheirOwnWords) {
  struct Case {
    const char* what;
    std::function<void(Engine&)> arrange;
    const wchar_t* arguments;
    json expected;
    bool package_ran;
  };
  const Case cases[] = {
      {"a newer version installed",
       [](Engine&) { registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.2.0"); },
       L"install reader",
       {{"app", "reader"}, {"kind", "failed"}, {"said", "A newer Kestrune Reader (1.2.0) is already installed."}},
       false},
      {"the reader open",
       [](Engine& t) {
         fs::create_directories(L"C:\\Tools");
         fs::copy_file(host_file("KESTRUNE_READER_STANDIN"), L"C:\\Tools\\kestrune-reader.exe");
         t.linger(L"C:\\Tools\\kestrune-reader.exe");
       },
       L"install reader", {{"app", "reader"}, {"kind", "running"}, {"said", "Kestrune Reader is open."}}, false},
      {"nothing chosen", [](Engine&) {}, L"install somebody",
       {{"app", ""}, {"kind", "failed"}, {"said", "Nothing was chosen to install."}}, false},
      // The package's codes with a meaning of their own, in words.
      {"the installer ends with 3", [](Engine&) { SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_EXIT", L"3"); },
       L"install reader",
       {{"app", "reader"},
        {"kind", "failed"},
        {"said", "The uninstaller of the installed Kestrune Reader would not start, so Kestrune Reader was not updated."}},
       true},
      {"the installer ends with 5", [](Engine&) { SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_EXIT", L"5"); },
       L"install reader",
       {{"app", "reader"},
        {"kind", "failed"},
        {"said", "Kestrune Reader's files could not be written into C:\\Program Files\\Kestrune Reader. Another "
                 "program may have one of them open."}},
       true},
      {"the installer ends with 9", [](Engine&) { SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_EXIT", L"9"); },
       L"install reader",
       {{"app", "reader"}, {"kind", "failed"}, {"said", "Drive C: does not have room for Kestrune Reader's files."}},
       true},
      {"the installer ends with 0xFFFFFFFF",
       [](Engine&) { SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_EXIT", L"-1"); }, L"install reader",
       {{"app", "reader"}, {"kind", "failed"}, {"said", "Kestrune Reader's installer stopped with code -1."}}, true},
      {"Windows lists 1.0.1.0 after it",
       [](Engine&) { SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1.0"); },
       L"install reader",
       {{"app", "reader"},
        {"kind", "failed"},
        {"said",
         "Kestrune Reader's installer finished, but Windows does not list Kestrune Reader 1.0.1 as installed."}},
       true},
      {"Windows lists it inside its own folder after it",
       [](Engine&) {
         SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1|C:\\windows\\Reader");
       },
       L"install reader",
       {{"app", "reader"}, {"kind", "failed"}, {"said", "Windows' own folder is not a place for apps."}}, true},
      {"a listed folder holding a quote",
       [](Engine&) {
         registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.0.0");
         registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"InstallLocation", L"C:\\Tools\\Re\"ader");
       },
       L"install reader",
       {{"app", "reader"}, {"kind", "failed"}, {"said", "Choose a whole folder path, such as C:\\Program Files."}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.arrange(*this);
    EXPECT_EQ(probe("KESTRUNE_PROBE_STANDIN", c.arguments), 1);
    EXPECT_EQ(outcome(), c.expected);
    EXPECT_EQ(!lines_of(kPackageLog).empty(), c.package_ran);
    EXPECT_FALSE(fs::exists(kWorkParent));
    // A refusal comes before anything is sent.
    if (!c.package_ran) {
      EXPECT_TRUE(lines_of(kEvents).empty());
    }
    TearDown();
    lingering_.clear();
  }
}

TEST_F(Engine, AppsGoInManifestOrderAndAFailureStopsTheRun) {
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", L"kestrune-reader.exe|100|0");
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_NOTES_EXIT", L"4");
  EXPECT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install notes reader reader"), 1);
  const auto log = lines_of(kPackageLog);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with("reader ")) << log[0];
  EXPECT_TRUE(log[1].starts_with("notes ")) << log[1];
  EXPECT_EQ(outcome(), json({{"app", "notes"},
                             {"kind", "failed"},
                             {"said", "The uninstaller of the installed Kestrune Notes failed, so Kestrune Notes was not updated."}}));
  // The first app stays installed and registered; no closing event.
  EXPECT_TRUE(fs::is_regular_file(kFolder / L"setup.exe"));
  EXPECT_TRUE(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString").has_value());
  const auto seen = events();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back()["app"], "notes");
  EXPECT_FALSE(fs::exists(kWorkParent));
}

TEST_F(Engine, ProgressCountsTheFilesAsTheyAppear) {
  // The reader's program is written in eight pieces over two seconds.
  const auto bytes = fs::file_size(host_file("KESTRUNE_READER_PROGRAM"));
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE",
                          (L"kestrune-reader.exe|" + std::to_wstring(bytes) + L"|2000").c_str());
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
  ASSERT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install reader"), 0) << read_file(kOutcome);
  const auto seen = events();
  ASSERT_GE(seen.size(), 10u);
  expect_sound_sequence(seen, seen.front()["total"].get<std::uint64_t>());
  // Between nothing and the whole file, some ticks saw part of it.
  bool partial = false;
  for (const json& e : seen) {
    if (e["step"] != "files") continue;
    const auto done = e["files"][0]["done"].get<std::uint64_t>();
    if (done > 0 && done < bytes) partial = true;
  }
  EXPECT_TRUE(partial);
}

TEST_F(Engine, TheWindowedRemovalsEvents) {
  install_reader();
  ASSERT_EQ(remover(L"--remove --windowed"), 0) << read_file(kOutcome);
  const auto seen = events();
  ASSERT_GE(seen.size(), 3u);
  const std::uint64_t total = seen.front()["total"].get<std::uint64_t>();
  EXPECT_GT(total, 0u);
  expect_sound_sequence(seen, total);
  EXPECT_EQ(seen.front()["step"], "files");
  EXPECT_EQ(seen.front()["done"], 0);
  // The listing leaves out the remover, its record and the uninstaller.
  std::vector<std::string> listed;
  for (const json& f : seen.front()["files"]) listed.push_back(f["path"]);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"ThirdPartyNotices.txt", "kestrune-proof.ico", "kestrune-reader.exe"}));
  EXPECT_EQ(seen[seen.size() - 2]["step"], "finish");
  EXPECT_EQ(seen.back()["step"], "done");
  EXPECT_EQ(seen.back()["done"], total);
  EXPECT_EQ(seen.back()["app"], "reader");
  EXPECT_TRUE(within(std::chrono::seconds(60), [] { return !fs::exists(kFolder); }));
}

TEST_F(Engine, ARemovalCountsOnlyTheAppsOwnFilesAndSaysThePersonsWereKept) {
  install_reader();
  write_file(kFolder / L"my scans.pdf", std::string(3000000, 's'));
  write_file(kFolder / L"letters" / L"to Anna.txt", "Dear Anna");
  ASSERT_EQ(remover(L"--remove --windowed"), 0) << read_file(kOutcome);
  const auto seen = events();
  ASSERT_GE(seen.size(), 3u);
  std::vector<std::string> listed;
  std::uint64_t bytes = 0;
  for (const json& f : seen.front()["files"]) {
    listed.push_back(f["path"]);
    bytes += f["bytes"].get<std::uint64_t>();
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"ThirdPartyNotices.txt", "kestrune-proof.ico", "kestrune-reader.exe"}));
  EXPECT_EQ(seen.front()["total"], bytes);
  // The bar reaches the end of what it counts.
  EXPECT_EQ(seen.back()["done"], bytes);
  EXPECT_EQ(outcome(), json({{"kept", true}}));
  EXPECT_EQ(read_file(kFolder / L"my scans.pdf").size(), 3000000u);
  EXPECT_EQ(read_file(kFolder / L"letters" / L"to Anna.txt"), "Dear Anna");
  EXPECT_FALSE(fs::exists(kFolder / L"kestrune-reader.exe"));
}

TEST_F(Engine, RemovalRefusedWhileTheReaderRuns) {
  install_reader();
  // The installed reader, staying open without a window: this prefix has no
  // web-view runtime, in which the real reader would end at once.
  fs::copy_file(host_file("KESTRUNE_READER_STANDIN"), kFolder / L"kestrune-reader.exe",
                fs::copy_options::overwrite_existing);
  linger(kFolder / L"kestrune-reader.exe");
  EXPECT_EQ(remover(L"--remove --quiet"), 1);
  EXPECT_EQ(remover(L"--remove --windowed"), 1);
  EXPECT_EQ(outcome(), json({{"app", "reader"}, {"kind", "running"}, {"said", "Kestrune Reader is open."}}));
  for (const wchar_t* name : {L"kestrune-reader.exe", L"uninstall.exe", L"setup.json", L"setup.exe"}) {
    EXPECT_TRUE(fs::exists(kFolder / name)) << utf8(name);
  }
  EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
}

// Scanners quarantine uninstallers: without its own uninstaller the reader
// still goes, by the names its record lists, and what the person put in the
// folder stays.
TEST_F(Engine, WithoutItsUninstallerTheReaderStillGoes) {
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install --desktop --start-menu reader"), 0) << read_file(kOutcome);
  fs::remove(kFolder / L"uninstall.exe");
  write_file(kFolder / L"my notes.txt", "mine");
  ASSERT_EQ(remover(L"--remove --windowed"), 0) << read_file(kOutcome);
  EXPECT_EQ(outcome(), json({{"kept", true}}));
  for (const wchar_t* name : {L"kestrune-reader.exe", L"ThirdPartyNotices.txt", L"kestrune-proof.ico", L"setup.json"}) {
    EXPECT_FALSE(fs::exists(kFolder / name)) << utf8(name);
  }
  EXPECT_EQ(read_file(kFolder / L"my notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(kDesktopLink));
  EXPECT_FALSE(fs::exists(kStartMenuLink));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
  EXPECT_TRUE(within(std::chrono::seconds(60), [] { return !fs::exists(kFolder / L"setup.exe"); }));

  // The quiet removal the same way; a file of the reader held open keeps
  // them all, and the removal says so.
  ASSERT_TRUE(remove_tree(kFolder));
  install_reader();
  fs::remove(kFolder / L"uninstall.exe");
  {
    HeldFile notices(kFolder / L"ThirdPartyNotices.txt");
    ASSERT_TRUE(notices.held());
    EXPECT_EQ(remover(L"--remove --quiet"), 1);
    EXPECT_EQ(remover(L"--remove --windowed"), 1);
    EXPECT_EQ(outcome(), json({{"app", "reader"},
                               {"kind", "retry"},
                               {"said", "Another program has one of Kestrune Reader's files open, so nothing was "
                                        "removed. Close that program, then try again."}}));
    EXPECT_TRUE(fs::exists(kFolder / L"kestrune-reader.exe"));
    EXPECT_TRUE(fs::exists(kFolder / L"setup.json"));
  }
  EXPECT_EQ(remover(L"--remove --quiet"), 0);
  EXPECT_FALSE(fs::exists(kFolder / L"kestrune-reader.exe"));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
  EXPECT_TRUE(within(std::chrono::seconds(60), [] { return !fs::exists(kFolder); }));

  // A record written before records listed the files cannot say which are
  // the reader's: the removal stops and says what is missing.
  install_reader();
  fs::remove(kFolder / L"uninstall.exe");
  setup::Local local;
  ASSERT_FALSE(setup::read_local(read_file(kFolder / L"setup.json"), local));
  local.files.clear();
  write_file(kFolder / L"setup.json", setup::local_json(local));
  EXPECT_EQ(remover(L"--remove --windowed"), 1);
  EXPECT_EQ(outcome(), json({{"app", "reader"},
                             {"kind", "failed"},
                             {"said", "Kestrune Reader's own uninstaller is missing from C:\\Program Files\\Kestrune Reader."}}));
  fs::rename(kFolder / L"setup.json", kFolder / L"kept.json");
  EXPECT_EQ(remover(L"--remove"), 2);
  EXPECT_EQ(remover(L"--remove /S /UPDATE _?=C:\\Program Files\\Kestrune Reader"), 2);
  EXPECT_TRUE(fs::exists(kFolder / L"kestrune-reader.exe"));
  EXPECT_TRUE(fs::exists(kFolder / L"setup.exe"));
}

// An update whose old uninstaller, or the remover Windows lists, is gone
// goes on without it: the new files over the old, and the files only the old
// version had go by its record's names.
TEST_F(Engine, AnUpdateGoesOnWithoutTheOldUninstallerOrRemover) {
  for (const wchar_t* missing : {L"uninstall.exe", L"setup.exe"}) {
    SCOPED_TRACE(utf8(missing));
    ASSERT_TRUE(remove_tree(kFolder));
    install_reader();
    registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.0.0");
    setup::Local local;
    ASSERT_FALSE(setup::read_local(read_file(kFolder / L"setup.json"), local));
    local.files.push_back({"old-help.txt", 4});
    write_file(kFolder / L"setup.json", setup::local_json(local));
    write_file(kFolder / L"old-help.txt", "help");
    write_file(kFolder / L"my notes.txt", "mine");
    fs::remove(kFolder / missing);

    ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 0) << read_file(kOutcome);
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion"), "1.0.1");
    for (const wchar_t* name : {L"kestrune-reader.exe", L"ThirdPartyNotices.txt", L"kestrune-proof.ico",
                                L"uninstall.exe", L"setup.exe", L"setup.json"}) {
      EXPECT_TRUE(fs::is_regular_file(kFolder / name)) << utf8(name);
    }
    EXPECT_FALSE(fs::exists(kFolder / L"old-help.txt"));
    EXPECT_EQ(read_file(kFolder / L"my notes.txt"), "mine");
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString"),
              "\"C:\\Program Files\\Kestrune Reader\\setup.exe\" --remove");
    expect_no_leftovers();
  }
}

TEST_F(Engine, ARemoverThatWindowsDoesNotListRefusesEveryRemoval) {
  install_reader();
  const std::wstring elsewhere = L"\"C:\\Elsewhere\\setup.exe\" --remove";
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString", elsewhere);
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"QuietUninstallString", elsewhere + L" --quiet");
  EXPECT_EQ(remover(L"--remove --quiet"), 1);
  EXPECT_EQ(remover(L"--remove --windowed"), 1);
  EXPECT_EQ(outcome(), json({{"app", "reader"}, {"kind", "failed"}, {"said", kSentence}}));
  EXPECT_EQ(remover(L"--remove /S /UPDATE _?=C:\\Program Files\\Kestrune Reader"), 1);
  fs::rename(kFolder / L"setup.json", kFolder / L"kept.json");
  EXPECT_EQ(remover(L"--remove"), 1);
  for (const wchar_t* name : {L"kestrune-reader.exe", L"uninstall.exe", L"setup.exe"}) {
    EXPECT_TRUE(fs::exists(kFolder / name)) << utf8(name);
  }
}

TEST_F(Engine, TheHandOverGoesOnlyToTheRemoversOwnFolder) {
  install_reader();
  // Another folder that holds an uninstall.exe of its own.
  fs::create_directories(L"C:\\Tools");
  fs::copy_file(kFolder / L"uninstall.exe", L"C:\\Tools\\uninstall.exe");
  fs::copy_file(host_file("KESTRUNE_READER_STANDIN"), L"C:\\Tools\\kestrune-reader.exe");
  EXPECT_EQ(remover(L"--remove /S _?=C:\\Tools"), 1);
  EXPECT_TRUE(fs::exists(L"C:\\Tools\\kestrune-reader.exe"));
  EXPECT_TRUE(fs::exists(kFolder / L"kestrune-reader.exe"));

  // Its own folder, in another letter case, quoted, with a trailing
  // separator: handed over, and the uninstaller's code comes back.
  EXPECT_EQ(remover(L"--remove /S /UPDATE \"_?=c:\\program files\\KESTRUNE READER\\\""), 0);
  EXPECT_FALSE(fs::exists(kFolder / L"kestrune-reader.exe"));
  // The hand-over deletes nothing of the setup's own.
  EXPECT_TRUE(fs::exists(kFolder / L"setup.exe"));
  EXPECT_TRUE(fs::exists(kFolder / L"setup.json"));
}

TEST_F(Engine, FoldersWithCommandCharactersInTheirNames) {
  // The paths reach the self-delete through its environment, never its
  // command line: a name with & ^ ! deletes as any other.
  const fs::path odd = L"C:\\Apps\\R&D ^x!\\Kestrune Reader";
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install --folder \"C:\\Apps\\R&D ^x!\" reader"), 0)
      << read_file(kOutcome);
  ASSERT_TRUE(fs::exists(odd / L"setup.exe"));
  ASSERT_EQ(remover(L"--remove --quiet", odd), 0);
  EXPECT_TRUE(within(std::chrono::seconds(60), [&] { return !fs::exists(odd); }));
  EXPECT_TRUE(fs::exists(L"C:\\Apps\\R&D ^x!"));
}

TEST_F(Engine, AFolderNamedWithAnEnvironmentReference) {
  // A sentinel in the folder %TEMP% names: nothing may touch it.
  wchar_t temp[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH);
  ASSERT_GT(n, 0u);
  const fs::path sentinel = fs::path(std::wstring(temp, n)) / L"engine-sentinel.txt";
  write_file(sentinel, "stays");

  const fs::path odd = L"C:\\Apps\\%TEMP%";
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install --folder C:\\Apps\\%TEMP% reader"), 0) << read_file(kOutcome);
  EXPECT_TRUE(fs::is_regular_file(odd / L"Kestrune Reader" / L"kestrune-reader.exe"));
  ASSERT_EQ(remover(L"--remove --quiet", odd / L"Kestrune Reader"), 0);
  EXPECT_FALSE(fs::exists(odd / L"Kestrune Reader" / L"kestrune-reader.exe"));
  // Windows' cmd reads %TEMP% in a variable's value as it stands and deletes
  // the folder; Wine's expands it once more and finds nothing to delete.
  Sleep(3000);
  EXPECT_EQ(read_file(sentinel), "stays");
  EXPECT_TRUE(fs::exists(fs::path(std::wstring(temp, n))));
  fs::remove(sentinel);
}

TEST_F(Engine, TheWindowlessInstallRunsEachPackageWithItsOwnScreens) {
  EXPECT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"fallback"), 0);
  auto log = lines_of(kPackageLog);
  ASSERT_EQ(log.size(), 2u);
  // No arguments at all: the quoted program path alone.
  EXPECT_TRUE(log[0].starts_with("reader \"C:\\Program Files\\Kestrune Setup Files\\")) << log[0];
  EXPECT_TRUE(log[0].ends_with("\\reader-setup.exe\"")) << log[0];
  EXPECT_TRUE(log[1].ends_with("\\notes-setup.exe\"")) << log[1];
  EXPECT_FALSE(fs::exists(kWorkParent));
  // Nothing of the setup's own is written.
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));

  SetUp();
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_EXIT", L"5");
  EXPECT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"fallback"), 5);
  log = lines_of(kPackageLog);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(fs::exists(kWorkParent));
}

// Ends a process and every process it started, and waits until they have gone.
void end_with_children(HANDLE process, DWORD pid) {
  std::vector<HANDLE> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != pid) continue;
    if (HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
      children.push_back(child);
    }
  }
  CloseHandle(snapshot);
  TerminateProcess(process, 1);
  EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  for (HANDLE child : children) {
    TerminateProcess(child, 1);
    EXPECT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0);
    CloseHandle(child);
  }
}

TEST_F(Engine, ARunCutShortLeavesNothingForTheNextOneAndARunningOneKeepsItsFolder) {
  // A run working beside the next one holds the lock file in its folder:
  // its folder and files stay.
  const fs::path working = kWorkParent / L"4000000000";
  write_file(working / L"reader-setup.exe", "another run's package");
  HANDLE lock = CreateFileW((working / L"run.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  // A run killed long ago whose process id another process has since taken
  // (this test's own): no lock, so it is a leftover all the same.
  const fs::path id_taken = kWorkParent / std::to_wstring(GetCurrentProcessId());
  write_file(id_taken / L"reader-setup.exe", "a killed run's package");
  // What the setup never makes is not the setup's to delete.
  write_file(kWorkParent / L"notes.txt", "someone's notes");
  write_file(kWorkParent / L"12345", "a numbered file, no run's folder");

  // A run killed while its package works: the package takes a minute, so
  // the run is surely cut short in the middle.
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", L"kestrune-reader.exe|800|60000");
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
  const Started run = start_in_background(host_file("KESTRUNE_PROBE_STANDIN"), L"install reader");
  ASSERT_TRUE(run.process);
  const fs::path cut_short = kWorkParent / std::to_wstring(run.id);
  const bool started = within(std::chrono::seconds(60), [] { return !lines_of(kPackageLog).empty(); });
  end_with_children(run.process, run.id);
  CloseHandle(run.process);
  ASSERT_TRUE(started) << "the package never started";
  ASSERT_TRUE(fs::exists(cut_short / L"reader-setup.exe"));
  // Wine lets go of an ended program's file a moment after its end is
  // reported; the next run starts once nothing holds the leftover.
  EXPECT_TRUE(within(std::chrono::seconds(30), [&] {
    HANDLE file = CreateFileW((cut_short / L"reader-setup.exe").c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  }));

  // The next run, whole.
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", nullptr);
  ASSERT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install reader"), 0) << read_file(kOutcome);
  EXPECT_FALSE(fs::exists(cut_short));
  EXPECT_FALSE(fs::exists(id_taken));
  EXPECT_EQ(read_file(working / L"reader-setup.exe"), "another run's package");
  EXPECT_EQ(read_file(kWorkParent / L"notes.txt"), "someone's notes");
  EXPECT_EQ(read_file(kWorkParent / L"12345"), "a numbered file, no run's folder");
  EXPECT_EQ(std::distance(fs::directory_iterator(kWorkParent), fs::directory_iterator()), 3);
  CloseHandle(lock);
}

// A run started while another works: one install or removal per machine.
TEST_F(Engine, TwoRunsAtOnceOneWorksTheOtherChangesNothing) {
  // The first run's package takes a few seconds to write the reader.
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", L"kestrune-reader.exe|800|6000");
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
  const fs::path program = host_file("KESTRUNE_PROBE_STANDIN");
  Started run = start_in_background(program, L"install reader");
  ASSERT_TRUE(run.process);
  ASSERT_TRUE(within(std::chrono::seconds(60), [] { return !lines_of(kPackageLog).empty(); }));

  // A second install and a quiet removal meanwhile: both refused, nothing
  // of theirs written, and the removal ends non-zero.
  const json at_work = {{"app", ""},
                        {"kind", "failed"},
                        {"said", "Kestrune Setup is already at work. Wait until it ends, then try again."}};
  EXPECT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install reader"), 1);
  EXPECT_EQ(outcome(), at_work);
  EXPECT_EQ(lines_of(kPackageLog).size(), 1u) << "the second run's package ran";

  ASSERT_EQ(WaitForSingleObject(run.process, 120000), WAIT_OBJECT_0);
  DWORD first = 1;
  GetExitCodeProcess(run.process, &first);
  CloseHandle(run.process);
  EXPECT_EQ(first, 0u) << read_file(kOutcome);
  EXPECT_TRUE(fs::is_regular_file(kFolder / L"setup.exe"));
  EXPECT_FALSE(fs::exists(kWorkParent));

  // A removal while an install works: the reader stays installed.
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", L"kestrune-reader.exe|800|6000");
  run = start_in_background(program, L"install reader");
  ASSERT_TRUE(run.process);
  ASSERT_TRUE(within(std::chrono::seconds(60), [] { return lines_of(kPackageLog).size() == 2; }));
  fs::remove(kOutcome);
  EXPECT_EQ(remover(L"--remove --quiet"), 1);
  EXPECT_EQ(remover(L"--remove --windowed"), 1);
  // Once the other run has ended, trying again helps.
  EXPECT_EQ(outcome(), json({{"app", "reader"}, {"kind", "retry"}, {"said", at_work["said"]}}));
  ASSERT_EQ(WaitForSingleObject(run.process, 120000), WAIT_OBJECT_0);
  CloseHandle(run.process);
  for (const wchar_t* name : {L"kestrune-reader.exe", L"setup.exe", L"setup.json"}) {
    EXPECT_TRUE(fs::exists(kFolder / name)) << utf8(name);
  }
  EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
}

TEST_F(Engine, FoldersTooLongForWindowsAreRefusedBeforeAnythingIsWritten) {
  const json too_long = {{"app", ""},
                         {"kind", "failed"},
                         {"said", "Choose a shorter folder path: Windows cannot reach the app's files in one this long."}};
  for (std::size_t length : {240u, 300u, 1000u}) {
    SCOPED_TRACE(length);
    SetUp();
    std::wstring folder = L"C:\\Apps";
    while (folder.size() < length) folder += L"\\" + std::wstring(std::min<std::size_t>(100, length - folder.size() - 1), L'd');
    EXPECT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install --folder \"" + folder + L"\" reader"), 1);
    EXPECT_EQ(outcome(), too_long);
    EXPECT_TRUE(lines_of(kPackageLog).empty());
    EXPECT_FALSE(fs::exists(L"C:\\Apps"));
    EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
    EXPECT_FALSE(fs::exists(kDesktopLink));
  }
}

TEST_F(Engine, AFolderNamedForTheAppThatHoldsAnotherProgramGetsItsOwnFolder) {
  const fs::path other = L"C:\\Apps\\Kestrune Reader";
  write_file(other / L"setup.exe", "another program's setup");
  write_file(other / L"setup.json", "{\"theirs\": true}");
  write_file(other / L"uninstall.exe", "another program's uninstaller");
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", L"kestrune-reader.exe|10|0");
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
  ASSERT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install --folder \"C:\\Apps\\Kestrune Reader\" reader"), 0)
      << read_file(kOutcome);
  auto log = lines_of(kPackageLog);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].ends_with(" /D=C:\\Apps\\Kestrune Reader\\Kestrune Reader")) << log[0];
  EXPECT_EQ(read_file(other / L"setup.exe"), "another program's setup");
  EXPECT_EQ(read_file(other / L"setup.json"), "{\"theirs\": true}");
  EXPECT_EQ(read_file(other / L"uninstall.exe"), "another program's uninstaller");
  EXPECT_TRUE(fs::is_regular_file(other / L"Kestrune Reader" / L"setup.exe"));

  // A record of the same form and even the same id, but another program's
  // product: not this app's folder either.
  SetUp();
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", L"kestrune-reader.exe|10|0");
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
  const setup::Local theirs{"reader", "Other Reader", "Other Reader", "other.exe", "3.0", "", "Theirs stay."};
  write_file(other / L"setup.json", setup::local_json(theirs));
  write_file(other / L"setup.exe", "another program's setup");
  ASSERT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install --folder \"C:\\Apps\\Kestrune Reader\" reader"), 0)
      << read_file(kOutcome);
  log = lines_of(kPackageLog);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].ends_with(" /D=C:\\Apps\\Kestrune Reader\\Kestrune Reader")) << log[0];
  EXPECT_EQ(read_file(other / L"setup.json"), setup::local_json(theirs));
  EXPECT_EQ(read_file(other / L"setup.exe"), "another program's setup");

  // Empty, or holding this app's own install: used as it stands.
  for (const bool ours : {false, true}) {
    SCOPED_TRACE(ours ? "our own install" : "empty");
    SetUp();
    SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", L"kestrune-reader.exe|10|0");
    SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
    fs::create_directories(other);
    if (ours) {
      setup::Local local{"reader", "Kestrune Reader", "Kestrune Reader", "kestrune-reader.exe", "1.0.0", "", ""};
      write_file(other / L"setup.json", setup::local_json(local));
      write_file(other / L"kestrune-reader.exe", "an older reader");
    }
    ASSERT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install --folder \"C:\\Apps\\Kestrune Reader\" reader"), 0)
        << read_file(kOutcome);
    log = lines_of(kPackageLog);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].ends_with(" /D=C:\\Apps\\Kestrune Reader")) << log[0];
  }
}

// The folder of the app's name that the setup adds to a chosen folder holds
// another program, with a setup, an uninstaller and a record of its own:
// the reader goes into a folder of its own beside them, and neither its
// install nor its removal writes or deletes anything of theirs. When every
// folder of its own it could take holds another program too, the run is
// refused before anything is written.
TEST_F(Engine, AnotherProgramInTheAppsFolderInsideTheChosenOneIsNeverTakenOver) {
  const fs::path theirs = L"C:\\Apps\\Kestrune Reader";
  const fs::path own = theirs / L"Kestrune Reader";
  const std::vector<std::pair<const wchar_t*, std::string>> their_files = {
      {L"setup.exe", "another program's setup"},
      {L"uninstall.exe", "another program's uninstaller"},
      {L"setup.json", "{\"other\":1}"},
  };
  for (const auto& [name, bytes] : their_files) write_file(theirs / name, bytes);
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install --folder C:\\Apps reader"), 0) << read_file(kOutcome);
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"InstallLocation"),
            "\"C:\\Apps\\Kestrune Reader\\Kestrune Reader\"");
  EXPECT_EQ(read_file(own / L"kestrune-reader.exe"), read_file(host_file("KESTRUNE_READER_PROGRAM")));
  EXPECT_TRUE(fs::is_regular_file(own / L"setup.exe"));
  for (const auto& [name, bytes] : their_files) EXPECT_EQ(read_file(theirs / name), bytes) << utf8(name);

  EXPECT_EQ(remover(L"--remove --quiet", own), 0);
  EXPECT_TRUE(within(std::chrono::seconds(30), [&] { return !fs::exists(own); }));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
  for (const auto& [name, bytes] : their_files) EXPECT_EQ(read_file(theirs / name), bytes) << utf8(name);

  // Their program in the folders of its own as well.
  SetUp();
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", L"kestrune-reader.exe|10|0");
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
  for (const fs::path& folder : {theirs, own, own / L"Kestrune Reader"}) write_file(folder / L"setup.json", "{\"other\":1}");
  EXPECT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install --folder C:\\Apps reader"), 1);
  EXPECT_EQ(outcome(), json({{"app", "reader"},
                             {"kind", "failed"},
                             {"said", "C:\\Apps\\Kestrune Reader holds another program's files. Choose another "
                                      "folder for Kestrune Reader."}}));
  EXPECT_TRUE(lines_of(kPackageLog).empty());
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
}

// What Windows lists removes everything of the reader whichever uninstaller
// it names: the package's own, run by itself as Windows runs it (from a copy
// of its own elsewhere), takes the setup's remover and record with the
// reader, as after an update cut off before the setup listed its remover
// again. Another program's setup beside a reader the package installed by
// itself stays.
TEST_F(Engine, ThePackagesUninstallerRunByItselfLeavesNothingOfTheReader) {
  install_reader();
  write_file(kFolder / L"~record.new", "a record cut off while written");
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString", L"\"C:\\Program Files\\Kestrune Reader\\uninstall.exe\"");
  EXPECT_EQ(run_to_end(kFolder / L"uninstall.exe", L"/S"), 0);
  EXPECT_TRUE(within(std::chrono::seconds(60), [] { return !fs::exists(kFolder); }))
      << "left: " << (fs::exists(kFolder / L"setup.exe") ? "setup.exe " : "")
      << (fs::exists(kFolder / L"setup.json") ? "setup.json " : "") << (fs::exists(kFolder / L"~record.new") ? "~record.new" : "");
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));

  const fs::path tools = L"C:\\Tools\\Kestrune Reader";
  const setup::Local other{"reader", "Other Reader", "Other Reader", "other.exe", "3.0", "", "Theirs stay."};
  write_file(tools / L"setup.exe", "another program's setup");
  write_file(tools / L"setup.json", setup::local_json(other));
  ASSERT_EQ(run_to_end(host_file("KESTRUNE_READER_PACKAGE"), L"/S /D=C:\\Tools\\Kestrune Reader"), 0);
  EXPECT_EQ(run_to_end(tools / L"uninstall.exe", L"/S"), 0);
  EXPECT_TRUE(within(std::chrono::seconds(60), [&] { return !fs::exists(tools / L"uninstall.exe"); }));
  EXPECT_FALSE(fs::exists(tools / L"kestrune-reader.exe"));
  EXPECT_EQ(read_file(tools / L"setup.exe"), "another program's setup");
  EXPECT_EQ(read_file(tools / L"setup.json"), setup::local_json(other));
}

// Windows lists the reader in a folder that cannot be used: the install
// goes anew where the person chose, and no old uninstaller is run.
TEST_F(Engine, AListedFolderThatCannotBeUsedIsInstalledAnew) {
  const struct {
    const char* what;
    const wchar_t* location;
  } cases[] = {
      {"on a missing drive", L"\"Q:\\Apps\\Kestrune Reader\""},
      {"a folder that is gone", L"\"C:\\Gone\\Kestrune Reader\""},
      {"inside Windows", L"\"C:\\windows\\Reader\""},
      {"Program Files itself", L"\"C:\\Program Files\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.0.0");
    registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"InstallLocation", c.location);
    registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString", L"\"C:\\Gone\\setup.exe\" --remove");
    fs::create_directories(L"C:\\Tools");
    SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", L"kestrune-reader.exe|10|0");
    SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
    ASSERT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install --folder C:\\Tools reader"), 0) << read_file(kOutcome);
    const auto log = lines_of(kPackageLog);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].ends_with("\\reader-setup.exe\" /S /D=C:\\Tools\\Kestrune Reader")) << log[0];
    EXPECT_TRUE(fs::is_regular_file(L"C:\\Tools\\Kestrune Reader\\setup.exe"));
  }
}

TEST_F(Engine, DamagedPartsAreFoundBeforeAnythingIsWritten) {
  for (const wchar_t* damaged : {L"installer", L"core"}) {
    SCOPED_TRACE(utf8(damaged));
    SetUp();
    SetEnvironmentVariableW(L"KESTRUNE_DAMAGE", damaged);
    EXPECT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 1);
    SetEnvironmentVariableW(L"KESTRUNE_DAMAGE", nullptr);
    EXPECT_EQ(outcome(), json({{"app", ""}, {"kind", "failed"}, {"said", "This setup file is damaged. Download it again."}}));
    EXPECT_FALSE(fs::exists(kFolder));
    EXPECT_FALSE(fs::exists(kWorkParent));
    EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
    EXPECT_TRUE(lines_of(kEvents).empty());
  }
}

TEST_F(Engine, AnUpdateRunsNoUninstallCommandButTheAppsOwn) {
  install_reader();
  // Record-args stands for a foreign program: it writes down that it ran.
  const fs::path elsewhere = L"C:\\Elsewhere\\other.exe";
  fs::create_directories(elsewhere.parent_path());
  fs::copy_file(host_file("KESTRUNE_RECORD_ARGS"), elsewhere, fs::copy_options::overwrite_existing);
  const fs::path ran = kScratch / L"ran.txt";
  SetEnvironmentVariableW(L"KESTRUNE_RECORD", ran.c_str());
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.0.0");
  for (const wchar_t* command : {L"\"C:\\Elsewhere\\other.exe\" --anything",
                                 L"C:\\Windows\\System32\\cmd.exe /c echo x > C:\\engine-test\\ran.txt",
                                 L"\"C:\\Program Files\\Kestrune Reader\\setup.exe.old\" --remove"}) {
    SCOPED_TRACE(utf8(command));
    registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString", command);
    fs::remove(kOutcome);
    // The engine will not start the package over it.
    EXPECT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 1);
    EXPECT_EQ(outcome(), json({{"app", "reader"},
                               {"kind", "failed"},
                               {"said", "Windows lists an uninstaller for Kestrune Reader that is not the one in "
                                        "C:\\Program Files\\Kestrune Reader, so Setup will not run it."}}));
    // Nor does the package, started by itself.
    EXPECT_EQ(run_to_end(host_file("KESTRUNE_READER_PACKAGE"), L"/S /UPDATE /D=C:\\Program Files\\Kestrune Reader"), 8);
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_TRUE(fs::is_regular_file(kFolder / L"kestrune-reader.exe"));
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion"), "1.0.0");
  }
  // The package's own uninstaller in the app's folder is its own.
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString", L"\"C:\\Program Files\\Kestrune Reader\\uninstall.exe\"");
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 0) << read_file(kOutcome);
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion"), "1.0.1");
  SetEnvironmentVariableW(L"KESTRUNE_RECORD", nullptr);
}

// An open program's file can be renamed where it cannot be written: an
// update goes through beside a reader that runs, which keeps its old file
// aside until it ends; the next run then lets that go.
TEST_F(Engine, AnUpdateBesideAReaderThatRunsLeavesItsOldFileAsideUntilItEnds) {
  install_reader();
  const std::string old_reader = read_file(host_file("KESTRUNE_READER_STANDIN"));
  fs::copy_file(host_file("KESTRUNE_READER_STANDIN"), kFolder / L"kestrune-reader.exe",
                fs::copy_options::overwrite_existing);
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.0.0");
  const Started reader = start_in_background(kFolder / L"kestrune-reader.exe", L"--linger 60");
  ASSERT_TRUE(reader.process);
  EXPECT_EQ(run_to_end(host_file("KESTRUNE_READER_PACKAGE"), L"/S /UPDATE /D=C:\\Program Files\\Kestrune Reader"), 0);
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion"), "1.0.1");
  EXPECT_EQ(read_file(kFolder / L"kestrune-reader.exe"), read_file(host_file("KESTRUNE_READER_PROGRAM")));
  EXPECT_EQ(WaitForSingleObject(reader.process, 0), WAIT_TIMEOUT) << "the reader was ended";
  EXPECT_EQ(read_file(kFolder / L"~reader.old"), old_reader);
  EXPECT_TRUE(fs::exists(kFolder / L"~update.done"));

  TerminateProcess(reader.process, 0);
  WaitForSingleObject(reader.process, 10000);
  CloseHandle(reader.process);
  // The next run finds the update done and lets the old file go.
  ASSERT_TRUE(within(std::chrono::seconds(30), [] {
    HANDLE file = CreateFileW((kFolder / L"~reader.old").c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  }));
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 0) << read_file(kOutcome);
  EXPECT_EQ(outcome(), json({{"notes", {"An update of Kestrune Reader that was cut off has been completed."}}}));
  expect_no_leftovers();
}

TEST_F(Engine, FoldersAreRefusedOrInstalledWhereTheySay) {
  // Names Windows would not keep as written: refused before anything runs.
  for (const wchar_t* folder : {L"C:\\Apps.", L"C:\\Windows.", L"C:\\Windows::$INDEX_ALLOCATION", L"C:\\Apps \\x"}) {
    SCOPED_TRACE(utf8(folder));
    SetUp();
    EXPECT_EQ(probe("KESTRUNE_PROBE_READER", std::wstring(L"install --folder \"") + folder + L"\" reader"), 1);
    EXPECT_EQ(outcome(), json({{"app", ""}, {"kind", "failed"}, {"said", "Choose a whole folder path, such as C:\\Program Files."}}));
    EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
    EXPECT_FALSE(fs::exists(L"C:\\Apps\\Kestrune Reader"));
    EXPECT_FALSE(fs::exists(L"C:\\windows\\Kestrune Reader"));
  }
  // Slashes and doubled backslashes: the real package installs where the
  // check said, and the remover takes it away again.
  for (const wchar_t* folder : {L"C:/Apps", L"C:\\\\Apps\\\\"}) {
    SCOPED_TRACE(utf8(folder));
    SetUp();
    ASSERT_EQ(probe("KESTRUNE_PROBE_READER", std::wstring(L"install --folder ") + folder + L" reader"), 0)
        << read_file(kOutcome);
    const fs::path installed = L"C:\\Apps\\Kestrune Reader";
    EXPECT_TRUE(fs::is_regular_file(installed / L"kestrune-reader.exe"));
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString"),
              "\"C:\\Apps\\Kestrune Reader\\setup.exe\" --remove");
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"InstallLocation"), "\"C:\\Apps\\Kestrune Reader\"");
    ASSERT_EQ(remover(L"--remove --quiet", installed), 0);
    EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
    EXPECT_TRUE(within(std::chrono::seconds(60), [&] { return !fs::exists(installed); }));
  }
}

TEST_F(Engine, AnEntryThatKeptADroppedDotStillUpdatesAndRemoves) {
  // What an install into C:\Apps. left before such folders were refused:
  // Windows made the folder C:\Apps, the entry kept the dotted text.
  const fs::path installed = L"C:\\Apps\\Kestrune Reader";
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install --folder C:\\Apps reader"), 0) << read_file(kOutcome);
  const std::wstring dotted = L"\"C:\\Apps.\\Kestrune Reader\\setup.exe\"";
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString", dotted + L" --remove");
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"QuietUninstallString", dotted + L" --remove --quiet");
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"InstallLocation", L"\"C:\\Apps.\\Kestrune Reader\"");
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.0.0");

  // The update goes through the dotted remover into the folder Windows made.
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 0) << read_file(kOutcome);
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion"), "1.0.1");
  EXPECT_TRUE(fs::is_regular_file(installed / L"kestrune-reader.exe"));

  // The removal, started by the dotted text as Windows would start it.
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString", dotted + L" --remove");
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"QuietUninstallString", dotted + L" --remove --quiet");
  ASSERT_EQ(run_to_end(L"C:\\Apps.\\Kestrune Reader\\setup.exe", L"--remove --quiet"), 0);
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
  EXPECT_TRUE(within(std::chrono::seconds(60), [&] { return !fs::exists(installed); }));
}

TEST_F(Engine, AnUpdateOfAFolderWithTwoBlanksInARow) {
  const fs::path installed = L"C:\\My  Apps\\Kestrune Reader";
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install --folder \"C:\\My  Apps\" reader"), 0) << read_file(kOutcome);
  ASSERT_TRUE(fs::is_regular_file(installed / L"setup.exe"));
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.0.0");
  // The package hands the remover "_?=C:\My  Apps\Kestrune Reader" unquoted;
  // the remover passes it on to the uninstaller exactly so.
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 0) << read_file(kOutcome);
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion"), "1.0.1");
  EXPECT_TRUE(fs::is_regular_file(installed / L"kestrune-reader.exe"));
  ASSERT_EQ(remover(L"--remove --quiet", installed), 0);
  EXPECT_TRUE(within(std::chrono::seconds(60), [&] { return !fs::exists(installed); }));
}

TEST_F(Engine, AFolderBeyondAsciiIsRegisteredAndRemovedWhole) {
  const fs::path installed = L"C:\\Programme\\Leseger\u00e4t \u66f8\\Kestrune Reader";
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install --folder \"C:\\Programme\\Leseger\u00e4t \u66f8\" reader"), 0)
      << read_file(kOutcome);
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString"),
            "\"C:\\Programme\\Leseger\xC3\xA4t \xE6\x9B\xB8\\Kestrune Reader\\setup.exe\" --remove");
  // Windows lists it, so an update finds it there.
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.0.0");
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 0) << read_file(kOutcome);
  EXPECT_TRUE(fs::is_regular_file(installed / L"kestrune-reader.exe"));
  // The remover finds itself registered, and takes the entry away.
  ASSERT_EQ(remover(L"--remove --quiet", installed), 0);
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
  EXPECT_TRUE(within(std::chrono::seconds(60), [&] { return !fs::exists(installed); }));
}

// Everything that makes the reader installed and usable.
void expect_reader_whole(const char* when) {
  SCOPED_TRACE(when);
  for (const wchar_t* name : {L"kestrune-reader.exe", L"ThirdPartyNotices.txt", L"kestrune-proof.ico",
                              L"uninstall.exe", L"setup.exe", L"setup.json"}) {
    EXPECT_TRUE(fs::is_regular_file(kFolder / name)) << utf8(name);
  }
  EXPECT_TRUE(fs::exists(kDesktopLink));
  EXPECT_TRUE(fs::exists(kStartMenuLink));
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.proof", L""), "Kestrune.ReadingCopy");
  EXPECT_TRUE(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion").has_value());
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString"),
            "\"C:\\Program Files\\Kestrune Reader\\setup.exe\" --remove");
}

TEST_F(Engine, AHeldFileKeepsTheReaderWholeThroughARemovalAndAnUpdate) {
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install --desktop --start-menu reader"), 0) << read_file(kOutcome);
  HeldFile notices(kFolder / L"ThirdPartyNotices.txt");
  ASSERT_TRUE(notices.held());

  EXPECT_EQ(remover(L"--remove --quiet"), 1);
  expect_reader_whole("after the quiet removal");
  EXPECT_EQ(remover(L"--remove --windowed"), 1);
  // Another program holds a file: said so, and worth another try.
  EXPECT_EQ(outcome(), json({{"app", "reader"},
                             {"kind", "retry"},
                             {"said", "Another program has one of Kestrune Reader's files open, so nothing was "
                                      "removed. Close that program, then try again."}}));
  expect_reader_whole("after the windowed removal");

  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.0.0");
  EXPECT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 1);
  EXPECT_EQ(outcome(), json({{"app", "reader"},
                             {"kind", "failed"},
                             {"said", "Kestrune Reader's files could not be written into C:\\Program Files\\Kestrune Reader. Another "
                                      "program may have one of them open."}}));
  expect_reader_whole("after the update");
  expect_no_leftovers();
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion"), "1.0.0");

  // Let go, the same update and removal go through.
  notices.let_go();
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 0) << read_file(kOutcome);
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion"), "1.0.1");
  ASSERT_EQ(remover(L"--remove --quiet"), 0);
  EXPECT_FALSE(fs::exists(kFolder / L"kestrune-reader.exe"));
  EXPECT_FALSE(fs::exists(kDesktopLink));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
}

// The icon held open by another program through an update, for reading
// only: what the person is told, what Windows lists and the files agree.
// Held without letting it be renamed, the icon cannot be set aside: the
// update stops, the old version stays whole and listed, and the sentence
// says the files could not be written. Held letting it be renamed, the
// update goes through and is listed; the old icon waits aside for the hold
// to end, under the mark.
TEST_F(Engine, AnUpdateWithTheIconHeldSaysWhatWindowsListsAndTheFilesAre) {
  const struct {
    const char* what;
    DWORD sharing;
    bool through;
  } cases[] = {
      {"not to be renamed", FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {"to be renamed", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    install_reader();
    const std::string old_reader = read_file(host_file("KESTRUNE_READER_STANDIN"));
    fs::copy_file(host_file("KESTRUNE_READER_STANDIN"), kFolder / L"kestrune-reader.exe",
                  fs::copy_options::overwrite_existing);
    registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.0.0");
    HANDLE icon = CreateFileW((kFolder / L"kestrune-proof.ico").c_str(), GENERIC_READ, c.sharing, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(icon, INVALID_HANDLE_VALUE);
    const Ran ran = probe("KESTRUNE_PROBE_READER", L"install reader");
    const bool new_reader = read_file(kFolder / L"kestrune-reader.exe") == read_file(host_file("KESTRUNE_READER_PROGRAM"));
    if (c.through) {
      EXPECT_EQ(ran, 0) << read_file(kOutcome);
      EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion"), "1.0.1");
      EXPECT_TRUE(new_reader);
      EXPECT_EQ(read_file(kFolder / L"kestrune-proof.ico"), read_file(host_file("KESTRUNE_PROOF_ICON")));
    } else {
      EXPECT_EQ(ran, 1);
      EXPECT_EQ(outcome(), json({{"app", "reader"},
                                 {"kind", "failed"},
                                 {"said", "Kestrune Reader's files could not be written into C:\\Program "
                                          "Files\\Kestrune Reader. Another program may have one of them open."}}));
      EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion"), "1.0.0");
      EXPECT_EQ(read_file(kFolder / L"kestrune-reader.exe"), old_reader);
      expect_no_leftovers();
    }
    CloseHandle(icon);
    // Once let go, the next run leaves one whole version, listed as it is.
    ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 0) << read_file(kOutcome);
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion"), "1.0.1");
    EXPECT_EQ(read_file(kFolder / L"kestrune-reader.exe"), read_file(host_file("KESTRUNE_READER_PROGRAM")));
    expect_no_leftovers();
  }
}

// As a virus scanner, indexer or backup tool does: opens a file the moment
// it appears, sharing reading and writing but never deletion (so it cannot
// be renamed or deleted), and holds it until the scanner goes.
class Scanner {
 public:
  explicit Scanner(fs::path path) : path_(std::move(path)), thread_([this] { watch(); }) {}
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;
  ~Scanner() {
    stop_ = true;
    thread_.join();
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool caught() const { return caught_; }

 private:
  void watch() {
    while (!stop_) {
      HANDLE h = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        handle_ = h;
        caught_ = true;
        return;
      }
      Sleep(1);
    }
  }

  fs::path path_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> caught_{false};
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::thread thread_;
};

// The processes whose program lies in `folder` (or is the file `folder`).
std::vector<DWORD> processes_from(const fs::path& folder) {
  std::vector<DWORD> found;
  std::wstring prefix = folder.wstring();
  for (auto& c : prefix) c = static_cast<wchar_t>(towlower(c));
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (!process) continue;
    wchar_t image[32768];
    DWORD size = 32768;
    if (QueryFullProcessImageNameW(process, 0, image, &size)) {
      std::wstring lowered(image, size);
      for (auto& c : lowered) c = static_cast<wchar_t>(towlower(c));
      if (lowered.starts_with(prefix)) found.push_back(entry.th32ProcessID);
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

// Stops every thread of a process where it stands, as a machine that loses
// power stops it.
void freeze(DWORD pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != pid) continue;
    if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
      SuspendThread(thread);
      CloseHandle(thread);
    }
  }
  CloseHandle(snapshot);
}

// Ends a process as Task Manager does, and waits until it has gone.
bool end_process(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (!process) return true;
  TerminateProcess(process, 1);
  const bool gone = WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return gone;
}

// What the reader's folder holds, file by file, with the listing: an
// installed version told apart from the packed one by its bytes.
std::vector<std::string> folder_state() {
  std::vector<std::string> state;
  for (const wchar_t* name : {L"kestrune-reader.exe", L"ThirdPartyNotices.txt", L"kestrune-proof.ico",
                              L"uninstall.exe", L"setup.exe", L"setup.json"}) {
    state.push_back(fs::exists(kFolder / name) ? read_file(kFolder / name) : std::string("(missing)"));
  }
  state.push_back(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion").value_or("(unlisted)"));
  return state;
}

// The reader installed with both shortcuts, then made the older version:
// its program and icon bytes of their own, and Windows listing 1.0.0.
void install_older_reader(Engine& engine) {
  ASSERT_TRUE(remove_tree(kFolder));
  ASSERT_EQ(run_to_end(host_file("KESTRUNE_PROBE_READER"), L"install --desktop --start-menu reader"), 0)
      << read_file(kOutcome);
  fs::copy_file(host_file("KESTRUNE_READER_STANDIN"), kFolder / L"kestrune-reader.exe",
                fs::copy_options::overwrite_existing);
  write_file(kFolder / L"kestrune-proof.ico", "the older icon");
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.0.0");
  fs::remove(kOutcome);
  (void)engine;
}

TEST_F(Engine, AStagedFileAScannerHoldsLeavesTheOldVersionWholeAndListed) {
  for (const wchar_t* staged : {L"~reader.new", L"~icon.new"}) {
    SCOPED_TRACE(utf8(staged));
    install_older_reader(*this);
    const auto before = folder_state();
    {
      Scanner scanner(kFolder / staged);
      EXPECT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 1);
      EXPECT_TRUE(scanner.caught());
      EXPECT_EQ(outcome(), json({{"app", "reader"},
                                 {"kind", "failed"},
                                 {"said", "Kestrune Reader's files could not be written into C:\\Program Files\\Kestrune "
                                          "Reader. Another program may have one of them open."}}));
      EXPECT_EQ(folder_state(), before);
      expect_reader_whole("with the staged file held");
    }
    // Let go, the same update goes through, and nothing of it is left.
    ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 0) << read_file(kOutcome);
    EXPECT_EQ(read_file(kFolder / L"kestrune-reader.exe"), read_file(host_file("KESTRUNE_READER_PROGRAM")));
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion"), "1.0.1");
    expect_no_leftovers();
  }
}

// The update stops where it stands, as at a power cut, once it has moved
// an old file aside: the package frozen, then every process of the run
// ended. Either version's files are on disk; the next run of the setup, or
// of the remover, puts the old version back first and says so. The notices
// file is held as a scanner holds it, so that the package, with the program
// already aside, keeps trying to move it for seconds instead of going on:
// the cut lands there however busy the machine is.
TEST_F(Engine, AnUpdateCutOffIsUndoneByTheNextRunWhichSaysSo) {
  const json undone = {"An update of Kestrune Reader that was cut off has been undone: the version before it is "
                       "whole again."};
  for (const char* next : {"setup", "remover"}) {
    SCOPED_TRACE(next);
    install_older_reader(*this);
    const auto before = folder_state();
    {
      Scanner scanner(kFolder / L"ThirdPartyNotices.txt");
      ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return scanner.caught(); }, 10));
      const Started run = start_in_background(host_file("KESTRUNE_PROBE_READER"), L"install reader");
      ASSERT_TRUE(run.process);
      ASSERT_TRUE(within(std::chrono::seconds(60), [] { return fs::exists(kFolder / L"~reader.old"); }, 10));
      const std::vector<DWORD> packages = processes_from(kWorkParent);
      for (DWORD pid : packages) freeze(pid);
      EXPECT_FALSE(packages.empty());
      // Cut while it still tried the notices: nothing after them happened.
      EXPECT_FALSE(fs::exists(kFolder / L"~notices.old"));
      EXPECT_TRUE(fs::exists(kFolder / L"ThirdPartyNotices.txt"));
      TerminateProcess(run.process, 1);
      EXPECT_EQ(WaitForSingleObject(run.process, 10000), WAIT_OBJECT_0);
      CloseHandle(run.process);
      for (DWORD pid : packages) EXPECT_TRUE(end_process(pid));
      for (DWORD pid : processes_from(kFolder)) EXPECT_TRUE(end_process(pid));
    }
    // Everything the old version needs is still there, some of it aside.
    EXPECT_EQ(read_file(kFolder / L"~reader.old"), before[0]);
    EXPECT_FALSE(fs::exists(kFolder / L"~update.done"));

    if (std::string(next) == "setup") {
      ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 0) << read_file(kOutcome);
      EXPECT_EQ(outcome(), json({{"notes", undone}}));
      EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion"), "1.0.1");
      EXPECT_EQ(read_file(kFolder / L"kestrune-reader.exe"), read_file(host_file("KESTRUNE_READER_PROGRAM")));
      expect_no_leftovers();
    } else {
      // The remover undoes it, then takes the whole reader away, the
      // reader's own leftovers with it, and counts none as the person's.
      ASSERT_EQ(remover(L"--remove --windowed"), 0) << read_file(kOutcome);
      EXPECT_EQ(outcome(), json({{"notes", undone}}));
      EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
      EXPECT_TRUE(within(std::chrono::seconds(60), [] { return !fs::exists(kFolder); }))
          << "left: " << [] {
               std::string names;
               std::error_code ec;
               for (fs::directory_iterator it(kFolder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
                 names += utf8(it->path().filename().wstring()) + " ";
               }
               return names;
             }();
    }
  }
}

// An update whose every new file was in place and listed when it was cut
// off: the next run completes it, letting the old files go, and says so.
TEST_F(Engine, AnUpdateCutOffOnceListedIsCompletedByTheNextRun) {
  install_reader();
  write_file(kFolder / L"~reader.old", "the older reader");
  write_file(kFolder / L"~icon.old", "the older icon");
  write_file(kFolder / L"~update.done", "");
  ASSERT_EQ(remover(L"--remove --quiet"), 0);
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
  EXPECT_TRUE(within(std::chrono::seconds(60), [] { return !fs::exists(kFolder); }));

  install_reader();
  write_file(kFolder / L"~reader.old", "the older reader");
  write_file(kFolder / L"~update.done", "");
  ASSERT_EQ(remover(L"--remove --windowed"), 0) << read_file(kOutcome);
  EXPECT_EQ(outcome(), json({{"notes", {"An update of Kestrune Reader that was cut off has been completed."}}}));
  EXPECT_TRUE(within(std::chrono::seconds(60), [] { return !fs::exists(kFolder); }));
}

// A file the update set aside that another program holds when the next run
// comes, as a scanner holds a file it has just seen: the update was
// completed and stays so. The mark stays beside the file for as long as it
// is there, a run that would run the package over it stops before anything
// changes and says what to do, and once the file is let go the same run
// goes through.
TEST_F(Engine, AHeldSetAsideFileKeepsTheMarkAndTheUpdateIsNeverUndone) {
  install_reader();
  write_file(kFolder / L"~reader.old", "the older reader");
  write_file(kFolder / L"~notices.old", "the older notices");
  write_file(kFolder / L"~update.done", "");
  const auto before = folder_state();
  const std::string refusal =
      "Another program holds a file that an update of Kestrune Reader left in C:\\Program Files\\Kestrune Reader, so "
      "Kestrune Reader was not changed. Close that program or restart Windows, then try again.";
  {
    HeldFile scanned(kFolder / L"~notices.old");
    ASSERT_TRUE(scanned.held());
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      EXPECT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 1);
      const json said = outcome();
      EXPECT_EQ(said["kind"], "retry") << said;
      EXPECT_EQ(said["said"], refusal) << said;
      // The new version, whole, and the mark still beside what is held.
      EXPECT_EQ(folder_state(), before);
      EXPECT_TRUE(fs::exists(kFolder / L"~update.done"));
      EXPECT_FALSE(fs::exists(kFolder / L"~reader.old"));
    }
  }
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 0) << read_file(kOutcome);
  EXPECT_EQ(folder_state(), before);
  expect_no_leftovers();

  // A removal meanwhile takes the reader and keeps the mark beside the held
  // file; the install after it finds no version whose update it could
  // complete or undo, and says nothing of one.
  write_file(kFolder / L"~notices.old", "the older notices");
  write_file(kFolder / L"~update.done", "");
  {
    HeldFile scanned(kFolder / L"~notices.old");
    ASSERT_TRUE(scanned.held());
    ASSERT_EQ(remover(L"--remove --windowed"), 0) << read_file(kOutcome);
    EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
    EXPECT_FALSE(fs::exists(kFolder / L"kestrune-reader.exe"));
    EXPECT_TRUE(fs::exists(kFolder / L"~notices.old"));
    EXPECT_TRUE(fs::exists(kFolder / L"~update.done"));
  }
  fs::remove(kOutcome);
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 0) << read_file(kOutcome);
  EXPECT_EQ(outcome(), nullptr);
  EXPECT_EQ(read_file(kFolder / L"ThirdPartyNotices.txt"), before[1]);
  expect_no_leftovers();
}

// A package that reports 0 before it has finished (Wine reports a package
// ended from outside so, and any tool may end one): its leftovers say how
// far it came. Its work is undone, or completed once every new file was in
// place and listed, before the run says which.
TEST_F(Engine, APackageThatEndedBeforeItFinishedIsCompletedOrUndoneFirst) {
  install_reader();
  const auto before = folder_state();
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.0.0");

  // Ended once it had set the program aside.
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_MOVE", L"kestrune-reader.exe|~reader.old");
  EXPECT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install reader"), 1);
  EXPECT_EQ(outcome(), json({{"app", "reader"},
                             {"kind", "failed"},
                             {"said", "Kestrune Reader's installer was stopped before it finished. Run Setup again to "
                                      "finish the work."},
                             {"notes", {"Kestrune Reader's installer was stopped part-way, and Setup has undone its "
                                        "work: the version before it is whole again."}}}));
  EXPECT_EQ(read_file(kFolder / L"kestrune-reader.exe"), before[0]);
  expect_no_leftovers();

  // Ended after its last move and its listing, before its mark.
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", L"kestrune-reader.exe|800|0");
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
  ASSERT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install reader"), 0) << read_file(kOutcome);
  EXPECT_EQ(outcome(), json({{"notes", {"Kestrune Reader's installer was stopped after its new files were in place, "
                                        "and Setup has completed the update."}}}));
  EXPECT_EQ(fs::file_size(kFolder / L"kestrune-reader.exe"), 800u);
  expect_no_leftovers();

  // The packaging tool's own code for a package that stopped itself.
  set_environment();
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_EXIT", L"2");
  EXPECT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install reader"), 1);
  EXPECT_EQ(outcome()["said"], "Kestrune Reader's installer stopped part-way through its work. Run Setup again; if it "
                               "stops again, restart Windows first.");
}

// The windowless install sees to an update that was cut off before its
// packages run, as the windowed one does, and says on its error stream what
// it did and why it stops.
TEST_F(Engine, TheWindowlessInstallSeesToACutOffUpdateFirstAndSaysWhy) {
  install_reader();
  const auto before = folder_state();
  fs::rename(kFolder / L"kestrune-reader.exe", kFolder / L"~reader.old");
  write_file(kFolder / L"kestrune-reader.exe", "half of a newer reader");
  const fs::path errors = kScratch / L"errors.txt";
  EXPECT_EQ(run_to_end(host_file("KESTRUNE_PROBE_STANDIN"), L"fallback", errors), 0);
  EXPECT_EQ(read_file(kFolder / L"kestrune-reader.exe"), before[0]);
  expect_no_leftovers();
  EXPECT_EQ(read_file(errors), "An update of Kestrune Reader that was cut off has been undone: the version before it "
                               "is whole again.\n");
  EXPECT_EQ(lines_of(kPackageLog).size(), 2u);

  // A finished update's file held by another program: no package runs over
  // it, and the run says why, with code 1.
  write_file(kFolder / L"~notices.old", "the older notices");
  write_file(kFolder / L"~update.done", "");
  HeldFile scanned(kFolder / L"~notices.old");
  ASSERT_TRUE(scanned.held());
  fs::remove(kPackageLog);
  EXPECT_EQ(run_to_end(host_file("KESTRUNE_PROBE_STANDIN"), L"fallback", errors), 1);
  EXPECT_EQ(read_file(errors),
            "An update of Kestrune Reader that was cut off has been completed.\n"
            "Another program holds a file that an update of Kestrune Reader left in C:\\Program Files\\Kestrune Reader, so "
            "Kestrune Reader was not changed. Close that program or restart Windows, then try again.\n");
  EXPECT_TRUE(lines_of(kPackageLog).empty());
  EXPECT_TRUE(fs::exists(kFolder / L"~update.done"));
}

// A removal takes everything of the reader: what a setup cut short left
// under Program Files, and, without the package's uninstaller, the reading
// copies' file type while it opens this reader, never another program's.
TEST_F(Engine, ARemovalTakesStaleRunFoldersAndItsOwnFileType) {
  const std::wstring type_key = L"Software\\Classes\\.proof";
  const std::wstring id_key = L"Software\\Classes\\Kestrune.ReadingCopy";
  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "the type opens this reader" : "the type opens another program");
    install_reader();
    EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, type_key));
    fs::remove(kFolder / L"uninstall.exe");
    const fs::path dead_run = kWorkParent / L"4000000002";
    write_file(dead_run / L"reader-setup.exe", "a dead run's package");
    write_file(dead_run / L"run.lock", "");
    if (!ours) {
      registry_set_text(HKEY_LOCAL_MACHINE, id_key + L"\\shell\\open\\command", L"",
                        L"\"C:\\Other\\reader.exe\" \"%1\"");
    }
    ASSERT_EQ(remover(L"--remove --quiet"), 0);
    EXPECT_FALSE(fs::exists(dead_run));
    EXPECT_EQ(registry_key_exists(HKEY_LOCAL_MACHINE, type_key), !ours);
    EXPECT_EQ(registry_key_exists(HKEY_LOCAL_MACHINE, id_key), !ours);
    EXPECT_TRUE(within(std::chrono::seconds(60), [] { return !fs::exists(kFolder); }));
  }
  registry_delete_tree(HKEY_LOCAL_MACHINE, type_key);
  registry_delete_tree(HKEY_LOCAL_MACHINE, id_key);
}

// A setup ended from Task Manager takes its package with it; a run that
// finds the lock abandoned ends what the dead run left working first.
TEST_F(Engine, APackageEndsWithTheSetupAndAnAbandonedRunsWorkIsEndedFirst) {
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", L"kestrune-reader.exe|800|60000");
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
  const Started run = start_in_background(host_file("KESTRUNE_PROBE_STANDIN"), L"install reader");
  ASSERT_TRUE(run.process);
  ASSERT_TRUE(within(std::chrono::seconds(60), [] { return !lines_of(kPackageLog).empty(); }));
  const std::vector<DWORD> packages = processes_from(kWorkParent);
  ASSERT_EQ(packages.size(), 1u);
  HANDLE package = OpenProcess(SYNCHRONIZE, FALSE, packages[0]);
  ASSERT_TRUE(package);
  TerminateProcess(run.process, 1);
  CloseHandle(run.process);
  EXPECT_EQ(WaitForSingleObject(package, 10000), WAIT_OBJECT_0) << "the package outlived its setup";
  CloseHandle(package);

  // A run that died holding the lock (its lock file left behind, as the
  // setup ended above left its own), whose package was left working in its
  // run folder: the next run ends it before it starts its own.
  const fs::path dead_run = kWorkParent / L"4000000001";
  fs::create_directories(dead_run);
  EXPECT_TRUE(fs::exists(kWorkParent / L"at-work.lock")) << "the ended setup's lock file went";
  write_file(kWorkParent / L"at-work.lock", "");
  fs::copy_file(host_file("KESTRUNE_STANDIN_PACKAGE"), dead_run / L"reader-setup.exe",
                fs::copy_options::overwrite_existing);
  const Started left = start_in_background(dead_run / L"reader-setup.exe", L"/S /D=C:\\Program Files\\Kestrune Reader");
  ASSERT_TRUE(left.process);
  ASSERT_TRUE(within(std::chrono::seconds(60), [] { return lines_of(kPackageLog).size() == 2; }));
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", nullptr);
  ASSERT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install reader"), 0) << read_file(kOutcome);
  EXPECT_EQ(WaitForSingleObject(left.process, 0), WAIT_OBJECT_0) << "the dead run's package still works";
  CloseHandle(left.process);
  EXPECT_EQ(lines_of(kPackageLog).size(), 3u);
  EXPECT_FALSE(fs::exists(kWorkParent));
}

// The remover cannot be replaced: a scanner holds it. The reader is ready
// all the same, the remover it had stays registered, and the run says so;
// never "could not be installed".
TEST_F(Engine, ARemoverThatCannotBeReplacedLeavesTheOldOneAndTheReaderReady) {
  install_reader();
  const std::string remover_bytes = read_file(kFolder / L"setup.exe");
  {
    HeldFile scanned(kFolder / L"setup.exe");
    ASSERT_TRUE(scanned.held());
    EXPECT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 2);
    const json said = outcome();
    EXPECT_EQ(said["kind"], "ready");
    EXPECT_TRUE(said["said"].get<std::string>().starts_with(
        "Kestrune Reader is ready, but Setup could not replace its remover, so the one it had stays: "))
        << said;
  }
  EXPECT_EQ(read_file(kFolder / L"setup.exe"), remover_bytes);
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString"),
            "\"C:\\Program Files\\Kestrune Reader\\setup.exe\" --remove");
  expect_no_leftovers();

  // An earlier remover still open on its last screen is a program that
  // runs: it is moved aside and the new one takes its place.
  fs::copy_file(host_file("KESTRUNE_READER_STANDIN"), kFolder / L"setup.exe", fs::copy_options::overwrite_existing);
  const Started open = start_in_background(kFolder / L"setup.exe", L"--linger 60");
  ASSERT_TRUE(open.process);
  lingering_.push_back(open.process);
  EXPECT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 0) << read_file(kOutcome);
  EXPECT_EQ(read_file(kFolder / L"setup.exe"), remover_bytes);

  // A fresh install whose remover cannot be written at all: the package's
  // own uninstaller stays registered, and no record is left without it.
  TerminateProcess(open.process, 0);
  WaitForSingleObject(open.process, 10000);
  ASSERT_TRUE(within(std::chrono::seconds(30), [] { return remove_tree(kFolder); }));
  registry_delete_tree(HKEY_LOCAL_MACHINE, kReaderKey);
  write_file(kFolder / L"setup.exe", "a file a scanner holds");
  HeldFile scanned(kFolder / L"setup.exe");
  ASSERT_TRUE(scanned.held());
  EXPECT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 2);
  EXPECT_TRUE(outcome()["said"].get<std::string>().starts_with(
      "Kestrune Reader is ready, but Setup could not write its remover, so Windows will remove it with its own "
      "uninstaller: "))
      << outcome();
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString"),
            "\"C:\\Program Files\\Kestrune Reader\\uninstall.exe\"");
  EXPECT_FALSE(fs::exists(kFolder / L"setup.json"));
  EXPECT_TRUE(fs::exists(kFolder / L"kestrune-reader.exe"));
  expect_no_leftovers();
}

// The one-run hold is a file only administrators can make, under Program
// Files. What any user can make (a mutex or another object under the name
// the hold once had) changes nothing; a run held elsewhere is refused with
// a sentence, a windowless one on its error stream.
TEST_F(Engine, TheOneRunHoldIsAFileOnlyAdministratorsCanMake) {
  install_reader();
  const fs::path lock = kWorkParent / L"at-work.lock";
  const std::string at_work = "Kestrune Setup is already at work. Wait until it ends, then try again.";
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", L"kestrune-reader.exe|10|0");
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");

  // A mutex that some program holds under the old name, and then an event
  // under it: neither blocks a run nor switches the rule off.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Global\\Kestrune Setup at work");
  ASSERT_TRUE(mutex);
  EXPECT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install reader"), 0) << read_file(kOutcome);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"Global\\Kestrune Setup at work");
  ASSERT_TRUE(event);
  EXPECT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install reader"), 0) << read_file(kOutcome);
  CloseHandle(event);
  EXPECT_FALSE(fs::exists(lock)) << "a run that ended well left its hold";

  // Another process holds the file: every run is refused and changes nothing.
  fs::create_directories(kWorkParent);
  HANDLE held = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  fs::remove(kPackageLog);
  EXPECT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install reader"), 1);
  EXPECT_EQ(outcome(), json({{"app", ""}, {"kind", "failed"}, {"said", at_work}}));
  const fs::path errors = kScratch / L"errors.txt";
  EXPECT_EQ(run_to_end(host_file("KESTRUNE_PROBE_STANDIN"), L"fallback", errors), 1);
  EXPECT_EQ(read_file(errors), at_work + "\n") << "the windowless install said nothing";
  EXPECT_EQ(run_to_end(kFolder / L"setup.exe", L"--remove --quiet", errors), 1);
  EXPECT_EQ(read_file(errors), at_work + "\n") << "the quiet removal said nothing";
  EXPECT_TRUE(lines_of(kPackageLog).empty());
  EXPECT_TRUE(fs::exists(kFolder / L"kestrune-reader.exe"));
  CloseHandle(held);

  // Left behind by a run that was cut off, not held: the next run takes it,
  // works, and gives it back.
  ASSERT_TRUE(fs::exists(lock));
  EXPECT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install reader"), 0) << read_file(kOutcome);
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_FALSE(fs::exists(kWorkParent));

  // Something else in the file's place: the run cannot tell, and does not
  // begin.
  fs::create_directories(lock);
  fs::remove(kPackageLog);
  EXPECT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install reader"), 1);
  const json said = outcome();
  EXPECT_TRUE(said["said"].get<std::string>().starts_with(
      "Setup cannot tell whether another setup is at work, so it does not begin: "))
      << said;
  EXPECT_TRUE(lines_of(kPackageLog).empty());
  fs::remove(lock);
}

// A file's owner and access list as the setup's rules read them; Wine reads
// them back from the file's Unix mode.
std::optional<setup::Security> security_of(const fs::path& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const auto sid_text = [](PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return std::string();
    std::string out = utf8(text);
    LocalFree(text);
    return out;
  };
  setup::Security security;
  security.owner = sid_text(owner);
  if (dacl) {
    security.dacl.emplace();
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* raw = nullptr;
      if (!GetAce(dacl, i, &raw)) continue;
      const auto* header = static_cast<const ACE_HEADER*>(raw);
      setup::AccessEntry entry;
      entry.allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
      entry.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
      const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
      entry.mask = ace->Mask;
      entry.sid = sid_text(const_cast<DWORD*>(&ace->SidStart));
      security.dacl->push_back(std::move(entry));
    }
  }
  LocalFree(descriptor);
  return security;
}

// The administrators and the user this test runs as (the one Wine gives
// every file it makes).
std::vector<std::string> administrators_and_me() {
  std::vector<std::string> trusted = setup::administrators_sids();
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    std::vector<std::uint8_t> buffer(512);
    DWORD needed = 0;
    if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
      LPWSTR text = nullptr;
      if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        trusted.push_back(utf8(text));
        LocalFree(text);
      }
    }
    CloseHandle(token);
  }
  return trusted;
}

// The one-run hold's file lets no other user open it, not even to read: one
// left by a run that was cut off, with the folder's list that lets every
// user read it, is made anew with the hold's own list while the next run
// works. Wine keeps no lists but gives a file made with one the Unix mode
// it reads back from.
TEST_F(Engine, NoOtherUserCanOpenTheOneRunHoldsFile) {
  const fs::path lock = kWorkParent / L"at-work.lock";
  write_file(lock, "");
  const auto left = security_of(lock);
  ASSERT_TRUE(left);
  ASSERT_TRUE(setup::others_can_open(*left, administrators_and_me())) << "the file left over is not open to others";

  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", L"kestrune-reader.exe|10|4000");
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
  const Started run = start_in_background(host_file("KESTRUNE_PROBE_STANDIN"), L"install reader");
  ASSERT_TRUE(run.process);
  // The package starts once the run holds the file.
  ASSERT_TRUE(within(std::chrono::seconds(60), [] { return !lines_of(kPackageLog).empty(); }));
  const auto held = security_of(lock);
  ASSERT_TRUE(held) << "the held file's list cannot be read";
  EXPECT_FALSE(setup::others_can_open(*held, administrators_and_me()));
  EXPECT_EQ(WaitForSingleObject(run.process, 120000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(run.process, &code);
  CloseHandle(run.process);
  EXPECT_EQ(code, 0u) << read_file(kOutcome);
  EXPECT_FALSE(fs::exists(lock));
}

// An app folder outside Program Files is given an access list of its own
// before the remover is written into it; one inside keeps Program Files'
// own. Wine keeps no access lists, so what is seen is the call itself, in
// Wine's trace of the security functions and of the files opened, which goes
// to the Unix error stream: with-linux-fixtures.sh runs this suite with that
// stream in a file and reads the order of the calls from it. The line the
// test writes between the two installs tells them apart.
class AccessList : public Engine {};

TEST_F(AccessList, AFolderOutsideProgramFilesIsProtectedBeforeTheRemoverIsWritten) {
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", L"kestrune-reader.exe|10|0");
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
  fs::create_directories(L"C:\\Apps");
  SetEnvironmentVariableW(L"WINEDEBUG", L"-all,trace+advapi,trace+file");
  const auto outside = probe("KESTRUNE_PROBE_STANDIN", L"install --folder C:\\Apps reader");
  SetEnvironmentVariableW(L"WINEDEBUG", L"-all");
  ASSERT_EQ(outside, 0) << read_file(kOutcome);
  EXPECT_TRUE(fs::is_regular_file(L"C:\\Apps\\Kestrune Reader\\setup.exe"));
  std::fprintf(stderr, "--- into Program Files ---\n");
  std::fflush(stderr);

  SetUp();
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", L"kestrune-reader.exe|10|0");
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
  SetEnvironmentVariableW(L"WINEDEBUG", L"-all,trace+advapi");
  const auto inside = probe("KESTRUNE_PROBE_STANDIN", L"install reader");
  SetEnvironmentVariableW(L"WINEDEBUG", L"-all");
  ASSERT_EQ(inside, 0) << read_file(kOutcome);
  EXPECT_TRUE(fs::is_regular_file(kFolder / L"setup.exe"));
}

// The work folder's base made a link to a folder of documents, among them a
// numbered file and a numbered folder as runs name theirs (by
// with-linux-fixtures.sh, before the suite): the run never deletes through
// it.
class LinkedWorkFolder : public Engine {
 protected:
  // The link must stand when the test begins: only the rest of the usual
  // clearing is done.
  void SetUp() override {
    registry_delete_tree(HKEY_LOCAL_MACHINE, kReaderKey);
    ASSERT_TRUE(remove_tree(kScratch));
    ASSERT_TRUE(remove_tree(kFolder));
    fs::create_directories(kScratch);
    set_environment();
  }
};

TEST_F(LinkedWorkFolder, ABaseThatIsALinkIsNeverDeletedThrough) {
  const fs::path docs = L"C:\\engine-docs";
  auto stocked = [](const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      names.push_back(utf8(it->path().wstring()) + " " + (it->is_regular_file() ? read_file(it->path()) : "(folder)"));
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = stocked(docs);
  ASSERT_EQ(before.size(), 6u) << "with-linux-fixtures.sh made no documents";
  ASSERT_EQ(GetFileAttributesW(kWorkParent.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT)
      << "the base is no link";

  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", L"kestrune-reader.exe|10|0");
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
  // Windows takes a link or junction away as the link; Wine cannot unlink a
  // Unix symlink to a folder that holds files, so here the run stops before
  // it writes anything, with the work folder's sentence.
  EXPECT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install reader"), 1);
  const json said = outcome();
  EXPECT_EQ(said["app"], "");
  // The one-run hold is taken first, in the same folder: it refuses the run.
  EXPECT_TRUE(said["said"].get<std::string>().starts_with(
      "Setup cannot tell whether another setup is at work, so it does not begin: "))
      << said;
  EXPECT_EQ(stocked(docs), before);
  EXPECT_TRUE(lines_of(kPackageLog).empty());
  EXPECT_FALSE(fs::exists(kFolder));
}

// --- Links another user planted in an app's folder outside Program Files,
// made as Unix symlinks by /bin/ln, which Wine starts as it starts a Windows
// program. Wine shows a symlink to a folder as a reparse point, but one to a
// file as a plain file, and deleting or renaming it by its name deletes or
// moves the file it leads to; a run that meets one therefore refuses, where
// Windows takes its links away as links. Whatever the case, the file
// outside and the documents stay as they were.

const fs::path kLinks = L"C:\\engine-links";

// The Unix path of a Windows one, as Wine maps it: the drive's own, then
// the rest, which need not exist yet.
std::string unix_path(const fs::path& path) {
  using ToUnix = char* (*)(const wchar_t*);
  const auto to_unix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!to_unix) return {};
  char* text = to_unix(path.root_path().c_str());
  if (!text) return {};
  std::string out(text);
  HeapFree(GetProcessHeap(), 0, text);
  for (const fs::path& part : path.relative_path()) {
    out.push_back('/');
    out.append(utf8(part.wstring()));
  }
  return out;
}

// Starts a Unix program with `arguments` (each quoted). Wine neither waits
// for it nor tells its exit code: the caller waits for what it does.
bool start_unix(const wchar_t* program, const std::vector<std::string>& arguments) {
  std::wstring line = program;
  for (const std::string& argument : arguments) line += L" \"" + wide(argument) + L"\"";
  const fs::path where = fs::path(L"Z:") / program;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(where.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

// Whether a name stands in its folder, a link whose file is gone included.
bool listed_in_folder(const fs::path& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

class PlantedLink : public Engine {
 protected:
  void SetUp() override {
    // Links go from the Unix side: taken away by their Windows names, the
    // files they lead to would go.
    ASSERT_TRUE(start_unix(L"/bin/rm", {"-rf", unix_path(L"C:\\Apps"), unix_path(kLinks)}));
    ASSERT_TRUE(within(std::chrono::seconds(20), [] {
      return !listed_in_folder(L"C:\\Apps") && !listed_in_folder(kLinks);
    }));
    Engine::SetUp();
    write_file(kLinks / L"outside.txt", "a file outside\n");
    write_file(kLinks / L"docs" / L"kept.txt", "kept\n");
  }
  void TearDown() override {
    Engine::TearDown();
    start_unix(L"/bin/rm", {"-rf", unix_path(L"C:\\Apps"), unix_path(kLinks)});
    within(std::chrono::seconds(20), [] { return !listed_in_folder(L"C:\\Apps") && !listed_in_folder(kLinks); });
  }

  void plant(const fs::path& target, const fs::path& where) {
    fs::create_directories(where.parent_path());
    ASSERT_TRUE(start_unix(L"/bin/ln", {"-s", unix_path(target), unix_path(where)}));
    ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return listed_in_folder(where); })) << utf8(where.wstring());
  }

  void expect_outside_untouched() {
    EXPECT_EQ(read_file(kLinks / L"outside.txt"), "a file outside\n");
    EXPECT_EQ(read_file(kLinks / L"docs" / L"kept.txt"), "kept\n");
    EXPECT_FALSE(fs::exists(kLinks / L"docs" / L"Kestrune Reader"));
  }
};

TEST_F(PlantedLink, AFolderOutsideProgramFilesIsNeverWrittenThroughALink) {
  const fs::path apps = L"C:\\Apps\\Kestrune Reader";
  const fs::path outside = kLinks / L"outside.txt";
  const auto planted = [](const char* entry) {
    return std::string("Setup did not put C:\\Apps\\Kestrune Reader\\") + entry +
           " there and could not take it away, so it did not install Kestrune Reader. Delete it, then run Setup "
           "again. It leads to a file elsewhere.";
  };

  // A fresh install into a folder another user made first, with a link at a
  // name the package writes.
  plant(outside, apps / L"~notices.new");
  EXPECT_EQ(probe("KESTRUNE_PROBE_READER", L"install --folder C:\\Apps reader"), 1);
  EXPECT_EQ(outcome(), json({{"app", "reader"}, {"kind", "failed"}, {"said", planted("~notices.new")}}));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
  EXPECT_FALSE(fs::exists(apps / L"kestrune-reader.exe"));
  expect_outside_untouched();

  // An update of an install made there earlier, with a link at a name of the
  // setup's own: the version installed stays whole and listed.
  SetUp();
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install --folder C:\\Apps reader"), 0) << read_file(kOutcome);
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.0.0");
  plant(outside, apps / L"~record.new");
  EXPECT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 1);
  EXPECT_EQ(outcome(), json({{"app", "reader"}, {"kind", "failed"}, {"said", planted("~record.new")}}));
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion"), "1.0.0");
  EXPECT_EQ(read_file(apps / L"kestrune-reader.exe"), read_file(host_file("KESTRUNE_READER_PROGRAM")));
  expect_outside_untouched();

  // A folder on the way that is a link: refused before anything is written.
  SetUp();
  plant(kLinks / L"docs", L"C:\\Apps\\Linked");
  ASSERT_TRUE(GetFileAttributesW(L"C:\\Apps\\Linked") & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(probe("KESTRUNE_PROBE_READER", L"install --folder C:\\Apps\\Linked reader"), 1);
  EXPECT_EQ(outcome(), json({{"app", "reader"},
                             {"kind", "failed"},
                             {"said", "C:\\Apps\\Linked\\Kestrune Reader leads to another place through a link, so "
                                      "Setup will not install Kestrune Reader there. Choose another folder."}}));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
  expect_outside_untouched();
}

// --- With what only the Linux side can make: a small drive S: (a tmpfs of
// 32 MiB), set up by with-linux-fixtures.sh around the suite.

const fs::path kSmall = L"S:\\";

std::uint64_t free_on(const fs::path& root) {
  ULARGE_INTEGER available{};
  EXPECT_TRUE(GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr));
  return available.QuadPart;
}

class SmallDrive : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    std::error_code ec;
    for (fs::directory_iterator it(kSmall, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      ASSERT_TRUE(remove_tree(it->path())) << it->path();
    }
  }

  // Fills the drive until `left` bytes are free.
  void fill_to(std::uint64_t left) {
    const std::uint64_t free = free_on(kSmall);
    ASSERT_GT(free, left);
    write_file(kSmall / L"filler.bin", std::string(static_cast<std::size_t>(free - left), 'f'));
    const std::uint64_t now = free_on(kSmall);
    ASSERT_LE(now, left + 65536);
  }

  // What an install of the reader block needs on the drive, as the setup
  // words it: the reader's three files, the remover and the margin.
  static std::uint64_t reader_needs() {
    const std::uint64_t files = fs::file_size(host_file("KESTRUNE_READER_PROGRAM")) +
                                fs::file_size(host_file("KESTRUNE_READER_NOTICES")) +
                                fs::file_size(host_file("KESTRUNE_PROOF_ICON"));
    return files + fs::file_size(host_file("KESTRUNE_REMOVER")) + setup::kRoomMargin;
  }

  // The reader installed on S:, files and listing as they stand.
  struct Snapshot {
    std::vector<std::string> files;
    std::optional<std::string> version, uninstall, location, proof;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot(const fs::path& folder) {
    Snapshot s;
    for (const wchar_t* name : {L"kestrune-reader.exe", L"ThirdPartyNotices.txt", L"kestrune-proof.ico",
                                L"uninstall.exe", L"setup.exe", L"setup.json"}) {
      s.files.push_back(fs::exists(folder / name) ? read_file(folder / name) : std::string("(missing)"));
    }
    s.version = registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion");
    s.uninstall = registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString");
    s.location = registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"InstallLocation");
    s.proof = registry_text(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Kestrune.ReadingCopy\\shell\\open\\command", L"");
    return s;
  }
};

TEST_F(SmallDrive, AFreshInstallThatDoesNotFitStopsBeforeAnythingIsWritten) {
  fill_to(2621440);
  const std::uint64_t free = free_on(kSmall);
  EXPECT_EQ(probe("KESTRUNE_PROBE_READER", L"install --folder S:\\Apps reader"), 1);
  EXPECT_EQ(outcome(), json({{"app", ""}, {"kind", "failed"}, {"said", setup::room_sentence("S:", free, reader_needs())}}));
  EXPECT_FALSE(fs::exists(L"S:\\Apps"));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
  EXPECT_FALSE(fs::exists(kWorkParent));

  // The package run by itself on the full drive takes away what it wrote.
  EXPECT_NE(run_to_end(host_file("KESTRUNE_READER_PACKAGE"), L"/S /D=S:\\Fresh\\Kestrune Reader"), 0);
  EXPECT_FALSE(fs::exists(L"S:\\Fresh\\Kestrune Reader"));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kReaderKey));
}

// The first screen names, per drive, the room the check asks for there (the
// look's files and remover, the package in the work folder, the margin, by
// the one rule the page and the check share): a drive with that much room
// takes the install; a drive a little short refuses it with that figure.
TEST_F(SmallDrive, ADriveWithTheRoomTheFirstScreenNamesTakesTheInstall) {
  const std::uint64_t files = fs::file_size(host_file("KESTRUNE_READER_PROGRAM")) +
                              fs::file_size(host_file("KESTRUNE_READER_NOTICES")) +
                              fs::file_size(host_file("KESTRUNE_PROOF_ICON"));
  const std::uint64_t core = fs::file_size(host_file("KESTRUNE_REMOVER"));
  const std::uint64_t package = fs::file_size(host_file("KESTRUNE_READER_PACKAGE"));
  const auto needs = setup::room_needs({{"S:\\Apps\\Kestrune Reader", files + core, package}}, "C:\\Program Files");
  ASSERT_EQ(needs.size(), 2u);
  ASSERT_EQ(needs[0].drive, "S:");
  EXPECT_EQ(needs[0].bytes, reader_needs());
  ASSERT_LT(needs[0].bytes + 512 * 1024, free_on(kSmall)) << "the small drive is too small for this test";

  fill_to(needs[0].bytes - 256 * 1024);
  const std::uint64_t short_of = free_on(kSmall);
  EXPECT_EQ(probe("KESTRUNE_PROBE_READER", L"install --folder S:\\Apps reader"), 1);
  const std::string said = outcome()["said"].get<std::string>();
  EXPECT_EQ(said, setup::room_sentence("S:", short_of, needs[0].bytes));
  EXPECT_NE(said.find(" needs " + setup::size_words(needs[0].bytes) + " there."), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(L"S:\\Apps"));

  fs::remove(kSmall / L"filler.bin");
  fill_to(needs[0].bytes + 256 * 1024);
  EXPECT_EQ(probe("KESTRUNE_PROBE_READER", L"install --folder S:\\Apps reader"), 0) << read_file(kOutcome);
  EXPECT_TRUE(fs::is_regular_file(L"S:\\Apps\\Kestrune Reader\\setup.exe"));
}

TEST_F(SmallDrive, AnUpdateThatDoesNotFitLeavesTheOldVersionWhole) {
  const fs::path folder = L"S:\\Apps\\Kestrune Reader";
  ASSERT_EQ(probe("KESTRUNE_PROBE_READER", L"install --folder S:\\Apps --desktop reader"), 0) << read_file(kOutcome);
  registry_set_text(HKEY_LOCAL_MACHINE, kReaderKey, L"DisplayVersion", L"1.0.0");
  fill_to(2621440);
  const Snapshot before = snapshot(folder);
  ASSERT_EQ(before.version, "1.0.0");

  const std::uint64_t free = free_on(kSmall);
  EXPECT_EQ(probe("KESTRUNE_PROBE_READER", L"install reader"), 1);
  EXPECT_EQ(outcome(), json({{"app", ""}, {"kind", "failed"}, {"said", setup::room_sentence("S:", free, reader_needs())}}));
  EXPECT_EQ(snapshot(folder), before);

  // The package run by itself: the new files are written before the old
  // ones go, so running out of room leaves the old version as it was.
  EXPECT_NE(run_to_end(host_file("KESTRUNE_READER_PACKAGE"), L"/S /UPDATE /D=S:\\Apps\\Kestrune Reader"), 0);
  EXPECT_EQ(snapshot(folder), before);
  EXPECT_TRUE(fs::exists(kDesktopLink));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(utf8(entry.path().filename().wstring()));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"ThirdPartyNotices.txt", "kestrune-proof.ico", "kestrune-reader.exe",
                                            "setup.exe", "setup.json", "uninstall.exe"}));
}

TEST_F(SmallDrive, ARemoverThatDoesNotFitIsTakenAwayAndTheReaderIsReady) {
  fs::create_directories(L"S:\\Apps");
  // The package lays down a reader so large that the remover no longer fits
  // beside it: the room check passed, the drive filled up meanwhile.
  const std::uint64_t core = fs::file_size(host_file("KESTRUNE_REMOVER"));
  const std::uint64_t big = free_on(kSmall) - core / 2;
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", (L"kestrune-reader.exe|" + std::to_wstring(big) + L"|0").c_str());
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
  EXPECT_EQ(probe("KESTRUNE_PROBE_STANDIN", L"install --folder S:\\Apps reader"), 2);
  const json said = outcome();
  EXPECT_EQ(said["app"], "reader");
  EXPECT_EQ(said["kind"], "ready");
  EXPECT_TRUE(said["said"].get<std::string>().starts_with(
      "Kestrune Reader is ready, but Setup could not write its remover, so Windows will remove it with its own "
      "uninstaller: "))
      << said;
  const fs::path folder = L"S:\\Apps\\Kestrune Reader";
  EXPECT_TRUE(fs::exists(folder / L"kestrune-reader.exe"));
  EXPECT_FALSE(fs::exists(folder / L"setup.exe")) << "a cut-off remover was left behind";
  EXPECT_FALSE(fs::exists(folder / L"setup.json"));
  expect_no_leftovers(folder);
  EXPECT_FALSE(registry_text(HKEY_LOCAL_MACHINE, kReaderKey, L"UninstallString").has_value());
}


}  // namespace
}  // namespace kestrune::wine_test
