// The install and removal engines' rules: which apps a request chooses,
// where each goes, the hand-over's pieces, the self-delete's command, and
// the listing of an app's folder on a real disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "folder_security.hpp"
#include "folders.hpp"
#include "install_rules.hpp"
#include "removal_rules.hpp"
#include "update_rules.hpp"
#include "test_files.hpp"

namespace kestrune::setup {
namespace {

namespace fs = std::filesystem;

// choose_apps walks the manifest, not the request, so the result follows manifest order.
// Duplicates and unknown ids are dropped, and ids match case-sensitively: "A" does not pick "a".
TEST(InstallRules, TheRequestChoosesInManifestOrderEachOnce) {
  Manifest manifest;
  for (const char* id : {"a", "b", "c"}) {
    App app;
    app.id = id;
    manifest.apps.push_back(app);
  }
  const auto ids = [](const std::vector<const App*>& apps) {
    std::vector<std::string> out;
    for (const App* app : apps) out.push_back(app->id);
    return out;
  };
  // The request order c, a, a is ignored: the manifest order gives a then c, each once, and
  // "nobody" is skipped.
  EXPECT_EQ(ids(choose_apps(manifest, {"c", "a", "a", "nobody"})), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(choose_apps(manifest, {"A", "nobody"}).empty());
  EXPECT_TRUE(choose_apps(manifest, {}).empty());
}

TEST(InstallRules, TheTargetFolder) {
  const std::string pf = "C:\\Program Files";
  const std::string product = "Kestrune Reader";
  struct Case {
    std::optional<std::string> listed, chosen;
    bool single;
    std::string target;
  };
  // A listed folder wins over the chosen one. A chosen folder is used as is only when its last
  // name is already the product and single is true; otherwise the product name is appended. For
  // example, "D:\Apps\Kestrune Reader2" becomes "...Reader2\Kestrune Reader", and with single
  // false even an exact match gets the product appended.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, "C:\\Program Files\\Kestrune Reader"},
      {"E:\\Tools\\Reader", "D:\\Apps", true, "E:\\Tools\\Reader"},
      {std::nullopt, "D:\\Apps", true, "D:\\Apps\\Kestrune Reader"},
      {std::nullopt, "D:\\Apps\\kestrune reader", true, "D:\\Apps\\kestrune reader"},
      {std::nullopt, "D:\\Apps\\Kestrune Reader", false, "D:\\Apps\\Kestrune Reader\\Kestrune Reader"},
      {std::nullopt, "D:\\Apps\\Kestrune Reader\\.", true, "D:\\Apps\\Kestrune Reader\\."},
      {std::nullopt, "D:\\Kestrune Reader\\..", true, "D:\\Kestrune Reader\\..\\Kestrune Reader"},
      {std::nullopt, "D:/Apps/Kestrune Reader", true, "D:/Apps/Kestrune Reader"},
      // Letters beyond ASCII are compared exactly.
      {std::nullopt, "D:\\Apps\\KESTRUNE READER", true, "D:\\Apps\\KESTRUNE READER"},
      {std::nullopt, "D:\\Apps\\Kestrune Reader2", true, "D:\\Apps\\Kestrune Reader2\\Kestrune Reader"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(target_folder(c.listed, c.chosen, c.single, pf, product), c.target) << c.chosen.value_or("none");
  }
  // last_name_is folds ASCII letters only: "ë" and "Ë" differ while "SER" matches "ser", and a
  // trailing separator on the folder is ignored.
  EXPECT_FALSE(last_name_is("D:\\Apps\\L\xc3\xabser", "L\xc3\x8bser"));
  EXPECT_TRUE(last_name_is("D:\\Apps\\L\xc3\xabser\\", "l\xc3\xabSER"));
}

TEST(InstallRules, AListedFolderIsVettedLikeATypedOne) {
  const std::string windows = "C:\\Windows";
  // Surrounding blanks and a trailing separator are trimmed from a listed folder before it is
  // used.
  EXPECT_EQ(vet_listed_folder(" E:\\Tools\\Reader\\ ", windows).folder, "E:\\Tools\\Reader");
  EXPECT_EQ(vet_listed_folder("C:\\Windows\\Reader", windows).refusal, kRefuseWindows);
  EXPECT_EQ(vet_listed_folder("\\\\server\\share\\Reader", windows).refusal, kRefuseNetwork);
  EXPECT_EQ(vet_listed_folder("Reader", windows).refusal, kRefuseNotWhole);
  // An entry written before names were checked one by one: the folder
  // Windows really installed into.
  EXPECT_EQ(vet_listed_folder("C:\\Apps.\\Kestrune Reader", windows).folder, "C:\\Apps\\Kestrune Reader");
  EXPECT_EQ(vet_listed_folder("C:/Apps//Kestrune Reader. ", windows).folder, "C:\\Apps\\Kestrune Reader");
  // The Windows check runs after names are cleaned and ".." is resolved, so "C:\Windows." and
  // "C:\Apps\..\Windows" are both refused as the Windows folder.
  EXPECT_EQ(vet_listed_folder("C:\\Windows.\\Kestrune Reader", windows).refusal, kRefuseWindows);
  EXPECT_EQ(vet_listed_folder("C:\\Apps\\..\\Windows\\Reader", windows).refusal, kRefuseWindows);
  // A stream suffix after "::" and a quote inside a name are both refused as not whole. A refused
  // entry carries no folder at all.
  EXPECT_EQ(vet_listed_folder("C:\\Windows::$INDEX_ALLOCATION", windows).refusal, kRefuseNotWhole);
  const ListedFolder quoted = vet_listed_folder("C:\\Tools\\Re\"ader", windows);
  EXPECT_FALSE(quoted.folder);
  EXPECT_EQ(quoted.refusal, kRefuseNotWhole);
}

TEST(InstallRules, ARunDeletesOnlyTheRunFoldersNoLiveRunHolds) {
  // Runs 12 and 4294967295 hold their locks; this run is 40. Names that are
  // no process id in decimal are not the setup's, and stay.
  // A web view's folder is a run's too: "-view" after the id.
  const auto held = [](const std::string& name) { return name == "12" || name == "4294967295" || name == "13-view"; };
  const std::vector<std::string> names = {"12",     "40",      "77",      "4294967295", "4294967296", "012",
                                          "1x",     "notes.txt", "",      "0",          "40-view",    "13-view",
                                          "77-view", "-view",   "7-views", "7-view-view", "07-view"};
  // Only names that are a decimal process id without a leading zero, and that fit in 32 bits,
  // count, with or without a single "-view" suffix. Of those, this run's 40 and the held ones
  // stay. That leaves 77, 0 and 77-view, in input order; "012", "4294967296", "07-view" and
  // "7-view-view" are not run folders.
  EXPECT_EQ(stale_work_folders(names, 40, held), (std::vector<std::string>{"77", "0", "77-view"}));
  // A run's own folder is never returned, even when nothing holds it.
  EXPECT_TRUE(stale_work_folders({"40"}, 40, [](const std::string&) { return false; }).empty());
}

TEST(InstallRules, SizesAndRoom) {
  // Sizes use units of 1000. At or above 1,000,000 bytes they show megabytes to one decimal,
  // rounded: 1250000 gives "1.3 MB".
  EXPECT_EQ(size_words(25296412), "25.3 MB");
  EXPECT_EQ(size_words(1250000), "1.3 MB");
  EXPECT_EQ(size_words(1000000), "1.0 MB");
  // Below a million, kilobytes are rounded to whole numbers, so 999999 (999.999 KB) reads "1000
  // KB" and not "1.0 MB". Under 1000 bytes the count is shown as bytes.
  EXPECT_EQ(size_words(999999), "1000 KB");
  EXPECT_EQ(size_words(28292), "28 KB");
  EXPECT_EQ(size_words(999), "999 bytes");
  // Both figures go through size_words: 2621440 gives "2.6 MB" and 29490716 gives "29.5 MB".
  EXPECT_EQ(room_sentence("D:", 2621440, 29490716), "Drive D: has 2.6 MB free, but the install needs 29.5 MB there.");
}

// The room a run needs on each drive, margin included: the figure the
// check refuses by is the figure the first screen shows (the page's rule
// has the same table).
TEST(InstallRules, TheRoomARunNeedsOnEachDrive) {
  // The margin is added once to each drive that appears, never once per app.
  const std::uint64_t m = kRoomMargin;
  const struct {
    const char* what;
    std::vector<RoomUse> uses;
    std::vector<RoomNeed> needs;
  } cases[] = {
      {"nothing chosen", {}, {}},
      {"one app into Program Files: files, remover and package on one drive",
       {{"C:\\Program Files\\Kestrune Reader", 25296412, 7000000}},
       {{"C:", 25296412 + 7000000 + m}}},
      {"one app on another drive: its files there, the package on the work folder's",
       {{"d:\\Apps\\Kestrune Reader", 25296412, 7000000}},
       {{"D:", 25296412 + m}, {"C:", 7000000 + m}}},
      {"two apps on two drives: the largest package only, once",
       {{"D:\\Apps\\Kestrune Reader", 100, 5}, {"C:\\Program Files\\Kestrune Notes", 200, 7}},
       {{"D:", 100 + m}, {"C:", 200 + 7 + m}}},
      {"two apps on one other drive",
       {{"E:\\A\\One", 100, 9}, {"e:\\B\\Two", 50, 3}},
       {{"E:", 150 + m}, {"C:", 9 + m}}},
  };
  // Each app's files count on its folder's drive, taken as the upper-cased letter, so "d:" and
  // "e:" merge with "D:" and "E:". The largest package counts once, on the drive of the Program
  // Files argument. Drives are listed by first appearance. For example, D gets 100 + m and C gets
  // 200 + max(5, 7) + m.
  for (const auto& c : cases) EXPECT_EQ(room_needs(c.uses, "C:\\Program Files"), c.needs) << c.what;
}

TEST(InstallRules, TheLongestFileAnAppFolderHolds) {
  App app;
  app.product = "Kestrune Reader";
  // "uninstall.exe" always counts as a file of the folder, so an app with no files still yields
  // 13. The product name is not counted.
  EXPECT_EQ(longest_file(app), 13u) << "uninstall.exe";
  app.files = {{"kestrune-reader.exe", 1}, {"ThirdPartyNotices.txt", 1}};
  EXPECT_EQ(longest_file(app), 21u);
  // Counted as Windows counts: in UTF-16 units, not bytes.
  app.files = {{"Leseger\xC3\xA4t-Hinweise.txt", 1}};
  // "Lesegerät-Hinweise.txt" is 23 bytes in UTF-8 but 22 UTF-16 units, because "ä" is two bytes
  // and one unit.
  EXPECT_EQ(longest_file(app), 22u);
}

TEST(InstallRules, Sentences) {
  // Each of the package's codes with a meaning becomes its sentence; any
  // other is given as the signed number.
  const std::string folder = "D:\\Apps\\Kestrune Reader";
  const struct {
    std::int32_t code;
    std::string said;
  } codes[] = {
      {3, "The uninstaller of the installed Kestrune Reader would not start, so Kestrune Reader was not updated."},
      {4, "The uninstaller of the installed Kestrune Reader failed, so Kestrune Reader was not updated."},
      {5, "Kestrune Reader's files could not be written into D:\\Apps\\Kestrune Reader. Another program may have one "
          "of them open."},
      {8, "Windows lists an uninstaller for Kestrune Reader that is not the one in D:\\Apps\\Kestrune Reader, so "
          "Setup will not run it."},
      {9, "Drive D: does not have room for Kestrune Reader's files."},
      // The packaging tool's own two: cancelled, and stopped by itself.
      {1, "Kestrune Reader's installer was cancelled before it finished. Run Setup again when you want to go on."},
      {2, "Kestrune Reader's installer stopped part-way through its work. Run Setup again; if it stops again, restart "
          "Windows first."},
      {6, "Kestrune Reader's installer stopped with code 6."},
      {-1, "Kestrune Reader's installer stopped with code -1."},
      {static_cast<std::int32_t>(0x80000000u), "Kestrune Reader's installer stopped with code -2147483648."},
  };
  // The folder is quoted whole in code 5's and code 8's sentences. Code 9 names only the drive
  // taken from it, "D:".
  for (const auto& c : codes) EXPECT_EQ(installer_code_sentence("Kestrune Reader", c.code, folder), c.said) << c.code;
  for (const auto& c : codes) {
    const std::string said = installer_code_sentence("Kestrune Reader", c.code, folder);
    // Every sentence must be able to follow the page's own opening, so none may repeat that
    // opening.
    EXPECT_FALSE(said.starts_with("Kestrune Reader could not be installed")) << "the page says that first";
  }
  // When the folder has no drive letter, code 9 names the whole folder where the drive would go.
  EXPECT_EQ(installer_code_sentence("R", 9, "\\\\?\\Volume{1}\\R"), "Drive \\\\?\\Volume{1}\\R does not have room for R's files.");
  // The running outcome's sentence is the product name plus " is open.", with the app id kept.
  EXPECT_EQ(running_outcome("reader", "Kestrune Reader"),
            (Outcome{Outcome::Kind::running, "reader", "Kestrune Reader is open."}));
  EXPECT_EQ(failed_outcome_without_app(kNothingChosen), (Outcome{Outcome::Kind::failed, "", "Nothing was chosen to install."}));
  EXPECT_EQ(not_registered_sentence("Kestrune Reader"),
            "This is not Kestrune Reader's installed uninstaller. Remove Kestrune Reader from Settings \u2192 Apps.");
}

// What an ended uninstaller's code means: gone, open, held by another
// program (worth another try), or failed; never the page's first sentence
// again.
TEST(RemovalRules, WhatTheUninstallersEndMeans) {
  // Code 0 is a success only when the program is gone. Codes 6 and 7 ignore whether the program
  // was left, and 1 and 2 get the packaging tool's own sentences. Any other code, negative ones
  // included, is a failure that quotes the number.
  const struct {
    std::int32_t code;
    bool program_left;
    std::optional<Outcome> outcome;
  } cases[] = {
      {0, false, std::nullopt},
      {0, true, Outcome{Outcome::Kind::failed, "reader", "Kestrune Reader's uninstaller ended, but left its program in place."}},
      {6, true, Outcome{Outcome::Kind::running, "reader", "Kestrune Reader is open."}},
      {7, true,
       Outcome{Outcome::Kind::retry, "reader",
               "Another program has one of Kestrune Reader's files open, so nothing was removed. Close that program, "
               "then try again."}},
      {7, false,
       Outcome{Outcome::Kind::retry, "reader",
               "Another program has one of Kestrune Reader's files open, so nothing was removed. Close that program, "
               "then try again."}},
      // The packaging tool's own two: cancelled, and stopped by itself.
      {1, true,
       Outcome{Outcome::Kind::failed, "reader",
               "Kestrune Reader's uninstaller was cancelled before it finished, and nothing was removed that you "
               "need. Remove Kestrune Reader again when you want to."}},
      {2, true,
       Outcome{Outcome::Kind::failed, "reader",
               "Kestrune Reader's uninstaller stopped part-way through its work, and nothing was removed that you "
               "need. Try again; if it stops again, restart Windows first."}},
      {3, true,
       Outcome{Outcome::Kind::failed, "reader",
               "Kestrune Reader's uninstaller stopped with code 3, and nothing was removed that you need."}},
      {-5, false,
       Outcome{Outcome::Kind::failed, "reader",
               "Kestrune Reader's uninstaller stopped with code -5, and nothing was removed that you need."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uninstaller_outcome("reader", "Kestrune Reader", c.code, c.program_left), c.outcome)
        << c.code << (c.program_left ? " with the program left" : "");
  }
  // These names are the "kind" strings that outcome_to_json writes.
  EXPECT_EQ(outcome_kind_name(Outcome::Kind::retry), "retry");
  EXPECT_EQ(outcome_kind_name(Outcome::Kind::running), "running");
  EXPECT_EQ(outcome_kind_name(Outcome::Kind::failed), "failed");
}

// Which app folders are given an access list of their own: every one that
// does not lie inside a Program Files folder.
TEST(FolderSecurity, FoldersOutsideProgramFilesAreProtected) {
  // The Program Files folders are passed in rather than looked up, so the rule can be tested with
  // fixed paths.
  const std::vector<std::string> program_files = {"C:\\Program Files", "C:\\Program Files (x86)"};
  const struct {
    const char* folder;
    bool needs;
  } cases[] = {
      {"C:\\Program Files\\Kestrune Reader", false},
      {"c:/program files/kestrune reader/", false},
      {"C:\\PROGRAM FILES (X86)\\Kestrune Reader", false},
      {"C:\\Program Files\\Vendor\\Kestrune Reader", false},
      {"C:\\Program Files", false},
      {"D:\\Apps\\Kestrune Reader", true},
      {"D:\\Kestrune Reader", true},
      {"C:\\Apps\\Kestrune Reader", true},
      {"C:\\Program Files2\\Kestrune Reader", true},
      {"C:\\Program Files (x86)x\\Kestrune Reader", true},
      {"D:\\Program Files\\Kestrune Reader", true},
      {"C:\\Users\\ana\\AppData\\Local\\Kestrune Reader", true},
  };
  // The comparison ignores case and accepts forward slashes and a trailing separator. A Program
  // Files folder must match whole names, so "Program Files2" and "Program Files (x86)x" are
  // outside it, and the same path on D: is outside too.
  for (const auto& c : cases) EXPECT_EQ(needs_protected_acl(c.folder, program_files), c.needs) << c.folder;
  // With no Program Files folders, or only an empty one, every folder needs its own list: an empty
  // entry never counts as a prefix of everything.
  EXPECT_TRUE(needs_protected_acl("C:\\Program Files\\Kestrune Reader", {}));
  EXPECT_TRUE(needs_protected_acl("C:\\Program Files\\Kestrune Reader", {""}));
}

// Whether anyone but the administrators can change a folder, from its owner
// and its access list.
TEST(FolderSecurity, WhoCanWriteAFolder) {
  const std::string admins = "S-1-5-32-544";
  const std::string system = "S-1-5-18";
  const std::string users = "S-1-5-32-545";
  const std::string authenticated = "S-1-5-11";
  const std::string ana = "S-1-5-21-1-2-3-1001";
  const std::string me = "S-1-5-21-1-2-3-500";
  // The trusted SIDs are administrators_sids() plus the running administrator, so a folder owned
  // by and writable for "me" counts as not writable by others.
  std::vector<std::string> trusted = administrators_sids();
  trusted.push_back(me);
  // These masks are used as full control, read-and-execute and modify in the cases below.
  constexpr std::uint32_t full = 0x1f01ff;
  constexpr std::uint32_t read_execute = 0x1200a9;
  constexpr std::uint32_t modify = 0x1301bf;
  using Entries = std::vector<AccessEntry>;
  const Entries protected_list = {{true, false, full, admins}, {true, false, full, system}, {true, false, read_execute, users}};
  const struct {
    const char* what;
    Security security;
    // Read with the case names below: an owner outside the trusted SIDs counts as another writer.
    // A missing list (nullopt) counts as open to all, while an empty list grants nothing. Denying
    // entries and entries that apply only to what is made inside are skipped. Any other allow
    // entry for an untrusted SID that carries a writing right makes the folder writable by others.
    bool others;
  } cases[] = {
      {"the list the setup gives", {admins, protected_list}, false},
      {"Program Files as Windows ships it, with its inherit-only creator entry",
       {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
        Entries{{true, false, full, admins}, {true, true, 0x10000000, "S-1-3-0"}, {true, false, read_execute, users}}},
       false},
      {"a drive root's list: authenticated users may modify",
       {admins, Entries{{true, false, full, admins}, {true, false, modify, authenticated}}},
       true},
      {"users may add files", {admins, Entries{{true, false, full, admins}, {true, false, 0x2 | read_execute, users}}}, true},
      {"users may add folders", {admins, Entries{{true, false, full, admins}, {true, false, 0x4, users}}}, true},
      {"users may delete children", {admins, Entries{{true, false, 0x40, users}}}, true},
      {"users may rewrite the list", {admins, Entries{{true, false, 0x40000, users}}}, true},
      {"users may take it over", {admins, Entries{{true, false, 0x80000, users}}}, true},
      {"users get generic write", {admins, Entries{{true, false, 0x40000000, users}}}, true},
      {"users get generic all", {admins, Entries{{true, false, 0x10000000, users}}}, true},
      {"another user owns it", {ana, protected_list}, true},
      {"another user may write", {admins, Entries{{true, false, full, admins}, {true, false, full, ana}}}, true},
      {"the administrator running it may write", {me, Entries{{true, false, full, me}, {true, false, read_execute, users}}}, false},
      {"no list at all", {admins, std::nullopt}, true},
      {"an empty list", {admins, Entries{}}, false},
      {"a denying entry never grants", {admins, Entries{{false, false, full, users}}}, false},
      {"an entry for what is made inside only", {admins, Entries{{true, true, full, users}}}, false},
      {"an owner that cannot be told", {"", protected_list}, true},
  };
  // For the shipped Program Files case to be false, the owner it lists must be among
  // administrators_sids(), and the inherit-only creator entry must be skipped.
  for (const auto& c : cases) EXPECT_EQ(others_can_write(c.security, trusted), c.others) << c.what;
}

// What goes from an app's folder before the elevated work in it: links
// always, whatever their name; the app's own working names only when others
// could have put them there; nothing else, whoever could write.
TEST(FolderSecurity, WhatIsTakenOutOfAFolderBeforeThePackageRuns) {
  // The second field of each entry marks a link.
  const std::vector<FolderEntry> entries = {
      {"~notices.new", true},    {"~reader.new", false},  {"~READER.OLD", false}, {"~update.done", false},
      {"~record.new", false},    {"~setup.new", false},   {"~setup.old", false},  {"~uninst.old", false},
      {"a letter.txt", false},   {"docs", true},          {"setup.json", false},  {"kestrune-reader.exe", true},
      {"~notices.new.txt", false}, {"~other.new", false}, {"uninstall.exe", false},
  };
  const std::vector<std::string> links = {"~notices.new", "docs", "kestrune-reader.exe"};
  // With others unable to write, only the links go, in the input order.
  EXPECT_EQ(entries_to_clear(entries, false), links);
  // When others could write, the setup's own working names go too, in input order and matched
  // without case ("~READER.OLD"). "~other.new", "~notices.new.txt", "setup.json" and
  // "uninstall.exe" stay.
  EXPECT_EQ(entries_to_clear(entries, true),
            (std::vector<std::string>{"~notices.new", "~reader.new", "~READER.OLD", "~update.done", "~record.new",
                                      "~setup.new", "~setup.old", "~uninst.old", "docs", "kestrune-reader.exe"}));
  EXPECT_TRUE(entries_to_clear({}, true).empty());
}

// Who can open the one-run hold's file at all: any right to anyone but the
// administrators lets a user hold it, where only writing counts for a
// folder.
TEST(FolderSecurity, WhoCanOpenTheLockFile) {
  const std::string admins = "S-1-5-32-544";
  const std::string system = "S-1-5-18";
  const std::string users = "S-1-5-32-545";
  using Entries = std::vector<AccessEntry>;
  // This list grants only the administrators and the system. Any allow entry that grants a right
  // to another SID is enough for others to open the file.
  const Entries own_list = {{true, false, 0x1f01ff, admins}, {true, false, 0x1f01ff, system}};
  const struct {
    const char* what;
    Security security;
    bool others;
  } cases[] = {
      {"the hold's own list", {admins, own_list}, false},
      {"Program Files' list inherited: users may read", {admins, Entries{own_list[0], {true, false, 0x1200a9, users}}}, true},
      {"users may only read its attributes", {admins, Entries{own_list[0], {true, false, 0x80, users}}}, true},
      {"users may only synchronize", {admins, Entries{{true, false, 0x100000, users}}}, true},
      {"an entry for what would be made inside", {admins, Entries{own_list[0], {true, true, 0x1200a9, users}}}, false},
      {"a denying entry", {admins, Entries{own_list[0], {false, false, 0x1f01ff, users}}}, false},
      {"an entry that grants nothing", {admins, Entries{{true, false, 0, users}}}, false},
      {"no list at all", {admins, std::nullopt}, true},
      {"another owner", {users, own_list}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(others_can_open(c.security, administrators_sids()), c.others) << c.what;
    // Whatever lets a user change it lets a user open it.
    if (others_can_write(c.security, administrators_sids())) {
      EXPECT_TRUE(c.others) << c.what;
    }
  }
}

TEST(RemovalRules, TheHandOversPieces) {
  const std::string program = "\"C:\\My  Apps\\Kestrune Reader\\setup.exe\"";
  // Without a command line, the tail is the first argument starting with "_?=" and everything
  // after it, joined with single blanks. The folder is the tail without its "_?=", and the leading
  // "--remove" is dropped from args.
  const auto split = hand_over({"--remove", "/P", "/UPDATE", "_?=C:\\Program", "Files\\App"}, "");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->args, (std::vector<std::string>{"/P", "/UPDATE"}));
  EXPECT_EQ(split->tail, "_?=C:\\Program Files\\App");
  EXPECT_EQ(split->folder, "C:\\Program Files\\App");

  // Before the tail, exact "--remove" and "--quiet" are dropped but "--Remove" is kept, since the
  // match is case-sensitive. After the tail starts, every argument is kept as written.
  const auto after = hand_over({"/S", "--quiet", "--Remove", "_?=C:\\A", "--remove", "--quiet"}, "");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->args, (std::vector<std::string>{"/S", "--Remove"}));
  EXPECT_EQ(after->tail, "_?=C:\\A --remove --quiet");

  // A bare "_?=" gives an empty folder, not a refusal.
  EXPECT_EQ(hand_over({"_?="}, "")->folder, "");
  // With no argument starting exactly with "_?=", hand_over returns nothing, even when a line is
  // given.
  EXPECT_FALSE(hand_over({"--remove", "_?", "x_?=C:\\A"}, program + " --remove _? x_?=C:\\A"));

  // bare_folder strips the surrounding quotes and any trailing separators.
  EXPECT_EQ(bare_folder("\"C:\\Program Files\\App\\\"\""), "C:\\Program Files\\App");
  EXPECT_EQ(bare_folder("C:\\App//"), "C:\\App");
}

TEST(RemovalRules, TheTailIsTakenFromTheLineAsItStands) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string line;
    std::string tail;
  };
  // The program name holds two blanks in a row, so a line rebuilt from the arguments would not
  // match the real one.
  const std::string p = "\"C:\\My  Apps\\Kestrune Reader\\setup.exe\"";
  // Given a command line, the tail is the line's own text from where the "_?=" argument begins,
  // with blanks, tabs and trailing spaces as written. Quotes around the tail argument are removed,
  // and a "_?=" inside the program name or inside an earlier quoted argument is skipped.
  const Case cases[] = {
      {"two blanks in a row", {"--remove", "/S", "/UPDATE", "_?=C:\\My", "Apps\\Kestrune", "Reader"},
       p + " --remove /S /UPDATE _?=C:\\My  Apps\\Kestrune Reader", "_?=C:\\My  Apps\\Kestrune Reader"},
      {"tabs and a blank at the end", {"--remove", "_?=C:\\A", "B"}, p + " --remove\t_?=C:\\A\t B ",
       "_?=C:\\A\t B "},
      {"a bare program name", {"--remove", "_?=C:\\A", "B"}, "setup.exe --remove  _?=C:\\A   B",
       "_?=C:\\A   B"},
      {"a quoted program name holding _?=", {"--remove", "_?=D:\\X"}, "\"C:\\_?=\\setup.exe\" --remove _?=D:\\X",
       "_?=D:\\X"},
      {"an argument before it that holds _?= inside quotes", {"--remove", "a _?=b", "_?=C:\\A"},
       p + " --remove \"a _?=b\" _?=C:\\A", "_?=C:\\A"},
      {"written in quotes", {"--remove", "_?=C:\\My  Apps\\R"}, p + " --remove \"_?=C:\\My  Apps\\R\"",
       "_?=C:\\My  Apps\\R"},
      {"in quotes with more after it", {"--remove", "_?=C:\\My  A", "--quiet"},
       p + " --remove \"_?=C:\\My  A\"  --quiet", "_?=C:\\My  A  --quiet"},
      {"letters beyond ASCII", {"--remove", "_?=C:\\Programme\\Leseger\xC3\xA4t"},
       p + " --remove _?=C:\\Programme\\Leseger\xC3\xA4t", "_?=C:\\Programme\\Leseger\xC3\xA4t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto hand = hand_over(c.args, c.line);
    ASSERT_TRUE(hand);
    EXPECT_EQ(hand->tail, c.tail);
    // The folder is always the tail minus its three-character "_?=" prefix.
    EXPECT_EQ(hand->folder, c.tail.substr(3));
  }
}

TEST(RemovalRules, TheSelfDeleteCommandNamesNoPath) {
  // Delayed expansion off: a "!" in a path's value is never read again.
  EXPECT_EQ(self_delete_command(),
            "/d /q /v:off /c \"for /l %i in (1,1,40) do (if exist \"%KESTRUNE_SELF_DELETE_FILE%\" (del /f /q "
            "\"%KESTRUNE_SELF_DELETE_FILE%\" 2>nul & ping -n 2 127.0.0.1 >nul) else (rd "
            "\"%KESTRUNE_SELF_DELETE_FOLDER%\" 2>nul & exit))\"");
}

// Creates the parent folders, then writes the given number of 'x' bytes.
void write(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

TEST(RemovalRules, TheListingWalksFoldersButNeverLinks) {
  kestrune::testing::TempDir dir;
  const fs::path app = dir.path() / "app";
  write(app / "reader.exe", 10);
  write(app / "setup.exe", 20);
  write(app / "setup.json", 3);
  write(app / "uninstall.exe", 30);
  write(app / "fonts" / "a.ttf", 5);
  write(app / "fonts" / "deep" / "b.ttf", 6);
  write(dir.path() / "outside" / "secret.txt", 7);
  // A loop back up the tree, a link out of it and a broken link.
  fs::create_directory_symlink(app, app / "fonts" / "loop");
  fs::create_directory_symlink(dir.path() / "outside", app / "out");
  fs::create_symlink(app / "gone.txt", app / "broken");

  std::vector<fs::path> found;
  // list_files does not enter or list links to folders, so "loop" and "out" are missing from the
  // result. It lists the broken file link like a file.
  list_files(app, found);
  std::vector<std::string> names;
  // Names are compared relative to the app folder with '/' separators, and sorted because the
  // walk's order is not fixed.
  for (const fs::path& p : found) names.push_back(fs::relative(p, app).generic_string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"broken", "fonts/a.ttf", "fonts/deep/b.ttf", "reader.exe", "setup.exe",
                                             "setup.json", "uninstall.exe"}));

