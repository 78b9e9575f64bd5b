// The book tree: its order, its placing of scenes and paragraphs by parent id,
// the JSON it is sent as, and the errors of a copy whose tables break the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "book.hpp"
#include "copy_maker.hpp"
#include "json_text.hpp"
#include "proof.hpp"
#include "test_files.hpp"

namespace kestrune {
namespace {

using testing::TempDir;

Result<Book> book_of(const std::string& path) {
  auto info = open_proof(path);
  if (!info) return info.take_error();
  return read_book(info.value().connection);
}

std::string json_of(const Book& book) {
  std::string out;
  append_book_json(out, book);
  return out;
}

TEST(ReadBook, WritesTheTreeAsCompactJsonInFixedOrder) {
  TempDir dir;
  auto d = testing::small_copy();
  d["chapters"][0]["scenes"][0]["paragraphs"].push_back(
      {{"id", "p2"}, {"text", "Tab\there \"quoted\" \\ / caf\u00E9 \u0001"}, {"parents", nlohmann::json::array()}});
  d["chapters"].push_back({{"id", "c2"}, {"title", ""}, {"dropCap", -1}, {"wordTarget", 0},
                           {"scenes", nlohmann::json::array()}});
  const auto path = testing::make_copy_file(dir, "copy.proof", d);
  auto book = book_of(path);
  ASSERT_TRUE(book.ok()) << book.error().text();
  EXPECT_EQ(json_of(book.value()),
            R"({"id":"b1","title":"A Book","chapters":[)"
            R"({"id":"c1","title":"One","dropCap":3,"wordTarget":900,"scenes":[)"
            R"({"id":"s1","title":"Opening","paragraphs":[)"
            R"({"id":"p1","text":"It began.","parents":["q1"],"marks":[{"from":0,"to":2,"type":"em"}]},)"
            "{\"id\":\"p2\",\"text\":\"Tab\\there \\\"quoted\\\" \\\\ / caf\u00E9 \\u0001\",\"parents\":[]}"
            R"(]}]},)"
            R"({"id":"c2","title":"","dropCap":-1,"wordTarget":0,"scenes":[]}]})");
}

TEST(ReadBook, EmptyTablesAndNoTitleRow) {
  TempDir dir;
  const auto path = testing::make_copy_file(dir, "empty.proof", {{"meta", {{"format", "kestrune-proof"}}}});
  auto book = book_of(path);
  ASSERT_TRUE(book.ok()) << book.error().text();
  EXPECT_EQ(json_of(book.value()), R"({"id":"","title":"Untitled","chapters":[]})");

  testing::raw_exec(path, "INSERT INTO meta VALUES ('title', '')");
  EXPECT_EQ(json_of(book_of(path).value()), R"({"id":"","title":"","chapters":[]})");
}

TEST(ReadBook, OrdersByPositionThenRowidAndPlacesByParentId) {
  TempDir dir;
  // Rows are written straight in SQL to get repeated ids and equal positions.
  nlohmann::json d = {{"schema", "bare"}};
  d["sql"] = {
      "CREATE TABLE meta(k TEXT, v TEXT)",
      "CREATE TABLE chapters(id TEXT, title TEXT, drop_cap INTEGER, word_target INTEGER, position)",
      "CREATE TABLE scenes(id TEXT, chapter_id TEXT, title TEXT, position)",
      "CREATE TABLE paragraphs(id TEXT, scene_id TEXT, text TEXT, parents TEXT, marks TEXT, position)",
      "INSERT INTO meta VALUES ('format', 'kestrune-proof')",
      // Chapter "b" twice: both listed, scenes naming it land in the later one.
      "INSERT INTO chapters VALUES ('b', 'B first', 0, 0, 2), ('a', 'A', 0, 0, 1), "
      "('b', 'B second', 0, 0, 3), ('z', 'Z', 0, 0, NULL)",
      // Scene "s" under two chapters: paragraphs naming it land in the one placed last.
      "INSERT INTO scenes VALUES ('s', 'a', 'S in A', 1), ('t', 'b', 'T', 1), ('s', 'b', 'S in B', 2), "
      "('lost', 'nobody', 'Lost', 1)",
      "INSERT INTO paragraphs VALUES ('p', 's', 'one', '[]', NULL, 1), ('p', 's', 'two', '[]', NULL, 1), "
      "('q', 't', 'three', '[]', NULL, 0), ('orphan', 'lost', 'gone', 'not json', NULL, 1)",
  };
  const auto path = testing::make_copy_file(dir, "order.proof", d);
  auto book = book_of(path);
  ASSERT_TRUE(book.ok()) << book.error().text();
  EXPECT_EQ(json_of(book.value()),
            R"({"id":"","title":"Untitled","chapters":[)"
            R"({"id":"z","title":"Z","dropCap":0,"wordTarget":0,"scenes":[]},)"
            R"({"id":"a","title":"A","dropCap":0,"wordTarget":0,"scenes":[{"id":"s","title":"S in A","paragraphs":[]}]},)"
            R"({"id":"b","title":"B first","dropCap":0,"wordTarget":0,"scenes":[]},)"
            R"({"id":"b","title":"B second","dropCap":0,"wordTarget":0,"scenes":[)"
            R"({"id":"t","title":"T","paragraphs":[{"id":"q","text":"three","parents":[]}]},)"
            R"({"id":"s","title":"S in B","paragraphs":[{"id":"p","text":"one","parents":[]},{"id":"p","text":"two","parents":[]}]}]}]})");
}

// A scene's paragraphs are the rows naming exactly its id, in the order the
// rows are read, even where rows of other scenes come between them: a column
// that sorts without regard to case puts "S" and "s" in one run of rows.
TEST(ReadBook, ParagraphsOfScenesWhoseRowsInterleaveKeepTheirOrder) {
  TempDir dir;
  nlohmann::json d = {{"schema", "bare"}};
  d["sql"] = {
      "CREATE TABLE meta(k TEXT, v TEXT)",
      "CREATE TABLE chapters(id TEXT, title TEXT, drop_cap INTEGER, word_target INTEGER, position)",
      "CREATE TABLE scenes(id TEXT, chapter_id TEXT, title TEXT, position)",
      "CREATE TABLE paragraphs(id TEXT, scene_id TEXT COLLATE NOCASE, text TEXT, parents TEXT, marks TEXT, "
      "position)",
      "INSERT INTO meta VALUES ('format', 'kestrune-proof')",
      "INSERT INTO chapters VALUES ('a', 'A', 0, 0, 1)",
      "INSERT INTO scenes VALUES ('S', 'a', 'upper', 2), ('s', 'a', 'lower', 1), ('T', 'a', 'tee', 3)",
      // "t" names no scene: its row is read, checked and left out between two of "T".
      "INSERT INTO paragraphs VALUES ('p1', 'S', 'one', '[\"x\"]', '[1]', 1), ('p2', 's', 'two', '[]', NULL, 2), "
      "('p3', 'S', 'three', ' [ ]', 'null', 3), ('q1', 'T', 'four', '[]', NULL, 1), "
      "('q2', 't', 'gone', '[]', NULL, 2), ('q3', 'T', 'five', '[]', NULL, 3)",
  };
  const auto path = testing::make_copy_file(dir, "interleaved.proof", d);
  auto book = book_of(path);
  ASSERT_TRUE(book.ok()) << book.error().text();
  EXPECT_EQ(json_of(book.value()),
            R"({"id":"","title":"Untitled","chapters":[{"id":"a","title":"A","dropCap":0,"wordTarget":0,"scenes":[)"
            R"({"id":"s","title":"lower","paragraphs":[{"id":"p2","text":"two","parents":[]}]},)"
            R"({"id":"S","title":"upper","paragraphs":[{"id":"p1","text":"one","parents":["x"],"marks":[1]},)"
            R"({"id":"p3","text":"three","parents":[],"marks":null}]},)"
            R"({"id":"T","title":"tee","paragraphs":[{"id":"q1","text":"four","parents":[]},)"
            R"({"id":"q3","text":"five","parents":[]}]}]}]})");
}

// The book's JSON, written here with the JSON library from what a copy
// maker's description says the copy holds: its parents and marks as values.
std::string described_book_json(const nlohmann::json& d) {
  using nlohmann::ordered_json;
  ordered_json book;
  book["id"] = d["meta"].value("book_id", "");
  book["title"] = d["meta"].value("title", "Untitled");
  book["chapters"] = ordered_json::array();
  for (const auto& c : d["chapters"]) {
    ordered_json chapter = {{"id", c["id"]},
                            {"title", c["title"]},
                            {"dropCap", c["dropCap"]},
                            {"wordTarget", c["wordTarget"]},
                            {"scenes", ordered_json::array()}};
    for (const auto& s : c["scenes"]) {
      ordered_json scene = {{"id", s["id"]}, {"title", s["title"]}, {"paragraphs", ordered_json::array()}};
      for (const auto& p : s["paragraphs"]) {
        ordered_json paragraph = {{"id", p["id"]}, {"text", p["text"]}, {"parents", p["parents"]}};
        if (p.contains("marks")) paragraph["marks"] = ordered_json::parse(p["marks"].dump());
        if (p.contains("marksText")) {
          // Sent as the library writes the value it reads: keys in order, no white space.
          paragraph["marks"] = ordered_json::parse(nlohmann::json::parse(p["marksText"].get<std::string>()).dump());
        }
        scene["paragraphs"].push_back(std::move(paragraph));
      }
      chapter["scenes"].push_back(std::move(scene));
    }
    book["chapters"].push_back(std::move(chapter));
  }
  return book.dump();
}

// Whole books as the copy maker makes them: from a dozen chapters on, the
// rows sorted by scene id ("c10s1" before "c1s1") come in another order
// than the scenes are sent in. Some paragraphs are given text, parents and
// marks that are not plain, so that each is written the long way too.
TEST(ReadBook, WritesTheCopyMakersBooksAsTheirDescriptionsSay) {
  TempDir dir;
  struct Case {
    const char* name;
    std::int64_t words;
    int chapters;
    bool varied;
  };
  const Case cases[] = {
      {"one chapter", 500, 1, false},
      {"twelve chapters", 9000, 12, false},
      {"twelve chapters, varied", 9000, 12, true},
      {"thirty chapters, varied", 30000, 30, true},
  };
  for (const auto& c : cases) {
    auto d = tools::synthetic_description(c.words, c.chapters, 0);
    if (c.varied) {
      int n = 0;
      for (auto& chapter : d["chapters"]) {
        chapter["title"] = "Chapter \"" + chapter["title"].get<std::string>() + "\"\t\u00E9";
        for (auto& scene : chapter["scenes"]) {
          for (auto& p : scene["paragraphs"]) {
            switch (++n % 7) {
              case 0: p["text"] = p["text"].get<std::string>() + " \"q\" \\ \x01\x1f\n caf\u00E9 \U0001F600"; break;
              case 1: p["parents"] = {"a\"b", "c\\d", "\u00E9", "e\nf"}; break;
              case 2: p["marks"] = {{{"type", "em"}, {"note", "\u00E9 \"x\""}, {"from", 1}, {"to", 2.5}}}; break;
              case 3: p.erase("marks"); p["parents"] = nlohmann::json::array(); break;
              case 4: p.erase("marks"); p["marksText"] = " [ {\"to\": 3, \"from\": 0} ] "; break;
              case 5: p["marks"] = nlohmann::json::object(); break;
              default: break;
            }
          }
        }
      }
    }
    const auto path = testing::make_copy_file(dir, std::string(c.name) + ".proof", d);
    auto book = book_of(path);
    ASSERT_TRUE(book.ok()) << c.name << ": " << book.error().text();
    EXPECT_EQ(json_of(book.value()), described_book_json(d)) << c.name;
  }
}

// The benchmarks' manuscript-like copy: what makes its figures mean what a
// reader meets must be in it, and its marks must stand on the words they
// quote, or the page would draw them elsewhere or not at all.
TEST(ReadBook, TheNovelLikeCopyHoldsWhatAManuscriptHolds) {
  TempDir dir;
  const auto d = tools::novel_description(60000, 900);
  std::int64_t words = 0;
  std::size_t longest = 0, shortest = SIZE_MAX, scenes = 0, verse = 0, rtl_chapters = 0;
  std::map<std::string, std::string> texts;
  for (const auto& chapter : d["chapters"]) {
    scenes += chapter["scenes"].size();
    if (chapter["title"].get<std::string>().rfind("\xD7\xA4", 0) == 0) ++rtl_chapters;  // a Hebrew letter
    for (const auto& scene : chapter["scenes"]) {
      for (const auto& p : scene["paragraphs"]) {
        const auto text = p["text"].get<std::string>();
        texts[p["id"].get<std::string>()] = text;
        if (text.find("\xE2\x80\xA8") != std::string::npos) ++verse;  // a line separator
        const auto count = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ') + 1);
        words += static_cast<std::int64_t>(count);
        longest = std::max(longest, count);
        shortest = std::min(shortest, count);
      }
    }
  }
  EXPECT_EQ(d["chapters"].size(), 30u);
  EXPECT_GT(scenes, 60u);  // scene breaks in every chapter
  EXPECT_NEAR(static_cast<double>(words), 60000.0, 3000.0);
  EXPECT_EQ(longest, 12000u);
  EXPECT_EQ(shortest, 1u);
  EXPECT_GT(verse, 5u);
  EXPECT_EQ(rtl_chapters, 1u);
  std::set<std::string> kinds;
  ASSERT_EQ(d["marks"].size(), 900u);
  for (const auto& m : d["marks"]) {
    kinds.insert(m["kind"].get<std::string>());
    const auto& text = texts.at(m["paragraphId"].get<std::string>());
    const auto from = m["from"].get<std::size_t>(), to = m["to"].get<std::size_t>();
    ASSERT_LE(to, text.size());
    EXPECT_EQ(text.substr(from, to - from), m["quote"].get<std::string>());
    const auto before = m["before"].get<std::string>(), after = m["after"].get<std::string>();
    EXPECT_EQ(text.substr(from - before.size(), before.size()), before);
    EXPECT_EQ(text.substr(to, after.size()), after);
    // Whole words: a mark starts a word and ends one.
    EXPECT_TRUE(from == 0 || text[from - 1] == ' ') << text.substr(from, 10);
    const auto kind = m["kind"].get<std::string>();
    if (kind == "replace" || kind == "insert") {
      EXPECT_FALSE(m["text"].get<std::string>().empty());
    }
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"note", "strike", "insert", "replace", "transpose", "closeup", "caps", "lower", "para"}));
  const auto path = testing::make_copy_file(dir, "novel.proof", d);
  auto book = book_of(path);
  ASSERT_TRUE(book.ok()) << book.error().text();
  EXPECT_EQ(json_of(book.value()), described_book_json(d));
}

