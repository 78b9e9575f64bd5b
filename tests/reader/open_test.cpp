// Opening a file that may have come from anywhere: the tokens of a creating
// statement, the vetting of every schema object, and the files refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db.hpp"
#include "proof.hpp"
#include "test_files.hpp"

namespace kestrune {
namespace {

using testing::TempDir;

// Turns a braced list of C strings into the vector that schema_tokens returns, so each case can
// write its expected tokens inline. An empty list gives an empty vector, which the "" case
// expects.
std::vector<std::string> toks(std::initializer_list<const char*> list) {
  return {list.begin(), list.end()};
}

TEST(SchemaTokens, SplitsWordsAndSingleCharactersLeavingQuotesAndCommentsOut) {
  struct Case {
    const char* sql;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"CREATE INDEX i ON t(a, b DESC)", toks({"CREATE", "INDEX", "I", "ON", "T", "(", "A", ",", "B", "DESC", ")"})},
      {"create table x(y)", toks({"CREATE", "TABLE", "X", "(", "Y", ")"})},
      {"a 'it''s AS' \"as\" `as` [as] b", toks({"A", "B"})},
      {"a -- CHECK here\nb", toks({"A", "B"})},
      {"a -- open to the end", toks({"A"})},
      {"a /* CHECK */ b", toks({"A", "B"})},
      {"a /**/ b", toks({"A", "B"})},
      {"a /*/ b", toks({"A"})},            // the opening pair's * does not close it
      {"a 'unterminated AS", toks({"A"})},
      {"a [unterminated AS", toks({"A"})},
      {"x-y/z", toks({"X", "-", "Y", "/", "Z"})},
      {"DEFAULT -1", toks({"DEFAULT", "-", "1"})},
      {"stra\u00DFe", toks({"STRASSE"})},      // ß has a two-letter capital
      {"a\u017F", toks({"AS"})},              // the long s capitalises to S
      {"\u0131n", toks({"IN"})},              // dotless i
      {"\u00E9t\u00E9 \u0661\u0662", toks({"\u00C9T\u00C9", "\u0661\u0662"})},
      {"a\u00A0b\u3000c\u2028d", toks({"A", "B", "C", "D"})},  // Unicode white space
      {"a\u00B7b", toks({"A", "\u00B7", "B"})},                // middle dot is no word character
      {"", toks({})},
  };
  // Streaming the SQL names the failing case in the test output.
  for (const auto& c : cases) {
    EXPECT_EQ(schema_tokens(c.sql), c.tokens) << c.sql;
  }
}

// Vets one object alone against the reading-copy tables. The result is the refusal phrase without
// the "Not opened" frame, or nullopt when the object passes.
std::optional<std::string> vet(const SchemaObject& object) {
  return first_refused_object({object}, reading_copy_tables());
}

// An index passes when its SQL is CREATE INDEX on an allowed table followed by a column list.
// COLLATE and DESC may appear in that list. A function call, arithmetic, a WHERE clause, empty
// SQL, a missing list or an unclosed list all get the same over-expression phrase. An automatic
// index without SQL passes on an allowed table.
TEST(SchemaVetting, IndexesArePlainColumnListsOnAllowedTables) {
  struct Case {
    const char* name;
    std::optional<const char*> sql;
    std::optional<std::string> refusal;
  };
  const std::string over_expression = "an index \u201Ci\u201D over an expression";
  const Case cases[] = {
      {"sqlite_autoindex_chapters_1", std::nullopt, std::nullopt},
      {"i", "CREATE INDEX i ON chapters(position)", std::nullopt},
      {"i", "CREATE UNIQUE INDEX i ON chapters(id, position DESC)", std::nullopt},
      {"i", "CREATE INDEX i ON chapters(title COLLATE NOCASE)", std::nullopt},
      {"i", "CREATE INDEX i ON chapters(\"position\")", std::nullopt},
      {"i", "CREATE INDEX i ON chapters(lower(title))", over_expression},
      {"i", "CREATE INDEX i ON chapters(position) WHERE drop_cap > 0", over_expression},
      {"i", "CREATE INDEX i ON chapters(position + 1)", over_expression},
      {"i", "", over_expression},
      {"i", "CREATE INDEX i ON chapters", over_expression},
      {"i", "CREATE INDEX i ON chapters(", over_expression},
      // A capital that brings a combining mark is no longer a word.
      {"i", "CREATE INDEX i ON chapters(\u01F0)", over_expression},
  };
  for (const auto& c : cases) {
    // The objects are built in the order kind, name, table, SQL, as in every test here. The SQL is
    // optional, so a nullopt case stands for an object stored without SQL.
    SchemaObject object{"index", c.name, "chapters",
                        c.sql ? std::optional<std::string>(*c.sql) : std::nullopt};
    EXPECT_EQ(vet(object), c.refusal) << (c.sql ? *c.sql : "(no sql)");
  }
  // The table is checked before the SQL. An automatic index on "notes" is refused by its table
  // alone, and so is an index on sqlite_stat1, even though some sqlite_stat tables are accepted as
  // tables.
  EXPECT_EQ(vet({"index", "sqlite_autoindex_x", "notes", std::nullopt}), "an index on \u201Cnotes\u201D");
  EXPECT_EQ(vet({"index", "i", "sqlite_stat1", "CREATE INDEX i ON sqlite_stat1(tbl)"}),
            "an index on \u201Csqlite_stat1\u201D");
}

// A DEFAULT followed by a bare literal, a signed number, a keyword or a string passes, and so does
// a DEFAULT cut off at the end. A parenthesised DEFAULT, CHECK in any case, AS (a generated column
// or CREATE TABLE AS), GENERATED and VIRTUAL are refused. Only whole tokens count: "asked" is not
// AS. Words inside quotes or comments are not tokens either. "aſ" counts because it capitalises to
// AS.
TEST(SchemaVetting, TablesThatComputeTheirOwnValuesAreRefused) {
  struct Case {
    const char* sql;
    bool refused;
  };
  const Case cases[] = {
      {"CREATE TABLE chapters(drop_cap INTEGER DEFAULT 0)", false},
      {"CREATE TABLE chapters(drop_cap INTEGER DEFAULT -1)", false},
      {"CREATE TABLE chapters(made TEXT DEFAULT CURRENT_TIMESTAMP)", false},
      {"CREATE TABLE chapters(title TEXT DEFAULT 'x')", false},
      {"CREATE TABLE chapters(title TEXT DEFAULT", false},
      {"CREATE TABLE chapters(drop_cap INTEGER DEFAULT (0))", true},
      {"CREATE TABLE chapters(drop_cap INTEGER check (drop_cap > 0))", true},
      {"CREATE TABLE chapters(a INTEGER, b INTEGER AS (a * 2))", true},
      {"CREATE TABLE chapters(a INTEGER, b INTEGER GENERATED ALWAYS AS (a))", true},
      {"CREATE VIRTUAL TABLE chapters USING fts5(title)", true},
      {"CREATE TABLE chapters AS SELECT 1", true},
      {"CREATE TABLE chapters(a\u017F INTEGER)", true},  // aſ is AS
      {"CREATE TABLE chapters(title TEXT -- CHECK later\n)", false},
      {"CREATE TABLE chapters(title TEXT DEFAULT 'AS')", false},
      {"CREATE TABLE chapters(\"as\" TEXT)", false},
      {"CREATE TABLE chapters(asked TEXT)", false},
  };
  // The same phrase, naming the table, is expected for every refused case.
  const std::string phrase = "a table \u201Cchapters\u201D that computes its own values";
  for (const auto& c : cases) {
    auto refusal = vet({"table", "chapters", "chapters", std::string(c.sql)});
    EXPECT_EQ(refusal, c.refused ? std::optional<std::string>(phrase) : std::nullopt) << c.sql;
  }
}

// The objects are vetted in list order, and only the first refusal is reported. "meta" passes, so
// the index on "notes" is named ahead of the "notes" table and the view after it.
TEST(SchemaVetting, NamesTheFirstOffendingObjectOnly) {
  const std::vector<SchemaObject> objects = {
      {"table", "meta", "meta", "CREATE TABLE meta(k, v)"},
      {"index", "n", "notes", "CREATE INDEX n ON notes(a)"},
      {"table", "notes", "notes", "CREATE TABLE notes(a)"},
      {"view", "v", "v", "CREATE VIEW v AS SELECT 1"},
  };
  EXPECT_EQ(first_refused_object(objects, reading_copy_tables()), "an index on \u201Cnotes\u201D");
  // Table names are compared case for case, so "Meta" is refused.
  EXPECT_EQ(vet({"table", "Meta", "Meta", "CREATE TABLE Meta(k)"}), "a table called \u201CMeta\u201D");
  // Of these two SQLite statistics table names, only sqlite_stat4 is accepted.
  EXPECT_EQ(vet({"table", "sqlite_stat4", "sqlite_stat4", "CREATE TABLE sqlite_stat4(a)"}), std::nullopt);
  EXPECT_EQ(vet({"table", "sqlite_stat5", "sqlite_stat5", "CREATE TABLE sqlite_stat5(a)"}),
            "a table called \u201Csqlite_stat5\u201D");
  // An unknown kind is refused with its own word in the phrase.
  EXPECT_EQ(vet({"shadow", "x", "x", std::nullopt}), "a shadow called \u201Cx\u201D");
}

// Real files: each gets exactly its sentence and is left byte for byte as it was.
TEST(OpenVetted, RefusesHostileFilesWithTheirSentenceAndLeavesThemUnchanged) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> sql;
    std::string message;
  };
  // Each full message is refused, then the phrase from the vetting tests, then tail.
  const std::string refused = "Not opened \u2014 this file holds ";
  const std::string tail = ", which no Kestrune file has.";
  const Case cases[] = {
      {"view", {"CREATE VIEW v AS SELECT * FROM meta"}, refused + "a view called \u201Cv\u201D" + tail},
      {"trigger",
       {"CREATE TRIGGER t AFTER INSERT ON reading_marks BEGIN DELETE FROM log; END"},
       refused + "a trigger called \u201Ct\u201D" + tail},
      {"notes", {"CREATE TABLE notes(a)"}, refused + "a table called \u201Cnotes\u201D" + tail},
      {"expression index",
       {"CREATE INDEX i ON chapters(lower(title))"},
       refused + "an index \u201Ci\u201D over an expression" + tail},
      {"partial index",
       {"CREATE INDEX i ON chapters(position) WHERE drop_cap > 0"},
       refused + "an index \u201Ci\u201D over an expression" + tail},
      {"check",
       {"CREATE TABLE lore_links(a INTEGER CHECK (a > 0))"},
       refused + "a table \u201Clore_links\u201D that computes its own values" + tail},
      {"generated",
       {"CREATE TABLE lore_scenes(a INTEGER, b INTEGER GENERATED ALWAYS AS (a + 1))"},
       refused + "a table \u201Clore_scenes\u201D that computes its own values" + tail},
  };
  for (const auto& c : cases) {
    nlohmann::json description = testing::small_copy();
    // These two cases replace the description's SQL with a single DROP of a table that the copy
    // already has. The table is then re-created under the same allowed name with CHECK or
    // GENERATED, so it is refused for computing values rather than for its name. The other cases
    // append to the SQL list instead.
    if (std::string(c.name) == "check" || std::string(c.name) == "generated") {
      description["sql"] = {std::string("DROP TABLE ") +
                            (std::string(c.name) == "check" ? "lore_links" : "lore_scenes")};
    }
    for (const auto& s : c.sql) description["sql"].push_back(s);
    const auto path = testing::make_copy_file(dir, std::string(c.name) + ".proof", description);
    // The bytes are taken before opening, so the later comparison shows the refused open wrote
    // nothing.
    const auto before = testing::file_bytes(path);
    auto result = open_proof(path);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().text(), c.message) << c.name;
    // Every schema refusal is a Store error.
    EXPECT_EQ(result.error().kind(), ReaderError::Kind::Store);
    EXPECT_EQ(testing::file_bytes(path), before) << c.name;
  }
}

