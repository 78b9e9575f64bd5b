// The opened copy and the about facts: loading a whole copy, the exact JSON
// of both records, and loads that fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>

#include "copy_view.hpp"
#include "json_text.hpp"
#include "test_files.hpp"

namespace kestrune {
namespace {

using nlohmann::json;
using testing::TempDir;

TEST(LoadCopy, ReadsHeaderBookAndMarksInListOrder) {
  TempDir dir;
  auto d = testing::small_copy();
  d["marks"] = {
      {{"id", "m-b"}, {"paragraphId", "p1"}, {"at", "2026-05-01T10:00:00.000Z"}, {"atSeq", 42}, {"note", "first"}},
      {{"id", "m-a"}, {"paragraphId", "p1"}, {"at", "2026-05-01T10:01:00.000Z"}, {"atSeq", 42},
       {"kind", "replace"}, {"from", 0}, {"to", 2}, {"quote", "It"}, {"text", "This"}, {"after", " began."}},
      {{"id", "m-c"}, {"paragraphId", "p1"}, {"at", "2026-05-01T10:02:00.000Z"}, {"atSeq", 7},
       {"by", "Rae"}, {"pass", "d7"}, {"done", true}},
  };
  const auto path = testing::make_copy_file(dir, "copy.proof", d);
  // The path goes back as given, not made canonical.
  const auto given = testing::utf8_path(dir.path()) + "/./copy.proof";

  auto loaded = load_copy(given);
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  // Three marks are saved with at_seq 42, 42 and 7, and the expected JSON lists them as m-c (7),
  // m-b, m-a. So the listing sorts by at_seq and keeps list order between equal values. Keys left
  // out of a mark come back at their defaults: empty texts, done false, kind "note" and null
  // offsets.
  EXPECT_EQ(serialize_copy_view(loaded.value().view),
            R"({"book":{"id":"b1","title":"A Book","chapters":[{"id":"c1","title":"One","dropCap":3,"wordTarget":900,)"
            R"("scenes":[{"id":"s1","title":"Opening","paragraphs":[{"id":"p1","text":"It began.","parents":["q1"],)"
            R"("marks":[{"from":0,"to":2,"type":"em"}]}]}]}]},)"
            R"("reader":"Rae","delivery":"d7","atSeq":42,"draft":"Draft 2","byline":"By Someone","made":"2026-05-01",)"
            R"("path":)" + nlohmann::json(given).dump() + R"(,"marks":[)"
            R"({"id":"m-c","paragraphId":"p1","note":"","by":"Rae","pass":"d7","done":true,)"
            R"("at":"2026-05-01T10:02:00.000Z","atSeq":7,"kind":"note","from":null,"to":null,)"
            R"("quote":"","text":"","before":"","after":""},)"
            R"({"id":"m-b","paragraphId":"p1","note":"first","by":"","pass":"","done":false,)"
            R"("at":"2026-05-01T10:00:00.000Z","atSeq":42,"kind":"note","from":null,"to":null,)"
            R"("quote":"","text":"","before":"","after":""},)"
            R"({"id":"m-a","paragraphId":"p1","note":"","by":"","pass":"","done":false,)"
            R"("at":"2026-05-01T10:01:00.000Z","atSeq":42,"kind":"replace","from":0,"to":2,)"
            R"("quote":"It","text":"This","before":"","after":" began."}]})");

  // The connection comes back open and writable: a save lands in the file.
  ReadMark extra = loaded.value().view.marks.at(0);
  extra.id = "m-d";
  // The added mark is m-c under a new id. Loading the file again by its plain path finds four
  // marks, so the save was committed through the connection that the load handed back.
  ASSERT_TRUE(save_mark(loaded.value().connection, extra).ok());
  EXPECT_EQ(load_copy(path).value().view.marks.size(), 4u);
}

TEST(LoadCopy, MissingHeaderValuesAndNoMarks) {
  TempDir dir;
  auto d = testing::small_copy();
  // Null header values come back as empty strings in the view, and an at_seq stored as the text
  // "-7" comes back as the number -7. With no chapters the book holds an empty chapter array, and
  // a copy with no marks gives "marks":[].
  d["meta"]["reader"] = nullptr;
  d["meta"]["byline"] = nullptr;
  d["meta"]["at_seq"] = "-7";
  d["chapters"] = json::array();
  const auto path = testing::make_copy_file(dir, "copy.proof", d);
  auto loaded = load_copy(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ(serialize_copy_view(loaded.value().view),
            R"({"book":{"id":"b1","title":"A Book","chapters":[]},"reader":"","delivery":"d7","atSeq":-7,)"
            R"("draft":"Draft 2","byline":"","made":"2026-05-01","path":)" + nlohmann::json(path).dump() + R"(,"marks":[]})");
}

TEST(LoadCopy, TheFirstErrorEndsTheLoadUnchanged) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> sql;
    std::string message;
  };
  // Each case runs its SQL on a fresh copy before loading. In "bad book" both a chapter title and
  // a mark note are NULL, yet only the title is named, so the book is read before the marks and
  // the load stops at the first fault. "not a copy" changes the format value in meta and is
  // refused with a message naming the format it found.
  const Case cases[] = {
      {"no marks table", {"DROP TABLE reading_marks"}, "no such table: reading_marks"},
      {"bad book", {"UPDATE chapters SET title = NULL", "UPDATE reading_marks SET note = NULL"},
       "Invalid column type Null at index: 1, name: title"},
      {"bad mark", {"UPDATE reading_marks SET note = NULL"}, "Invalid column type Null at index: 2, name: note"},
      {"not a copy", {"UPDATE meta SET v = 'spreadsheet' WHERE k = 'format'"},
       "Not a reading copy \u2014 this file is a spreadsheet."},
  };
  for (const auto& c : cases) {
    auto d = testing::small_copy();
    // With the copy untyped, each value keeps the storage class that the case's SQL writes, so a
    // NULL reaches the loader as it is.
    d["untyped"] = true;
    d["marks"] = {{{"id", "m1"}, {"paragraphId", "p1"}, {"at", "t"}}};
    d["sql"] = c.sql;
    auto loaded = load_copy(testing::make_copy_file(dir, std::string(c.name) + ".proof", d));
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_EQ(loaded.error().text(), c.message) << c.name;
  }
  const auto missing = dir.file("missing.proof");
  auto loaded = load_copy(missing);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), ReaderError::store(missing + " not found."));
}

