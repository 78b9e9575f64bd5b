// The reader's store and copy state with Windows paths: a copy in a folder of
// the user's Documents whose name is beyond ASCII, a read-only copy, a
// missing file, and one copy named through other letter case, slashes, its
// short name and a link; and what the reader asks of Windows besides (the
// roaming folder's palettes, its own file, the system's error texts).
#include <gtest/gtest.h>
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <string>

#include "copy_maker.hpp"
#include "copy_view.hpp"
#include "marks.hpp"
#include "platform.hpp"
#include "proof.hpp"
#include "reader.hpp"
#include "test_files.hpp"
#include "wine_test.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::path_of;
using testing::utf8_path;

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  EXPECT_EQ(SHGetKnownFolderPath(id, 0, nullptr, &raw), S_OK);
  fs::path out = raw ? fs::path(raw) : fs::path();
  CoTaskMemFree(raw);
  return out;
}

std::string upper_ascii(std::string text) {
  for (auto& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string short_name(const std::string& path) {
  const std::wstring wide = path_of(path).wstring();
  std::wstring out(32768, L'\0');
  const DWORD n = GetShortPathNameW(wide.c_str(), out.data(), static_cast<DWORD>(out.size()));
  if (n == 0 || n >= out.size()) return {};
  out.resize(n);
  return utf8_path(fs::path(out));
}

ReadMark a_mark(const std::string& id, const std::string& note) {
  ReadMark m;
  m.id = id;
  m.paragraph_id = "p1";
  m.at = "2026-05-01T10:00:00.000Z";
  m.note = note;
  return m;
}

// C:\Users\<user>\Documents\Ünïcode folder, made fresh for each test.
class WindowsPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = known_folder(FOLDERID_Documents) / L"\u00DCn\u00EFcode folder";
    wine_test::remove_tree(folder_);
    fs::create_directories(folder_);
    copy_ = testing::utf8_path(folder_ / L"a.proof");
    tools_copy(copy_);
  }
  void TearDown() override {
    SetFileAttributesW(path_of(copy_).c_str(), FILE_ATTRIBUTE_NORMAL);
    wine_test::remove_tree(folder_);
  }
  static void tools_copy(const std::string& path) {
    auto d = testing::small_copy();
    d["marks"] = {{{"id", "m1"}, {"paragraphId", "p1"}, {"at", "t"}, {"note", "kept"}}};
    tools::make_copy(d, path);
  }

  fs::path folder_;
  std::string copy_;
};

TEST_F(WindowsPaths, ACopyInAUnicodeFolderOpensAndTakesMarks) {
  ASSERT_TRUE(copy_.starts_with("C:\\")) << copy_;
  ASSERT_NE(copy_.find("\\Documents\\\u00DCn\u00EFcode folder\\a.proof"), std::string::npos) << copy_;
  {
    auto loaded = load_copy(copy_);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    EXPECT_EQ(loaded.value().view.path, copy_);
    ASSERT_EQ(loaded.value().view.marks.size(), 1u);
    auto saved = save_mark(loaded.value().connection, a_mark("m2", "Grüße"));
    ASSERT_TRUE(saved.ok()) << saved.error().text();
  }
  auto again = load_copy(copy_);
  ASSERT_TRUE(again.ok()) << again.error().text();
  ASSERT_EQ(again.value().view.marks.size(), 2u);
  EXPECT_EQ(again.value().view.marks[1].note, "Grüße");
}

TEST_F(WindowsPaths, AReadOnlyCopyIsReadAndRefusesWrites) {
  // Marked read-only, and held by another handle that lets others read it
  // only: the attribute alone does not stop root under Wine.
  ASSERT_TRUE(SetFileAttributesW(path_of(copy_).c_str(), FILE_ATTRIBUTE_READONLY));
  const testing::WriteBlocker blocker(copy_);
  ASSERT_TRUE(blocker.holds());
  const auto before = testing::file_bytes(copy_);
  auto loaded = load_copy(copy_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ(loaded.value().view.marks.size(), 1u);
  auto saved = save_mark(loaded.value().connection, a_mark("m2", "x"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().text(), "attempt to write a readonly database");
  auto deleted = delete_mark(loaded.value().connection, "m1");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().text(), "attempt to write a readonly database");
  EXPECT_TRUE(testing::file_bytes(copy_) == before) << "the copy was changed";
}

TEST_F(WindowsPaths, AMissingFileIsNotFoundAndNotMade) {
  for (const std::string& missing : {utf8_path(folder_ / L"b.proof"), utf8_path(folder_ / L"nowhere" / L"a.proof")}) {
    auto result = open_proof(missing);
    ASSERT_FALSE(result.ok()) << missing;
    EXPECT_EQ(result.error().text(), missing + " not found.");
    EXPECT_FALSE(fs::exists(path_of(missing))) << missing;
  }
}

TEST_F(WindowsPaths, OneCopyThroughOtherNamesIsTheSameFile) {
  const auto canonical = platform::canonical_path(copy_);
  ASSERT_TRUE(canonical.has_value());
  // The extended-length form, the names as stored on disk.
  EXPECT_TRUE(canonical->starts_with("\\\\?\\")) << *canonical;
  EXPECT_TRUE(canonical->ends_with("\\\u00DCn\u00EFcode folder\\a.proof")) << *canonical;

  std::string other_case = upper_ascii(copy_);
  // Letter case beyond ASCII too: Ü stays, ï becomes Ï.
  const auto i_diaeresis = other_case.find("\u00EF");
  ASSERT_NE(i_diaeresis, std::string::npos);
  other_case.replace(i_diaeresis, 2, "\u00CF");
  std::string slashes = copy_;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  const std::string short_form = short_name(copy_);
  ASSERT_FALSE(short_form.empty());
  EXPECT_NE(short_form, copy_);

  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"letter case", other_case},
      {"forward slashes", slashes},
      {"short name", short_form},
      {"a dot folder", utf8_path(folder_) + "\\.\\a.proof"},
      {"the canonical form", *canonical},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::canonical_path(c.path), canonical) << c.what << ": " << c.path;
    EXPECT_TRUE(same_file(copy_, c.path)) << c.what << ": " << c.path;

    // And so a window that wants the copy is found through any of them.
    Copy state;
    state.register_wanted("copy-1", copy_);
    EXPECT_EQ(state.find_copy_window(c.path, std::nullopt), "copy-1") << c.what;
    EXPECT_EQ(state.find_copy_window(c.path, "copy-1"), std::nullopt) << c.what;
  }

  // Another file in the same folder is not the same file.
  const std::string other = utf8_path(folder_ / L"b.proof");
  tools_copy(other);
  EXPECT_FALSE(same_file(copy_, other));
}

