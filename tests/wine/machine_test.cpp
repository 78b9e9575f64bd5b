// The machine layer against a real Wine prefix: the folders, registry round
// trips, what Windows lists about an installed app, the registered-uninstaller
// test, the running tests, and the process helper's command lines and exit
// codes as a recording child sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "machine.hpp"
#include "own_program.hpp"
#include "process.hpp"
#include "reg_text.hpp"
#include "wine_test.hpp"

namespace kestrune::wine_test {
namespace {

namespace fs = std::filesystem;
using setup::ChildProcess;
using setup::ChildSpec;
using setup::ChildState;

const std::string kTestKey = std::string(setup::UNINSTALL_ROOT) + "\\Kestrune Test Entry";
const std::wstring kTestKeyWide = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune Test Entry";

// The lines the recording child wrote: its command line, its working folder,
// then its arguments.
std::vector<std::string> record_lines(const fs::path& record) {
  std::vector<std::string> lines;
  const auto text = read_file(record);
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

ChildProcess start(const ChildSpec& spec) {
  auto started = ChildProcess::start(spec);
  if (auto* error = std::get_if<setup::SystemError>(&started)) {
    ADD_FAILURE() << "cannot start " << spec.program.string() << ": " << error->text;
  }
  return std::move(std::get<ChildProcess>(started));
}

// A named event that a stand-in reader started with `--until` waits for:
// the reader runs for as long as the test looks at it, however slow the
// machine, and ends once the test lets it go.
class LetGo {
 public:
  LetGo() {
    static int count = 0;
    name_ = "kestrune-test-let-go-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
    event_ = CreateEventW(nullptr, TRUE, FALSE, wide(name_).c_str());
  }
  ~LetGo() {
    let_go();
    CloseHandle(event_);
  }
  LetGo(const LetGo&) = delete;
  LetGo& operator=(const LetGo&) = delete;

  const std::string& name() const { return name_; }
  void let_go() { SetEvent(event_); }

 private:
  std::string name_;
  HANDLE event_ = nullptr;
};

TEST(Folders, FollowTheSystemFolder) {
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  EXPECT_EQ(setup::system_dir(), fs::path(system));
  EXPECT_EQ(setup::windows_dir(), fs::path(system).parent_path());
  EXPECT_EQ(setup::system_drive(), "C:");
  EXPECT_EQ(setup::program_files_dir(), fs::path(L"C:\\Program Files"));
}

TEST(Folders, AnInstallFolderIsVettedAgainstThisWindowsFolder) {
  // Wine's Windows folder is C:\windows, in lower case.
  const auto refused = [](std::string_view folder) {
    const auto check = setup::check_folder(folder);
    const auto* refusal = std::get_if<setup::FolderRefusal>(&check);
    return refusal ? refusal->sentence : std::string();
  };
  EXPECT_EQ(refused("C:\\Windows\\Temp"), setup::kRefuseWindows);
  EXPECT_EQ(refused("c:\\WINDOWS"), setup::kRefuseWindows);
  EXPECT_EQ(refused("C:\\Windows.old"), "");
  EXPECT_EQ(refused("C:\\Windows."), setup::kRefuseNotWhole);
  EXPECT_EQ(std::get<std::string>(setup::check_folder(" D:\\Apps\\ ")), "D:\\Apps");
  EXPECT_EQ(std::get<std::string>(setup::check_folder("D:/Apps//Reader")), "D:\\Apps\\Reader");
}

class Registry : public testing::Test {
 protected:
  void SetUp() override { registry_delete_tree(HKEY_LOCAL_MACHINE, kTestKeyWide); }
  void TearDown() override { registry_delete_tree(HKEY_LOCAL_MACHINE, kTestKeyWide); }
};

TEST_F(Registry, TextValuesRoundTripWhole) {
  const std::string values[] = {
      "Kestrune Reader",
      "\"C:\\Program Files\\Kestrune Reader\\setup.exe\" --remove --quiet",
      "a \"quoted\" word and a trailing backslash\\",
      "C:\\Folder With Blanks\\\\",
      "L\xC3\xAB" "ser \xE2\x80\x9CZitat\xE2\x80\x9D \xE6\x9B\xB8 \xF0\x9F\x93\x96",  // Lëser “Zitat” 書 📖
      "%TEMP%\\not expanded",
      "",
      "  blanks at both ends  ",
  };
  for (const auto& value : values) {
    setup::reg_set_value(kTestKey, "Value", value);
    // What was written, read past the machine layer, and read through it.
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kTestKeyWide, L"Value"), value);
    EXPECT_EQ(setup::reg_read_value(kTestKey, "Value"), value);
  }
}

TEST_F(Registry, AbsentValuesReadAsNothing) {
  EXPECT_EQ(setup::reg_read_value(kTestKey, "Value"), std::nullopt);  // no key
  setup::reg_set_value(kTestKey, "Other", "x");
  EXPECT_EQ(setup::reg_read_value(kTestKey, "Value"), std::nullopt);  // no value
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTestKeyWide.c_str(), 0, KEY_WRITE | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
  const DWORD number = 7;
  RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(key);
  EXPECT_EQ(setup::reg_read_value(kTestKey, "Number"), std::nullopt);  // not text
  EXPECT_EQ(setup::reg_read_value("HKXX\\Software", "Value"), std::nullopt);  // no such root
  setup::reg_set_value("Software\\Kestrune Test Entry", "Value", "x");        // no root: nothing
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, L"Software\\Kestrune Test Entry"));
}

