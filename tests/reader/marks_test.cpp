// Proofreader's marks: reading the page's `mark` argument in both forms with
// every refusal, the mark's JSON, and the list, save and delete statements on
// real reading copies, including a file the reader may only read and a
// process killed right after a save.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "copy_view.hpp"
#include "kestrune/fw/json_words.hpp"
#include "marks.hpp"
#include "proof.hpp"
#include "test_files.hpp"

namespace kestrune {
namespace {

using nlohmann::json;
using testing::TempDir;

// This is the listing statement as the store is expected to run it. Its column order gives the
// indexes in the listing errors below (id 0, note 2, done 5, at_seq 7, after_text 14). The "no
// column" case builds its expected text from the offset of before_text inside it.
constexpr const char* kListSql =
    "SELECT id, paragraph_id, note, who, pass, done, at, at_seq, kind, from_at, to_at, quote, text, "
    "before_text, after_text FROM reading_marks ORDER BY at_seq, rowid";

std::string json_of(const ReadMark& mark) {
  std::string out;
  // serialize_read_mark writes into the string it is given, so each call starts from an empty one.
  serialize_read_mark(out, mark);
  return out;
}

// The mark `{"id":…,"paragraphId":…,"at":…}` with every other field at its default.
std::string defaults(const std::string& id, const std::string& paragraph, const std::string& at) {
  // The key order here is the one every serialized mark uses, so results can be compared as exact
  // text.
  return R"({"id":")" + id + R"(","paragraphId":")" + paragraph +
         R"(","note":"","by":"","pass":"","done":false,"at":")" + at +
         R"(","atSeq":0,"kind":"note","from":null,"to":null,"quote":"","text":"","before":"","after":""})";
}

struct ArgumentCase {
  std::string input;     // JSON text of the argument
  std::string expected;  // the refusal, or the mark as written when accepted
  bool accepted = false;
};

// Each input goes through nlohmann's parser first, so only valid JSON reaches read_mark_argument.
// A refusal must also be of kind Command, never Database.
void check_arguments(const std::vector<ArgumentCase>& cases) {
  for (const auto& c : cases) {
    auto mark = read_mark_argument(json::parse(c.input));
    if (c.accepted) {
      ASSERT_TRUE(mark.ok()) << c.input << " -> " << mark.error().text();
      EXPECT_EQ(json_of(mark.value()), c.expected) << c.input;
    } else {
      // The streamed message is built only when the assertion fails, that is when the mark was
      // accepted, so value() holds a mark to print.
      ASSERT_FALSE(mark.ok()) << c.input << " -> " << json_of(mark.value());
      EXPECT_EQ(mark.error().text(), c.expected) << c.input;
      EXPECT_EQ(mark.error().kind(), ReaderError::Kind::Command) << c.input;
    }
  }
}

ArgumentCase ok(std::string input, std::string written) { return {std::move(input), std::move(written), true}; }
ArgumentCase no(std::string input, std::string refusal) { return {std::move(input), std::move(refusal), false}; }

// An object holding the three required fields and one more key.
std::string with(const std::string& key, const std::string& value) {
  // The extra key follows the three required ones, so a refusal can only name that key's value.
  return R"({"id":"m","paragraphId":"p","at":"t",")" + key + "\":" + value + "}";
}

