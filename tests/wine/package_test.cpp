// The reader's installer package and its uninstaller, run silently as the
// setup runs them: what they lay down, register and delete, and their exit
// codes. Every test starts from a prefix without the reader.
#include <gtest/gtest.h>

#include <algorithm>

#include "wine_test.hpp"

namespace kestrune::wine_test {
namespace {

namespace fs = std::filesystem;

// The Uninstall entry the package writes for the reader; registered() only checks whether this key
// exists, so any value under it counts.
const std::wstring kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune Reader";
// The .proof extension key, whose default value names the reader's ProgId once the package has
// associated the extension.
const std::wstring kProofKey = L"Software\\Classes\\.proof";
const std::wstring kProgIdKey = L"Software\\Classes\\Kestrune.ReadingCopy";
const fs::path kFolder = L"C:\\Program Files\\Kestrune Reader";
const fs::path kDesktopLink = L"C:\\users\\Public\\Desktop\\Kestrune Reader.lnk";
// Both links lie in the all-users folders, so SetUp removes them itself rather than relying on the
// uninstaller.
const fs::path kStartMenuLink = L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Kestrune Reader.lnk";
// The files the package lays down in the folder besides uninstall.exe; tests expect each after an
// install and none after an uninstall.
const char* const kPackageFiles[] = {"kestrune-reader.exe", "ThirdPartyNotices.txt", "kestrune-proof.ico"};

class Package : public testing::Test {
 protected:
  // Clears the folder, both links and all three keys so each test starts from a prefix without the
  // reader; a folder that cannot be removed stops the test instead of letting old files skew it.
  void SetUp() override {
    package_ = host_file("KESTRUNE_READER_PACKAGE");
    ASSERT_TRUE(remove_tree(kFolder));
    std::error_code ignored;
    fs::remove(kDesktopLink, ignored);
    fs::remove(kStartMenuLink, ignored);
    registry_delete_tree(HKEY_LOCAL_MACHINE, kUninstallKey);
    registry_delete_tree(HKEY_LOCAL_MACHINE, kProofKey);
    registry_delete_tree(HKEY_LOCAL_MACHINE, kProgIdKey);
  }

  // The package with /S and then `switches`, and /D= last and unquoted.
  Ran install(const std::wstring& switches, const fs::path& folder = kFolder) {
    // For install(L"/UPDATE") the arguments come out as "/S /UPDATE /D=C:\Program Files\Kestrune
    // Reader", with /D= taking the rest of the line even when the folder has blanks.
    std::wstring arguments = L"/S";
    if (!switches.empty()) arguments += L" " + switches;
    return run_to_end(package_, arguments + L" /D=" + folder.wstring());
  }

  Ran uninstall(const std::wstring& switches) {
    std::wstring arguments = L"/S";
    if (!switches.empty()) arguments += L" " + switches;
    // The uninstaller is always the copy in kFolder and gets the folder through _?=, e.g. "/S
    // /UPDATE _?=C:\Program Files\Kestrune Reader".
    return run_to_end(kFolder / L"uninstall.exe", arguments + L" _?=" + kFolder.wstring());
  }

  // What the setup leaves beside the reader's files: its remover and record.
  void add_setup_files() {
    // Neither file is one the package installs, so the tests can see whether an uninstall or
    // update leaves them alone.
    write_file(kFolder / L"setup.exe", "the remover");
    write_file(kFolder / L"setup.json", "{}");
  }

  bool registered() { return registry_key_exists(HKEY_LOCAL_MACHINE, kUninstallKey); }
  // True only when the extension's default value still names this ProgId; a value left by another
  // program reads as not associated.
  bool associated() { return registry_text(HKEY_LOCAL_MACHINE, kProofKey, L"") == "Kestrune.ReadingCopy"; }

