#include "book.hpp"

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

struct ParagraphRow {
  std::string id;
  std::string scene_id;
  std::string text;
  std::string parents;
  std::optional<std::string> marks;
};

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

Result<ParagraphRow> read_paragraph(const Statement& s) {
  auto id = s.text(0);
  if (!id) return id.take_error();
  auto scene_id = s.text(1);
  if (!scene_id) return scene_id.take_error();
  auto text = s.text(2);
  if (!text) return text.take_error();
  auto parents = s.text(3);
  if (!parents) return parents.take_error();
  auto marks = s.text_or_null(4);
  if (!marks) return marks.take_error();
  return ParagraphRow{id.take(), scene_id.take(), text.take(), parents.take(), marks.take()};
}

}  // namespace

std::vector<std::string> parse_parents(std::string_view text) {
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

Result<Book> read_book(const Connection& conn) {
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

  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> scene_index;
  for (auto& row : scenes.value()) {
    auto chapter = chapter_index.find(row.chapter_id);
    if (chapter == chapter_index.end()) continue;
    auto& list = book.chapters[chapter->second].scenes;
    scene_index[row.id] = {chapter->second, list.size()};
    list.push_back(Scene{std::move(row.id), std::move(row.title), {}});
  }

  auto paragraphs = read_rows<ParagraphRow>(
      conn,
      "SELECT id, scene_id, text, parents, marks FROM paragraphs ORDER BY scene_id, position, rowid",
      read_paragraph);
  if (!paragraphs) return paragraphs.take_error();
  for (auto& row : paragraphs.value()) {
    auto scene = scene_index.find(row.scene_id);
    if (scene == scene_index.end()) continue;
    Paragraph p{std::move(row.id), std::move(row.text), parse_parents(row.parents),
                row.marks ? parse_marks(*row.marks) : std::nullopt};
    book.chapters[scene->second.first].scenes[scene->second.second].paragraphs.push_back(
        std::move(p));
  }
  return book;
}

void append_book_json(std::string& out, const Book& book) {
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
      bool first_paragraph = true;
      for (const auto& p : scene.paragraphs) {
        if (!std::exchange(first_paragraph, false)) out.push_back(',');
        out += "{\"id\":";
        append_json_string(out, p.id);
        out += ",\"text\":";
        append_json_string(out, p.text);
        out += ",\"parents\":[";
        bool first_parent = true;
        for (const auto& parent : p.parents) {
          if (!std::exchange(first_parent, false)) out.push_back(',');
          append_json_string(out, parent);
        }
        out.push_back(']');
        if (p.marks) {
          out += ",\"marks\":";
          // The value was parsed from checked UTF-8 and nests at most
          // kMaxJsonDepth deep; its strings are escaped the same way as ours.
          out += p.marks->dump();
        }
        out.push_back('}');
      }
      out += "]}";
    }
    out += "]}";
  }
  out += "]}";
}

}  // namespace kestrune
