// Makes reading copies: real `.proof` SQLite files with every table a reading
// copy may hold, from a small JSON description or as a synthetic book of a
// chosen size. Used by the tests, the benchmarks and the bundled sample.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kestrune::tools {

struct MakerError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes a new reading copy at `path` (an existing file is replaced).
//
// The description:
//   meta:     object of key to text (or any JSON value, stored as given);
//             "format" defaults to "kestrune-proof"; null leaves a key out
//   chapters: [{id, title, dropCap, wordTarget, position?, scenes: [
//               {id, title, position?, paragraphs: [
//                 {id, text, parents: [...] | parentsText, marks | marksText,
//                  position?}]}]}]
//   marks:    [mark objects with the page's keys: id, paragraphId, note, by,
//              pass, done, at, atSeq, kind, from, to, quote, text, before, after]
//   schema:   "full" (default) or "bare" (no tables at all)
//   noWordTarget: true leaves the optional `word_target` column out
//   untyped:  true declares no column types, so values keep their class
//   sql:      [statements run last, for copies that break the rules]
void make_copy(const nlohmann::json& description, const std::string& path);

// A description of a book of about `words` words over `chapters` chapters,
// three scenes a chapter, with emphasis ranges and `marks` reading marks.
nlohmann::json synthetic_description(std::int64_t words, int chapters, int marks);

// A description of a book that reads like a manuscript, for figures that mean
// what a reader meets: about `words` words in thirty chapters of two to four
// scenes, paragraphs of 1 to 500 words and one of 12,000, verse (lines ended
// by a line separator), a chapter written right to left, the copy's own
// emphasis, and `marks` reading marks over whole words, the nine kinds in
// turn (a replacement's and an insertion's words hung under the line).
nlohmann::json novel_description(std::int64_t words, int marks);

}  // namespace kestrune::tools