  fs::path package_;
};

TEST_F(Package, InstallLaysDownTheFilesAndRegistersTheReader) {
  ASSERT_EQ(install(L""), 0);
  for (const char* name : kPackageFiles) EXPECT_TRUE(fs::is_regular_file(kFolder / name)) << name;
  EXPECT_TRUE(fs::is_regular_file(kFolder / L"uninstall.exe"));
  EXPECT_GT(fs::file_size(kFolder / L"kestrune-reader.exe"), 0u);

  // The registry values are read back as UTF-8 text and compared whole, including the quotes
  // around InstallLocation and UninstallString.
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayName"), "Kestrune Reader");
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayVersion"), "1.0.1");
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation"),
            "\"C:\\Program Files\\Kestrune Reader\"");
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString"),
            "\"C:\\Program Files\\Kestrune Reader\\uninstall.exe\"");

  EXPECT_TRUE(associated());
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kProgIdKey + L"\\shell\\open\\command", L""),
            "\"C:\\Program Files\\Kestrune Reader\\kestrune-reader.exe\" \"%1\"");
  EXPECT_TRUE(fs::is_regular_file(kDesktopLink));
  EXPECT_TRUE(fs::is_regular_file(kStartMenuLink));
}

TEST_F(Package, InstallTakesAFolderWithBlanksAndLettersBeyondAscii) {
  // A folder with blanks and letters beyond ASCII; the expected registry text below spells ë and Ü
  // as their UTF-8 bytes.
  const fs::path folder = L"C:\\Apps and Tools\\L\u00ebser \u00dcbung";
  ASSERT_EQ(install(L"", folder), 0);
  for (const char* name : kPackageFiles) EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation"),
            "\"C:\\Apps and Tools\\L\xC3\xAB" "ser \xC3\x9C" "bung\"");
  // SetUp only clears kFolder, so this test removes its own top folder.
  EXPECT_TRUE(remove_tree(L"C:\\Apps and Tools"));
}

TEST_F(Package, InstallFailsWithANonZeroCodeWhenTheFolderCannotBeMade) {
  // A file at C:\blocker means no folder can be made beneath it, so the install must end non-zero
  // and write no Uninstall entry.
  write_file(L"C:\\blocker", "a file where a folder would go");
  const auto code = install(L"", L"C:\\blocker\\Kestrune Reader");
  ASSERT_TRUE(code) << code;
  EXPECT_NE(code, 0);
  EXPECT_FALSE(registered());
  fs::remove(L"C:\\blocker");
}

// Running the package again over an installed reader is a repair: the links removed in between
// come back.
TEST_F(Package, RepairPutsTheShortcutsBack) {
  ASSERT_EQ(install(L""), 0);
  fs::remove(kDesktopLink);
  fs::remove(kStartMenuLink);
  ASSERT_EQ(install(L""), 0);
  EXPECT_TRUE(fs::is_regular_file(kDesktopLink));
  EXPECT_TRUE(fs::is_regular_file(kStartMenuLink));
}

TEST_F(Package, UpdateRunsTheRegisteredUninstallerWithUpdateAndTheFolderLast) {
  ASSERT_EQ(install(L""), 0);
  add_setup_files();
  // The recorder stands in the remover's place, where the entry names it.
  const auto recorder = host_file("KESTRUNE_RECORD_ARGS");
  // The recorder replaces setup.exe and the entry is pointed at it, so the record shows exactly
  // how the package starts the registered uninstaller.
  fs::copy_file(recorder, kFolder / L"setup.exe", fs::copy_options::overwrite_existing);
  const fs::path record = L"C:\\record.txt";
  std::error_code ignored;
  fs::remove(record, ignored);
  registry_set_text(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString",
                    L"\"C:\\Program Files\\Kestrune Reader\\setup.exe\" --remove");
  SetEnvironmentVariableW(L"KESTRUNE_RECORD", record.c_str());
  SetEnvironmentVariableW(L"KESTRUNE_RECORD_EXIT", L"0");
  // Removing the desktop link first lets the test check that an update does not recreate it.
  fs::remove(kDesktopLink);

  EXPECT_EQ(install(L"/UPDATE"), 0);
  SetEnvironmentVariableW(L"KESTRUNE_RECORD", nullptr);

  const auto seen = read_file(record);
  const auto first_line = seen.substr(0, seen.find('\n'));
  // The package appends /S, /UPDATE and _?= with the folder, unquoted, to the registered command.
  EXPECT_EQ(first_line,
            "\"C:\\Program Files\\Kestrune Reader\\setup.exe\" --remove /S /UPDATE _?=C:\\Program Files\\Kestrune Reader");
  // An update leaves the shortcuts as the user left them.
  EXPECT_FALSE(fs::exists(kDesktopLink));
  EXPECT_TRUE(fs::is_regular_file(kStartMenuLink));
  for (const char* name : kPackageFiles) EXPECT_TRUE(fs::is_regular_file(kFolder / name)) << name;
  // setup.exe still holding the recorder's bytes shows the update did not overwrite or delete it.
  EXPECT_EQ(read_file(kFolder / L"setup.exe"), read_file(recorder));
}

