#include "book.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "json_text.hpp"

namespace kestrune {

using namespace std::string_view_literals;

namespace {

// Deepest nesting of arrays and objects in a JSON text, counted without
// parsing, so that a hostile text is refused before anything recurses on it.
int nesting_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if (c == ']' || c == '}') --depth;
  }
  return deepest;
}

// The stored JSON of a paragraph is nearly always small and plainly
// written: an array of plain strings, an array of objects whose keys are
// already in order. Such a text is read here as it stands; any other goes to
// the JSON library, so that both give the same answer and the library's
// rules decide every case out of the ordinary. The library is the cost of
// opening a copy otherwise: a parse and a write per paragraph.
class PlainJson {
 public:
  explicit PlainJson(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // Whether the text is a JSON array of strings without escapes, with JSON
  // white space around its tokens; `take` is given each string as it is
  // read, and may have been given some before a text turns out otherwise.
  template <class Take>
  bool string_array(Take take) {
    space();
    if (!take_char('[')) return false;
    space();
    if (!take_char(']')) {
      for (;;) {
        space();
        auto item = plain_string();
        if (!item) return false;
        take(*item);
        space();
        if (take_char(']')) break;
        if (!take_char(',')) return false;
      }
    }
    space();
    return at_ == end_;
  }

  // Whether the text is exactly what the library writes for the value it
  // reads from it: no white space, object keys in ascending byte order and
  // each once, integers without a fraction, exponent or lone minus zero,
  // strings of printable ASCII without escapes, at most a few levels deep.
  bool written_form() { return value(0) && at_ == end_; }

 private:
  static constexpr int kPlainDepth = 16;

  // What a byte is to a plain string: held, its closing quote, or neither
  // (a control character, a backslash, DEL and every byte of 0x80 and above).
  enum ByteKind : unsigned char { kHeld, kClose, kNotPlain };
  static constexpr std::array<unsigned char, 256> kByteKinds = [] {
    std::array<unsigned char, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
      kinds[c] = c == '"' ? kClose : (c < 0x20 || c == '\\' || c >= 0x7F) ? kNotPlain : kHeld;
    }
    return kinds;
  }();

  static ByteKind kind(char c) { return static_cast<ByteKind>(kByteKinds[static_cast<unsigned char>(c)]); }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool take_char(char c) {
    if (at_ != end_ && *at_ == c) {
      ++at_;
      return true;
    }
    return false;
  }

  void space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }

  std::optional<std::string_view> plain_string() {
    if (!take_char('"')) return std::nullopt;
    const char* start = at_;
    while (at_ != end_ && kind(*at_) == kHeld) ++at_;
    if (at_ == end_ || kind(*at_) != kClose) return std::nullopt;
    return std::string_view(start, static_cast<std::size_t>(at_++ - start));
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  bool integer() {
    const bool minus = take_char('-');
    const char* digits = at_;
    while (at_ != end_ && is_digit(*at_)) ++at_;
    const auto count = at_ - digits;
    // Eighteen digits always fit the library's integers.
    if (count == 0 || count > 18) return false;
    if (*digits == '0' && (count > 1 || minus)) return false;
    return at_ == end_ || (*at_ != '.' && *at_ != 'e' && *at_ != 'E');
  }

  // Whether key `a` comes strictly before key `b` in byte order.
  static bool before(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
  }

  // One element of an array or member value of an object: a string or an
  // integer, the most of them, is read here, without a call of its own.
  bool element(int depth) {
    if (depth <= kPlainDepth && at_ != end_) {
      if (*at_ == '"') return plain_string().has_value();
      if (is_digit(*at_) || *at_ == '-') return integer();
    }
    return value(depth);
  }

  bool value(int depth) {
    if (depth > kPlainDepth || at_ == end_) return false;
    switch (*at_) {
      case '"': return plain_string().has_value();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      case '[':
        ++at_;
        if (take_char(']')) return true;
        do {
          if (!element(depth + 1)) return false;
        } while (take_char(','));
        return take_char(']');
      case '{': {
        ++at_;
        if (take_char('}')) return true;
        std::optional<std::string_view> previous;
        do {
          auto key = plain_string();
          if (!key || (previous && !before(*previous, *key)) || !take_char(':') || !element(depth + 1)) return false;
          previous = key;
        } while (take_char(','));
        return take_char('}');
      }
      default: return integer();
    }
  }

  const char* at_;
  const char* end_;
};