TEST(ReadBook, WordTargetColumnIsOptionalAndMatchedExactly) {
  TempDir dir;
  auto d = testing::small_copy();
  d["noWordTarget"] = true;
  const auto without = testing::make_copy_file(dir, "without.proof", d);
  auto book = book_of(without);
  ASSERT_TRUE(book.ok()) << book.error().text();
  EXPECT_EQ(book.value().chapters.at(0).word_target, 0);

  d["sql"] = {"ALTER TABLE chapters ADD COLUMN Word_Target INTEGER",
              "UPDATE chapters SET Word_Target = NULL"};
  const auto other_case = testing::make_copy_file(dir, "other-case.proof", d);
  auto book2 = book_of(other_case);
  ASSERT_TRUE(book2.ok()) << book2.error().text();
  EXPECT_EQ(book2.value().chapters.at(0).word_target, 0);
}

TEST(ParagraphJson, ParentsAreAnArrayOfStringsOrNothing) {
  struct Case {
    const char* text;
    std::vector<std::string> parents;
  };
  const Case cases[] = {
      {"[]", {}},
      {R"(["a","b"])", {"a", "b"}},
      {" \n[\"a\"]\t ", {"a"}},
      {R"("a")", {}},
      {R"(["a",1])", {}},
      {R"({"a":1})", {}},
      {"null", {}},
      {R"(["a"] x)", {}},
      {"", {}},
      {"[", {}},
      {"\xEF\xBB\xBF[\"a\"]", {}},  // a byte-order mark is not JSON
      {" [ \"a\" ,\r\n\"b\" ] ", {"a", "b"}},
      {R"(["a\"b","c\\d","\u0041"])", {"a\"b", "c\\d", "A"}},
      {"[\"\xC3\xA9t\xC3\xA9\"]", {"\xC3\xA9t\xC3\xA9"}},
      {R"(["a",])", {}},
      {R"(["a""b"])", {}},
      {R"([["a"]])", {}},
      {"[\"a\tb\"]", {}},  // a raw control character is not JSON
      {"[\"a\"]\f", {}},   // nor is a form feed white space
      // Read the short way up to a string that is not plain, then again whole.
      {R"(["a","\u0041"])", {"a", "A"}},
      {"[\"a\", \"\xC3\xA9\", \"b\"]", {"a", "\xC3\xA9", "b"}},
  };
  for (const auto& c : cases) {
    // Written after what the text holds already, as the strings of an array;
    // a text refused, even after strings read the short way, adds nothing.
    std::string expected = "[\"p\",";
    for (std::size_t i = 0; i < c.parents.size(); ++i) {
      if (i > 0) expected += ',';
      expected += json_string(c.parents[i]);
    }
    std::string out = "[\"p\",";
    append_parents_json(out, c.text);
    EXPECT_EQ(out, expected) << c.text;
  }
}