  // The three paths given are left out of the listing. Each entry's path is relative, and the
  // broken link is sized as 0 bytes.
  const auto listed = listed_files(app, found, {app / "setup.exe", app / "setup.json", app / "uninstall.exe"});
  std::map<std::string, std::uint64_t> sizes;
  for (const ListedFile& f : listed) sizes[f.path] = f.bytes;
  EXPECT_EQ(sizes, (std::map<std::string, std::uint64_t>{
                       {"broken", 0}, {"fonts/a.ttf", 5}, {"fonts/deep/b.ttf", 6}, {"reader.exe", 10}}));

  std::vector<fs::path> none;
  // A folder that does not exist yields an empty list rather than an error.
  list_files(dir.path() / "missing", none);
  EXPECT_TRUE(none.empty());
}

// --- An update cut off, and the run after it -------------------------------

TEST(UpdateRules, TheAppsOwnLeftoversAndNothingElse) {
  // These names are matched without case ("~READER.OLD", "~Setup.Old").
  for (const char* name : {"~reader.new", "~READER.OLD", "~notices.old", "~icon.new", "~uninst.old", "~update.done",
                           "~setup.new", "~Setup.Old", "~record.new"}) {
    EXPECT_TRUE(is_own_leftover(name)) << name;
  }
  // Near misses are not leftovers: an extra extension, no "~", a "~" not at the start, an unknown
  // stem such as "~notes.new", or "~record" with ".old".
  for (const char* name : {"kestrune-reader.exe", "setup.exe", "setup.json", "uninstall.exe", "~reader.new.txt",
                           "reader.new", "~notes.new", "~record.old", "my ~reader.old", ""}) {
    EXPECT_FALSE(is_own_leftover(name)) << name;
  }
}

TEST(UpdateRules, WhatTheNextRunDoesWithWhatItFinds) {
  using K = RecoveryStep::Kind;
  struct Case {
    const char* what;
    std::vector<std::string> found;
    Recovered recovered;
    std::vector<RecoveryStep> steps;
    // When set, plan_recovery's second argument says Windows already lists the version the package
    // was installing.
    bool listed = false;  // Windows lists the version the package was putting in place
  };
  const std::vector<std::string> installed = {"kestrune-reader.exe", "ThirdPartyNotices.txt", "kestrune-proof.ico",
                                              "uninstall.exe", "setup.exe", "setup.json"};
  // Builds a found list from the whole install, minus the names in less, plus the names in more.
  auto with = [&](std::vector<std::string> more, std::vector<std::string> less = {}) {
    std::vector<std::string> all;
    for (const std::string& name : installed) {
      if (std::find(less.begin(), less.end(), name) == less.end()) all.push_back(name);
    }
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // Each case lists its expected steps grouped per file. The comparison below reorders them first,
  // so only each group's relative order is checked.
  const std::vector<Case> cases = {
      {"a whole install", installed, Recovered::nothing, {}},
      {"cut while staging: nothing of the old version was touched",
       with({"~reader.new", "~notices.new"}), Recovered::nothing,
       {{K::remove, "~reader.new", ""}, {K::remove, "~notices.new", ""}}},
      {"cut after the old files were set aside",
       with({"~reader.new", "~notices.new", "~icon.new", "~uninst.new", "~reader.old", "~notices.old"},
            {"kestrune-reader.exe", "ThirdPartyNotices.txt"}),
       Recovered::rolled_back,
       {{K::put_back, "~reader.old", "kestrune-reader.exe"},
        {K::put_back, "~notices.old", "ThirdPartyNotices.txt"},
        {K::remove, "~reader.new", ""},
        {K::remove, "~notices.new", ""},
        {K::remove, "~icon.new", ""},
        {K::remove, "~uninst.new", ""}}},
      {"cut halfway through the moves: a new reader, the rest old or staged",
       with({"~notices.new", "~icon.new", "~uninst.new", "~reader.old", "~notices.old", "~icon.old", "~uninst.old"},
            {"ThirdPartyNotices.txt", "kestrune-proof.ico", "uninstall.exe"}),
       Recovered::rolled_back,
       {{K::put_back, "~reader.old", "kestrune-reader.exe"},
        {K::put_back, "~notices.old", "ThirdPartyNotices.txt"},
        {K::remove, "~notices.new", ""},
        {K::put_back, "~icon.old", "kestrune-proof.ico"},
        {K::remove, "~icon.new", ""},
        {K::put_back, "~uninst.old", "uninstall.exe"},
        {K::remove, "~uninst.new", ""}}},
      {"every new file in place, the mark written",
       with({"~update.done", "~reader.old", "~notices.old", "~icon.old", "~uninst.old"}), Recovered::finished,
       {{K::remove, "~reader.old", ""},
        {K::remove, "~notices.old", ""},
        {K::remove, "~icon.old", ""},
        {K::remove, "~uninst.old", ""},
        {K::remove_mark, "~update.done", ""}}},
      {"the mark alone: a finished update that could not delete its mark", with({"~update.done"}), Recovered::nothing,
       {{K::remove_mark, "~update.done", ""}}},
      {"the mark beside a file another program held through a removal: no version to complete",
       {"~update.done", "~notices.old"}, Recovered::nothing,
       {{K::remove, "~notices.old", ""}, {K::remove_mark, "~update.done", ""}}},
      // A package ended after its listing and before its mark (ended from
      // outside, it may even report 0): every new file is in place, so the
      // update is completed, the mark written first.
      {"listed, every file in place, nothing staged, no mark",
       with({"~reader.old", "~notices.old", "~icon.old", "~uninst.old"}), Recovered::finished,
       {{K::write_mark, "~update.done", ""},
        {K::remove, "~reader.old", ""},
        {K::remove, "~notices.old", ""},
        {K::remove, "~icon.old", ""},
        {K::remove, "~uninst.old", ""},
        {K::remove_mark, "~update.done", ""}},
       true},
      // The same version listed before it began (a repair): the listing says
      // nothing of how far it came, and a file still staged or missing means
      // it stopped before its moves were done.
      {"listed, a file still staged",
       with({"~icon.new", "~reader.old", "~notices.old", "~icon.old"}, {"kestrune-proof.ico"}), Recovered::rolled_back,
       {{K::put_back, "~reader.old", "kestrune-reader.exe"},
        {K::put_back, "~notices.old", "ThirdPartyNotices.txt"},
        {K::put_back, "~icon.old", "kestrune-proof.ico"},
        {K::remove, "~icon.new", ""}},
       true},
      {"listed, nothing staged, a file missing", with({"~reader.old"}, {"kestrune-reader.exe"}), Recovered::rolled_back,
       {{K::put_back, "~reader.old", "kestrune-reader.exe"}}, true},
      {"the remover cut off mid-swap: no remover in place",
       with({"~setup.old", "~setup.new", "~record.new"}, {"setup.exe"}), Recovered::nothing,
       {{K::put_back, "~setup.old", "setup.exe"}, {K::remove, "~setup.new", ""}, {K::remove, "~record.new", ""}}},
      {"the new remover in place, the old one left (it was running)", with({"~setup.old"}), Recovered::nothing,
       {{K::remove, "~setup.old", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The plan asks only whether a name exists, through the callback, and never lists the folder
    // itself.
    const RecoveryPlan plan = plan_recovery(
        [&](std::string_view name) {
          return std::find(c.found.begin(), c.found.end(), std::string(name)) != c.found.end();
        },
        c.listed);
    EXPECT_EQ(plan.recovered, c.recovered);
    // Whether the package left work of its own behind.
    const bool left = std::any_of(c.found.begin(), c.found.end(), [](const std::string& name) {
      // "~setup" and "~record" names belong to the remover swap, not to the package, so they alone
      // do not set package_left.
      return name.starts_with("~") && !name.starts_with("~setup") && !name.starts_with("~record");
    });
    EXPECT_EQ(plan.package_left, left);
    // Every put-back comes before the first removal: nothing goes before
    // what it stands in for is back.
    std::vector<RecoveryStep> expected = c.steps;
    // The mark is written before anything goes, and so stays first.
    std::stable_partition(expected.begin(), expected.end(),
                          [](const RecoveryStep& s) { return s.kind == K::put_back || s.kind == K::write_mark; });
    EXPECT_EQ(plan.steps, expected);
  }
  EXPECT_EQ(recovered_sentence(Recovered::finished, "Kestrune Reader"),
            "An update of Kestrune Reader that was cut off has been completed.");
  EXPECT_EQ(recovered_sentence(Recovered::rolled_back, "Kestrune Reader"),
            "An update of Kestrune Reader that was cut off has been undone: the version before it is whole again.");
  // Nothing recovered gives an empty sentence, which callers can leave out.
  EXPECT_EQ(recovered_sentence(Recovered::nothing, "Kestrune Reader"), "");
}

// What a run says about an update it had to complete or undo: one an
// earlier run left is "cut off"; this run's own package that stopped is
// told as such, never as an earlier cut. Every failure ends with what the
// person can do.
TEST(UpdateRules, WhatARecoverySays) {
  const struct {
    std::string said;
    std::string expected;
  } cases[] = {
      {recovered_sentence(Recovered::finished, "Kestrune Reader", CutBy::this_run),
       "Kestrune Reader's installer was stopped after its new files were in place, and Setup has completed the "
       "update."},
      {recovered_sentence(Recovered::rolled_back, "Kestrune Reader", CutBy::this_run),
       "Kestrune Reader's installer was stopped part-way, and Setup has undone its work: the version before it is "
       "whole again."},
      {recovered_sentence(Recovered::nothing, "Kestrune Reader", CutBy::this_run), ""},
      {recovery_failed_sentence("Kestrune Reader", "Access is denied. (os error 5)", 5),
       "An update of Kestrune Reader that was cut off could not be undone: Access is denied. (os error 5) Close any "
       "program that may be using the file, or restart Windows, then try again."},
      {recovery_failed_sentence("Kestrune Reader", "The media is write protected. (os error 19)", 19, CutBy::this_run),
       "Kestrune Reader's installer was stopped part-way, and Setup could not put the version before it back: The "
       "media is write protected. (os error 19) Make the drive writable, then try again."},
      {held_leftover_sentence("Kestrune Reader"),
       "Another program holds a file that an update of Kestrune Reader left behind; Windows deletes it when it next "
       "starts, and there is nothing you need to do."},
      {held_leftover_refusal("Kestrune Reader", "C:\\Program Files\\Kestrune Reader"),
       "Another program holds a file that an update of Kestrune Reader left in C:\\Program Files\\Kestrune Reader, so "
       "Kestrune Reader was not changed. Close that program or restart Windows, then try again."},
      {installer_cut_sentence("Kestrune Reader"),
       "Kestrune Reader's installer was stopped before it finished. Run Setup again to finish the work."},
      {lost_track_sentence("The handle is invalid. (os error 6)", true),
       "Setup lost track of the installer: The handle is invalid. (os error 6) Setup stopped it; try again."},
      {lost_track_sentence("The handle is invalid", false),
       "Setup lost track of the installer: The handle is invalid. Restart Windows, then try again."},
      {said_alone(running_outcome("reader", "Kestrune Reader")),
       "Kestrune Reader is open. Close it, so nothing you have just written is lost, then try again."},
      {said_alone(failed_outcome("reader", "Kestrune Reader could not be unpacked.")),
       "Kestrune Reader could not be unpacked."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.said, c.expected);

  // The system's words never stand alone: each error code gets a step.
  const struct {
    std::uint32_t code;
    const char* step;
  } steps[] = {
      {19, "Make the drive writable, then try again."},
      {112, "Free some room on the drive, then try again."},
      {39, "Free some room on the drive, then try again."},
      {21, "Make sure the drive is connected, then try again."},
      {32, "Close the program that has the file open, then try again."},
      {5, "Close any program that may be using the file, or restart Windows, then try again."},
      {1234, "Try again; if the same happens, restart Windows first."},
  };
  // Codes without a step of their own, such as 1234, get the generic try-again step.
  for (const auto& s : steps) EXPECT_EQ(next_step(s.code), s.step) << s.code;
  // err_with_step joins the system's text and the step with a single blank.
  EXPECT_EQ(err_with_step("There is not enough space on the disk. (os error 112)", 112),
            "There is not enough space on the disk. (os error 112) Free some room on the drive, then try again.");

  // Only the package's own names stop a package: an old remover still
  // running beside its successor does not.
  for (const char* name : {"~reader.old", "~NOTICES.OLD", "~icon.new", "~uninst.old"}) EXPECT_TRUE(blocks_package(name)) << name;
  for (const char* name : {"~setup.old", "~record.new", "~update.done", "setup.exe"}) EXPECT_FALSE(blocks_package(name)) << name;
}

TEST(UpdateRules, AnEarlierRecordsOtherFilesStayInsideTheFolder) {
  // Kept are only the relative names inside the folder that are not current files and not the
  // setup's own. Current names match without case ("KESTRUNE-PROOF.ICO"). Parent steps, drive or
  // root paths, streams, "..." and doubled separators are dropped, and the order is kept.
  EXPECT_EQ(files_left_by_record({"kestrune-reader.exe", "old-help.txt", "KESTRUNE-PROOF.ICO", "docs\\guide.txt",
                                  "..\\Windows\\win.ini", "C:\\boot.ini", "\\x", "a\\..\\..\\b", "file.txt:stream",
                                  "...", "setup.exe", "Setup.json", "uninstall.exe", "x\\\\y"},
                                 {"kestrune-reader.exe", "kestrune-proof.ico"}),
            (std::vector<std::string>{"old-help.txt", "docs\\guide.txt"}));
  // An empty record leaves nothing, whatever the current files are.
  EXPECT_TRUE(files_left_by_record({}, {"a"}).empty());
}

}  // namespace
}  // namespace kestrune::setup