TEST_F(Registry, TheSixtyFourBitView) {
  // What a 32-bit program would see lies under WOW6432Node; the setup never
  // reads or writes there unless it names that key itself.
  setup::reg_set_value(kTestKey, "Value", "64");
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE,
                                   L"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune Test Entry"));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTestKeyWide.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(Registry, DeletingAKeyTakesItsSubkeys) {
  setup::reg_set_value(kTestKey, "Value", "x");
  setup::reg_set_value(kTestKey + "\\Below", "Value", "y");
  setup::reg_delete_key(kTestKey);
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kTestKeyWide));
  setup::reg_delete_key(kTestKey);  // nothing left to delete: no report, no harm
}

TEST_F(Registry, ReadInstalledUnquotesTheLocation) {
  const std::string product = "Kestrune Test Entry";
  EXPECT_EQ(setup::read_installed(product), std::nullopt);

  setup::reg_set_value(kTestKey, "DisplayVersion", "1.0.1");
  setup::reg_set_value(kTestKey, "InstallLocation", "\"C:\\Program Files\\Kestrune Reader\"");
  auto app = setup::read_installed(product);
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->version, "1.0.1");
  EXPECT_EQ(app->location, fs::path(L"C:\\Program Files\\Kestrune Reader"));

  setup::reg_set_value(kTestKey, "InstallLocation", "\"\"");
  app = setup::read_installed(product);
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->location, std::nullopt);

  setup::reg_set_value(kTestKey, "DisplayVersion", "");
  EXPECT_EQ(setup::read_installed(product), std::nullopt);
}

TEST_F(Registry, ReadInstalledReadsBackTheInstalledPackage) {
  const fs::path folder = L"C:\\Program Files\\Kestrune Reader";
  ChildSpec spec;
  spec.program = host_file("KESTRUNE_READER_PACKAGE");
  spec.args = {"/S"};
  spec.verbatim_tail = "/D=C:\\Program Files\\Kestrune Reader";
  spec.creation_flags = setup::kCreateNoWindow;
  auto package = start(spec);
  const auto ended = package.wait();
  ASSERT_EQ(ended.kind, ChildState::Kind::Ended);
  ASSERT_EQ(ended.exit_code, 0);

  const auto app = setup::read_installed("Kestrune Reader");
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->version, "1.0.1");
  EXPECT_EQ(app->location, folder);
  EXPECT_TRUE(fs::is_regular_file(folder / L"kestrune-reader.exe"));

  run_to_end(folder / L"uninstall.exe", L"/S _?=" + folder.wstring());
  EXPECT_EQ(setup::read_installed("Kestrune Reader"), std::nullopt);
  remove_tree(folder);
}