TEST(ParagraphJson, MarksAreAnyJsonValueUpToTheNestingLimit) {
  struct Case {
    std::string text;
    std::optional<std::string> written;
  };
  const std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const std::string too_deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  const Case cases[] = {
      {"[]", "[]"},
      {"null", "null"},
      {R"( [ {"type":"em", "from":1,"to":4} ] )", R"([{"from":1,"to":4,"type":"em"}])"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"(["\u00e9\u0001\/"])", "[\"\u00E9\\u0001/\"]"},
      {"not json", std::nullopt},
      {"[1] 2", std::nullopt},
      {"", std::nullopt},
      {R"(["\ud800"])", std::nullopt},
      {deepest, deepest},
      {too_deep, std::nullopt},
      {std::string(100000, '['), std::nullopt},  // hostile depth, never recursed on
      {"[\"[[[[\"]", "[\"[[[[\"]"},                // brackets inside strings do not nest
      {"\xEF\xBB\xBF[1]", std::nullopt},              // a byte-order mark is not JSON
      {"[1E400]", std::nullopt},                        // a number no double holds
  };
  for (const auto& c : cases) {
    auto value = parse_marks(c.text);
    EXPECT_EQ(value.has_value(), c.written.has_value()) << c.text.substr(0, 40);
    if (value && c.written) {
      EXPECT_EQ(value->dump(), *c.written);
    }
  }
}

