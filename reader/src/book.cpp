#include "book.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "json_text.hpp"

namespace kestrune {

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

  // A JSON array of strings without escapes, with JSON white space around
  // its tokens; none for any other text.
  std::optional<std::vector<std::string>> string_array() {
    std::vector<std::string> out;
    space();
    if (!take('[')) return std::nullopt;
    space();
    if (!take(']')) {
      for (;;) {
        space();
        auto item = plain_string();
        if (!item) return std::nullopt;
        out.emplace_back(*item);
        space();
        if (take(']')) break;
        if (!take(',')) return std::nullopt;
      }
    }
    space();
    if (at_ != end_) return std::nullopt;
    return out;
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

  bool take(char c) {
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
    if (!take('"')) return std::nullopt;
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
    const bool minus = take('-');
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
        if (take(']')) return true;
        do {
          if (!element(depth + 1)) return false;
        } while (take(','));
        return take(']');
      case '{': {
        ++at_;
        if (take('}')) return true;
        std::optional<std::string_view> previous;
        do {
          auto key = plain_string();
          if (!key || (previous && !before(*previous, *key)) || !take(':') || !element(depth + 1)) return false;
          previous = key;
        } while (take(','));
        return take('}');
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

// A paragraph read from its row, with the scene it goes to. Only a paragraph
// whose scene is in the book is kept, so only such a paragraph has its JSON
// texts read into values, and from SQLite's own bytes, without a copy.
struct PlacedParagraph {
  Scene* scene;
  Paragraph paragraph;
};

// The paragraphs read, in blocks that stay where they are as more are read:
// a long book's paragraphs are not moved over and over as one list grows.
class ParagraphRows {
 public:
  void push_back(PlacedParagraph row) {
    if (blocks_.empty() || blocks_.back().size() == kBlockRows) {
      blocks_.emplace_back().reserve(kBlockRows);
    }
    blocks_.back().push_back(std::move(row));
  }

  template <class Visit>
  void for_each(Visit visit) {
    for (auto& block : blocks_) {
      for (auto& row : block) visit(row);
    }
  }

 private:
  static constexpr std::size_t kBlockRows = 256;
  std::vector<std::vector<PlacedParagraph>> blocks_;
};

// Reads every row of the paragraphs statement before any is placed. Rows come
// ordered by their scene id, so the scene of the row before is nearly always
// this row's too and is looked up again only when the id changes.
Result<ParagraphRows> read_paragraphs(const Connection& conn, const SceneIndex& scenes, Book& book) {
  auto prepared = Statement::prepare(
      conn, "SELECT id, scene_id, text, parents, marks FROM paragraphs ORDER BY scene_id, position, rowid");
  if (!prepared) return prepared.take_error();
  Statement& s = prepared.value();
  ParagraphRows rows;
  std::string last_scene_id;
  Scene* last_scene = nullptr;
  bool looked_up = false;
  for (;;) {
    auto more = s.step();
    if (!more) return more.take_error();
    if (!more.value()) return rows;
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
    rows.push_back({last_scene,
                    Paragraph{std::string(id.value()), std::string(text.value()), parse_parents(parents.value()),
                              marks.value() ? marks_text(*marks.value()) : std::nullopt}});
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

std::vector<std::string> parse_parents(std::string_view text) {
  if (auto plain = PlainJson(text).string_array()) return std::move(*plain);
  auto value = parse_json(text);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> parents;
  parents.reserve(value->size());
  for (const auto& element : *value) {
    if (!element.is_string()) return {};
    parents.push_back(element.get<std::string>());
  }
  return parents;
}

std::optional<nlohmann::json> parse_marks(std::string_view text) { return parse_json(text); }

std::optional<std::string> marks_text(std::string_view text) {
  if (PlainJson(text).written_form()) return std::string(text);
  auto value = parse_marks(text);
  if (!value) return std::nullopt;
  // The value was parsed from checked UTF-8 and nests at most kMaxJsonDepth
  // deep; its strings are escaped the same way as ours.
  return value->dump();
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

  auto paragraphs = read_paragraphs(conn, scene_index, book);
  if (!paragraphs) return paragraphs.take_error();
  // Each scene's list is made as long as it will be first, so that no
  // paragraph is moved more than once: a scene's paragraphs come together,
  // one run of rows for each scene.
  std::vector<std::pair<Scene*, std::size_t>> runs;
  paragraphs.value().for_each([&](const PlacedParagraph& row) {
    if (runs.empty() || runs.back().first != row.scene) runs.emplace_back(row.scene, 0);
    ++runs.back().second;
  });
  for (const auto& [scene, length] : runs) scene->paragraphs.reserve(scene->paragraphs.capacity() + length);
  paragraphs.value().for_each(
      [](PlacedParagraph& row) { row.scene->paragraphs.push_back(std::move(row.paragraph)); });
  return book;
}

void append_book_json(std::string& out, const Book& book) {
  // Room for the whole book at once: a long book's text would otherwise be
  // copied over and over as the text grows.
  std::size_t size = 64 + book.id.size() + book.title.size();
  for (const auto& chapter : book.chapters) {
    size += 96 + chapter.id.size() + chapter.title.size();
    for (const auto& scene : chapter.scenes) {
      size += 48 + scene.id.size() + scene.title.size();
      for (const auto& p : scene.paragraphs) {
        size += 48 + p.id.size() + p.text.size() + (p.marks ? p.marks->size() : 0);
        for (const auto& parent : p.parents) size += 3 + parent.size();
      }
    }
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
      // A book is mostly paragraphs: each is written with its strings'
      // quotes inside the fixed text around them, in few appends.
      bool first_paragraph = true;
      for (const auto& p : scene.paragraphs) {
        out += std::exchange(first_paragraph, false) ? "{\"id\":\"" : ",{\"id\":\"";
        append_json_chars(out, p.id);
        out += "\",\"text\":\"";
        append_json_chars(out, p.text);
        out += "\",\"parents\":[";
        bool first_parent = true;
        for (const auto& parent : p.parents) {
          out += std::exchange(first_parent, false) ? "\"" : ",\"";
          append_json_chars(out, parent);
          out.push_back('"');
        }
        if (p.marks) {
          out += "],\"marks\":";
          out += *p.marks;
          out.push_back('}');
        } else {
          out += "]}";
        }
      }
      out += "]}";
    }
    out += "]}";
  }
  out += "]}";
}

}  // namespace kestrune