// A copy read ahead stands for a load of the same path for exactly as long
// as nothing has been committed to the file and the path names the file read.
TEST(ReadAhead, StandsForALoadUntilTheFileChanges) {
  TempDir dir;
  auto with_mark = testing::small_copy();
  with_mark["marks"] = {{{"id", "m1"}, {"paragraphId", "p1"}, {"at", "t"}, {"note", "kept"}}};
  auto other = testing::small_copy();
  other["meta"]["reader"] = "Someone else";
  const std::string insert = "INSERT INTO reading_marks (id, paragraph_id, at) VALUES ('m2', 'p1', 't')";
  struct Case {
    const char* what;
    bool wal;
    std::function<void(const std::string&)> change;
    bool current;
  };
  // A load that only reads leaves the held copy current. A write through another connection, in
  // either journal mode, makes it stale. A rename over the path keeps the path but names another
  // file, and a deletion leaves no file, so both count as changed.
  const Case cases[] = {
      {"nothing", false, [](const std::string&) {}, true},
      {"another load reads it", false, [](const std::string& path) { ASSERT_TRUE(load_copy(path).ok()); }, true},
      {"a mark written by another connection", false,
       [&](const std::string& path) { testing::raw_exec(path, insert); }, false},
      {"nothing, in WAL mode", true, [](const std::string&) {}, true},
      {"a mark written in WAL mode", true, [&](const std::string& path) { testing::raw_exec(path, insert); }, false},
#ifndef _WIN32  // Windows keeps an open file from being replaced or deleted
      {"another copy put in its place", false,
       [&](const std::string& path) {
         const auto replacement = testing::make_copy_file(dir, "replacement.proof", other);
         std::filesystem::rename(testing::path_of(replacement), testing::path_of(path));
       },
       false},
      {"the file deleted", false, [](const std::string& path) { std::filesystem::remove(testing::path_of(path)); },
       false},
#endif
  };
  // n gives each case its own file, so every case starts from an untouched copy.
  int n = 0;
  for (const auto& c : cases) {
    const auto path = testing::make_copy_file(dir, "copy-" + std::to_string(++n) + ".proof", with_mark);
    // WAL is switched on before the read ahead, so the read meets a copy that is already in that
    // mode.
    if (c.wal) testing::raw_exec(path, "PRAGMA journal_mode=WAL");
    auto ahead = read_ahead(path);
    ASSERT_TRUE(ahead) << c.what;
    // The text read ahead must equal what a plain load of the same path serializes now, and the
    // view it holds must serialize to that same text, so the answer and the held copy agree.
    EXPECT_EQ(ahead->answer, serialize_copy_view(load_copy(path).value().view)) << c.what;
    EXPECT_EQ(ahead->answer, serialize_copy_view(ahead->copy.view)) << c.what;
    c.change(path);
    // still_current is asked only after the change; the expected value says whether the held
    // answer may still stand in for a new load.
    EXPECT_EQ(still_current(*ahead), c.current) << c.what;
  }
}

