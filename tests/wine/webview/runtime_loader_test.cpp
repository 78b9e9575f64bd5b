// The loader's rules for which installed runtime a process may load, under
// Wine: the folders the channels name (the user's own registry not read by
// an elevated process), and the refusals: a runtime older than the oldest
// this host can use, a folder that names no version, and for an elevated
// process a folder the user's registry named or one outside the Program
// Files folders.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime_loader.hpp"
#include "wine_test.hpp"

namespace kestrune::wine_test {
namespace {

using fw::win32_backend::RuntimeFolder;
using fw::win32_backend::runtime_refusal;

// The roots an elevated process's runtime must lie under in the cases below.
const std::vector<std::wstring> kProgramFiles = {L"C:\\Program Files", L"C:\\Program Files (x86)"};
constexpr wchar_t kMachineRuntime[] = L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\131.0.2903.70";
constexpr wchar_t kUserRuntime[] = L"C:\\users\\me\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\131.0.2903.70";

// Each row gives a folder, whether the user's own registry named it and whether the process is
// elevated, and is checked against runtime_refusal's answer.
TEST(RuntimeLoader, WhichRuntimeAProcessMayLoad) {
  struct Case {
    const wchar_t* folder;
    bool per_user;
    bool elevated;
    // A substring the refusal message must contain, so one row can check a short phrase such as
    // "is older than".
    const char* refusal;  // a part of the sentence; none: allowed
  };
  const Case cases[] = {
      {kMachineRuntime, false, false, nullptr},
      {kMachineRuntime, false, true, nullptr},
      {L"c:\\program files (x86)\\Microsoft\\EdgeWebView\\Application\\131.0.2903.70\\", false, true, nullptr},
      {L"C:\\Program Files\\Microsoft\\EdgeWebView\\Application\\86.0.616.0", false, true, nullptr},
      {kUserRuntime, true, false, nullptr},
      {kUserRuntime, true, true, "the user's own registry names it, and this program runs elevated"},
      {L"C:\\Program Files\\Microsoft\\EdgeWebView\\Application\\131.0.2903.70", true, true,
       "the user's own registry names it"},
      {L"C:\\users\\Public\\Downloads\\131.0.2903.70", false, true, "it lies outside the Program Files folders"},
      {L"C:\\Program Files\\..\\users\\me\\131.0.2903.70", false, true, "it lies outside the Program Files folders"},
      {L"C:\\Program Files evil\\131.0.2903.70", false, true, "it lies outside the Program Files folders"},
      {L"C:\\Program Files\\..\\users\\me\\131.0.2903.70", false, false, nullptr},
      {L"C:\\Program Files\\Microsoft\\EdgeWebView\\Application\\86.0.615.99", false, false,
       "version 86.0.615.99 is older than 86.0.616.0, the oldest this program can use"},
      {L"C:\\Program Files\\Microsoft\\EdgeWebView\\Application\\9.0.9999.9", false, false, "is older than 86.0.616.0"},
      {L"C:\\Program Files\\Microsoft\\EdgeWebView\\Application\\131.0.2903", false, false, "its folder names no version"},
      {L"C:\\Program Files\\Microsoft\\EdgeWebView\\Application", false, false, "its folder names no version"},
      {L"C:\\Program Files\\Microsoft\\EdgeWebView\\Application\\131.0.2903.70.1", false, false,
       "its folder names no version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.folder) + (c.per_user ? " (the user's)" : " (the machine's)") +
                 (c.elevated ? ", elevated" : ""));
    // An empty optional means the runtime is allowed, and a filled one holds the whole refusal
    // sentence.
    const auto refusal = runtime_refusal(RuntimeFolder{c.folder, c.per_user}, c.elevated, kProgramFiles);
    if (!c.refusal) {
      // The streamed text is evaluated only when the expectation fails, which is when refusal
      // holds a value, so the dereference is reached only then.
      EXPECT_FALSE(refusal) << *refusal;
      continue;
    }
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
    // rfind from position 0 returning 0 checks a prefix: every refusal begins with "the runtime at
    // <folder> is refused: ".
    EXPECT_EQ(refusal->rfind("the runtime at " + utf8(c.folder) + " is refused: ", 0), 0u) << *refusal;
  }
}

TEST(RuntimeLoader, AnElevatedProcessReadsOnlyTheMachinesChannels) {
  const std::wstring key =
      L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  HKEY user = nullptr;
  // The per-user value is written to the 32-bit view, where the EdgeUpdate key is also read from
  // HKLM.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                            &user, nullptr),
            ERROR_SUCCESS);
  const std::wstring folder = kUserRuntime;
  // The size is in bytes and counts the terminator.
  RegSetValueExW(user, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  const auto elevated = fw::win32_backend::installed_runtime_folders(true);
  const auto not_elevated = fw::win32_backend::installed_runtime_folders(false);
  // The value is removed before any assertion, so an ASSERT that returns early still leaves the
  // user's registry as it was.
  RegDeleteValueW(user, L"EBWebView");
  RegCloseKey(user);

  // The prefix's stand-in is the machine's (wine-prefix --web-view).
  ASSERT_FALSE(not_elevated.empty());
  // The machine's folders come first and the user's last.
  EXPECT_FALSE(not_elevated.front().per_user);
  EXPECT_TRUE(not_elevated.back().per_user);
  EXPECT_EQ(not_elevated.back().folder, folder);
  for (const auto& found : elevated) EXPECT_FALSE(found.per_user) << utf8(found.folder);
  // Elevation drops exactly one entry, the user's folder.
  EXPECT_EQ(elevated.size() + 1, not_elevated.size());
}

// runtime_setting matches names that start with "WEBVIEW2_" in any case, as the table shows;
// "WEBVIEW2" with no underscore, or with anything before it, is kept.
TEST(RuntimeLoader, TheRuntimesOwnSettingsAreTakenOutOfTheEnvironment) {
  using fw::win32_backend::remove_runtime_settings;
  using fw::win32_backend::runtime_setting;
  const std::vector<std::pair<const wchar_t*, bool>> names = {
      {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", true},
      {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", true},
      {L"WEBVIEW2_USER_DATA_FOLDER", true},
      {L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", true},
      {L"webview2_additional_browser_arguments", true},  // names are the same in any case
      {L"WEBVIEW2_", true},
      {L"WEBVIEW2", false},
      {L"WEBVIEW_USER_DATA_FOLDER", false},
      {L"KESTRUNE_WEBVIEW_LOG", false},
      {L"XWEBVIEW2_USER_DATA_FOLDER", false},
  };
  for (const auto& [name, setting] : names) EXPECT_EQ(runtime_setting(name), setting) << utf8(name);

  // Sets two runtime settings, one in lowercase, and one unrelated variable, so exactly 2 should
  // be removed.
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--remote-debugging-port=9222");
  SetEnvironmentVariableW(L"webview2_user_data_folder", L"C:\\users\\public\\data");
  SetEnvironmentVariableW(L"KESTRUNE_KEPT", L"1");
  EXPECT_EQ(remove_runtime_settings().size(), 2u);
  wchar_t value[64];
  EXPECT_EQ(GetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", value, 64), 0u);
  // It is read back in uppercase: Windows looks up environment names regardless of case, so 0
  // shows the lowercase variable is gone.
  EXPECT_EQ(GetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", value, 64), 0u);
  // 1 is the length of "1", so the unrelated variable survived.
  EXPECT_EQ(GetEnvironmentVariableW(L"KESTRUNE_KEPT", value, 64), 1u);
  // Passing nullptr deletes the variable, leaving the environment as it was before the test.
  SetEnvironmentVariableW(L"KESTRUNE_KEPT", nullptr);
}

}  // namespace
}  // namespace kestrune::wine_test
