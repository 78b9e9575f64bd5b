// The copy header: the file must be there and carry the format marker; the
// header values fall back to empty text and 0.
#include <gtest/gtest.h>

#include <limits>

#include "proof.hpp"
#include "test_files.hpp"

namespace kestrune {
namespace {

using testing::TempDir;

// Only a whole string of an optional single sign and one or more ASCII digits within int64 is
// read. Leading zeros pass and -0 is 0. One step past either limit gives nullopt, as do spaces,
// '.', an exponent, a doubled sign, a bare sign, the empty string, a group comma and non-ASCII
// digits.
TEST(AtSeq, ReadsOnlyPlainSignedDecimals) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-7", -7},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {" 42", std::nullopt},
      {"42 ", std::nullopt},
      {"4.2", std::nullopt},
      {"1e3", std::nullopt},
      {"+-1", std::nullopt},
      {"-+1", std::nullopt},
      {"--1", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"1,000", std::nullopt},
      {"\u0664\u0662", std::nullopt},  // Arabic-Indic digits are not ASCII digits
  };
  // The quotes in the message show leading or trailing spaces in a failing case.
  for (const auto& c : cases) EXPECT_EQ(parse_at_seq(c.text), c.value) << '"' << c.text << '"';
}

TEST(OpenProof, ReadsTheHeader) {
  TempDir dir;
  const auto path = testing::make_copy_file(dir, "copy.proof", testing::small_copy());
  // The expected values are those written by small_copy, and connection must convert to true.
  auto info = open_proof(path);
  ASSERT_TRUE(info.ok()) << info.error().text();
  EXPECT_TRUE(info.value().connection);
  EXPECT_EQ(info.value().byline, "By Someone");
  EXPECT_EQ(info.value().draft, "Draft 2");
  EXPECT_EQ(info.value().reader, "Rae");
  EXPECT_EQ(info.value().delivery, "d7");
  EXPECT_EQ(info.value().at_seq, 42);
  EXPECT_EQ(info.value().made, "2026-05-01");
}

// Here byline and at_seq are stored as integers and made as NULL. Each must fall back to empty
// text or 0, like delivery, which has no row at all.
TEST(OpenProof, MissingOrUnreadableHeaderValuesFallBack) {
  TempDir dir;
  auto description = testing::small_copy();
  description["meta"] = {{"byline", 7}, {"at_seq", 42}, {"made", nullptr}};
  description["untyped"] = true;
  const auto path = testing::make_copy_file(dir, "bare.proof", description);
  // A value stored as NULL, and one that is not UTF-8, read as empty too.
  testing::raw_exec(path, "INSERT INTO meta VALUES ('draft', NULL); "
                          "INSERT INTO meta VALUES ('reader', CAST(X'FF' AS TEXT))");
  auto info = open_proof(path);
  ASSERT_TRUE(info.ok()) << info.error().text();
  EXPECT_EQ(info.value().byline, "");   // stored as an integer
  EXPECT_EQ(info.value().draft, "");
  EXPECT_EQ(info.value().reader, "");
  EXPECT_EQ(info.value().delivery, "");
  EXPECT_EQ(info.value().at_seq, 0);    // the integer 42 is not text
  EXPECT_EQ(info.value().made, "");
}

// The rows written by make_copy_file come before these inserted ones, so "Rae" and 42 are
// expected, not "Second" and 99.
TEST(OpenProof, FirstRowOfARepeatedKeyWins) {
  TempDir dir;
  const auto path = testing::make_copy_file(dir, "twice.proof", testing::small_copy());
  testing::raw_exec(path, "INSERT INTO meta VALUES ('reader', 'Second'), ('at_seq', '99')");
  auto info = open_proof(path);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().reader, "Rae");
  EXPECT_EQ(info.value().at_seq, 42);
}

// A missing meta table, or a format row that is absent, an integer, NULL or not UTF-8, all give
// the plain message. A text format that is not exactly the marker is quoted back byte for byte
// with a full stop. So case, a trailing space and a byte-order mark all count.
TEST(OpenProof, RefusesWhatIsNotAReadingCopy) {
  TempDir dir;
  struct Case {
    const char* name;
    nlohmann::json description;
    const char* extra_sql;
    std::string message;
  };
  const std::string not_kestrune = "Not a Kestrune reading copy.";
  const std::string other = "Not a reading copy \u2014 this file is a ";
  // The cases pass nullptr for a copy with no format row, then insert one by SQL where a NULL or
  // non-UTF-8 value is wanted.
  auto with_format = [](nlohmann::json format) {
    auto d = testing::small_copy();
    d["untyped"] = true;
    d["meta"]["format"] = std::move(format);
    return d;
  };
  const Case cases[] = {
      {"no meta table", {{"schema", "bare"}, {"sql", {"CREATE TABLE chapters(id TEXT)"}}}, "", not_kestrune},
      {"no format row", with_format(nullptr), "", not_kestrune},
      {"format is an integer", with_format(1), "", not_kestrune},
      {"format is NULL", with_format(nullptr), "INSERT INTO meta VALUES ('format', NULL)", not_kestrune},
      {"format not UTF-8", with_format(nullptr), "INSERT INTO meta VALUES ('format', CAST(X'C3' AS TEXT))",
       not_kestrune},
      {"other case", with_format("Kestrune-Proof"), "", other + "Kestrune-Proof."},
      {"trailing space", with_format("kestrune-proof "), "", other + "kestrune-proof ."},
      {"byte-order mark", with_format("\uFEFFkestrune-proof"), "", other + "\uFEFFkestrune-proof."},
      {"empty", with_format(""), "", other + "."},
      {"novel", with_format("kestrune-novel"), "", other + "kestrune-novel."},
  };
  for (const auto& c : cases) {
    const auto path = testing::make_copy_file(dir, std::string(c.name) + ".proof", c.description);
    // An empty extra_sql means no SQL is run.
    if (*c.extra_sql) testing::raw_exec(path, c.extra_sql);
    const auto before = testing::file_bytes(path);
    auto result = open_proof(path);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().text(), c.message) << c.name;
    EXPECT_EQ(testing::file_bytes(path), before) << c.name;
  }
}

// A zero-byte file opens as an empty database, so it fails on the missing marker. The check
// afterwards shows it is still zero bytes.
TEST(OpenProof, ZeroByteFileIsAnEmptyDatabaseWithoutTheMarker) {
  TempDir dir;
  const auto path = dir.file("empty.proof");
  testing::write_bytes(path, "");
  auto result = open_proof(path);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "Not a Kestrune reading copy.");
  EXPECT_EQ(testing::file_bytes(path), "");
}

// The message repeats the path exactly as given, even when it is empty or holds a NUL, and the
// error is a Store error.
TEST(OpenProof, AMissingFileIsNamedExactlyAsGiven) {
  TempDir dir;
  for (const std::string& path : {dir.file("nowhere/Tale.PROOF"), std::string(""),
                                 dir.file("a") + std::string("\0.proof", 7)}) {
    auto result = open_proof(path);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), path + " not found.");
    EXPECT_EQ(result.error().kind(), ReaderError::Kind::Store);
  }
  // Opening must not create the missing parent folder.
  EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
}

// Unlike a missing file, a folder is rejected by SQLite and gives a Database error.
TEST(OpenProof, AFolderIsRefusedBySqlite) {
  TempDir dir;
  auto result = open_proof(testing::utf8_path(dir.path()));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ReaderError::Kind::Database) << result.error().text();
}

}  // namespace
}  // namespace kestrune