std::optional<nlohmann::json> parse_json(std::string_view text) {
  // The parser would pass over a byte-order mark, but it is not JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (nesting_depth(text) > kMaxJsonDepth) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Reads the first column of the first row of a statement without parameters
// as text; no row gives `fallback`.
Result<std::string> first_text_or(const Connection& conn, std::string_view sql,
                                  std::string fallback) {
  auto stmt = Statement::prepare(conn, sql);
  if (!stmt) return stmt.take_error();
  auto row = stmt.value().step();
  if (!row) return row.take_error();
  if (!row.value()) return fallback;
  return stmt.value().text(0);
}

Result<bool> has_word_target(const Connection& conn) {
  auto stmt = Statement::prepare(conn, "PRAGMA table_info(chapters)");
  if (!stmt) return stmt.take_error();
  for (;;) {
    auto row = stmt.value().step();
    if (!row || !row.value()) return false;
    auto name = stmt.value().text(1);
    if (name && name.value() == "word_target") return true;
  }
}

struct SceneRow {
  std::string id;
  std::string chapter_id;
  std::string title;
};

// Scene ids to the scene each names, looked up by the bytes of a row without
// a copy of them.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
// Where each scene went: its chapter's place in the book and its place there.
using SceneIndex =
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>, TextHash, std::equal_to<>>;

// The most room made for the paragraphs' text before any is written; a
// longer text grows as it is written.
constexpr std::int64_t kMostRoomAtOnce = std::int64_t{64} << 20;

// Writes one paragraph's JSON behind a comma, as the book's text holds it.
// A book is mostly paragraphs: each is written with its strings' quotes
// inside the fixed text around them, in few appends.
void append_paragraph_json(std::string& out, std::string_view id, std::string_view text,
                           std::string_view parents, std::optional<std::string_view> marks) {
  out += ",{\"id\":\""sv;
  append_json_chars(out, id);
  out += "\",\"text\":\""sv;
  append_json_chars(out, text);
  out += "\",\"parents\":["sv;
  append_parents_json(out, parents);
  if (marks) {
    const std::size_t before = out.size();
    out += "],\"marks\":"sv;
    if (append_marks_json(out, *marks)) {
      out.push_back('}');
      return;
    }
    // Marks that do not parse are left out, key and all.
    out.resize(before);
  }
  out += "]}"sv;
}

// Reads every row of the paragraphs statement and writes the JSON of each
// paragraph whose scene is in the book as its row is read, from SQLite's own
// bytes, into the book's paragraph text. Rows come ordered by their scene id,
// so the scene of the row before is nearly always this row's too and is
// looked up again only when the id changes; a scene's paragraphs are then
// one run of that text, or a few where its rows are not all together.
Status write_paragraphs(const Connection& conn, const SceneIndex& scenes, Book& book) {
  auto prepared = Statement::prepare(
      conn, "SELECT id, scene_id, text, parents, marks FROM paragraphs ORDER BY scene_id, position, rowid");
  if (!prepared) return prepared.take_error();
  Statement& s = prepared.value();
  std::string& out = book.paragraphs_json;
  // The paragraphs take about as many bytes in the book's text as in the
  // file: room for that many at once saves copying a long book's text over
  // and over as it grows. Room the text never reaches is never touched.
  out.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(file_size(conn), 0, kMostRoomAtOnce)));
  std::string last_scene_id;
  Scene* last_scene = nullptr;
  bool looked_up = false;
  // The scene of the paragraph written last: the next one of the same scene
  // lengthens its run.
  Scene* written_scene = nullptr;
  for (;;) {
    auto more = s.step();
    if (!more) return more.take_error();
    if (!more.value()) return done();
    // Every column of every row is read and checked, in column order, whether
    // the paragraph is placed or not: the first fault ends the read.
    auto id = s.text_view(0);
    if (!id) return id.take_error();
    auto scene_id = s.text_view(1);
    if (!scene_id) return scene_id.take_error();
    auto text = s.text_view(2);
    if (!text) return text.take_error();
    auto parents = s.text_view(3);
    if (!parents) return parents.take_error();
    auto marks = s.text_or_null_view(4);
    if (!marks) return marks.take_error();
    if (!looked_up || scene_id.value() != last_scene_id) {
      // Every scene is placed by now and stays where it is.
      auto found = scenes.find(scene_id.value());
      last_scene = found == scenes.end()
                       ? nullptr
                       : &book.chapters[found->second.first].scenes[found->second.second];
      last_scene_id.assign(scene_id.value());
      looked_up = true;
    }
    if (!last_scene) continue;
    const std::size_t at = out.size();
    append_paragraph_json(out, id.value(), text.value(), parents.value(), marks.value());
    if (written_scene != last_scene) {
      last_scene->paragraph_runs.push_back({at, 0});
      written_scene = last_scene;
    }
    last_scene->paragraph_runs.back().length += out.size() - at;
  }
}