// An integer past i64 but within u64, such as 9223372036854775808, is refused as "invalid value:
// integer". Past u64, nlohmann holds the number as a double, so 18446744073709551616 is refused as
// floating point 18446744073709552000.0. Any fraction or exponent, even 5e0 or -0.0, also gives a
// floating point refusal.
TEST(ReadMarkArgument, ObjectForm) {
  // The accepted cases show that key order does not matter, unknown keys such as "ID" and "zzz"
  // are skipped, an empty kind is kept, and a null from reads as absent. {"id":1,"at":2} names 2
  // because "at" sorts before "id". {"pass":1,"paragraphId":-4} names -4 because 'r' sorts before
  // 's'. A type fault is named before a missing field, as {"id":5} shows.
  check_arguments({
      ok(R"({"id":"m","paragraphId":"p","at":"t"})", defaults("m", "p", "t")),
      ok(R"({"after":"af","before":"bf","text":"tx","quote":"q","to":9,"from":-2,"kind":"",)"
         R"("atSeq":-3,"at":"2026-05-01T10:00:00.000Z","done":true,"pass":"d7","by":"Rae",)"
         R"("note":" spaced ","paragraphId":"p1","id":"m1","ID":5,"zzz":{"x":[]}})",
         R"({"id":"m1","paragraphId":"p1","note":" spaced ","by":"Rae","pass":"d7","done":true,)"
         R"("at":"2026-05-01T10:00:00.000Z","atSeq":-3,"kind":"","from":-2,"to":9,"quote":"q",)"
         R"("text":"tx","before":"bf","after":"af"})"),
      ok(with("from", "null"), defaults("m", "p", "t")),
      ok(R"({"id":"","paragraphId":"","at":"","kind":"note","atSeq":9223372036854775807,)"
         R"("from":-9223372036854775808,"to":0})",
         R"({"id":"","paragraphId":"","note":"","by":"","pass":"","done":false,"at":"",)"
         R"("atSeq":9223372036854775807,"kind":"note","from":-9223372036854775808,"to":0,)"
         R"("quote":"","text":"","before":"","after":""})"),

      // Required fields, tested id, paragraphId, at, after every value is read.
      no("{}", "missing field `id`"),
      no(R"({"at":"t"})", "missing field `id`"),
      no(R"({"id":"m"})", "missing field `paragraphId`"),
      no(R"({"id":"m","paragraphId":"p"})", "missing field `at`"),
      no(R"({"ID":"m","paragraphid":"p","AT":"t"})", "missing field `id`"),
      no(R"({"id":5})", "invalid type: integer `5`, expected a string"),

      // The first wrong value in byte order of the keys is the one named.
      no(R"({"id":1,"at":2})", "invalid type: integer `2`, expected a string"),
      no(R"({"text":1,"quote":true})", "invalid type: boolean `true`, expected a string"),
      no(R"({"pass":1,"paragraphId":-4,"after":"ok"})", "invalid type: integer `-4`, expected a string"),
      no(R"({"to":"x","done":"y"})", "invalid type: string \"y\", expected a boolean"),

      // Text fields take strings only.
      no(with("note", "null"), "invalid type: null, expected a string"),
      no(with("by", "false"), "invalid type: boolean `false`, expected a string"),
      no(with("kind", "2.5"), "invalid type: floating point `2.5`, expected a string"),
      no(with("quote", "[\"a\"]"), "invalid type: sequence, expected a string"),
      no(with("after", "{}"), "invalid type: map, expected a string"),

      // done is a boolean, nothing else.
      no(with("done", "1"), "invalid type: integer `1`, expected a boolean"),
      no(with("done", "\"false\""), "invalid type: string \"false\", expected a boolean"),
      no(with("done", "null"), "invalid type: null, expected a boolean"),

      // Integers: within i64 only, and only when written without fraction or exponent.
      no(with("atSeq", "\"12\""), "invalid type: string \"12\", expected i64"),
      no(with("atSeq", "null"), "invalid type: null, expected i64"),
      no(with("atSeq", "true"), "invalid type: boolean `true`, expected i64"),
      no(with("atSeq", "[]"), "invalid type: sequence, expected i64"),
      no(with("atSeq", "{}"), "invalid type: map, expected i64"),
      no(with("atSeq", "9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"),
      no(with("atSeq", "18446744073709551615"), "invalid value: integer `18446744073709551615`, expected i64"),
      no(with("atSeq", "18446744073709551616"), "invalid type: floating point `18446744073709552000.0`, expected i64"),
      no(with("atSeq", "-9223372036854775809"), "invalid type: floating point `-9223372036854776000.0`, expected i64"),
      no(with("atSeq", "5.0"), "invalid type: floating point `5.0`, expected i64"),
      no(with("atSeq", "5e0"), "invalid type: floating point `5.0`, expected i64"),
      no(with("atSeq", "1E2"), "invalid type: floating point `100.0`, expected i64"),
      no(with("atSeq", "1e21"), "invalid type: floating point `1000000000000000000000.0`, expected i64"),
      no(with("atSeq", "1e-7"), "invalid type: floating point `0.0000001`, expected i64"),
      no(with("atSeq", "-0.0"), "invalid type: floating point `-0.0`, expected i64"),
      no(with("from", "2.5"), "invalid type: floating point `2.5`, expected i64"),
      no(with("to", "\"3\""), "invalid type: string \"3\", expected i64"),
      no(with("to", "9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"),

      // A refused string is quoted with backslash escapes for quotes,
      // backslashes and control characters; nothing else is escaped.
      no(with("done", R"("a\"b\\c\n\r\t\u0000\u0001\u001f\u007f\u0085 /'\u00e9\u20ac\ud83d\ude00")"),
         "invalid type: string \"a\\\"b\\\\c\\n\\r\\t\\0\\u{1}\\u{1f}\\u{7f}\\u{85} /'\u00E9\u20AC\U0001F600\", "
         "expected a boolean"),
  });
}

TEST(ReadMarkArgument, ArrayForm) {
  // first10 holds the fields from id to from, with from null. The eleventh element is to, and
  // elements twelve to fifteen (quote, text, before, after) may be left off and then default to
  // empty.
  const std::string first10 = R"("m","p","n","b","s",true,"t",3,"k",null)";
  const std::string whole11 = "[" + first10 + ",5]";
  const std::string written11 =
      R"({"id":"m","paragraphId":"p","note":"n","by":"b","pass":"s","done":true,"at":"t","atSeq":3,)"
      R"("kind":"k","from":null,"to":5,"quote":"","text":"","before":"","after":""})";
  // Arrays of 11 to 15 elements are accepted, and 16 is refused as too many. A wrong element ends
  // the read before any length check, so ["m",7] is named for its 7 rather than for being short.
  check_arguments({
      no("[]", "invalid length 0, expected struct ReadMark with 15 elements"),
      no(R"(["m"])", "invalid length 1, expected struct ReadMark with 15 elements"),
      no(R"(["m","p"])", "invalid length 6, expected struct ReadMark with 15 elements"),
      no(R"(["m","p","n","b","s",false])", "invalid length 6, expected struct ReadMark with 15 elements"),
      no(R"(["m","p","n","b","s",false,"t"])", "invalid length 9, expected struct ReadMark with 15 elements"),
      no(R"(["m","p","n","b","s",false,"t",0,"k"])", "invalid length 9, expected struct ReadMark with 15 elements"),
      no("[" + first10 + "]", "invalid length 10, expected struct ReadMark with 15 elements"),
      ok(whole11, written11),
      ok("[" + first10 + R"(,5,"q","x","bf","af"])",
         R"({"id":"m","paragraphId":"p","note":"n","by":"b","pass":"s","done":true,"at":"t","atSeq":3,)"
         R"("kind":"k","from":null,"to":5,"quote":"q","text":"x","before":"bf","after":"af"})"),
      no("[" + first10 + R"(,5,"q","x","bf","af",{}])", "invalid length 16, expected fewer elements in array"),

      // A wrong element is reported before the length.
      no(R"(["m",7])", "invalid type: integer `7`, expected a string"),
      no("[1]", "invalid type: integer `1`, expected a string"),
      no(R"(["m","p","n","b","s","yes","t"])", "invalid type: string \"yes\", expected a boolean"),
      no("[" + first10 + R"(,2.5])", "invalid type: floating point `2.5`, expected i64"),
      no("[" + first10 + R"(,5,"q","x",null,"af",0])", "invalid type: null, expected a string"),
      no(R"([null,"p","n","b","s",true,"t",3,"k",null,5])", "invalid type: null, expected a string"),
  });
}

TEST(ReadMarkArgument, OtherValuesAreNoMark) {
  // Any top-level value that is neither an object nor an array is refused as "expected struct
  // ReadMark", with the value quoted the way field refusals quote it.
  check_arguments({
      no("null", "invalid type: null, expected struct ReadMark"),
      no("true", "invalid type: boolean `true`, expected struct ReadMark"),
      no("5", "invalid type: integer `5`, expected struct ReadMark"),
      no("-5", "invalid type: integer `-5`, expected struct ReadMark"),
      no("2.5", "invalid type: floating point `2.5`, expected struct ReadMark"),
      no(R"("m")", "invalid type: string \"m\", expected struct ReadMark"),
  });
}

TEST(FloatText, ShortestDigitsInPlainDecimal) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e21, "1000000000000000000000.0"},
      {1e-7, "0.0000001"},
      {1.5e-5, "0.000015"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0') + ".0"},
      {std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5"},
  };
  // float_text gives the shortest digits that read back to the same double. It writes them in
  // plain decimal with no exponent and adds ".0" to a whole number, matching the refusal texts
  // above. So 1e21 gives 22 digits and ".0", and the smallest subnormal gives 323 zeros after the
  // point before its 5.
  for (const auto& c : cases) EXPECT_EQ(fw::float_text(c.value), c.text) << c.text;
}

TEST(MarkJson, WritesEveryKeyInOrderWithTheReadersEscaping) {
  ReadMark plain;
  plain.id = "m-1";
  plain.paragraph_id = "p1";
  plain.at = "2026-05-01T10:00:00.000Z";
  plain.kind = "note";
  EXPECT_EQ(json_of(plain),
            R"({"id":"m-1","paragraphId":"p1","note":"","by":"","pass":"","done":false,)"
            R"("at":"2026-05-01T10:00:00.000Z","atSeq":0,"kind":"note","from":null,"to":null,)"
            R"("quote":"","text":"","before":"","after":""})");

  // busy differs from plain in each field whose writing has a rule: escapes in note, non-ASCII in
  // by, done true, the smallest at_seq, and offsets of 0 and -1.
  ReadMark busy = plain;
  busy.note = "say \"no\" \\ a/b\b\f\n\r\t\x01\x1f\x7f";
  busy.by = "Ren\u00E9e \u2014 \U0001F600";
  busy.done = true;
  busy.at_seq = std::numeric_limits<std::int64_t>::min();
  busy.from = 0;
  busy.to = -1;
  busy.quote = std::string("nul\0byte", 8);
  EXPECT_EQ(json_of(busy),
            "{\"id\":\"m-1\",\"paragraphId\":\"p1\","
            "\"note\":\"say \\\"no\\\" \\\\ a/b\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\","
            "\"by\":\"Ren\u00E9e \u2014 \U0001F600\",\"pass\":\"\",\"done\":true,"
            "\"at\":\"2026-05-01T10:00:00.000Z\",\"atSeq\":-9223372036854775808,\"kind\":\"note\","
            "\"from\":0,\"to\":-1,\"quote\":\"nul\\u0000byte\",\"text\":\"\",\"before\":\"\",\"after\":\"\"}");
  // What is written reads back as the same mark.
  EXPECT_EQ(read_mark_argument(json::parse(json_of(busy))).value(), busy);
  // The plain mark checks that absent offsets and empty texts survive the way back too.
  EXPECT_EQ(read_mark_argument(json::parse(json_of(plain))).value(), plain);
}

// ---- the table ----

ReadMark mark(const std::string& id, std::int64_t at_seq, const std::string& note = "") {
  // Every mark built here sits on p1 at one fixed time with kind "note", so only id, at_seq and
  // note tell them apart.
  ReadMark m;
  m.id = id;
  m.paragraph_id = "p1";
  m.at = "2026-05-01T10:00:00.000Z";
  m.at_seq = at_seq;
  m.kind = "note";
  m.note = note;
  return m;
}

std::vector<std::string> ids(const std::vector<ReadMark>& marks) {
  std::vector<std::string> out;
  for (const auto& m : marks) out.push_back(m.id);
  return out;
}

// One value from a plain connection, outside the layer under test.
std::string raw_value(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // A separate read-only connection sees only what the store has committed to the file. The
  // function returns "(no row)" when the statement does not prepare or yields no row, and "(null)"
  // when the first column is NULL.
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::string out = "(no row)";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(stmt, 0);
    out = text ? reinterpret_cast<const char*>(text) : "(null)";
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return out;
}

LoadedCopy load(const std::string& path) {
  auto loaded = load_copy(path);
  // A failed load is recorded as a non-fatal failure, so the caller's later checks still run.
  if (!loaded) ADD_FAILURE() << loaded.error().text();
  return loaded.take();
}

TEST(MarkStore, UpsertKeepsParagraphTimeSequenceAndRowid) {
  TempDir dir;
  const auto path = testing::make_copy_file(dir, "copy.proof", testing::small_copy());
  auto copy = load(path);
  const auto& conn = copy.connection;
  EXPECT_TRUE(list_marks(conn).value().empty());

  ASSERT_TRUE(save_mark(conn, mark("a", 5, "first")).ok());
  ASSERT_TRUE(save_mark(conn, mark("b", 1)).ok());
  ASSERT_TRUE(save_mark(conn, mark("c", 5)).ok());
  // a and c share at_seq 5, so rowid orders them: a, saved first, comes before c, and b with
  // at_seq 1 leads.
  EXPECT_EQ(ids(list_marks(conn).value()), (std::vector<std::string>{"b", "a", "c"}));
  const auto rowid_of_a = raw_value(path, "SELECT rowid FROM reading_marks WHERE id = 'a'");

  // The new version also gives a new paragraph, time and at_seq, along with new values everywhere
  // else.
  ReadMark changed = mark("a", 0, "second");
  changed.paragraph_id = "p-elsewhere";
  changed.at = "2030-01-01T00:00:00.000Z";
  changed.by = "Rae";
  changed.pass = "d8";
  changed.done = true;
  changed.kind = "replace";
  changed.from = 2;
  changed.to = 4;
  changed.quote = "eg";
  changed.text = "EG";
  changed.before = "B";
  changed.after = "A";
  ASSERT_TRUE(save_mark(conn, changed).ok());

  auto marks = list_marks(conn).value();
  ASSERT_EQ(ids(marks), (std::vector<std::string>{"b", "a", "c"}));
  // The stored mark takes every new value except paragraph, time and at_seq, which keep a's first
  // values. Its rowid and the row count are also unchanged, so the save updated the row in place.
  ReadMark expected = changed;
  expected.paragraph_id = "p1";
  expected.at = "2026-05-01T10:00:00.000Z";
  expected.at_seq = 5;
  EXPECT_EQ(marks[1], expected) << json_of(marks[1]);
  EXPECT_EQ(raw_value(path, "SELECT rowid FROM reading_marks WHERE id = 'a'"), rowid_of_a);
  EXPECT_EQ(raw_value(path, "SELECT count(*) FROM reading_marks"), "3");

  // Deleting twice, or an id never saved, succeeds and touches nothing else.
  for (const char* id : {"b", "b", "never-saved"}) {
    auto deleted = delete_mark(conn, id);
    EXPECT_TRUE(deleted.ok()) << id << ": " << deleted.error().text();
  }
  EXPECT_EQ(ids(list_marks(conn).value()), (std::vector<std::string>{"a", "c"}));
}

TEST(MarkStore, RoundTripThroughJsonAndTableIsLossless) {
  TempDir dir;
  const auto path = testing::make_copy_file(dir, "copy.proof", testing::small_copy());
  auto copy = load(path);
  const std::string texts[] = {
      // Every text empty and both offsets absent.
      R"({"id":"","paragraphId":"","note":"","by":"","pass":"","done":false,"at":"","atSeq":0,)"
      R"("kind":"","from":null,"to":null,"quote":"","text":"","before":"","after":""})",
      // Every field set, at the edges of its range.
      "{\"id\":\"3f1c2a9e-4b7d-4c1e-9a2b-7d6e5f4a3b2c\",\"paragraphId\":\"p1\","
      "\"note\":\"line\\nbreak \\\"q\\\" \\\\ \\u0001 caf\u00E9 \U0001F600\",\"by\":\"Rae\",\"pass\":\"d7\","
      "\"done\":true,\"at\":\"2026-05-01T10:00:00.000Z\",\"atSeq\":-9223372036854775808,\"kind\":\"swap\","
      "\"from\":9223372036854775807,\"to\":-1,\"quote\":\" \",\"text\":\"\\t\",\"before\":\"a/b\","
      "\"after\":\"\\u0000\"}",
      // One offset present, the other absent.
      R"({"id":"half","paragraphId":"p1","note":"n","by":"","pass":"","done":false,"at":"t","atSeq":1,)"
      R"("kind":"note","from":0,"to":null,"quote":"","text":"","before":"","after":""})",
  };
  std::vector<std::string> sent;
  // Each text goes through the argument reader and back to JSON unchanged before it is saved, so
  // any difference after reopening comes from the table.
  for (const auto& text : texts) {
    auto m = read_mark_argument(json::parse(text));
    ASSERT_TRUE(m.ok()) << m.error().text();
    EXPECT_EQ(json_of(m.value()), text);
    ASSERT_TRUE(save_mark(copy.connection, m.value()).ok());
    sent.push_back(text);
  }
  // A second load on a new connection reads the marks from what the file stores.
  auto reopened = load(path);
  std::vector<std::string> listed;
  // The listed marks are compared as JSON text, so any field lost or changed in the table shows as
  // a difference.
  for (const auto& m : reopened.view.marks) listed.push_back(json_of(m));
  // Listed by at_seq: the edge mark (lowest) first, then the two in saving order.
  EXPECT_EQ(listed, (std::vector<std::string>{sent[1], sent[0], sent[2]}));

  // Empty texts are stored as empty TEXT, never NULL; only absent offsets are NULL.
  EXPECT_EQ(raw_value(path,
                      "SELECT group_concat(typeof(id) || typeof(paragraph_id) || typeof(note) || typeof(who) || "
                      "typeof(pass) || typeof(done) || typeof(at) || typeof(at_seq) || typeof(kind) || "
                      "typeof(from_at) || typeof(to_at) || typeof(quote) || typeof(text) || typeof(before_text) || "
                      "typeof(after_text), ' ') FROM (SELECT * FROM reading_marks WHERE id = '')"),
            "texttexttexttexttextintegertextintegertextnullnulltexttexttexttext");
}

TEST(MarkStore, DoneStoredAsTwoReadsTrueAndSavesBackAsOne) {
  TempDir dir;
  auto d = testing::small_copy();
  d["marks"] = {{{"id", "m"}, {"paragraphId", "p1"}, {"at", "t"}}};
  // The raw update stores 2 in done. The load reads that 2 as true, and saving the mark back
  // rewrites the column as the integer 1, which the raw read checks.
  d["sql"] = {"UPDATE reading_marks SET done = 2"};
  const auto path = testing::make_copy_file(dir, "copy.proof", d);
  auto copy = load(path);
  ASSERT_EQ(copy.view.marks.size(), 1u);
  EXPECT_TRUE(copy.view.marks[0].done);
  ASSERT_TRUE(save_mark(copy.connection, copy.view.marks[0]).ok());
  EXPECT_EQ(raw_value(path, "SELECT typeof(done) || ' ' || done FROM reading_marks"), "integer 1");
}

TEST(MarkStore, AnyBadRowFailsTheWholeListing) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* sql;
    std::string message;
  };
  // Each case spoils only m2, the middle of three marks, so m1 has already been read when the
  // fault is met, and the listing still returns only the error. In "two faults", after_text (index
  // 14) and pass (index 4) are both NULL, and pass, the lower index, is named.
  const Case cases[] = {
      {"null id", "UPDATE reading_marks SET id = NULL WHERE id = 'm2'", "Invalid column type Null at index: 0, name: id"},
      {"null note", "UPDATE reading_marks SET note = NULL WHERE id = 'm2'",
       "Invalid column type Null at index: 2, name: note"},
      {"number who", "UPDATE reading_marks SET who = 5 WHERE id = 'm2'", "Invalid column type Integer at index: 3, name: who"},
      {"text done", "UPDATE reading_marks SET done = '1' WHERE id = 'm2'", "Invalid column type Text at index: 5, name: done"},
      {"null done", "UPDATE reading_marks SET done = NULL WHERE id = 'm2'", "Invalid column type Null at index: 5, name: done"},
      {"real at_seq", "UPDATE reading_marks SET at_seq = 1.5 WHERE id = 'm2'",
       "Invalid column type Real at index: 7, name: at_seq"},
      {"text at_seq", "UPDATE reading_marks SET at_seq = '12' WHERE id = 'm2'",
       "Invalid column type Text at index: 7, name: at_seq"},
      {"null at_seq", "UPDATE reading_marks SET at_seq = NULL WHERE id = 'm2'",
       "Invalid column type Null at index: 7, name: at_seq"},
      {"number kind", "UPDATE reading_marks SET kind = 2.0 WHERE id = 'm2'", "Invalid column type Real at index: 8, name: kind"},
      {"text from", "UPDATE reading_marks SET from_at = '3' WHERE id = 'm2'",
       "Invalid column type Text at index: 9, name: from_at"},
      {"real to", "UPDATE reading_marks SET to_at = 2.0 WHERE id = 'm2'", "Invalid column type Real at index: 10, name: to_at"},
      {"blob after", "UPDATE reading_marks SET after_text = X'00' WHERE id = 'm2'",
       "Invalid column type Blob at index: 14, name: after_text"},
      {"quote not utf-8", "UPDATE reading_marks SET quote = CAST(X'41FF' AS TEXT) WHERE id = 'm2'",
       "Conversion error from type Text at index: 11, invalid utf-8 sequence of 1 bytes from index 1"},
      {"before cut short", "UPDATE reading_marks SET before_text = CAST(X'E282' AS TEXT) WHERE id = 'm2'",
       "Conversion error from type Text at index: 13, incomplete utf-8 byte sequence from index 0"},
      // With two faults in one row the first column is named.
      {"two faults", "UPDATE reading_marks SET after_text = NULL, pass = NULL WHERE id = 'm2'",
       "Invalid column type Null at index: 4, name: pass"},
      {"no table", "DROP TABLE reading_marks", "no such table: reading_marks"},
      {"no column", "ALTER TABLE reading_marks DROP COLUMN before_text",
       std::string("no such column: before_text in ") + kListSql + " at offset " +
           std::to_string(std::string_view(kListSql).find("before_text"))},
  };
  for (const auto& c : cases) {
    auto d = testing::small_copy();
    d["untyped"] = true;  // values keep the storage class they are written with
    d["marks"] = {{{"id", "m1"}, {"paragraphId", "p1"}, {"at", "t"}},
                  {{"id", "m2"}, {"paragraphId", "p1"}, {"at", "t"}, {"from", nullptr}},
                  {{"id", "m3"}, {"paragraphId", "p1"}, {"at", "t"}}};
    d["sql"] = {c.sql};
    const auto path = testing::make_copy_file(dir, std::string(c.name) + ".proof", d);
    // The listing runs on the connection from open_proof, and load_copy then runs on the same
    // file; the two must fail with equal errors.
    auto info = open_proof(path);
    ASSERT_TRUE(info.ok()) << c.name << ": " << info.error().text();
    auto marks = list_marks(info.value().connection);
    ASSERT_FALSE(marks.ok()) << c.name << " listed " << marks.value().size();
    EXPECT_EQ(marks.error().text(), c.message) << c.name;
    // Faults in stored rows are Database errors, unlike refused arguments, which are Command
    // errors.
    EXPECT_EQ(marks.error().kind(), ReaderError::Kind::Database) << c.name;
    // Opening the copy fails the same way: no copy is shown with some of its marks.
    auto loaded = load_copy(path);
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_EQ(loaded.error(), marks.error()) << c.name;
  }
}