// Plain text over 600 bytes long is not a database. The message wraps SQLite's own reason in
// parentheses, and the file is left as written.
TEST(OpenVetted, FileThatIsNotADatabaseIsDamaged) {
  TempDir dir;
  const auto path = dir.file("letter.proof");
  const std::string bytes = "Dear reader, this is a letter and not a database at all. " + std::string(600, 'x');
  testing::write_bytes(path, bytes);
  auto result = open_proof(path);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "File is damaged or not a Kestrune file. (file is not a database)");
  EXPECT_EQ(testing::file_bytes(path), bytes);
}

// The table name "bad\xFF" fails UTF-8 conversion when the schema is read. The reported index 3 is
// the 0xFF byte, since b, a and d occupy 0 to 2. The file counts as damaged rather than refused.
TEST(OpenVetted, SchemaNamesThatAreNotUtf8MakeTheFileDamaged) {
  TempDir dir;
  const auto path = testing::make_copy_file(dir, "bad-name.proof", testing::small_copy());
  testing::raw_exec(path, "CREATE TABLE \"bad\xFF\"(a)");
  const auto before = testing::file_bytes(path);
  auto result = open_proof(path);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(),
            "File is damaged or not a Kestrune file. (Conversion error from type Text at index: 1, "
            "invalid utf-8 sequence of 1 bytes from index 3)");
  EXPECT_EQ(testing::file_bytes(path), before);
}