// Runs `sql` and turns every row into a record with `read`, all rows before
// any is used; the first failure ends it.
template <class Row, class ReadRow>
Result<std::vector<Row>> read_rows(const Connection& conn, std::string_view sql, ReadRow read) {
  auto stmt = Statement::prepare(conn, sql);
  if (!stmt) return stmt.take_error();
  std::vector<Row> rows;
  for (;;) {
    auto more = stmt.value().step();
    if (!more) return more.take_error();
    if (!more.value()) return rows;
    auto row = read(stmt.value());
    if (!row) return row.take_error();
    rows.push_back(row.take());
  }
}

Result<Chapter> read_chapter(const Statement& s) {
  Chapter c;
  auto id = s.text(0);
  if (!id) return id.take_error();
  auto title = s.text(1);
  if (!title) return title.take_error();
  auto drop_cap = s.integer(2);
  if (!drop_cap) return drop_cap.take_error();
  auto word_target = s.integer(3);
  if (!word_target) return word_target.take_error();
  c.id = id.take();
  c.title = title.take();
  c.drop_cap = drop_cap.value();
  c.word_target = word_target.value();
  return c;
}

Result<SceneRow> read_scene(const Statement& s) {
  auto id = s.text(0);
  if (!id) return id.take_error();
  auto chapter_id = s.text(1);
  if (!chapter_id) return chapter_id.take_error();
  auto title = s.text(2);
  if (!title) return title.take_error();
  return SceneRow{id.take(), chapter_id.take(), title.take()};
}

}  // namespace

void append_parents_json(std::string& out, std::string_view text) {
  // A plain string is written as it stands: it holds nothing the writer
  // escapes.
  const std::size_t start = out.size();
  bool first = true;
  const bool plain = PlainJson(text).string_array([&](std::string_view item) {
    out += std::exchange(first, false) ? "\""sv : ",\""sv;
    out += item;
    out.push_back('"');
  });
  if (plain) return;
  out.resize(start);
  auto value = parse_json(text);
  if (!value || !value->is_array()) return;
  for (const auto& element : *value) {
    if (!element.is_string()) {
      out.resize(start);
      return;
    }
  }
  for (const auto& element : *value) {
    out += out.size() == start ? "\""sv : ",\""sv;
    append_json_chars(out, element.get_ref<const std::string&>());
    out.push_back('"');
  }
}

std::optional<nlohmann::json> parse_marks(std::string_view text) { return parse_json(text); }

bool append_marks_json(std::string& out, std::string_view text) {
  if (PlainJson(text).written_form()) {
    out += text;
    return true;
  }
  auto value = parse_marks(text);
  if (!value) return false;
  // The value was parsed from checked UTF-8 and nests at most kMaxJsonDepth
  // deep; its strings are escaped the same way as ours.
  out += value->dump();
  return true;
}

