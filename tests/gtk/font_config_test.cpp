// The font configuration the GTK host makes at start, checked with
// fontconfig's own commands as separate processes: with it, every family
// the pages name resolves to the very font it resolves to without it, and
// the faces it binds are bound strongly (what WebKit needs to take the
// first answer). Also how the plan treats the stacks it cannot be sure of,
// and how the file is written.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "font_config.hpp"
#include "test_files.hpp"

namespace kestrune {
const fw::AssetTable& page_assets();
}

namespace {

using kestrune::fw::gtk_backend::FaceBinding;
using kestrune::fw::gtk_backend::font_config_text;
using kestrune::fw::gtk_backend::plan_font_bindings;
using kestrune::fw::gtk_backend::use_font_config;
using kestrune::fw::gtk_backend::write_font_config;
using kestrune::testing::file_bytes;
using kestrune::testing::TempDir;
using kestrune::testing::write_bytes;

// A family name as fontconfig's commands read it: '-', ':', ',' and '\'
// would otherwise start a style, a property or a second family.
std::string escaped(const std::string& family) {
  std::string out;
  for (const char c : family) {
    if (c == '-' || c == ':' || c == ',' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Runs a fontconfig command with FONTCONFIG_FILE set to `config`, or unset,
// and gives what it printed.
std::string fc(const std::vector<std::string>& args, const std::optional<std::string>& config) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  gchar** env = g_get_environ();
  env = config ? g_environ_setenv(env, "FONTCONFIG_FILE", config->c_str(), TRUE)
               : g_environ_unsetenv(env, "FONTCONFIG_FILE");
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status,
                                &error);
  g_strfreev(env);
  std::string text = out ? out : "";
  const std::string complaint = err ? err : "";
  g_free(out);
  g_free(err);
  if (!ran) {
    ADD_FAILURE() << args[0] << " did not run: " << error->message;
    g_error_free(error);
    return {};
  }
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << args[0] << " failed: " << complaint;
  // A configuration fontconfig cannot read is only complained about.
  EXPECT_EQ(complaint.find("Fontconfig error"), std::string::npos) << complaint;
  return text;
}

// The font fontconfig picks for a family: its family, style and file.
std::string resolved(const std::string& family, const std::optional<std::string>& config) {
  return fc({"fc-match", "--format=%{family[0]}|%{style[0]}|%{file}", escaped(family)}, config);
}

// The families of the pattern fontconfig looks up for a family, with their
// bindings: "\"DejaVu Sans\"(s) \"Segoe UI\"(s) ...".
std::string looked_up(const std::string& family, const std::optional<std::string>& config) {
  const std::string text = fc({"fc-pattern", "-c", escaped(family), "family"}, config);
  const auto at = text.find("family: ");
  return at == std::string::npos ? std::string() : text.substr(at + 8, text.find('\n', at) - at - 8);
}

// Family names as fontconfig compares them: without ASCII case or blanks.
std::string folded(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c != ' ') out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

// The font a stack of the pages ends in, walked as WebKit walks it: a web
// face of the page ends it; a generic family takes fontconfig's answer;
// another family takes the answer only when the font carries that name or
// the configuration binds the answer strongly, and else goes on.
std::string stack_resolves_to(std::span<const std::string_view> stack, std::span<const std::string_view> web_faces,
                              const std::optional<std::string>& config) {
  for (const auto& entry : stack) {
    const std::string name(entry);
    if (std::find(web_faces.begin(), web_faces.end(), entry) != web_faces.end()) return "web face " + name;
    const std::string font = resolved(name, config);
    if (name == "serif" || name == "sans-serif" || name == "monospace") return font;
    const std::string family = font.substr(0, font.find('|'));
    if (folded(family) == folded(name)) return font;
    if (looked_up(name, config).find("\"" + family + "\"(s)") != std::string::npos) return font;
  }
  return "the standard face";
}

std::string first_family(const std::string& family) {
  return fc({"fc-match", "--format=%{family[0]}", escaped(family)}, std::nullopt);
}

// Sets an environment variable for the life of the scope, then puts the
// old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string system_config_file() {
  FcChar8* name = FcConfigGetFilename(nullptr, nullptr);
  std::string out = name ? reinterpret_cast<const char*>(name) : "";
  FcStrFree(name);
  return out;
}

TEST(FontConfig, ThePagesFamiliesResolveAsBeforeAndTheBoundFacesStrongly) {
  const auto& assets = kestrune::page_assets();
  ASSERT_FALSE(assets.font_stacks.empty()) << "the packed style sheets name no font stacks";
  TempDir dir;
  const std::string folder = dir.file("app");
  ScopedEnv unset("FONTCONFIG_FILE", std::nullopt);
  std::string error;
  ASSERT_TRUE(use_font_config(assets, folder, &error)) << error;
  const std::string file = folder + "/fonts.conf";
  EXPECT_EQ(std::getenv("FONTCONFIG_FILE"), file);

  const auto bindings = plan_font_bindings(FcConfigGetCurrent(), assets.font_stacks, assets.web_faces);
  ASSERT_FALSE(bindings.empty());
  std::set<std::string> bound;
  for (const auto& [face, family] : bindings) {
    bound.insert(face);
    // Bound strongly, ahead of the face itself: the first look-up answers.
    EXPECT_EQ(looked_up(face, file).rfind("\"" + family + "\"(s) \"" + face + "\"(s)", 0), 0u)
        << face << ": " << looked_up(face, file);
    EXPECT_EQ(looked_up(face, std::nullopt).rfind("\"" + face + "\"(s)", 0), 0u) << face;
    EXPECT_EQ(resolved(face, file).substr(0, family.size() + 1), family + "|") << face;
  }

  // Every stack ends in the font it ended in before.
  for (const auto& stack : assets.font_stacks) {
    const std::string before = stack_resolves_to(stack, assets.web_faces, std::nullopt);
    EXPECT_EQ(stack_resolves_to(stack, assets.web_faces, file), before) << stack.front();
  }
  // And every family not bound, generic ones too, is looked up as before.
  std::set<std::string> families = {"system-ui", "sans-serif", "serif", "monospace"};
  for (const auto& stack : assets.font_stacks) {
    for (const auto& family : stack) families.emplace(family);
  }
  for (const auto& family : families) {
    if (bound.count(family)) continue;
    EXPECT_EQ(resolved(family, file), resolved(family, std::nullopt)) << family;
    EXPECT_EQ(looked_up(family, file), looked_up(family, std::nullopt)) << family;
  }
  // The machine has no Segoe UI: the page's first interface face is bound
  // to the one it falls through to.
  if (fc({"fc-list", "Segoe UI"}, std::nullopt).empty()) {
    EXPECT_NE(std::find(bindings.begin(), bindings.end(), FaceBinding{"Segoe UI", first_family("sans-serif")}),
              bindings.end());
  }
}

// Families no machine has, for the plan's rules.
constexpr std::string_view kNone1 = "Kestrune Absent One";
constexpr std::string_view kNone2 = "Kestrune Absent Two";

TEST(FontConfig, APlanBindsOnlyWhatItIsSureOf) {
  // Georgia: the system aliases it (a metric alias) without having it, so
  // it may be taken or passed over.
  if (!fc({"fc-list", "Georgia"}, std::nullopt).empty() || fc({"fc-list", "DejaVu Sans Mono"}, std::nullopt).empty()) {
    GTEST_SKIP() << "the cases want a machine with DejaVu Sans Mono and without Georgia";
  }
  const std::string sans = first_family("sans-serif");
  const std::string serif = first_family("serif");
  ASSERT_NE(sans, serif);
  const std::string_view web[] = {"Kestrune Web Face"};
  struct Case {
    const char* name;
    std::vector<std::vector<std::string_view>> stacks;
    std::vector<FaceBinding> bound;
  };
  // Whether fontconfig's answer for "system-ui" is the generic sans face's,
  // so that it does not matter whether the web view takes it.
  const bool ui_agrees = first_family("system-ui") == sans;
  const std::vector<Case> cases = {
      {"a missing face falls to a generic family", {{kNone1, kNone2, "sans-serif"}},
       {{std::string(kNone1), sans}, {std::string(kNone2), sans}}},
      {"to an installed face, spelt as the font spells it", {{kNone1, "dejavu sans mono", "serif"}},
       {{std::string(kNone1), "DejaVu Sans Mono"}}},
      {"to the interface face, where taking it or passing it over ends the same", {{kNone1, "system-ui", "sans-serif"}},
       ui_agrees ? std::vector<FaceBinding>{{std::string(kNone1), sans}} : std::vector<FaceBinding>{}},
      {"to an aliased face whose alias is the next answer anyway", {{kNone1, "Georgia", "serif"}},
       {{std::string(kNone1), serif}}},
      {"not to an aliased face that may or may not be passed over", {{kNone1, "Georgia", "sans-serif"}}, {}},
      {"not before a web face of the page", {{kNone1, "Kestrune Web Face", "serif"}}, {}},
      {"not where two stacks fall apart", {{kNone1, "serif"}, {"Kestrune Web Face", kNone1, "monospace"}}, {}},
      {"the same fall-through in two stacks", {{kNone1, "serif"}, {"Kestrune Web Face", kNone1, "serif"}},
       {{std::string(kNone1), serif}}},
      {"not to a generic name the web view may read its own way", {{kNone1, "cursive", "serif"}}, {}},
      {"not to the end of the stack", {{kNone1, kNone2}}, {}},
      {"never a generic name, an installed face or an aliased one", {{"ui-monospace", "DejaVu Serif", "Georgia", "serif"}},
       {}},
  };
  for (const auto& c : cases) {
    std::vector<std::span<const std::string_view>> stacks(c.stacks.begin(), c.stacks.end());
    EXPECT_EQ(plan_font_bindings(FcConfigGetCurrent(), stacks, web), c.bound) << c.name;
  }
}

TEST(FontConfig, TheFileIsValidForNamesThatNeedEscaping) {
  TempDir dir;
  const std::string face = "Kestrune <\"Odd\"> & 'Face'";
  const std::string family = first_family("serif");
  const auto file = write_font_config(dir.file("app"), font_config_text(system_config_file(), {{{face, family}}}));
  ASSERT_TRUE(file);
  EXPECT_EQ(looked_up(face, *file).rfind("\"" + family + "\"(s)", 0), 0u) << looked_up(face, *file);
  EXPECT_EQ(resolved(face, *file).substr(0, family.size() + 1), family + "|");
}

TEST(FontConfig, AUsersOwnConfigurationIsTheOneIncluded) {
  TempDir dir;
  // The user's own file: the system's, and a face of their own.
  const std::string own = dir.file("mine.conf");
  const std::string serif = first_family("serif");
  write_bytes(own, "<?xml version=\"1.0\"?>\n<fontconfig>\n  <include>" + system_config_file() +
                       "</include>\n  <alias binding=\"strong\"><family>Kestrune Users Face</family><prefer><family>" +
                       serif + "</family></prefer></alias>\n</fontconfig>\n");
  ScopedEnv users("FONTCONFIG_FILE", own);
  std::string error;
  ASSERT_TRUE(use_font_config(kestrune::page_assets(), dir.file("app"), &error)) << error;
  const std::string file = dir.file("app/fonts.conf");
  EXPECT_EQ(std::getenv("FONTCONFIG_FILE"), file);
  EXPECT_NE(file_bytes(file).find("<include ignore_missing=\"no\">" + own + "</include>"), std::string::npos);
  EXPECT_EQ(resolved("Kestrune Users Face", file), resolved("Kestrune Users Face", own));
  EXPECT_EQ(resolved("Kestrune Users Face", file).substr(0, serif.size() + 1), serif + "|");

  // Started again from within, with the file already in force: it stays,
  // and does not include itself.
  const std::string text = file_bytes(file);
  ScopedEnv ours("FONTCONFIG_FILE", file);
  ASSERT_TRUE(use_font_config(kestrune::page_assets(), dir.file("app"), &error)) << error;
  EXPECT_EQ(file_bytes(file), text);
}

TEST(FontConfig, AFolderThatCannotBeUsedLeavesTheVariableUnset) {
  TempDir dir;
  write_bytes(dir.file("plain"), "a file, not a folder");
  std::filesystem::create_directory(dir.path() / "elsewhere");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "link");
  for (const std::string& folder : {dir.file("plain/app"), dir.file("missing/app"), dir.file("link"), std::string()}) {
    ScopedEnv unset("FONTCONFIG_FILE", std::nullopt);
    std::string error;
    EXPECT_FALSE(use_font_config(kestrune::page_assets(), folder, &error)) << folder;
    EXPECT_FALSE(error.empty()) << folder;
    EXPECT_EQ(std::getenv("FONTCONFIG_FILE"), nullptr) << folder;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "elsewhere"));
}

