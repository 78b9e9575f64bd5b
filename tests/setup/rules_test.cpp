// The setup's pure rules: versions, install folders, registry key paths
// and Windows command lines.
#include <gtest/gtest.h>

#include <random>

#include "command_line.hpp"
#include "folders.hpp"
#include "reg_text.hpp"
#include "versions.hpp"

namespace kestrune::setup {
namespace {

using Parts = std::vector<std::uint64_t>;
// Table tests for the setup's pure rules: version_parts and compare_versions, check_folder with
// its path-length check, uninstall_key and split_registry_key, and quote_argument with
// command_line. split_arguments is a reference reading of a Windows command line kept in the test
// itself. Each quoted result can therefore be split back and compared with the argument it came
// from. kMax is the largest 64-bit unsigned value, the biggest piece version_parts still reads.
constexpr std::uint64_t kMax = 18446744073709551615u;

// The expected parts show the rules. A version splits at each dot and white space around each
// piece is trimmed. One leading plus is allowed. A piece that is not wholly ASCII digits, or that
// overflows 64 bits, reads as 0. So "1.2-beta" gives 1 and 0, "1..2" keeps an empty middle piece
// as 0, and "1 2" gives a single 0 because the inner blank leaves no number.
TEST(VersionParts, ReadsEachPieceOrZero) {
  struct Case {
    std::string text;
    Parts parts;
  };
  const Case cases[] = {
      {"1.0.1", {1, 0, 1}},
      {"", {0}},
      {"1.", {1, 0}},
      {".", {0, 0}},
      {"+1", {1}},
      {"+", {0}},
      {"-", {0}},
      {"++1", {0}},
      {"-1", {0}},
      {" 2 ", {2}},
      {" 1 . 2 ", {1, 2}},
      {"\xE3\x80\x80" "3\xC2\xA0.\t4\n", {3, 4}},
      {"007", {7}},
      {"1.2-beta", {1, 0}},
      {"beta.1", {0, 1}},
      {"1 2", {0}},
      {"\xEF\xBC\x93", {0}},  // a full-width 3 is no ASCII digit
      {"18446744073709551615", {kMax}},
      {"18446744073709551616", {0}},
      {"99999999999999999999", {0}},
      {"1..2", {1, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(version_parts(c.text), c.parts);
  }
}

TEST(CompareVersions, ComparesPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"1.0", "1.0.0", 0},
      {"1", "1.0", 0},
      {"1.0.1", "1.0.1.0", 0},
      {"1.0.1.0", "1.0.1", 0},
      {"1.2", "1.10", -1},
      {"2", "10", -1},
      {"1.0.1", "1.0.0", 1},
      {"1.0.0.1", "1.0", 1},
      {"1.0", "1.0.0.1", -1},
      {" 1 . 2 ", "1.2", 0},
      {"1.2-beta", "1.2", -1},
      {"beta.1", "0.1", 0},
      {"+3", "3", 0},
      {"99999999999999999999", "0", 0},
      {"18446744073709551615", "18446744073709551614", 1},
      {"", "0", 0},
      {"", "0.0.1", -1},
      {"1.", "1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " against " + c.b);
    // The result is compared exactly, so it must be -1, 0 or 1, not just any sign.
    EXPECT_EQ(compare_versions(c.a, c.b), c.order);
  }
}

// Each case expects either the cleaned folder or a refusal. Cleaning trims surrounding white
// space, turns forward slashes into backslashes, merges repeated separators and drops a trailing
// one. Drive roots, relative paths, dot components, names ending in a dot or blank, reserved
// characters, control bytes and device names are refused as not whole. Network and device prefixes
// are refused as network. The given Windows folder and anything inside it are refused regardless
// of case.
TEST(CheckFolder, CleansOrRefusesEachFolder) {
  // The refusal texts come from the library's constants, so the table checks which refusal is
  // given, not its wording.
  const std::string network(kRefuseNetwork), whole(kRefuseNotWhole), drive(kRefuseDrive), windows(kRefuseWindows);
  struct Case {
    std::string folder;
    std::string windows_folder;
    std::variant<std::string, FolderRefusal> answer;
  };
  const std::string w = "C:\\Windows";
  // Device names are refused with or without an extension or a trailing blank (con.txt, "Com1 "),
  // but CONSOLE and COM0 pass. Windows.old and WindowsApps pass because only the folder itself and
  // its children are refused. The last two cases show that the check follows the windows_folder
  // argument, D:\WINNT, rather than a fixed C:\Windows.
  const Case cases[] = {
      {"  D:\\Apps\\  ", w, "D:\\Apps"},
      {"C:\\Program Files\\Kestrune Reader", w, "C:\\Program Files\\Kestrune Reader"},
      // Separators: the folder comes back as Windows and the package read it.
      {"c:/apps/Reader//", w, "c:\\apps\\Reader"},
      {"C:\\\\Apps", w, "C:\\Apps"},
      {"C:\\Apps\\\\Kestrune  Reader", w, "C:\\Apps\\Kestrune  Reader"},
      {"C:/\\/Apps", w, "C:\\Apps"},
      {"\xE3\x80\x80" "D:\\Apps\xC2\xA0", w, "D:\\Apps"},
      {"C:\\Apps\\.hidden", w, "C:\\Apps\\.hidden"},
      {"C:\\a", w, "C:\\a"},
      // Drive roots and relative folders.
      {"C:\\", w, FolderRefusal{whole}},
      {"C:/", w, FolderRefusal{whole}},
      {"C:", w, FolderRefusal{whole}},
      {"C:Apps", w, FolderRefusal{whole}},
      {"Apps", w, FolderRefusal{whole}},
      {"\\Apps", w, FolderRefusal{whole}},
      {"/Apps", w, FolderRefusal{whole}},
      {"", w, FolderRefusal{whole}},
      {" \t ", w, FolderRefusal{whole}},
      {"\\", w, FolderRefusal{whole}},
      {"1:\\Apps", w, FolderRefusal{whole}},
      {"\xC3\x84:\\Apps", w, FolderRefusal{whole}},
      // Dot components.
      {"C:\\Apps\\..\\Windows\\System32", w, FolderRefusal{whole}},
      {"C:\\Apps\\..", w, FolderRefusal{whole}},
      {"C:/Apps/./Reader", w, FolderRefusal{whole}},
      {"C:\\.", w, FolderRefusal{whole}},
      {"C:\\..\\", w, FolderRefusal{whole}},
      // Names Windows would not keep as written.
      {"C:\\Apps.", w, FolderRefusal{whole}},
      {"C:\\Apps.\\Reader", w, FolderRefusal{whole}},
      {"C:\\Windows.", w, FolderRefusal{whole}},
      {"C:\\Windows...\\", w, FolderRefusal{whole}},
      {"C:\\Apps \\Reader", w, FolderRefusal{whole}},
      {"C:\\Windows::$INDEX_ALLOCATION", w, FolderRefusal{whole}},
      {"C:\\Apps\\Re:ader", w, FolderRefusal{whole}},
      {"C:\\Apps\\Read?er", w, FolderRefusal{whole}},
      {"C:\\Apps\\*", w, FolderRefusal{whole}},
      {"C:\\Apps\\<x>", w, FolderRefusal{whole}},
      {"C:\\Apps\\a|b", w, FolderRefusal{whole}},
      {"C:\\Apps\\Re\"ader", w, FolderRefusal{whole}},
      {std::string("C:\\Apps\\a\x01") + "b", w, FolderRefusal{whole}},
      {std::string("C:\\Apps\\a\0b", 11), w, FolderRefusal{whole}},
      {"C:\\Apps\\NUL", w, FolderRefusal{whole}},
      {"C:\\Apps\\con.txt", w, FolderRefusal{whole}},
      {"C:\\Apps\\Com1 ", w, FolderRefusal{whole}},
      {"C:\\LPT9\\Reader", w, FolderRefusal{whole}},
      {"C:\\Apps\\CONSOLE", w, "C:\\Apps\\CONSOLE"},
      {"C:\\Apps\\COM0", w, "C:\\Apps\\COM0"},
      {"C:\\Apps\\ Reader", w, "C:\\Apps\\ Reader"},
      {"C:\\Programme\\Leseger\xC3\xA4t", w, "C:\\Programme\\Leseger\xC3\xA4t"},
      {"C:\\Apps\\v1.0.1", w, "C:\\Apps\\v1.0.1"},
      // The network and devices.
      {"\\\\server\\share\\Apps", w, FolderRefusal{network}},
      {"\\\\?\\C:\\Apps", w, FolderRefusal{network}},
      {"\\\\.\\C:\\Apps", w, FolderRefusal{network}},
      {"//srv/share", w, FolderRefusal{network}},
      {"\\/srv/share", w, FolderRefusal{network}},
      {"  \\\\server\\share  ", w, FolderRefusal{network}},
      // The Windows folder.
      {"C:\\Windows", w, FolderRefusal{windows}},
      {"c:\\WINDOWS\\", w, FolderRefusal{windows}},
      {"C:\\Windows\\Temp", w, FolderRefusal{windows}},
      {"C:/Windows/Temp", w, FolderRefusal{windows}},
      {"C:\\\\Windows", w, FolderRefusal{windows}},
      {"C:\\Windows\\\\System32", w, FolderRefusal{windows}},
      {"C:\\Windows.old", w, "C:\\Windows.old"},
      {"C:\\WindowsApps", w, "C:\\WindowsApps"},
      {"D:\\Windows", w, "D:\\Windows"},
      {"D:\\WINNT\\Apps", "D:\\WINNT", FolderRefusal{windows}},
      {"C:\\Windows\\Apps", "D:\\WINNT", "C:\\Windows\\Apps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.folder + "\" with " + c.windows_folder);
    EXPECT_EQ(check_folder(c.folder, c.windows_folder), c.answer);
  }
}

// A folder whose app folder and longest file pass Windows' classic path
// limit, or with a name longer than one may be, is refused before anything
// is written; without the apps the rule is not asked.
TEST(CheckFolder, PathsTooLongForWindows) {
  const std::string w = "C:\\Windows";
  // "Kestrune Reader" is 15 units and 21 is the length of ThirdPartyNotices.txt, so with two
  // separators a folder gains 38 units. 221 + 38 = 259 is accepted and 222 + 38 = 260 is refused.
  const std::vector<FolderFit> reader = {{"Kestrune Reader", 21}};
  const std::string too_long(kRefuseTooLong);
  // "\Kestrune Reader\ThirdPartyNotices.txt" adds 38 units: 221 fit.
  const std::string fits = "C:\\" + std::string(218, 'a');
  ASSERT_EQ(fits.size(), 221u);
  EXPECT_EQ(check_folder(fits, w, reader), FolderCheck(fits));
  EXPECT_EQ(check_folder(fits + "b", w, reader), FolderCheck(FolderRefusal{too_long}));
  // Without a list of apps no length is checked, so the same 222-unit folder comes back unchanged.
  EXPECT_EQ(check_folder(fits + "b", w), FolderCheck(fits + "b"));
  // A folder that already bears the app's name gets no second one.
  const std::string named = "C:\\" + std::string(218, 'a') + "\\Kestrune Reader";
  // named is 237 units and already ends in the app's name, so only a separator and 21 units are
  // added: 237 + 22 = 259 fits. Appending x makes it too long.
  EXPECT_EQ(check_folder(named, w, reader), FolderCheck(named));
  EXPECT_EQ(check_folder(named + "x", w, reader), FolderCheck(FolderRefusal{too_long}));
  // With two apps each gets its own folder below it, named or not.
  const std::vector<FolderFit> two = {{"Kestrune Reader", 21}, {"Notes", 9}};
  // With two apps the named folder no longer serves as the reader's own, so Kestrune Reader is
  // added below it again: 237 + 38 = 275 is refused.
  EXPECT_EQ(check_folder(named, w, two), FolderCheck(FolderRefusal{too_long}));
  // Counted in UTF-16 units: each of these characters is three bytes.
  const std::string wide = "C:\\" + [] {
    std::string s;
    for (int i = 0; i < 218; ++i) s += "\xE6\x9B\xB8";
    return s;
  }();
  EXPECT_EQ(check_folder(wide, w, reader), FolderCheck(wide));
  // One name longer than 255 units, and folders of 240, 300 and 1,000.
  EXPECT_EQ(check_folder("D:\\" + std::string(256, 'n'), w, std::vector<FolderFit>{{"R", 1}}), FolderCheck(FolderRefusal{too_long}));
  // The folders are built from names of at most 100 characters, for example 100, 100 and 35 for
  // 240. So they fail on total length, never on a single name.
  for (std::size_t length : {240u, 300u, 1000u}) {
    std::string folder = "C:";
    while (folder.size() < length) folder += "\\" + std::string(std::min<std::size_t>(100, length - folder.size() - 1), 'd');
    SCOPED_TRACE(folder.size());
    EXPECT_EQ(check_folder(folder, w, reader), FolderCheck(FolderRefusal{too_long}));
  }
}

TEST(UninstallKey, IsTheRootAndTheProduct) {
  // 56 is the length of the expected prefix up to Uninstall, without the separator that comes
  // before the product name.
  EXPECT_EQ(UNINSTALL_ROOT.size(), 56u);
  EXPECT_EQ(uninstall_key("Kestrune Reader"),
            "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune Reader");
}

// Short and long root names are accepted in any case and a trailing backslash is dropped. A root
// alone gives an empty subkey. A root name only matches as a whole segment, so HKLMX and
// HKEY_LOCAL give no value.
TEST(RegistryKeyPath, SplitsTheRootFromTheKeyBelowIt) {
  using Root = RegistryKeyPath::Root;
  struct Case {
    std::string key;
    std::optional<RegistryKeyPath> path;
  };
  const Case cases[] = {
      {uninstall_key("Kestrune Reader"),
       RegistryKeyPath{Root::local_machine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune Reader"}},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\x", RegistryKeyPath{Root::local_machine, "SOFTWARE\\x"}},
      {"hkcu\\Software\\Microsoft\\EdgeUpdate\\", RegistryKeyPath{Root::current_user, "Software\\Microsoft\\EdgeUpdate"}},
      {"HKEY_CURRENT_USER\\a", RegistryKeyPath{Root::current_user, "a"}},
      {"HKCR\\.proof", RegistryKeyPath{Root::classes_root, ".proof"}},
      {"HKEY_USERS\\.DEFAULT", RegistryKeyPath{Root::users, ".DEFAULT"}},
      {"HKU", RegistryKeyPath{Root::users, ""}},
      {"HKLM\\Software\\Leseger\xC3\xA4t", RegistryKeyPath{Root::local_machine, "Software\\Leseger\xC3\xA4t"}},
      {"HKLMX\\Software", std::nullopt},
      {"HKEY_LOCAL\\Software", std::nullopt},
      {"Software\\Microsoft", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(split_registry_key(c.key), c.path) << c.key;
}

// How a Windows program splits its command line into arguments (the
// Microsoft C runtime's rules), for the arguments after the program.
std::vector<std::string> split_arguments(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Blanks and tabs between arguments are skipped. Reaching the end here means no further
    // argument, so a line of only blanks gives none.
    if (i >= line.size()) return args;
    std::string arg;
    bool quoted = false;
    // An argument runs until an unquoted blank or tab; inside quotes, blanks and tabs belong to
    // it.
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // Backslashes are counted first, because what they mean depends on whether a quote follows
      // them.
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        // Before a quote, each pair of backslashes gives one backslash. For example, 5 backslashes
        // and a quote give 2 backslashes and then, since 5 is odd, a literal quote.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
          ++i;
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
        } else {
          // Any other quote only opens or closes quoting and adds no character.
          quoted = !quoted;
          ++i;
        }
      } else {
        // Backslashes not followed by a quote are kept as written.
        arg.append(backslashes, '\\');
        // The character test is repeated because the run of backslashes may have stopped at a
        // blank, a tab or the end of the line.
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg.push_back(line[i++]);
      }
    }
    // A pair of empty quotes still pushes an empty argument here, which is why an empty string has
    // to be sent as "".
    args.push_back(std::move(arg));
  }
}

// Each expected text is also split back and must give exactly the one original argument. Only
// blanks, tabs and the empty string cause wrapping. A quote is escaped with a backslash.
// Backslashes are doubled only before a quote or before the closing quote, so "C:\Program Files\"
// ends with two backslashes inside the quotes and the last one does not escape the closing quote.
TEST(QuoteArgument, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const Case cases[] = {
      {"query", "query"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      // The run-time parts arguments at blanks and tabs only: a line break,
      // a vertical tab or a quote alone needs no wrapping.
      {"a\nb", "a\nb"},
      {"a\vb", "a\vb"},
      {"a\"b", "a\\\"b"},
      {"\"", "\\\""},
      {"a\\b", "a\\b"},
      {"a\\", "a\\"},
      {"a\\\\\"b", "a\\\\\\\\\\\"b"},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"C:\\Program Files\\\\", "\"C:\\Program Files\\\\\\\\\""},
      {"say \"hi\\\"", "\"say \\\"hi\\\\\\\"\""},
      {"IMAGENAME eq kestrune-reader.exe", "\"IMAGENAME eq kestrune-reader.exe\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(quote_argument(c.argument), c.quoted);
    EXPECT_EQ(split_arguments(c.quoted), std::vector<std::string>{c.argument});
  }
}

TEST(QuoteArgument, EveryArgumentArrivesWhole) {
  // The fixed seed makes every round repeat exactly, so a failing line can be reproduced.
  std::mt19937 rng(4102);
  // The alphabet holds the characters the splitting rules treat specially, blank, tab, quote and
  // backslash, plus two plain letters.
  static constexpr char kAlphabet[] = "ab \t\"\\";
  for (int round = 0; round < 20000; ++round) {
    // Each round builds one to four arguments of zero to six characters, so empty arguments and
    // runs of backslashes before quotes both come up.
    std::vector<std::string> args(1 + rng() % 4);
    for (std::string& arg : args)
      for (std::size_t n = rng() % 7; n > 0; --n) arg.push_back(kAlphabet[rng() % 6]);
    const std::string line = command_line("C:\\windows\\system32\\reg.exe", args);
    // The arguments start right after reg.exe, its closing quote and a blank, 9 characters past
    // the start of the match.
    const std::string tail = line.substr(line.find("reg.exe\" ") + 9);
    ASSERT_EQ(split_arguments(tail), args) << line;
  }
}

// The program is quoted in every case, even x.exe without a blank. Arguments go through
// quote_argument, so only those with blanks, and empty ones, gain quotes. With no arguments the
// line is just the quoted program.
TEST(CommandLine, WrapsTheProgramAndQuotesEachArgument) {
  EXPECT_EQ(command_line("C:\\windows\\system32\\reg.exe",
                         {"query", uninstall_key("Kestrune Reader"), "/v", "DisplayVersion", "/reg:64"}),
            "\"C:\\windows\\system32\\reg.exe\" query "
            "\"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune Reader\" /v DisplayVersion "
            "/reg:64");
  EXPECT_EQ(command_line("C:\\Windows\\System32\\tasklist.exe", {"/FI", "IMAGENAME eq kestrune-reader.exe", "/FO",
                                                                  "CSV", "/NH"}),
            "\"C:\\Windows\\System32\\tasklist.exe\" /FI \"IMAGENAME eq kestrune-reader.exe\" /FO CSV /NH");
  EXPECT_EQ(command_line("C:\\a b\\x.exe", {}), "\"C:\\a b\\x.exe\"");
  EXPECT_EQ(command_line("x.exe", {"", "/d", ""}), "\"x.exe\" \"\" /d \"\"");
}

}  // namespace
}  // namespace kestrune::setup
