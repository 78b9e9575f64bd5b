// The book of a reading copy: chapters, scenes and paragraphs, read once when
// the copy is opened and sent to the page as JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db.hpp"
#include "error.hpp"

namespace kestrune {

// A stretch of the book's paragraph text: where it begins and how long it is.
struct TextRun {
  std::size_t at = 0;
  std::size_t length = 0;
};

struct Scene {
  std::string id;
  std::string title;
  // Where the scene's paragraphs are in its book's `paragraphs_json`: one run
  // for each stretch of rows that named the scene, in the order read.
  std::vector<TextRun> paragraph_runs;
};

struct Chapter {
  std::string id;
  std::string title;
  std::int64_t drop_cap = 0;
  std::int64_t word_target = 0;
  std::vector<Scene> scenes;
};

struct Book {
  std::string id;
  std::string title;
  std::vector<Chapter> chapters;
  // The JSON of every paragraph placed in a scene, each behind a comma,
  // written as its row was read: "{id, text, parents[, marks]}".
  std::string paragraphs_json;
};

// The deepest nesting of a stored JSON text that is parsed at all.
inline constexpr int kMaxJsonDepth = 128;

// Appends a paragraph's `parents` text as the strings of a JSON array,
// without the brackets around them; nothing when the text is not a JSON
// array of strings.
void append_parents_json(std::string& out, std::string_view text);

// A paragraph's `marks` text as one JSON value, or none when it does not parse
// or nests deeper than kMaxJsonDepth.
std::optional<nlohmann::json> parse_marks(std::string_view text);

// Appends the same value as parse_marks, written as compact JSON text: the
// library's own writing of it, which a text already in that form is taken
// as. False, and nothing appended, when there is no value.
bool append_marks_json(std::string& out, std::string_view text);

// Reads the book, writing each paragraph's JSON as its row is read.
Result<Book> read_book(const Connection& conn);

void append_book_json(std::string& out, const Book& book);

}  // namespace kestrune
