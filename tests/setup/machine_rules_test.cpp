// The platform-free rules under the machine layer: full paths, and which
// Uninstall commands name the running program.
#include <gtest/gtest.h>

#include "registration.hpp"

namespace kestrune::setup {
namespace {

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