// The marks' text that reaches the page is the library's own writing of the
// value, whether the text was already written that way or not.
TEST(ParagraphJson, MarksTextIsTheLibrarysWritingOfTheValue) {
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const std::string texts[] = {
      R"([{"from":0,"to":3,"type":"em"}])",
      R"([{"type":"em","from":0,"to":3}])",
      R"([{"from":0, "to":3}])",
      R"({"a":1,"a":2})",
      R"({"b":1,"a":2})",
      R"([-0,0,-12,120,123456789012345678,1234567890123456789012])",
      R"([1.0,2.5,1e3,1E3,-0.0])",
      R"([true,false,null,"",[],{}])",
      R"(["é\/","a"b","tab	here"])",
      "[\"\xC3\xA9\"]",
      "[\"\x7F\"]",
      R"({"":1,"A":2,"a":3})",
      deep,
      std::string(17, '[') + std::string(17, ']'),
      std::string(18, '[') + std::string(18, ']'),
      R"({"a":1,"ab":2,"b":{"a":[],"ab":{}}})",
      R"({"ab":1,"a":2})",
      R"({"b":1,"ab":2})",
      R"({"a":1,"a":1})",
      R"([123456789012345678,-123456789012345678,1234567890123456789,-0])",
      "[-]",
      "[-01]",
      "[tru]",
      "[nul",
      "{\"a\"",
      "null",
      "[1] 2",
      "[01]",
      "[1,]",
      "not json",
      "",
  };
  for (const auto& text : texts) {
    const auto library = parse_marks(text);
    std::string out = "[0,";
    const bool written = append_marks_json(out, text);
    ASSERT_EQ(written, library.has_value()) << text;
    EXPECT_EQ(out, written ? "[0," + library->dump() : "[0,") << text;
  }
}

