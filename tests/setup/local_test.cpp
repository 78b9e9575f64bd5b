// The install record: written byte for byte, read in its forms, refused
// otherwise, and found beside the program.
#include <gtest/gtest.h>

#include <filesystem>

#include "local.hpp"
#include "own_program.hpp"
#include "test_files.hpp"

namespace kestrune::setup {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::file_bytes;
using kestrune::testing::TempDir;
using kestrune::testing::write_bytes;

// Builds the record every reading test compares against. The app has every field set and is turned
// into its record. The text expected in IsWrittenByteForByte has no about or installer entry, so
// those two never reach the written record.
Local shipped() {
  App app;
  app.id = "reader";
  app.name = "Kestrune Reader";
  app.product = "Kestrune Reader";
  app.exe = "kestrune-reader.exe";
  app.version = "1.0.1";
  app.icon = "data:image/png;base64,iVBORw0KGgo=";
  app.about = "Read a copy and mark it.";
  app.keeps = "Reading copies stay where you saved them. Only the program is removed.";
  app.installer = {7961888, 7395328};
  // The files are set here only to be cleared below, so the reading tests can expect a record with
  // none.
  app.files = {{"kestrune-reader.exe", 16858624}};
  // The record as the seven texts alone: the form every reader of it knows.
  Local local = local_from_app(app);
  local.files.clear();
  return local;
}

// Checks the exact layout: two-space indent, one key per line in a fixed order, a space after each
// colon and no newline after the closing brace. Any change to the writer's layout fails here.
TEST(LocalJson, IsWrittenByteForByte) {
  EXPECT_EQ(local_json(shipped()),
            "{\n"
            "  \"id\": \"reader\",\n"
            "  \"name\": \"Kestrune Reader\",\n"
            "  \"product\": \"Kestrune Reader\",\n"
            "  \"exe\": \"kestrune-reader.exe\",\n"
            "  \"version\": \"1.0.1\",\n"
            "  \"icon\": \"data:image/png;base64,iVBORw0KGgo=\",\n"
            "  \"keeps\": \"Reading copies stay where you saved them. Only the program is removed.\"\n"
            "}");
}

// The app's own files ride along after the seven texts; a record written
// before they did reads with none, and one without files is written as it
// always was.
TEST(LocalJson, TheAppsFilesAreOptional) {
  App app;
  app.id = "reader";
  // The second name holds quotes and has a size of zero. That exercises both the writer's escaping
  // and a zero count inside the files array.
  app.files = {{"kestrune-reader.exe", 16858624}, {"Notices \"A\".txt", 0}};
  const Local local = local_from_app(app);
  EXPECT_EQ(local.files, app.files);
  const std::string written = local_json(local);
  // Files follow keeps on a single line, each as an object with path first and bytes second. The
  // empty keeps shows that texts left unset are still written.
  EXPECT_TRUE(written.ends_with(
      "  \"keeps\": \"\",\n"
      "  \"files\": [{\"path\": \"kestrune-reader.exe\", \"bytes\": 16858624}, {\"path\": \"Notices \\\"A\\\".txt\", \"bytes\": 0}]\n"
      "}"))
      << written;
  {
    Local back;
    // The record with files reads back equal to the one written, files included.
    ASSERT_EQ(read_local(written, back), std::nullopt);
    EXPECT_EQ(back, local);
  }
  {
    // A record without files, as written before, reads with none.
    Local back;
    ASSERT_EQ(read_local(local_json(shipped()), back), std::nullopt);
    EXPECT_TRUE(back.files.empty());
  }
  {
    Local back;
    // The array form with seven texts and no eighth element reads with no files.
    ASSERT_EQ(read_local(R"(["r","R","P","r.exe","1","i","k"])", back), std::nullopt);
    EXPECT_TRUE(back.files.empty());
  }
  {
    Local back;
    // In the array form the files are an eighth element, each entry a two-element array of path
    // and byte count.
    ASSERT_EQ(read_local(R"(["r","R","P","r.exe","1","i","k",[["r.exe",5]]])", back), std::nullopt);
    EXPECT_EQ(back.files, (std::vector<FileSize>{{"r.exe", 5}}));
  }
  Local back;
  // Nine elements are refused, and the message still names seven as expected even though eight are
  // read. value_or turns an unexpected success into a text that cannot match.
  EXPECT_EQ(read_local(R"(["r","R","P","r.exe","1","i","k",[],"x"])", back).value_or("(read)"),
            "invalid length 9, expected struct Local with 7 elements");
  // A files key present as null is refused rather than taken to mean no files.
  EXPECT_EQ(read_local(R"({"id":"r","name":"R","product":"P","exe":"e","version":"1","icon":"i","keeps":"k","files":null})",
                       back)
                .value_or("(read)"),
            "invalid type: null, expected a sequence");
}

TEST(LocalJson, EscapesOnlyWhatJsonNeeds) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\Program Files\\", R"("C:\\Program Files\\")"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"a/b \x7f", "\"a/b \x7f\""},
      {"Größe – 書", "\"Größe – 書\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    Local local = shipped();
    local.keeps = c.text;
    const std::string json = local_json(local);
    // keeps is the last key, so its escaped text must sit right before the closing brace.
    EXPECT_NE(json.find("  \"keeps\": " + c.written + "\n}"), std::string::npos) << json;
    Local back;
    ASSERT_EQ(read_local(json, back), std::nullopt);
    // Reading the written text must restore the exact bytes, so the writer's escaping and the
    // reader's unescaping agree.
    EXPECT_EQ(back, local);
  }
}

