// The platform-free rules under the machine layer: text between UTF-16,
// UTF-8 and raw bytes, full paths, and which Uninstall commands name the
// running program.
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

TEST(Registration, FullPathsAreThePathsWindowsOpens) {
  struct Case {
    std::string path;
    std::optional<std::string> full;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Kestrune Reader\\setup.exe", "C:\\Program Files\\Kestrune Reader\\setup.exe"},
      {"c:/apps//Reader/setup.exe", "C:\\apps\\Reader\\setup.exe"},
      {"C:\\Apps.\\Kestrune Reader\\setup.exe", "C:\\Apps\\Kestrune Reader\\setup.exe"},
      {"C:\\Windows.\\Kestrune Reader. .\\setup.exe ", "C:\\Windows\\Kestrune Reader\\setup.exe"},
      {"C:\\Apps\\.\\Reader\\..\\Other\\setup.exe", "C:\\Apps\\Other\\setup.exe"},
      {"C:\\..\\..\\Apps", "C:\\Apps"},
      {"C:\\Apps\\Reader\\", "C:\\Apps\\Reader"},
      {"C:\\", "C:\\"},
      {"C:\\Programme\\Leseger\xC3\xA4t\\setup.exe", "C:\\Programme\\Leseger\xC3\xA4t\\setup.exe"},
      {"\\\\server\\share\\Apps.\\setup.exe", "\\\\server\\share\\Apps\\setup.exe"},
      {"\\\\server\\share\\..\\..\\x", "\\\\server\\share\\x"},
      {"\\\\server", std::nullopt},
      {"C:Apps\\setup.exe", std::nullopt},
      {"setup.exe", std::nullopt},
      {"\\Apps\\setup.exe", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(full_path_text(c.path), c.full) << c.path;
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
      // What Windows opens for the text: dotted, slashed, doubled or moved.
      {"\"C:\\Program Files.\\Kestrune Reader\\setup.exe\" --remove", true},
      {"\"C:/Program Files//Kestrune Reader/setup.exe\" --remove", true},
      {"C:\\Program Files\\Other\\..\\Kestrune Reader\\setup.exe. --remove", true},
      {"\"C:\\Program Files\\Kestrune Reader\\setup.exe.old\" --remove", false},
      {"C:\\Program Files\\Kestrune Reader\\setup.exe2 --remove", false},
      {"\"C:\\Program Files\\Kestrune Reader\\setup.exe --remove", false},  // the quote never closes
      {"\"C:\\Program Files\\Kestrune Reader\\setup.exe\"--remove", false},
      {"\"C:\\Windows\\System32\\cmd.exe\" /c \"C:\\Program Files\\Kestrune Reader\\setup.exe\"", false},
      {"\"C:\\Program Files\\Kestrune Reader\\set\"", false},
      {"\"setup.exe\" --remove", false},  // relative: no program of its own
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(command_names_program(c.command, program), c.names) << c.command;
  EXPECT_FALSE(command_names_program("\"\" --remove", ""));
  // The program's own path is normalised too.
  EXPECT_TRUE(command_names_program("\"C:\\Apps\\Kestrune Reader\\setup.exe\" --remove",
                                    "C:\\Apps.\\Kestrune Reader\\setup.exe"));
  // Windows' own comparison may fold more than ASCII.
  const SamePath folds_a_umlaut = [](std::string_view a, std::string_view b) {
    auto fold = [](std::string text) {
      for (std::size_t at; (at = text.find("\xC3\x84")) != std::string::npos;) text.replace(at, 2, "\xC3\xA4");
      return text;
    };
    return same_ascii_case(fold(std::string(a)), fold(std::string(b)));
  };
  const std::string lesegeraet = "\"C:\\Programme\\LESEGER\xC3\x84T\\setup.exe\" --remove";
  EXPECT_FALSE(command_names_program(lesegeraet, "C:\\Programme\\Leseger\xC3\xA4t\\setup.exe"));
  EXPECT_TRUE(command_names_program(lesegeraet, "C:\\Programme\\Leseger\xC3\xA4t\\setup.exe", folds_a_umlaut));
}

}  // namespace
}  // namespace kestrune::setup