TEST_F(WindowsPaths, ThroughALinkedFolderIsTheSameFile) {
  // Wine cannot make links from the Windows side, but it shows a Linux link
  // to a folder as one; the user's Documents folder of a prefix is such a link.
  const fs::path documents = folder_.parent_path();
  const DWORD attributes = GetFileAttributesW(documents.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "the Documents folder here is no link";
  }
  // The same file named from where the link leads, without the link.
  const auto target = platform::canonical_path(utf8_path(documents));
  ASSERT_TRUE(target.has_value());
  ASSERT_TRUE(target->starts_with("\\\\?\\"));
  const std::string direct = target->substr(4) + "\\\u00DCn\u00EFcode folder\\a.proof";
  ASSERT_NE(direct.substr(0, utf8_path(documents).size()), utf8_path(documents));
  EXPECT_EQ(platform::canonical_path(direct), platform::canonical_path(copy_));
  EXPECT_TRUE(same_file(copy_, direct)) << direct;
  Copy state;
  state.register_wanted("copy-2", direct);
  EXPECT_EQ(state.find_copy_window(copy_, std::nullopt), "copy-2");
}

TEST(WindowsPathsMissing, WithoutAFileOnlyTheTextDecides) {
  // None of these exist: the texts are compared with ASCII letter case folded.
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"C:\\x\\a.proof", "c:\\X\\A.PROOF", true},
      {"C:\\x\\a.proof", "C:/x/a.proof", false},
      {"C:\\x\\a.proof", "C:\\x\\.\\a.proof", false},
      {"C:\\\u00FC\\a.proof", "C:\\\u00DC\\a.proof", false},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(platform::canonical_path(c.a).has_value()) << c.a;
    EXPECT_EQ(same_file(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(WindowsPlatform, PalettesComeFromTheRoamingFolder) {
  const fs::path roaming = known_folder(FOLDERID_RoamingAppData);
  EXPECT_EQ(platform::roaming_app_data(), utf8_path(roaming));
  const fs::path folder = roaming / L"Kestrune";
  const fs::path file = folder / L"palettes.json";
  wine_test::remove_tree(folder);
  EXPECT_EQ(themes_read(), "");
  fs::create_directories(folder);
  const std::string text = "\xEF\xBB\xBF{\"palettes\":[{\"name\":\"Sépia\"}]}";
  testing::write_bytes(utf8_path(file), text);
  EXPECT_EQ(themes_read(), text);
  testing::write_bytes(utf8_path(file), "{\"name\":\"\xFF\"}");  // not UTF-8
  EXPECT_EQ(themes_read(), "");
  fs::remove(file);
  fs::create_directory(file);  // a folder by that name
  EXPECT_EQ(themes_read(), "");
  wine_test::remove_tree(folder);
}

TEST(WindowsPlatform, OwnFileAndItsLastWriteTime) {
  const auto self = platform::own_program_path();
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(self->ends_with("\\reader_paths_wine_test.exe")) << *self;
  const auto built = platform::last_write_ms(*self);
  ASSERT_TRUE(built.has_value());

  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(path_of(*self).c_str(), GetFileExInfoStandard, &data));
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  EXPECT_EQ(*built, (ticks - 116444736000000000ull) / 10000u);
  EXPECT_EQ(platform::last_write_ms("C:\\no\\such\\file.exe"), std::nullopt);
}

TEST(WindowsPlatform, ErrorTextsAreTheSystemsOwn) {
  for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND}) {
    const std::string text = platform::os_error_text(code);
    wchar_t message[512] = {};
    ASSERT_NE(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, message,
                             512, nullptr),
              0u);
    std::wstring expected = message;
    while (!expected.empty() && std::iswspace(expected.back())) expected.pop_back();
    EXPECT_EQ(text, wine_test::utf8(expected) + " (os error " + std::to_string(code) + ")");
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kestrune