TEST_F(Package, UpdateStopsWithoutTouchingTheFilesWhenTheUninstallerFails) {
  ASSERT_EQ(install(L""), 0);
  // The package's own uninstaller, made to fail.
  const auto recorder = host_file("KESTRUNE_RECORD_ARGS");
  // The uninstaller is replaced by the recorder, which exits with 3 from KESTRUNE_RECORD_EXIT, so
  // the old version's removal fails.
  fs::copy_file(recorder, kFolder / L"uninstall.exe", fs::copy_options::overwrite_existing);
  registry_set_text(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString",
                    L"\"C:\\Program Files\\Kestrune Reader\\uninstall.exe\"");
  write_file(kFolder / L"kestrune-reader.exe", "the old reader");
  SetEnvironmentVariableW(L"KESTRUNE_RECORD_EXIT", L"3");

  const auto code = install(L"/UPDATE");
  SetEnvironmentVariableW(L"KESTRUNE_RECORD_EXIT", nullptr);
  // The package ends with 4 when the uninstaller it ran failed, and the old reader's file stays as
  // it was.
  EXPECT_EQ(code, 4);
  EXPECT_EQ(read_file(kFolder / L"kestrune-reader.exe"), "the old reader");
  // What the package wrote beside the old files went again.
  std::vector<std::string> names;
  // The sorted listing must hold exactly the package files and uninstall.exe, so nothing the
  // package wrote beside the old files remains.
  for (const auto& entry : fs::directory_iterator(kFolder)) names.push_back(utf8(entry.path().filename().wstring()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ThirdPartyNotices.txt", "kestrune-proof.ico", "kestrune-reader.exe",
                                             "uninstall.exe"}));
}

TEST_F(Package, AnUpdateRunsNoOtherUninstallCommand) {
  ASSERT_EQ(install(L""), 0);
  const auto recorder = host_file("KESTRUNE_RECORD_ARGS");
  const fs::path record = L"C:\\record.txt";
  std::error_code ignored;
  fs::remove(record, ignored);
  // The entry names a command outside the install folder; the package must refuse it and end with
  // 8 without starting it.
  registry_set_text(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString", L"\"" + recorder.wstring() + L"\" --remove");
  SetEnvironmentVariableW(L"KESTRUNE_RECORD", record.c_str());
  write_file(kFolder / L"kestrune-reader.exe", "the old reader");
  EXPECT_EQ(install(L"/UPDATE"), 8);
  SetEnvironmentVariableW(L"KESTRUNE_RECORD", nullptr);
  // No record file means the recorder never ran.
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(read_file(kFolder / L"kestrune-reader.exe"), "the old reader");
}

TEST_F(Package, UpdateThroughItsOwnUninstallerKeepsWhatTheUserArranged) {
  ASSERT_EQ(install(L""), 0);
  add_setup_files();
  fs::remove(kDesktopLink);
  write_file(kFolder / L"kestrune-reader.exe", "the old reader");

  // With its own uninstaller registered the update succeeds, replaces the reader, and keeps the
  // setup's files, the entry, the association and the missing desktop link.
  ASSERT_EQ(install(L"/UPDATE"), 0);
  EXPECT_NE(read_file(kFolder / L"kestrune-reader.exe"), "the old reader");
  EXPECT_EQ(read_file(kFolder / L"setup.exe"), "the remover");
  EXPECT_EQ(read_file(kFolder / L"setup.json"), "{}");
  EXPECT_TRUE(registered());
  EXPECT_TRUE(associated());
  EXPECT_FALSE(fs::exists(kDesktopLink));
  EXPECT_TRUE(fs::is_regular_file(kStartMenuLink));
}