TEST(ReadBook, ParagraphMarksPresentNullOrLeftOut) {
  TempDir dir;
  auto d = testing::small_copy();
  auto& paragraphs = d["chapters"][0]["scenes"][0]["paragraphs"];
  paragraphs = nlohmann::json::array();
  paragraphs.push_back({{"id", "none"}, {"text", ""}, {"marksText", nullptr}});
  paragraphs.push_back({{"id", "empty"}, {"text", ""}, {"marksText", "[]"}});
  paragraphs.push_back({{"id", "bad"}, {"text", ""}, {"marksText", "{oops"}});
  paragraphs.push_back({{"id", "null"}, {"text", ""}, {"marksText", "null"}});
  const auto path = testing::make_copy_file(dir, "marks.proof", d);
  auto book = book_of(path);
  ASSERT_TRUE(book.ok()) << book.error().text();
  const auto json = json_of(book.value());
  EXPECT_NE(json.find(R"({"id":"none","text":"","parents":[]})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"({"id":"empty","text":"","parents":[],"marks":[]})"), std::string::npos);
  EXPECT_NE(json.find(R"({"id":"bad","text":"","parents":[]})"), std::string::npos);
  EXPECT_NE(json.find(R"({"id":"null","text":"","parents":[],"marks":null})"), std::string::npos);
}

TEST(ReadBook, BrokenTablesFailWithTheLayersText) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* sql;
    std::string message;
  };
  const Case cases[] = {
      {"null parents", "UPDATE paragraphs SET parents = NULL",
       "Invalid column type Null at index: 3, name: parents"},
      {"number title", "UPDATE chapters SET title = 5", "Invalid column type Integer at index: 1, name: title"},
      {"real drop cap", "UPDATE chapters SET drop_cap = 2.5", "Invalid column type Real at index: 2, name: drop_cap"},
      {"text drop cap", "UPDATE chapters SET drop_cap = '3'", "Invalid column type Text at index: 2, name: drop_cap"},
      {"null word target", "UPDATE chapters SET word_target = NULL",
       "Invalid column type Null at index: 3, name: word_target"},
      {"blob scene title", "UPDATE scenes SET title = X'00'", "Invalid column type Blob at index: 2, name: title"},
      {"text not utf-8", "UPDATE paragraphs SET text = CAST(X'41FF' AS TEXT)",
       "Conversion error from type Text at index: 2, invalid utf-8 sequence of 1 bytes from index 1"},
      {"text cut short", "UPDATE paragraphs SET text = CAST(X'41E282' AS TEXT)",
       "Conversion error from type Text at index: 2, incomplete utf-8 byte sequence from index 1"},
      {"null book id", "INSERT INTO meta VALUES ('book_id', NULL); DELETE FROM meta WHERE k = 'book_id' AND v IS NOT NULL",
       "Invalid column type Null at index: 0, name: v"},
      // SQLite places a missing column in the statement; a missing table it
      // names without a place.
      {"no chapters", "DROP TABLE chapters", "no such table: chapters"},
      {"no scenes", "DROP TABLE scenes", "no such table: scenes"},
      {"no paragraph text", "ALTER TABLE paragraphs DROP COLUMN text",
       "no such column: text in SELECT id, scene_id, text, parents, marks FROM paragraphs "
       "ORDER BY scene_id, position, rowid at offset 21"},
  };
  for (const auto& c : cases) {
    auto d = testing::small_copy();
    d["untyped"] = true;
    d["sql"] = {c.sql};
    const auto path = testing::make_copy_file(dir, std::string(c.name) + ".proof", d);
    const auto before = testing::file_bytes(path);
    auto book = book_of(path);
    ASSERT_FALSE(book.ok()) << c.name;
    EXPECT_EQ(book.error().text(), c.message) << c.name;
    EXPECT_EQ(book.error().kind(), ReaderError::Kind::Database);
    EXPECT_EQ(testing::file_bytes(path), before) << c.name;
  }
}