TEST(MarkStore, WritesOnABrokenTableFailWithSqlitesText) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> sql;
    std::string save;    // the error of saving mark "m2"
    std::string remove;  // the error of deleting it, empty when that succeeds
  };
  // "no key on id" rebuilds the table with the same columns but no primary key. The save's ON
  // CONFLICT then matches no key, while a delete still works. "a constraint refuses the row" adds
  // a unique index on paragraph_id: m1 already holds p1, and the saved m2 also uses p1.
  const Case cases[] = {
      {"no table", {"DROP TABLE reading_marks"}, "no such table: reading_marks", "no such table: reading_marks"},
      {"no key on id",
       {"DROP TABLE reading_marks",
        "CREATE TABLE reading_marks (id TEXT, paragraph_id TEXT, note TEXT, who TEXT, pass TEXT, done INTEGER, "
        "at TEXT, at_seq INTEGER, kind TEXT, from_at INTEGER, to_at INTEGER, quote TEXT, text TEXT, "
        "before_text TEXT, after_text TEXT)"},
       "ON CONFLICT clause does not match any PRIMARY KEY or UNIQUE constraint",
       ""},
      {"a constraint refuses the row",
       {"CREATE UNIQUE INDEX one_mark_a_paragraph ON reading_marks (paragraph_id)"},
       "UNIQUE constraint failed: reading_marks.paragraph_id",
       ""},
  };
  for (const auto& c : cases) {
    auto d = testing::small_copy();
    d["marks"] = {{{"id", "m1"}, {"paragraphId", "p1"}, {"at", "t"}}};
    d["sql"] = c.sql;
    const auto path = testing::make_copy_file(dir, std::string(c.name) + ".proof", d);
    auto info = open_proof(path);
    ASSERT_TRUE(info.ok()) << c.name << ": " << info.error().text();
    const auto& conn = info.value().connection;
    // The bytes are taken before the writes, so the comparison after the failed save shows the
    // file was left as it was.
    const auto before = testing::file_bytes(path);

    auto saved = save_mark(conn, mark("m2", 0));
    ASSERT_FALSE(saved.ok()) << c.name;
    EXPECT_EQ(saved.error().text(), c.save) << c.name;
    EXPECT_EQ(saved.error().kind(), ReaderError::Kind::Database) << c.name;
    EXPECT_EQ(testing::file_bytes(path), before) << c.name;

    auto deleted = delete_mark(conn, "m2");
    if (c.remove.empty()) {
      EXPECT_TRUE(deleted.ok()) << c.name << ": " << deleted.error().text();
    } else {
      ASSERT_FALSE(deleted.ok()) << c.name;
      EXPECT_EQ(deleted.error().text(), c.remove) << c.name;
    }
  }
}