TEST_F(Registry, OnlyAnEntryThatStartsThisProgramRegistersIt) {
  const auto own = fs::path(*setup::own_program_path()).string();
  std::string upper = own;
  for (auto& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  struct Case {
    const char* what;
    const char* name;
    std::string value;
    bool registered;
  };
  const Case cases[] = {
      {"quoted, with --remove", "UninstallString", "\"" + own + "\" --remove", true},
      {"the quiet command alone", "QuietUninstallString", "\"" + own + "\" --remove --quiet", true},
      {"unquoted", "UninstallString", own + " --remove", true},
      {"bare path", "UninstallString", own, true},
      {"other letter case", "UninstallString", "\"" + upper + "\" --remove", true},
      {"a longer name it is a prefix of", "UninstallString", "\"" + own + ".old\" --remove", false},
      {"unquoted, a longer name", "UninstallString", own + "x --remove", false},
      {"a copy elsewhere", "UninstallString", "\"C:\\Program Files\\Elsewhere\\machine_test.exe\" --remove", false},
      {"only as an argument", "UninstallString", "\"C:\\Windows\\system32\\cmd.exe\" /c \"" + own + "\"", false},
      {"only as the icon", "DisplayIcon", "\"" + own + "\"", false},
  };
  EXPECT_FALSE(setup::is_registered_uninstaller());
  for (const auto& c : cases) {
    registry_delete_tree(HKEY_LOCAL_MACHINE, kTestKeyWide);
    setup::reg_set_value(kTestKey, c.name, c.value);
    EXPECT_EQ(setup::is_registered_uninstaller(), c.registered) << c.what << ": " << c.value;
  }
  // The command as the registry holds it and this program's own path are
  // both made full paths: a dot Windows drops, or slashes, still name it.
  const fs::path folder = fs::path(own).parent_path();
  const std::string dotted = "\"" + folder.string() + ".\\" + fs::path(own).filename().string() + "\" --remove";
  std::string slashed = own;
  for (auto& c : slashed) {
    if (c == '\\') c = '/';
  }
  for (const std::string& value : {dotted, "\"" + slashed + "\" --remove"}) {
    registry_delete_tree(HKEY_LOCAL_MACHINE, kTestKeyWide);
    setup::reg_set_value(kTestKey, "UninstallString", value);
    EXPECT_TRUE(setup::is_registered_uninstaller()) << value;
  }
}

// A program kept running for a minute, ended when the test is done with it.
class Lingering {
 public:
  explicit Lingering(const fs::path& program) {
    std::wstring line = L"\"" + program.wstring() + L"\" --linger 60";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
      ADD_FAILURE() << "cannot start " << program.string();
      return;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
  }
  Lingering(const Lingering&) = delete;
  Lingering& operator=(const Lingering&) = delete;
  // Ends it and waits until it has gone.
  ~Lingering() {
    if (!process_) return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
  }

 private:
  HANDLE process_ = nullptr;
};

TEST(AppRunning, WhileTheReaderRunsAndNotAfter) {
  LetGo let_go;
  ChildSpec spec;
  spec.program = host_file("KESTRUNE_READER_STANDIN");
  spec.args = {"--until", let_go.name()};
  auto reader = start(spec);
  EXPECT_TRUE(setup::app_running("kestrune-reader.exe"));
  EXPECT_TRUE(setup::app_running("KESTRUNE-Reader.EXE"));
  EXPECT_FALSE(setup::app_running("reader.exe"));
  EXPECT_FALSE(setup::app_running("kestrune-reader"));
  let_go.let_go();
  const auto ended = reader.wait();
  EXPECT_EQ(ended.kind, ChildState::Kind::Ended);
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_FALSE(setup::app_running("kestrune-reader.exe"));
}

class Process : public testing::Test {
 protected:
  void SetUp() override {
    record_ = L"C:\\record.txt";
    std::error_code ignored;
    fs::remove(record_, ignored);
    SetEnvironmentVariableW(L"KESTRUNE_RECORD", record_.c_str());
    recorder_ = host_file("KESTRUNE_RECORD_ARGS");
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"KESTRUNE_RECORD", nullptr);
    SetEnvironmentVariableW(L"KESTRUNE_RECORD_EXIT", nullptr);
  }
  fs::path record_;
  fs::path recorder_;
};

TEST_F(Process, EachArgumentArrivesWholeAndTheTailVerbatim) {
  ChildSpec spec;
  spec.program = recorder_;
  spec.args = {"/S",
               "",
               "two words",
               "tab\there",
               "say \"hi\"",
               "a\"b",
               "vertical\vtab",
               "back\\slash",
               "\\\"quoted\\\"",
               "C:\\Folder With Blanks\\",
               "C:\\Trailing\\\\",
               "L\xC3\xAB" "ser \xF0\x9F\x93\x96"};
  spec.verbatim_tail = "/D=C:\\Program Files\\Kestrune Reader";
  spec.creation_flags = setup::kCreateNoWindow;
  auto child = start(spec);
  const auto ended = child.wait();
  ASSERT_EQ(ended.kind, ChildState::Kind::Ended);

  const auto lines = record_lines(record_);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], setup::child_command_line(spec));
  EXPECT_TRUE(lines[0].ends_with(" /D=C:\\Program Files\\Kestrune Reader")) << lines[0];
  std::vector<std::string> seen(lines.begin() + 2, lines.end());
  std::vector<std::string> expected = spec.args;
  // The tail is not quoted, so the child splits it at its blanks.
  for (const char* piece : {"/D=C:\\Program", "Files\\Kestrune", "Reader"}) expected.emplace_back(piece);
  EXPECT_EQ(seen, expected);
}