TEST(ReadAhead, NothingForWhatDoesNotOpenAndNothingLeftBeside) {
  TempDir dir;
  const auto missing = dir.file("missing.proof");
  EXPECT_FALSE(read_ahead(missing));
  EXPECT_FALSE(std::filesystem::exists(testing::path_of(missing)));  // never created

  // An empty file and a file of 4096 'x' bytes both exist but are not copies, and each gives
  // nothing.
  const auto empty = dir.file("empty.proof");
  testing::write_bytes(empty, "");
  EXPECT_FALSE(read_ahead(empty));
  const auto text = dir.file("text.proof");
  testing::write_bytes(text, std::string(4096, 'x'));
  EXPECT_FALSE(read_ahead(text));

  // A copy in WAL mode whose load fails, or that is read and dropped, is left
  // as a load alone leaves it: nothing beside it.
  auto d = testing::small_copy();
  d["untyped"] = true;
  d["marks"] = {{{"id", "m1"}, {"paragraphId", "p1"}, {"at", "t"}}};
  d["sql"] = {"UPDATE reading_marks SET note = NULL"};
  // This is the same broken-note copy as in the load test, so its load fails while listing marks.
  const auto bad = testing::make_copy_file(dir, "bad.proof", d);
  const auto good = testing::make_copy_file(dir, "good.proof", testing::small_copy());
  for (const auto& path : {bad, good}) testing::raw_exec(path, "PRAGMA journal_mode=WAL");
  // The good copy's bytes are taken after WAL is set, so any write to the file during the read
  // ahead would show as a difference at the end.
  const auto before = testing::file_bytes(good);
  EXPECT_FALSE(read_ahead(bad));
  EXPECT_TRUE(read_ahead(good));
  for (const auto& path : {bad, good}) {
    EXPECT_FALSE(std::filesystem::exists(testing::path_of(path + "-wal"))) << path;
    EXPECT_FALSE(std::filesystem::exists(testing::path_of(path + "-shm"))) << path;
  }
  EXPECT_EQ(testing::file_bytes(good), before);
}