Result<Book> read_book(const Connection& conn) {
  // The whole book is read from one state of the file.
  ReadTransaction reading(conn);
  Book book;
  auto id = first_text_or(conn, "SELECT v FROM meta WHERE k = 'book_id'", "");
  if (!id) return id.take_error();
  book.id = id.take();
  auto title = first_text_or(conn, "SELECT v FROM meta WHERE k = 'title'", "Untitled");
  if (!title) return title.take_error();
  book.title = title.take();

  auto word_target = has_word_target(conn);
  if (!word_target) return word_target.take_error();
  auto chapters = read_rows<Chapter>(
      conn,
      word_target.value()
          ? "SELECT id, title, drop_cap, word_target FROM chapters ORDER BY position, rowid"
          : "SELECT id, title, drop_cap, 0 FROM chapters ORDER BY position, rowid",
      read_chapter);
  if (!chapters) return chapters.take_error();
  book.chapters = chapters.take();

  auto scenes = read_rows<SceneRow>(
      conn, "SELECT id, chapter_id, title FROM scenes ORDER BY chapter_id, position, rowid",
      read_scene);
  if (!scenes) return scenes.take_error();

  // A repeated chapter id or scene id points at the last one placed.
  std::unordered_map<std::string, std::size_t> chapter_index;
  for (std::size_t i = 0; i < book.chapters.size(); ++i) chapter_index[book.chapters[i].id] = i;

  SceneIndex scene_index;
  for (auto& row : scenes.value()) {
    auto chapter = chapter_index.find(row.chapter_id);
    if (chapter == chapter_index.end()) continue;
    auto& list = book.chapters[chapter->second].scenes;
    scene_index[row.id] = {chapter->second, list.size()};
    list.push_back(Scene{std::move(row.id), std::move(row.title), {}});
  }

  if (auto written = write_paragraphs(conn, scene_index, book); !written) return written.take_error();
  return book;
}

void append_book_json(std::string& out, const Book& book) {
  // Room for the whole book at once: a long book's text would otherwise be
  // copied over and over as the text grows.
  std::size_t size = 64 + book.id.size() + book.title.size() + book.paragraphs_json.size();
  for (const auto& chapter : book.chapters) {
    size += 96 + chapter.id.size() + chapter.title.size();
    for (const auto& scene : chapter.scenes) size += 48 + scene.id.size() + scene.title.size();
  }
  out.reserve(out.size() + size);
  out += "{\"id\":";
  append_json_string(out, book.id);
  out += ",\"title\":";
  append_json_string(out, book.title);
  out += ",\"chapters\":[";
  bool first_chapter = true;
  for (const auto& chapter : book.chapters) {
    if (!std::exchange(first_chapter, false)) out.push_back(',');
    out += "{\"id\":";
    append_json_string(out, chapter.id);
    out += ",\"title\":";
    append_json_string(out, chapter.title);
    out += ",\"dropCap\":";
    append_json_int(out, chapter.drop_cap);
    out += ",\"wordTarget\":";
    append_json_int(out, chapter.word_target);
    out += ",\"scenes\":[";
    bool first_scene = true;
    for (const auto& scene : chapter.scenes) {
      if (!std::exchange(first_scene, false)) out.push_back(',');
      out += "{\"id\":";
      append_json_string(out, scene.id);
      out += ",\"title\":";
      append_json_string(out, scene.title);
      out += ",\"paragraphs\":[";
      // The paragraphs as written when read, without the comma before the
      // scene's first.
      bool first_run = true;
      for (const auto& run : scene.paragraph_runs) {
        const std::size_t skip = std::exchange(first_run, false) ? 1 : 0;
        out.append(book.paragraphs_json, run.at + skip, run.length - skip);
      }
      out += "]}";
    }
    out += "]}";
  }
  out += "]}";
}

}  // namespace kestrune