TEST(MarkStore, BindingChecksTheStatementsParameters) {
  TempDir dir;
  const auto path = testing::make_copy_file(dir, "copy.proof", testing::small_copy());
  auto copy = load(path);
  struct Case {
    const char* sql;
    std::string bind;   // the error of binding the mark, empty when it binds
    std::string count;  // the error of the count check after binding, empty when it passes
  };
  // bind_read_mark fills ?1 to ?15, one per field. With sixteen placeholders the binding works,
  // and only the count check finds the unfilled one: 15 given, 16 needed. With fourteen
  // placeholders, binding the fifteenth value fails with SQLite's range error.
  const Case cases[] = {
      {"SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15", "", ""},
      {"SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16", "",
       "Wrong number of parameters passed to query. Got 15, needed 16"},
      {"SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14", "column index out of range", ""},
  };
  for (const auto& c : cases) {
    auto stmt = Statement::prepare(copy.connection, c.sql);
    ASSERT_TRUE(stmt.ok()) << stmt.error().text();
    auto bound = bind_read_mark(stmt.value(), mark("m", 1));
    if (!c.bind.empty()) {
      ASSERT_FALSE(bound.ok()) << c.sql;
      EXPECT_EQ(bound.error().text(), c.bind);
      continue;
    }
    ASSERT_TRUE(bound.ok()) << c.sql << ": " << bound.error().text();
    auto count = stmt.value().check_parameter_count(kReadMarkFields);
    if (c.count.empty()) {
      EXPECT_TRUE(count.ok()) << c.sql;
    } else {
      ASSERT_FALSE(count.ok()) << c.sql;
      EXPECT_EQ(count.error().text(), c.count);
    }
  }
}

