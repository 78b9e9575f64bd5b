// The GTK backend's pure rules, without a display: which keys are the
// browser's own, how answers and events are written for the page, and
// where a program's web view keeps its storage.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>

#include "bridge_script.hpp"
#include "browser_keys.hpp"
#include "kestrune/fw/gtk.hpp"

namespace kestrune::fw::gtk_backend {
namespace {

// One row of the table: `name` is streamed into a failure so the failing row can be found. By the
// case names, the flags after the key value are Ctrl, Shift and Alt, in that order.
struct KeyCase {
  const char* name;
  KeyPress key;
  BrowserAction action;
};

// Inert and None are kept apart. Ctrl+Shift+D, Ctrl+U and Ctrl+P must come back Inert, while page
// keys such as Ctrl+O, Ctrl+F, Ctrl+C and Escape must come back None. Shifted letters are given in
// capitals (GDK_KEY_R, GDK_KEY_I), and Ctrl+plus carries Shift, so both the letter case and the
// modifier set take part in the match.
TEST(BrowserKeys, NamesTheBrowserMeaningOfAKey) {
  const KeyCase cases[] = {
      {"F5", {GDK_KEY_F5}, BrowserAction::Reload},
      {"Ctrl+F5", {GDK_KEY_F5, true}, BrowserAction::ReloadBypassingCache},
      {"Ctrl+R", {GDK_KEY_r, true}, BrowserAction::Reload},
      {"Ctrl+Shift+R (capital from GDK)", {GDK_KEY_R, true, true}, BrowserAction::ReloadBypassingCache},
      {"F12", {GDK_KEY_F12}, BrowserAction::Inspector},
      {"Ctrl+Shift+I", {GDK_KEY_I, true, true}, BrowserAction::Inspector},
      {"Ctrl+Shift+J", {GDK_KEY_J, true, true}, BrowserAction::Inspector},
      {"Ctrl+Shift+C", {GDK_KEY_C, true, true}, BrowserAction::Inspector},
      {"Ctrl+Shift+D, the toolkit's inspector", {GDK_KEY_D, true, true}, BrowserAction::Inert},
      {"Ctrl+U", {GDK_KEY_u, true}, BrowserAction::Inert},
      {"Ctrl+P", {GDK_KEY_p, true}, BrowserAction::Inert},
      {"Ctrl+plus", {GDK_KEY_plus, true, true}, BrowserAction::ZoomIn},
      {"Ctrl+=", {GDK_KEY_equal, true}, BrowserAction::ZoomIn},
      {"Ctrl+minus", {GDK_KEY_minus, true}, BrowserAction::ZoomOut},
      {"Ctrl+0", {GDK_KEY_0, true}, BrowserAction::ZoomReset},
      {"Alt+Left", {GDK_KEY_Left, false, false, true}, BrowserAction::Back},
      {"Alt+Right", {GDK_KEY_Right, false, false, true}, BrowserAction::Forward},
      {"Back key", {GDK_KEY_Back}, BrowserAction::Back},
      // The page's own keys are no browser keys.
      {"Ctrl+O", {GDK_KEY_o, true}, BrowserAction::None},
      {"Ctrl+F", {GDK_KEY_f, true}, BrowserAction::None},
      {"Ctrl+C", {GDK_KEY_c, true}, BrowserAction::None},
      {"Ctrl+I", {GDK_KEY_i, true}, BrowserAction::None},
      {"Ctrl+Shift+O", {GDK_KEY_O, true, true}, BrowserAction::None},
      {"Escape", {GDK_KEY_Escape}, BrowserAction::None},
      {"r alone", {GDK_KEY_r}, BrowserAction::None},
      {"Left alone", {GDK_KEY_Left}, BrowserAction::None},
      {"Ctrl+Alt+R", {GDK_KEY_r, true, false, true}, BrowserAction::None},
      {"Ctrl+Left", {GDK_KEY_Left, true}, BrowserAction::None},
  };
  // EXPECT, not ASSERT: every row is checked even after one fails.
  for (const auto& c : cases) {
    EXPECT_EQ(browser_action(c.key), c.action) << c.name;
  }
}

// reply_envelope puts the value text into the envelope unchanged, so an object, an array or a
// quoted string sits there as written.
TEST(BridgeText, RepliesAndEventsAreWrittenAsThePageReadsThem) {
  EXPECT_EQ(reply_envelope(true, R"({"a":[1,"x"]})"), R"({"ok":true,"value":{"a":[1,"x"]}})");
  EXPECT_EQ(reply_envelope(false, R"("no reading copy is open")"), R"({"ok":false,"value":"no reading copy is open"})");
  // Empty value text becomes JSON null rather than leaving `"value":` with nothing after it.
  EXPECT_EQ(reply_envelope(true, ""), R"({"ok":true,"value":null})");

  // The `window.__kestrune&&` guard makes the script do nothing on a page where the bridge object
  // is absent.
  EXPECT_EQ(deliver_script("setup-progress", R"({"done":1})"),
            R"(window.__kestrune&&window.__kestrune.__deliver("setup-progress",{"done":1});)");
  // An event name is written as a string, whatever it holds.
  EXPECT_EQ(deliver_script("a\"b\\", "null"), R"(window.__kestrune&&window.__kestrune.__deliver("a\"b\\",null);)");
  // A payload that is not JSON is never run as script.
  EXPECT_EQ(deliver_script("x", "1);alert(1"), "");
  // An empty payload gets the same empty script as a payload that is not JSON.
  EXPECT_EQ(deliver_script("x", ""), "");
}

// The label holds a quote, a closing script tag and the text @KEY@. The checks show that it is
// escaped as a string and that the key is not substituted into that @KEY@.
TEST(BridgeText, TheBridgeScriptCarriesTheWindowLabelAndKeyAsStrings) {
  const std::string script = bridge_script("copy-\"3\"</script>@KEY@", "0f1e");
  EXPECT_NE(script.find(R"(label: "copy-\"3\"</script>@KEY@")"), std::string::npos);
  EXPECT_NE(script.find(R"(var key = "0f1e";)"), std::string::npos);
  // messageHandlers.kestrune is the WebKit script message handler the page posts to.
  EXPECT_NE(script.find("messageHandlers.kestrune"), std::string::npos);
}

// Sets an environment variable for one scope.
class Env {
 public:
  // The previous value is captured before anything changes. A nullopt `value` unsets the variable
  // instead of setting it empty.
  Env(const char* name, std::optional<std::string> value) : name_(name) {
    // The text is copied into old_ because the pointer from getenv may not survive the setenv that
    // follows.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // Restores the saved value, or unsets the variable when it had none at construction.
  ~Env() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so `name` must outlive the Env; the literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WebViewFolder, IsKeyedByTheIdentifierUnderTheUsersDataFolder) {
  struct Case {
    std::optional<std::string> data_home;
    std::optional<std::string> home;
    const char* identifier;
    std::string folder;
  };
  // Traced from the rows: "/data/" gives "/data/app.kestrune.setup/webview" with no doubled slash.
  // An unset, empty or relative XDG_DATA_HOME falls back to $HOME/.local/share. An empty
  // identifier yields an empty folder.
  const Case cases[] = {
      {"/data", "/home/ann", "app.kestrune.reader", "/data/app.kestrune.reader/webview"},
      {"/data/", "/home/ann", "app.kestrune.setup", "/data/app.kestrune.setup/webview"},
      {std::nullopt, "/home/ann", "app.kestrune.reader", "/home/ann/.local/share/app.kestrune.reader/webview"},
      {"", "/home/ann", "app.kestrune.reader", "/home/ann/.local/share/app.kestrune.reader/webview"},
      {"relative/data", "/home/ann", "app.kestrune.reader", "/home/ann/.local/share/app.kestrune.reader/webview"},
      {"/data", "/home/ann", "", ""},
  };
  // Both Env objects live for one iteration only, so each row starts from the environment the test
  // began with. They are destroyed in reverse order, HOME first.
  for (const auto& c : cases) {
    Env data("XDG_DATA_HOME", c.data_home);
    Env home("HOME", c.home);
    EXPECT_EQ(default_webview_folder(c.identifier), c.folder) << c.data_home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace kestrune::fw::gtk_backend