// Text is looked through several bytes at a time: each character that is
// escaped is found wherever it falls in a long run of plain text.
TEST(CopyViewJson, EscapesACharacterAtEveryPlaceInALongText) {
  const std::pair<std::string, std::string> escapes[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\x01", "\\u0001"}, {"\x1f", "\\u001f"}, {"\n", "\\n"}};
  // Up to past twice sixteen bytes: the last bytes of a text are looked at
  // again together with the bytes before them.
  for (std::size_t at = 0; at < 40; ++at) {
    for (const auto& [raw, escaped] : escapes) {
      const std::string before(at, 'a');
      const std::string after = "\xC3\xA9" + std::string(at % 11, 'z');
      EXPECT_EQ(json_string(before + raw + after), "\"" + before + escaped + after + "\"") << at << " " << escaped;
    }
  }
  // DEL (0x7f), space and '!' are written unchanged. The 33 bytes before them place them in the
  // third sixteen-byte block.
  EXPECT_EQ(json_string(std::string(33, '~') + "\x7f \x20!"), "\"" + std::string(33, '~') + "\x7f \x20!\"");
}

TEST(CopyViewJson, WritesEveryKeyWithTheReadersEscaping) {
  CopyView view;
  view.book.id = "b/1";
  view.book.title = "Tab\there";
  view.reader = "Ren\u00E9e \"R\" \\ \x01\x1f";
  view.delivery = "";
  view.at_seq = std::numeric_limits<std::int64_t>::min();
  view.draft = "\u2014";
  view.byline = "\b\f\n\r";
  view.made = "\x7f";
  view.path = "C:/Users/r\u00E9/copy one.proof";
  ReadMark m;
  m.id = "m";
  m.paragraph_id = "p";
  m.at = "t";
  m.kind = "note";
  m.to = 4;
  view.marks = {m, m};
  view.marks[1].id = "n";
  EXPECT_EQ(serialize_copy_view(view),
            "{\"book\":{\"id\":\"b/1\",\"title\":\"Tab\\there\",\"chapters\":[]},"
            "\"reader\":\"Ren\u00E9e \\\"R\\\" \\\\ \\u0001\\u001f\",\"delivery\":\"\","
            "\"atSeq\":-9223372036854775808,\"draft\":\"\u2014\",\"byline\":\"\\b\\f\\n\\r\",\"made\":\"\x7f\","
            "\"path\":\"C:/Users/r\u00E9/copy one.proof\",\"marks\":["
            "{\"id\":\"m\",\"paragraphId\":\"p\",\"note\":\"\",\"by\":\"\",\"pass\":\"\",\"done\":false,\"at\":\"t\","
            "\"atSeq\":0,\"kind\":\"note\",\"from\":null,\"to\":4,\"quote\":\"\",\"text\":\"\",\"before\":\"\",\"after\":\"\"},"
            "{\"id\":\"n\",\"paragraphId\":\"p\",\"note\":\"\",\"by\":\"\",\"pass\":\"\",\"done\":false,\"at\":\"t\","
            "\"atSeq\":0,\"kind\":\"note\",\"from\":null,\"to\":4,\"quote\":\"\",\"text\":\"\",\"before\":\"\",\"after\":\"\"}]}");
}

TEST(AboutFactsJson, BuiltIsANumberOrNull) {
  struct Case {
    AboutFacts facts;
    const char* text;
  };
  const Case cases[] = {
      {{"0.1.0", std::nullopt, false}, R"({"version":"0.1.0","built":null,"dev":false})"},
      {{"1", 0, true}, R"({"version":"1","built":0,"dev":true})"},
      {{"2.0.0-rc.1", 1767225600123, false}, R"({"version":"2.0.0-rc.1","built":1767225600123,"dev":false})"},
      {{"", std::numeric_limits<std::uint64_t>::max(), true},
       R"({"version":"","built":18446744073709551615,"dev":true})"},
  };
  // "built" is an optional unsigned 64-bit value. No value writes null, and even the largest value
  // is written as its exact digits rather than as a floating number.
  for (const auto& c : cases) EXPECT_EQ(serialize_about_facts(c.facts), c.text);
}

}  // namespace
}  // namespace kestrune