TEST(ReadLocal, ReadsEachFormAndRefusesTheRest) {
  // sound is the exact text the writer makes; fields and as_array carry the same seven texts in
  // the other layouts.
  const std::string sound = local_json(shipped());
  const std::string fields = R"("id":"reader","name":"Kestrune Reader","product":"Kestrune Reader",)"
                             R"("exe":"kestrune-reader.exe","version":"1.0.1",)"
                             R"("icon":"data:image/png;base64,iVBORw0KGgo=",)"
                             R"("keeps":"Reading copies stay where you saved them. Only the program is removed.")";
  const std::string as_array = R"(["reader","Kestrune Reader","Kestrune Reader","kestrune-reader.exe","1.0.1",)"
                               R"("data:image/png;base64,iVBORw0KGgo=",)"
                               R"("Reading copies stay where you saved them. Only the program is removed."])";
  struct Case {
    const char* what;
    std::string text;
    bool reads;
  };
  // Accepted forms: an object or a seven-element array, keys in any order, unknown keys of any
  // type even when repeated, and space, tab, CR or LF around the record. Refused forms: a known
  // key twice, missing or in another letter case, a non-text value, an array of the wrong length
  // or element type, an empty or blank file, a byte-order mark, anything after the record
  // including a form feed or NUL, bad UTF-8 and a lone surrogate escape.
  const Case cases[] = {
      {"as written", sound, true},
      {"compact", "{" + fields + "}", true},
      {"keys in another order",
       R"({"keeps":"Reading copies stay where you saved them. Only the program is removed.",)"
       R"("icon":"data:image/png;base64,iVBORw0KGgo=","version":"1.0.1","exe":"kestrune-reader.exe",)"
       R"("product":"Kestrune Reader","name":"Kestrune Reader","id":"reader"})",
       true},
      {"an extra number", R"({"x":1,)" + fields + "}", true},
      {"an extra object", "{" + fields + R"(,"x":{"id":1,"a":[{}]}})", true},
      {"an extra array", "{" + fields + R"(,"x":[1,"2",null]})", true},
      {"an extra key twice", "{" + fields + R"(,"x":1,"x":2})", true},
      {"the array form", as_array, true},
      {"white space after", sound + "\r\n\t ", true},
      {"white space before", " \n\t\r" + sound, true},
      {"a key twice", "{" + fields + R"(,"id":"reader"})", false},
      {"a key missing", R"({"id":"reader","name":"n","product":"p","exe":"e","version":"v","icon":"i"})", false},
      {"a number value", R"({"x":0,)" + fields.substr(0, fields.find(R"("version")")) + R"("version":1,)" +
                             fields.substr(fields.find(R"("icon")")) + "}",
       false},
      {"a null value", "{" + fields.substr(0, fields.find(R"(,"keeps")")) + R"(,"keeps":null})", false},
      {"a key in another case", "{" + fields.substr(0, fields.find(R"(,"keeps")")) + R"(,"Keeps":"k"})", false},
      {"an array of six", as_array.substr(0, as_array.rfind(",\"Reading")) + "]", false},
      {"an array of eight", as_array.substr(0, as_array.size() - 1) + R"(,"x"])", false},
      {"an array with a number", R"(["a","b","c","d","e","f",7])", false},
      {"an empty file", "", false},
      {"white space only", " \n\t\r", false},
      {"a byte-order mark", "\xEF\xBB\xBF" + sound, false},
      {"text after the brace", sound + "x", false},
      {"a line feed and text after", sound + "\n}", false},
      {"a form feed after", sound + "\f", false},
      {"a NUL and text after", sound + std::string(1, '\0') + "x", false},
      {"not UTF-8", R"(["a","b","c","d","e","f",")" "\xC3\x28" R"("])", false},
      {"an unpaired surrogate", R"(["a","b","c","d","e","f","\ud800x"])", false},
      {"a record in a text", R"(["a","b","c","d","e","f",{}])", false},
      {"a text", R"("reader")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Local local;
    const std::optional<std::string> fault = read_local(c.text, local);
    // No fault means the text was read; when a case goes the wrong way, the fault text is printed.
    EXPECT_EQ(!fault, c.reads) << fault.value_or("");
    if (c.reads) {
      // Every accepted form must give the same record as the written one, with no files.
      EXPECT_EQ(local, shipped());
    }
  }
}

TEST(ReadLocal, NamesItsFaults) {
  Local local;
  // A one-element array gives the length fault, naming both the count found and the seven
  // expected.
  EXPECT_EQ(read_local(R"(["a"])", local), "invalid length 1, expected struct Local with 7 elements");
  // An object without id is refused by naming that field, even though name is present.
  EXPECT_EQ(read_local(R"({"name":"n"})", local), "missing field `id`");
  // A bare number at the top is refused by its type, not as malformed text.
  EXPECT_EQ(read_local("7", local), "invalid type: integer, expected struct Local");
}

TEST(ReadLocal, EmptyTextsAreValues) {
  Local local;
  // Seven empty texts are a valid record and equal a default Local, so an empty text is a value
  // and never means a missing one.
  ASSERT_EQ(read_local(R"(["","","","","","",""])", local), std::nullopt);
  EXPECT_EQ(local, Local{});
  // A default record also survives a write and a read.
  ASSERT_EQ(read_local(local_json(Local{}), local), std::nullopt);
}

// A folder is this app's own only when its record is: the id and the
// product both, byte for byte. Another program's record, even one of the
// same form, is not.
TEST(OwnRecord, TheIdAndTheProductBothCount) {
  App app;
  app.id = "reader";
  app.product = "Kestrune Reader";
  // The cases vary id and product separately, letter case included, to show that both must match
  // exactly.
  const struct {
    const char* what;
    const char* id;
    const char* product;
    bool ours;
  } cases[] = {
      {"the app's own", "reader", "Kestrune Reader", true},
      {"another program with the same id", "reader", "Other Reader", false},
      {"another app of the same product name", "notes", "Kestrune Reader", false},
      {"another program altogether", "writer", "Kestrune Writer", false},
      {"the id in another letter case", "Reader", "Kestrune Reader", false},
      {"the product in another letter case", "reader", "kestrune reader", false},
      {"empty texts", "", "", false},
  };
  for (const auto& c : cases) {
    // The rest of the record comes from shipped, so only id and product differ between cases.
    Local local = shipped();
    local.id = c.id;
    local.product = c.product;
    EXPECT_EQ(is_own_record(local, app), c.ours) << c.what;
  }
}

TEST(LoadLocal, FindsTheRecordBesideTheProgram) {
  TempDir dir;
  const fs::path program = dir.path() / "setup.exe";
  write_bytes(program.string(), "MZ");
  // The record is written as setup.json in the program's folder, the name the loader looks for.
  write_bytes(dir.file("setup.json"), local_json(shipped()));
  const std::optional<LoadedLocal> loaded = load_local_beside(program);
  ASSERT_TRUE(loaded);
  // The result carries the folder the record was found in as well as the record itself.
  EXPECT_EQ(loaded->folder, dir.path());
  EXPECT_EQ(loaded->local, shipped());
}

TEST(LoadLocal, FailsWhereThereIsNoReadableRecord) {
  TempDir dir;
  const fs::path program = dir.path() / "setup.exe";
  // With no setup.json in the folder, the load gives nothing rather than a default record.
  EXPECT_FALSE(load_local_beside(program)) << "no record";

  // A folder with the record's name is not read as a record.
  fs::create_directory(dir.path() / "setup.json");
  EXPECT_FALSE(load_local_beside(program)) << "a folder named setup.json";
  fs::remove(dir.path() / "setup.json");

  // The same trailing text that read_local refuses also makes the load fail.
  write_bytes(dir.file("setup.json"), local_json(shipped()) + "x");
  EXPECT_FALSE(load_local_beside(program)) << "a damaged record";

  fs::remove(dir.path() / "setup.json");
  // A link whose target is missing fails like an absent file.
  fs::create_symlink(dir.path() / "gone.json", dir.path() / "setup.json");
  EXPECT_FALSE(load_local_beside(program)) << "a broken link";

  // A program path with no folder part gives nothing.
  EXPECT_FALSE(load_local_beside("setup.exe")) << "a program path without a folder";
}

// The running test program stands in for the remover: a record beside it is
// the one load_local reads.
TEST(LoadLocal, ReadsBesideTheRunningProgram) {
  const std::optional<fs::path> own = own_program_path();
  ASSERT_TRUE(own);
  // own_program_path must lead to the same file as /proc/self/exe once both are resolved.
  EXPECT_EQ(fs::canonical(*own), fs::canonical("/proc/self/exe"));

  const fs::path record = own->parent_path() / "setup.json";
  // The test stops before writing if a record is already there, so it never overwrites or removes
  // a file it did not make.
  ASSERT_FALSE(fs::exists(record)) << "a record is already beside the test program";
  Local local = shipped();
  // The changed version keeps this record distinct from shipped, so a match below proves this file
  // was the one read.
  local.version = "9.9";
  write_bytes(record.string(), local_json(local));
  const std::optional<LoadedLocal> loaded = load_local();
  // The file is removed before the asserts because a failing ASSERT returns at once and would
  // leave it beside the test program.
  fs::remove(record);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->folder, own->parent_path());
  EXPECT_EQ(loaded->local, local);
  // Once the file is gone, the load finds nothing.
  EXPECT_FALSE(load_local());
}

}  // namespace
}  // namespace kestrune::setup