#ifndef _WIN32
// Runs `body` in a child process that the system lets read the file but not
// write it, and returns the text the child reports. The tests may run as root,
// whom file modes do not stop, so a root child first becomes `nobody`.
std::string in_reading_only_child(const std::function<std::string()>& body) {
  int fds[2];
  // The pipe carries the child's report to the parent. Forking keeps the identity the child takes
  // on from changing the test process.
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string report;
    // The supplementary groups and the group id must be dropped while still root, because once
    // setuid gives up root, setgroups and setgid are no longer permitted.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      report = "could not give up root";
    } else {
      report = body();
    }
    [[maybe_unused]] auto written = write(fds[1], report.data(), report.size());
    close(fds[1]);
    // _exit ends the child without the atexit handlers and static destructors it shares with the
    // parent through the fork.
    _exit(0);
  }
  // The parent closes its write end first, or the read loop below would never see end of file
  // while the pipe still had a writer.
  close(fds[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that was killed or exited nonzero is reported together with whatever it wrote.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + report;
  return report;
}

#endif

TEST(MarkStore, ReadOnlyFileIsReadButRefusesEveryWrite) {
  TempDir dir;
  auto d = testing::small_copy();
  d["marks"] = {{{"id", "m1"}, {"paragraphId", "p1"}, {"at", "t"}, {"note", "kept"}}};
  const auto path = testing::make_copy_file(dir, "copy.proof", d);
#ifdef _WIN32
  // A copy that another program holds open for reading only, letting others
  // read it but not write it; the read-only attribute alone does not stop
  // root under Wine, where these tests run.
  const testing::WriteBlocker blocker(path);
  ASSERT_TRUE(blocker.holds());
  // On Windows the body runs in this process, and the blocker alone keeps writes out.
  const auto in_reading_only_child = [](const std::function<std::string()>& body) { return body(); };
#else
  // The folder is made 0755 and the copy 0444, so a child without root can reach and read the file
  // but can create nothing in the folder and write nothing to the copy.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
#endif
  const auto before = testing::file_bytes(path);

  const auto report = in_reading_only_child([&path] {
    auto copy = load_copy(path);
    if (!copy) return "load: " + copy.error().text();
    std::string out = "listed " + std::to_string(copy.value().view.marks.size());
    auto changed = copy.value().view.marks.at(0);
    changed.note = "changed";
    auto saved = save_mark(copy.value().connection, changed);
    out += "; save: " + (saved ? std::string("saved") : saved.error().text());
    auto deleted = delete_mark(copy.value().connection, "m1");
    out += "; delete: " + (deleted ? std::string("deleted") : deleted.error().text());
    return out;
  });
  // The load and its listing work read-only, both writes are refused with SQLite's own text, and
  // the bytes check below shows that neither reached the file.
  EXPECT_EQ(report,
            "listed 1; save: attempt to write a readonly database; delete: attempt to write a readonly database");
  EXPECT_TRUE(testing::file_bytes(path) == before) << "the file was changed";
}

// Killing a process mid-run is shown here on Linux, where a child is forked.
#ifndef _WIN32
TEST(MarkStore, NothingIsLostWhenTheProcessIsKilledRightAfterASave) {
  TempDir dir;
  auto d = testing::small_copy();
  d["marks"] = {{{"id", "gone"}, {"paragraphId", "p1"}, {"at", "t"}},
                {{"id", "kept"}, {"paragraphId", "p1"}, {"at", "t"}, {"note", "old"}}};
  const auto path = testing::make_copy_file(dir, "copy.proof", d);

  ReadMark fresh = mark("fresh", 50, "written just before the end");
  // fresh carries both offsets, so they too must survive the kill.
  fresh.from = 1;
  fresh.to = 3;
  // The child deletes, updates and saves, then kills itself with SIGKILL, so no destructor runs
  // and no connection is closed. _exit(6) runs only if raise returns, and codes 2 to 5 tell which
  // step failed.
  const pid_t pid = fork();
  if (pid == 0) {
    auto copy = load_copy(path);
    if (!copy) _exit(2);
    auto kept = copy.value().view.marks.at(1);
    kept.note = "new";
    if (!delete_mark(copy.value().connection, "gone").ok()) _exit(3);
    if (!save_mark(copy.value().connection, kept).ok()) _exit(4);
    if (!save_mark(copy.value().connection, fresh).ok()) _exit(5);
    raise(SIGKILL);
    _exit(6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "child ended otherwise, exit code " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);

  // No rollback journal is left beside the file, so each write had been committed before the kill.
  EXPECT_FALSE(std::filesystem::exists(testing::path_of(path + "-journal")));
  auto copy = load(path);
  // "gone" is deleted, "kept" carries its new note, and "fresh" with at_seq 50 follows it, equal
  // in every field to what was saved.
  ASSERT_EQ(ids(copy.view.marks), (std::vector<std::string>{"kept", "fresh"}));
  EXPECT_EQ(copy.view.marks[0].note, "new");
  EXPECT_EQ(copy.view.marks[1], fresh);
  // integrity_check yields a single row reading "ok" when SQLite finds the file sound.
  auto check = Statement::prepare(copy.connection, "PRAGMA integrity_check");
  ASSERT_TRUE(check.ok()) << check.error().text();
  ASSERT_TRUE(check.value().step().value());
  EXPECT_EQ(check.value().text(0).value(), "ok");
}

#endif

// A copy whose maker left it in WAL journal mode: the mode lives in the
// file's header, so the copy stays in it whoever opens it.
std::string make_wal_copy(const TempDir& dir, const std::string& name) {
  auto d = testing::small_copy();
  d["marks"] = {{{"id", "old"}, {"paragraphId", "p1"}, {"at", "t"}, {"note", "from the maker"}}};
  const auto path = testing::make_copy_file(dir, name, d);
  // WAL is set through a plain connection, outside the layer under test.
  testing::raw_exec(path, "PRAGMA journal_mode=WAL");
  return path;
}

bool in_wal_mode(const std::string& path) {
  const auto bytes = testing::file_bytes(path);
  return bytes.size() > 19 && bytes[18] == 2 && bytes[19] == 2;  // read and write versions 2: WAL
}

bool has_side_files(const std::string& path) {
  return std::filesystem::exists(testing::path_of(path + "-wal")) || std::filesystem::exists(testing::path_of(path + "-shm"));
}

// The marks of the `.proof` file alone, as a mail program would send it:
// copied without its "-wal" and "-shm" into a folder of its own.
std::vector<std::string> marks_of_the_file_alone(const std::string& path) {
  // count gives each sent copy its own name across calls. Only the main file is copied, so the
  // marks seen are those already written into it, not those still held in a "-wal" file.
  static int count = 0;
  TempDir elsewhere;
  const auto alone = elsewhere.file("sent-" + std::to_string(++count) + ".proof");
  std::filesystem::copy_file(testing::path_of(path), testing::path_of(alone));
  // The lone copy's marks are turned into id:note pairs for comparison.
  auto copy = load(alone);
  std::vector<std::string> out;
  for (const auto& m : copy.view.marks) out.push_back(m.id + ":" + m.note);
  return out;
}

TEST(MarkStore, AWalCopyHoldsEverySaveAndClearInTheProofFileItself) {
  TempDir dir;
  const auto path = make_wal_copy(dir, "copy.proof");
  ASSERT_TRUE(in_wal_mode(path));
  ASSERT_FALSE(has_side_files(path));

  // Opened and closed without a mark, the copy is not rewritten.
  const auto before = testing::file_bytes(path);
  const auto written = std::filesystem::last_write_time(testing::path_of(path));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a rewrite would move the time on
  {
    auto copy = load(path);
    EXPECT_EQ(copy.view.marks.size(), 1u);
  }
  // After a load and a close with no writes, the unchanged bytes, the unchanged write time and the
  // absence of side files show that the file was left untouched.
  EXPECT_EQ(testing::file_bytes(path), before);
  EXPECT_EQ(std::filesystem::last_write_time(testing::path_of(path)), written);
  EXPECT_FALSE(has_side_files(path));

  {
    auto copy = load(path);
    ASSERT_TRUE(save_mark(copy.connection, mark("new", 5, "saved")).ok());
    // This is checked while the connection is still open: the lone file already holds the new
    // mark, so the save had reached the .proof file itself when it returned.
    EXPECT_EQ(marks_of_the_file_alone(path), (std::vector<std::string>{"old:from the maker", "new:saved"}));
    auto changed = copy.view.marks.at(0);
    changed.note = "changed";
    ASSERT_TRUE(save_mark(copy.connection, changed).ok());
    ASSERT_TRUE(delete_mark(copy.connection, "new").ok());
    // The update and the delete reach the lone file in the same way, leaving only the changed old
    // mark.
    EXPECT_EQ(marks_of_the_file_alone(path), (std::vector<std::string>{"old:changed"}));
  }
  // Closed, it leaves nothing beside it and is still the maker's WAL copy.
  EXPECT_FALSE(has_side_files(path));
  // The header still reads WAL, so closing does not switch the copy out of that mode.
  EXPECT_TRUE(in_wal_mode(path));
}

#ifndef _WIN32
TEST(MarkStore, AWalCopyHoldsTheSaveWhenTheProcessIsKilledRightAfterIt) {
  TempDir dir;
  const auto path = make_wal_copy(dir, "copy.proof");
  const pid_t pid = fork();
  if (pid == 0) {
    auto copy = load_copy(path);
    if (!copy) _exit(2);
    // The child saves once in WAL mode and then kills itself before its connection can close.
    if (!save_mark(copy.value().connection, mark("fresh", 9, "just before the end")).ok()) _exit(3);
    raise(SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "child ended otherwise, exit code " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  // The killed process left its "-wal" behind, emptied; the file holds the mark.
  EXPECT_EQ(marks_of_the_file_alone(path),
            (std::vector<std::string>{"old:from the maker", "fresh:just before the end"}));
}
#endif

}  // namespace
}  // namespace kestrune