// The header and the book are each read in one read transaction. Whether
// they read or fail, the connection is left outside any transaction and the
// file unlocked, so that another writer and the marks saved later commit at
// once; a transaction the caller holds is left to the caller.
TEST(ReadBook, LeavesTheConnectionOutsideAnyTransaction) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* sql;
    bool reads;
  };
  const Case cases[] = {
      {"whole", "SELECT 1", true},
      {"null parents", "UPDATE paragraphs SET parents = NULL", false},
      {"no scenes", "DROP TABLE scenes", false},
  };
  for (const auto& c : cases) {
    auto d = testing::small_copy();
    d["untyped"] = true;
    d["sql"] = {c.sql};
    const auto path = testing::make_copy_file(dir, std::string(c.name) + ".proof", d);
    auto info = open_proof(path);
    ASSERT_TRUE(info.ok()) << c.name;
    sqlite3* db = info.value().connection.handle();
    EXPECT_TRUE(sqlite3_get_autocommit(db)) << c.name;
    EXPECT_EQ(read_book(info.value().connection).ok(), c.reads) << c.name;
    EXPECT_TRUE(sqlite3_get_autocommit(db)) << c.name;
    EXPECT_NO_THROW(testing::raw_exec(path, "INSERT INTO log(at, what) VALUES ('t', 'written beside')")) << c.name;

    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(read_book(info.value().connection).ok(), c.reads) << c.name;
    EXPECT_FALSE(sqlite3_get_autocommit(db)) << c.name;
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  }
}

TEST(ReadBook, NullMarksDoNotFailTheCopy) {
  TempDir dir;
  auto d = testing::small_copy();
  d["sql"] = {"UPDATE paragraphs SET marks = NULL"};
  auto book = book_of(testing::make_copy_file(dir, "null-marks.proof", d));
  ASSERT_TRUE(book.ok()) << book.error().text();
  EXPECT_EQ(json_of(book.value()),
            R"({"id":"b1","title":"A Book","chapters":[{"id":"c1","title":"One","dropCap":3,"wordTarget":900,)"
            R"("scenes":[{"id":"s1","title":"Opening","paragraphs":[{"id":"p1","text":"It began.","parents":["q1"]}]}]}]})");
}

}  // namespace
}  // namespace kestrune
