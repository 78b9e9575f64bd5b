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

// A copy read, and its answer written, before its window's page asks for it,
// with a watch on the file opened before the load began: it stands for a
// load of the same path only while nothing has been committed to the file
// since, and the path still names the file read.
struct ReadAhead {
  LoadedCopy copy;
  std::string answer;  // serialize_copy_view(copy.view)
  // Closed before the copy's own connection, so that the copy's connection
  // is the file's last one whenever it would be without a watch.
  Connection watch;
  std::int64_t version = 0;  // the watch's data version before the load
};

// Reads the copy at `path` ahead; none when anything fails, so that the
// failure is met and reported by the open itself.
std::optional<ReadAhead> read_ahead(const std::string& path);

// Whether a load of the same path now would give what was read ahead.
bool still_current(const ReadAhead& ahead);

}  // namespace kestrune
