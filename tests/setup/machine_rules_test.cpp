// The platform-free rules under the machine layer: which Uninstall commands
// name the running program.
#include <gtest/gtest.h>

#include "registration.hpp"

namespace kestrune::setup {
namespace {

// The program counts only as the command's first word, either quoted and closed or bare, and
// followed by a space or the end. The path is compared without regard to letter case. A longer
// name, a quote left open, text right after the closing quote, or the program appearing only as an
// argument to another command does not count.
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
  // Even an empty program path does not match an empty quoted word.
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
  // In the first key the program appears in a DisplayIcon and, as a longer name, in an
  // UninstallString; neither counts. The result is true only because of the second key's
  // QuietUninstallString.
  EXPECT_TRUE(registers_uninstaller(printout, program));

  const std::string icon_only =
      "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other\r\n"
      "    DisplayIcon    REG_SZ    \"C:\\Apps\\Kestrune Reader\\setup.exe\"\r\n"
      "    UninstallString    REG_EXPAND_SZ    \"C:\\Apps\\Kestrune Reader\\setup.exe.bak\"\r\n";
  // An icon naming the program does not register it, and an UninstallString naming a longer path
  // does not either, whatever its value type.
  EXPECT_FALSE(registers_uninstaller(icon_only, program));
  // An empty printout registers nothing.
  EXPECT_FALSE(registers_uninstaller("", program));
}

}  // namespace
}  // namespace kestrune::setup