TEST_F(Package, UninstallInPlaceDeletesOnlyWhatThePackageInstalled) {
  ASSERT_EQ(install(L""), 0);
  add_setup_files();
  // A user file in the install folder, which the uninstaller must not delete.
  write_file(kFolder / L"notes.proof", "a reading copy");

  ASSERT_EQ(uninstall(L""), 0);
  for (const char* name : kPackageFiles) EXPECT_FALSE(fs::exists(kFolder / name)) << name;
  EXPECT_EQ(read_file(kFolder / L"setup.exe"), "the remover");
  EXPECT_EQ(read_file(kFolder / L"setup.json"), "{}");
  EXPECT_EQ(read_file(kFolder / L"notes.proof"), "a reading copy");
  EXPECT_FALSE(registered());
  EXPECT_FALSE(associated());
  // A plain uninstall removes the entry, the association and the ProgId key, as well as both
  // links.
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kProgIdKey));
  EXPECT_FALSE(fs::exists(kDesktopLink));
  EXPECT_FALSE(fs::exists(kStartMenuLink));
}

TEST_F(Package, UninstallForAnUpdateKeepsShortcutsAssociationAndEntry) {
  ASSERT_EQ(install(L""), 0);
  add_setup_files();

  // With /UPDATE the uninstaller removes only the package files, keeping the entry, association
  // and links for the new version.
  ASSERT_EQ(uninstall(L"/UPDATE"), 0);
  for (const char* name : kPackageFiles) EXPECT_FALSE(fs::exists(kFolder / name)) << name;
  EXPECT_TRUE(fs::exists(kFolder / L"setup.exe"));
  EXPECT_TRUE(registered());
  EXPECT_TRUE(associated());
  EXPECT_TRUE(fs::is_regular_file(kDesktopLink));
  EXPECT_TRUE(fs::is_regular_file(kStartMenuLink));
}

TEST_F(Package, UninstallLeavesAnotherProgramsAssociationAlone) {
  ASSERT_EQ(install(L""), 0);
  // Another ProgId now owns .proof, so the uninstaller must leave that default value untouched.
  registry_set_text(HKEY_LOCAL_MACHINE, kProofKey, L"", L"Other.Proof");
  ASSERT_EQ(uninstall(L""), 0);
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kProofKey, L""), "Other.Proof");
}

TEST_F(Package, UninstallFailsAndKeepsEverythingWhileTheReaderRuns) {
  ASSERT_EQ(install(L""), 0);
  // A reader that stays open without a window: this prefix has no web-view
  // runtime, in which the installed reader would end at once.
  fs::copy_file(host_file("KESTRUNE_READER_STANDIN"), kFolder / L"kestrune-reader.exe",
                fs::copy_options::overwrite_existing);
  std::wstring line = L"\"" + (kFolder / L"kestrune-reader.exe").wstring() + L"\" --linger 60";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION reader{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &reader));

  const auto code = uninstall(L"");
  // The reader is ended and waited for before any assertion, so a failing ASSERT cannot return and
  // leave it running.
  TerminateProcess(reader.hProcess, 0);
  WaitForSingleObject(reader.hProcess, INFINITE);
  CloseHandle(reader.hThread);
  CloseHandle(reader.hProcess);

  // With the reader running the uninstall must fail non-zero and keep the exe, the entry and the
  // desktop link.
  ASSERT_TRUE(code) << code;
  EXPECT_NE(code, 0);
  EXPECT_TRUE(fs::exists(kFolder / L"kestrune-reader.exe"));
  EXPECT_TRUE(registered());
  EXPECT_TRUE(fs::is_regular_file(kDesktopLink));
}

}  // namespace
}  // namespace kestrune::wine_test