TEST(FontConfig, TheFileIsPrivateAndRewrittenOnlyWhenItsTextChanges) {
  TempDir dir;
  const std::string folder = dir.file("app");
  const auto first = write_font_config(folder, "<fontconfig/>\n");
  ASSERT_TRUE(first);
  struct stat before {};
  ASSERT_EQ(stat(first->c_str(), &before), 0);
  struct stat where {};
  ASSERT_EQ(stat(folder.c_str(), &where), 0);
  EXPECT_EQ(where.st_mode & 0777, 0700u);

  // The same text: the same file, never replaced.
  ASSERT_EQ(write_font_config(folder, "<fontconfig/>\n"), first);
  struct stat same {};
  ASSERT_EQ(stat(first->c_str(), &same), 0);
  EXPECT_EQ(same.st_ino, before.st_ino);

  // Another text: put in place whole, with no temporary file left.
  ASSERT_EQ(write_font_config(folder, "<fontconfig></fontconfig>\n"), first);
  EXPECT_EQ(file_bytes(*first), "<fontconfig></fontconfig>\n");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1u);

  // A folder others may enter is made private again.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_TRUE(write_font_config(folder, "<fontconfig/>\n"));
  ASSERT_EQ(stat(folder.c_str(), &where), 0);
  EXPECT_EQ(where.st_mode & 0777, 0700u);
}

}  // namespace