// The SQL leaves behind sqlite_sequence, from the AUTOINCREMENT table even after it is dropped,
// and sqlite_stat1, from ANALYZE. It also leaves two indexes using DESC and COLLATE. All of them
// must pass open_vetted.
TEST(OpenVetted, AcceptsSqliteOwnTablesAndPlainIndexes) {
  TempDir dir;
  nlohmann::json description = testing::small_copy();
  description["sql"] = {
      "CREATE TABLE counter(id INTEGER PRIMARY KEY AUTOINCREMENT)",  // makes sqlite_sequence
      "DROP TABLE counter",
      "CREATE UNIQUE INDEX by_place ON scenes(chapter_id, position DESC)",
      "CREATE INDEX by_title ON chapters(title COLLATE NOCASE)",
      "ANALYZE",  // makes sqlite_stat1
  };
  const auto path = testing::make_copy_file(dir, "indexed.proof", description);
  auto result = open_vetted(path, reading_copy_tables(), "Kestrune");
  // The error text is built only when the result failed, so error() is called only then.
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().text());
}

TEST(OpenVetted, PathsSqliteCannotTakeGiveTheLayersError) {
  TempDir dir;
  // The length argument keeps the NUL inside the string. Built from the literal alone, the string
  // would stop at the NUL and lose "b.proof".
  const std::string with_nul = dir.file("a") + std::string("\0b.proof", 8);
  auto nul = open_vetted(with_nul, reading_copy_tables(), "Kestrune");
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().kind(), ReaderError::Kind::Database);
  // A path holding NUL fails in the database layer, and its text must mention "nul byte".
  EXPECT_NE(nul.error().text().find("nul byte"), std::string::npos);

  // A folder path must fail with some non-empty text. Its kind is not checked here.
  auto folder = open_vetted(testing::utf8_path(dir.path()), reading_copy_tables(), "Kestrune");
  ASSERT_FALSE(folder.ok());
  EXPECT_FALSE(folder.error().text().empty());
}

