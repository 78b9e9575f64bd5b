// The platform-free rules under the machine layer: text between UTF-16,
// UTF-8 and raw bytes, and which Uninstall commands name the running program.
#include <gtest/gtest.h>

#include "registration.hpp"
#include "wide_text.hpp"

namespace kestrune::setup {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(WideText, Utf16ToUtf8ReplacesOnlyUnpairedSurrogates) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"C:\\Program Files", "C:\\Program Files"},
      {u"L\u00ebser \u66f8", "L\xC3\xAB" "ser \xE6\x9B\xB8"},
      {u"\U0001F4D6", "\xF0\x9F\x93\x96"},
      {std::u16string(u"a") + char16_t(0xD83D) + u"b", "a" + kFFFD + "b"},  // lone high
      {std::u16string(u"a") + char16_t(0xDCD6), "a" + kFFFD},              // lone low
      {std::u16string(1, char16_t(0xD83D)), kFFFD},                          // high at the end
      {std::u16string{char16_t(0xDCD6), char16_t(0xD83D)}, kFFFD + kFFFD},  // the wrong way round
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_from_utf16(c.in), c.out);
}

TEST(WideText, Utf8AndUtf16RoundTrip) {
  const std::string text = "\"C:\\Apps\\L\xC3\xAB" "ser\" \xF0\x9F\x93\x96 \xE2\x80\x94";
  EXPECT_EQ(utf8_from_utf16(utf16_from_utf8(text)), text);
  EXPECT_EQ(utf16_from_utf8("\xF0\x9F\x93\x96"), (std::u16string{char16_t(0xD83D), char16_t(0xDCD6)}));
  EXPECT_EQ(utf16_from_utf8("a\xFF"), (std::u16string{u'a', char16_t(0xFFFD)}));
}

TEST(WideText, LossyUtf8ReplacesEachMaximalSubpart) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"valid text stays", "Kestrune \xE2\x80\x94 L\xC3\xAB" "ser \xF0\x9F\x93\x96", "Kestrune \xE2\x80\x94 L\xC3\xAB" "ser \xF0\x9F\x93\x96"},
      {"a replacement character stays", kFFFD, kFFFD},
      {"a stray byte", "a\xFF" "b", "a" + kFFFD + "b"},
      {"an overlong form, byte by byte", "\xC0\xAF", kFFFD + kFFFD},
      {"a cut sequence is one", "\xE2\x82" "x", kFFFD + "x"},
      {"a cut four-byte sequence is one", "\xF0\x9F\x93", kFFFD},
      {"an encoded surrogate, byte by byte", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
      {"beyond U+10FFFF, byte by byte", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"a Latin-1 line from a child", "Gr\xFC\xDF" "e\r\n", "Gr" + kFFFD + kFFFD + "e\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.what;
}

TEST(Registration, ACommandNamesTheProgramOnlyAsItsCommand) {
  const std::string program = "C:\\Program Files\\Kestrune Reader\\setup.exe";
  struct Case {
    std::string command;
    bool names;
  };
  const Case cases[] = {
      {"\"C:\\Program Files\\Kestrune Reader\\setup.exe\" --remove", true},
      {"\"C:\\Program Files\\Kestrune Reader\\setup.exe\"", true},
      {"C:\\Program Files\\Kestrune Reader\\setup.exe --remove --quiet", true},
      {"C:\\Program Files\\Kestrune Reader\\setup.exe", true},
      {"\"c:\\program files\\KESTRUNE READER\\SETUP.EXE\" --remove", true},
      {"\"C:\\Program Files\\Kestrune Reader\\setup.exe.old\" --remove", false},
      {"C:\\Program Files\\Kestrune Reader\\setup.exe2 --remove", false},
      {"\"C:\\Program Files\\Kestrune Reader\\setup.exe --remove", false},  // the quote never closes
      {"\"C:\\Program Files\\Kestrune Reader\\setup.exe\"--remove", false},
      {"\"C:\\Windows\\System32\\cmd.exe\" /c \"C:\\Program Files\\Kestrune Reader\\setup.exe\"", false},
      {"\"C:\\Program Files\\Kestrune Reader\\set\"", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(command_names_program(c.command, program), c.names) << c.command;
  EXPECT_FALSE(command_names_program("\"\" --remove", ""));
}

TEST(Registration, AnyEntryOfTheSearchCanRegisterTheProgram) {
  const std::string program = "C:\\Apps\\Kestrune Reader\\setup.exe";
  // What reg.exe prints for `query ... /s /f <program> /d`: an entry whose
  // command is a longer name comes first, the real one after it.
  const std::string printout =
      "\r\n"
      "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other\r\n"
      "    UninstallString    REG_SZ    \"C:\\Apps\\Kestrune Reader\\setup.exe.bak\" --remove\r\n"
      "    DisplayIcon    REG_SZ    \"C:\\Apps\\Kestrune Reader\\setup.exe\"\r\n"
      "\r\n"
      "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune Reader\r\n"
      "    QuietUninstallString    REG_SZ    \"C:\\Apps\\Kestrune Reader\\setup.exe\" --remove --quiet\r\n"
      "\r\n"
      "End of search: 3 match(es) found.\r\n";
  EXPECT_TRUE(registers_uninstaller(printout, program));

  const std::string icon_only =
      "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other\r\n"
      "    DisplayIcon    REG_SZ    \"C:\\Apps\\Kestrune Reader\\setup.exe\"\r\n"
      "    UninstallString    REG_EXPAND_SZ    \"C:\\Apps\\Kestrune Reader\\setup.exe.bak\"\r\n";
  EXPECT_FALSE(registers_uninstaller(icon_only, program));
  EXPECT_FALSE(registers_uninstaller("", program));
}

}  // namespace
}  // namespace kestrune::setup
