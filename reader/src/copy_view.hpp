// The two records the reader answers the page with: the opened copy and the
// about facts, each written as one compact JSON text. Also the whole load of a
// copy for opening: header, book and marks, with the connection kept open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "book.hpp"
#include "db.hpp"
#include "error.hpp"
#include "marks.hpp"

namespace kestrune {

// What the page gets when a copy opens. Header values the copy lacks are
// empty text; nothing here is ever null.
struct CopyView {
  Book book;
  std::string reader;
  std::string delivery;
  std::int64_t at_seq = 0;
  std::string draft;
  std::string byline;
  std::string made;
  std::string path;  // as the copy was opened from, not made canonical
  std::vector<ReadMark> marks;
};

// What the About sheet shows.
struct AboutFacts {
  std::string version;
  std::optional<std::uint64_t> built;  // ms since 1970 of the program file; none when unknown
  bool dev = false;
};

std::string serialize_copy_view(const CopyView& view);
std::string serialize_about_facts(const AboutFacts& facts);

// A copy read whole: its open connection beside everything the page is sent.
struct LoadedCopy {
  Connection connection;
  CopyView view;
};

// Opens, vets and reads the copy at `path`. The first error ends the load and
// is returned unchanged; the connection then closes with it.
Result<LoadedCopy> load_copy(const std::string& path);

}  // namespace kestrune