TEST(OpenVetted, AFileNameIsNeverReadAsAUri) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows file name cannot hold ':' or '?'";
#endif
  TempDir dir;
  // With URIs, "file:tale.proof?mode=memory" would open an empty database in
  // memory instead of this file.
  const std::string name = "file:tale.proof?mode=memory";
  testing::make_copy_file(dir, name, testing::small_copy());
  // Changing the working directory makes the relative name, which holds ':' and '?', resolve to
  // the file just made.
  std::filesystem::current_path(dir.path());
  auto info = open_proof(name);
  ASSERT_TRUE(info.ok()) << info.error().text();
  // The reader "Rae" comes from the small copy, so the file itself was read rather than an empty
  // database.
  EXPECT_EQ(info.value().reader, "Rae");
}

// A sequence that is overlong, a surrogate or above U+10FFFF counts as 1 bad byte. A lead byte
// followed by too few continuation bytes before another byte reports the bytes read so far: 2 for
// "\xE2\x82a". A sequence cut off at the end of the text is "incomplete".
TEST(Utf8Fault, NamesTheFirstBadSequence) {
  struct Case {
    std::string bytes;
    std::optional<std::string> fault;
  };
  const Case cases[] = {
      {"plain", std::nullopt},
      {"caf\xC3\xA9 \xF0\x9F\x93\x96", std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"x\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},     // surrogate
      {"\xE2\x82" "a", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x93" "a", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_fault(c.bytes), c.fault) << c.bytes;
}

// Long ASCII runs are checked several bytes at a time: a bad byte is found,
// and named at its own index, wherever it falls among them.
TEST(Utf8Fault, FindsABadByteAtEveryPlaceInALongText) {
  // For each `at` from 0 to 39, the bad byte sits at index `at`. It is followed by 0 to 8 ASCII
  // bytes (at % 9), so it lands at every offset near the end of the text.
  for (std::size_t at = 0; at < 40; ++at) {
    std::string bytes(at, 'a');
    bytes += "\xFF";
    bytes += std::string(at % 9, 'b');
    EXPECT_EQ(utf8_fault(bytes), "invalid utf-8 sequence of 1 bytes from index " + std::to_string(at)) << at;
    // Followed by a run of ASCII longer than the sixteen bytes looked at last.
    EXPECT_EQ(utf8_fault(std::string(at, 'a') + "\xFF" + std::string(20, 'b')),
              "invalid utf-8 sequence of 1 bytes from index " + std::to_string(at))
        << at;
    // A valid two-byte character after `at` ASCII bytes and before a 17-byte ASCII run must give
    // no fault.
    std::string fine(at, 'a');
    fine += "\xC3\xA9";
    fine += std::string(17, 'c');
    EXPECT_EQ(utf8_fault(fine), std::nullopt) << at;
    // A two-byte start of a three-byte sequence at the very end is reported as incomplete from its
    // first byte.
    EXPECT_EQ(utf8_fault(std::string(at, 'a') + "\xE2\x82"), "incomplete utf-8 byte sequence from index " + std::to_string(at));
  }
}

}  // namespace
}  // namespace kestrune