TEST_F(Process, TheChildWorksInTheGivenFolder) {
  ChildSpec spec;
  spec.program = recorder_;
  spec.working_folder = setup::system_dir();
  auto child = start(spec);
  child.wait();
  const auto lines = record_lines(record_);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(fs::path(wide(lines[1])), setup::system_dir());
}

TEST_F(Process, ExitCodesReadAsSigned32Bits) {
  for (const auto& [text, code] : std::initializer_list<std::pair<const wchar_t*, std::int32_t>>{
           {L"0", 0}, {L"3", 3}, {L"-1", -1}, {L"259", 259}, {L"4294967295", -1}, {L"-1073741819", -1073741819}}) {
    SetEnvironmentVariableW(L"KESTRUNE_RECORD_EXIT", text);
    ChildSpec spec;
    spec.program = recorder_;
    auto child = start(spec);
    const auto ended = child.wait();
    ASSERT_EQ(ended.kind, ChildState::Kind::Ended);
    EXPECT_EQ(ended.exit_code, code);
    // 259 is also what Windows answers for "still running"; a child that
    // ended with it still counts as ended.
    EXPECT_EQ(child.poll().kind, ChildState::Kind::Ended);
  }
}

// The child runs until the test lets it go: a poll that waited for its end
// would never come back with Running (and the test would hang, not pass).
TEST_F(Process, PollAnswersAtOnceWhileTheChildRuns) {
  LetGo let_go;
  ChildSpec spec;
  spec.program = host_file("KESTRUNE_READER_STANDIN");
  spec.args = {"--until", let_go.name()};
  auto child = start(spec);
  EXPECT_EQ(child.poll().kind, ChildState::Kind::Running);
  EXPECT_EQ(child.poll().kind, ChildState::Kind::Running);
  let_go.let_go();
  ChildState state;
  while (state.kind == ChildState::Kind::Running) {
    state = child.poll();
    if (state.kind == ChildState::Kind::Running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(state.kind, ChildState::Kind::Ended);
  EXPECT_EQ(state.exit_code, 0);
}

// A pipe of ours whose write end any child could inherit: once we close
// that end, the pipe reports its end only when no child holds a copy.
TEST_F(Process, AChildInheritsOnlyTheHandlesGivenIt) {
  for (const bool capture : {false, true}) {
    SCOPED_TRACE(capture ? "with its output captured" : "without");
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
    LetGo let_go;
    ChildSpec spec;
    spec.program = host_file("KESTRUNE_READER_STANDIN");
    spec.args = {"--until", let_go.name()};
    spec.capture_output = capture;
    auto child = start(spec);
    ASSERT_EQ(child.poll().kind, ChildState::Kind::Running);
    CloseHandle(write_end);
    DWORD available = 0;
    EXPECT_FALSE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) << "the child holds our pipe";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    let_go.let_go();
    EXPECT_EQ(child.wait().kind, ChildState::Kind::Ended);
    CloseHandle(read_end);
  }
}

TEST_F(Process, AProgramThatIsNotThereGivesTheSystemsText) {
  ChildSpec spec;
  spec.program = L"C:\\no such folder\\nothing.exe";
  auto started = ChildProcess::start(spec);
  auto* error = std::get_if<setup::SystemError>(&started);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->code == ERROR_PATH_NOT_FOUND || error->code == ERROR_FILE_NOT_FOUND) << error->code;
  const std::string tail = " (os error " + std::to_string(error->code) + ")";
  ASSERT_GT(error->text.size(), tail.size());
  EXPECT_EQ(error->text.substr(error->text.size() - tail.size()), tail);
}

TEST(Output, ConcurrentChildrenEachGetTheirOwnOutput) {
  // Four threads asking tasklist.exe at once must not hold each other's
  // pipes: each query ends when its own child does, with its own answer.
  const Lingering reader(host_file("KESTRUNE_READER_STANDIN"));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        const bool a = (t + i) % 2 == 0;
        if (setup::app_running(a ? "kestrune-reader.exe" : "kestrune-notes.exe") != a) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kestrune::wine_test
