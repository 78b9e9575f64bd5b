// The book of a reading copy: chapters, scenes and paragraphs, read once when
// the copy is opened and sent to the page as JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db.hpp"
#include "error.hpp"

namespace kestrune {

struct Paragraph {
  std::string id;
  std::string text;
  std::vector<std::string> parents;
  // The emphasis ranges as stored, if they parse, as the compact JSON text
  // the page receives.
  std::optional<std::string> marks;
};

struct Scene {
  std::string id;
  std::string title;
  std::vector<Paragraph> paragraphs;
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
};

// The deepest nesting of a stored JSON text that is parsed at all.
inline constexpr int kMaxJsonDepth = 128;

// A paragraph's `parents` text: a JSON array of strings, else the empty list.
std::vector<std::string> parse_parents(std::string_view text);

// A paragraph's `marks` text as one JSON value, or none when it does not parse
// or nests deeper than kMaxJsonDepth.
std::optional<nlohmann::json> parse_marks(std::string_view text);

// The same value as parse_marks, written as compact JSON text: the library's
// own writing of it, which a text already in that form is taken as.
std::optional<std::string> marks_text(std::string_view text);

Result<Book> read_book(const Connection& conn);

void append_book_json(std::string& out, const Book& book);

}  // namespace kestrune
