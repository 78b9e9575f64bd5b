/*
 * Builds reading-copy SQLite files from a JSON description, and builds such descriptions for
 * synthetic or novel-like books. make_copy opens a fresh database and, in one transaction, creates
 * the schema (trimmed or untyped on request). It then inserts meta, chapters, scenes, paragraphs
 * and reading marks through prepared statements, using the helpers check, exec, prepare,
 * bind_value and run, and runs any extra SQL last. The two description builders use a fixed-seed
 * xorshift generator, so a given set of arguments always yields the same book.
 */
#include "copy_maker.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace kestrune::tools {

namespace {

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)>;
using Stmt = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// Every table is created whole, and make_copy may cut a line or strip types from this text before
// running it, so its exact spelling matters: the word_target line must read exactly as make_copy
// searches for it.
constexpr const char* kSchema = R"sql(
CREATE TABLE meta (k TEXT, v TEXT);
CREATE TABLE chapters (
  id TEXT PRIMARY KEY,
  title TEXT,
  drop_cap INTEGER DEFAULT 0,
  word_target INTEGER DEFAULT 0,
  position INTEGER
);
CREATE TABLE scenes (
  id TEXT PRIMARY KEY,
  chapter_id TEXT,
  title TEXT,
  position INTEGER
);
CREATE INDEX scenes_by_chapter ON scenes(chapter_id, position);
CREATE TABLE paragraphs (
  id TEXT PRIMARY KEY,
  scene_id TEXT,
  text TEXT,
  parents TEXT DEFAULT '[]',
  marks TEXT,
  position INTEGER
);
CREATE INDEX paragraphs_by_scene ON paragraphs(scene_id, position);
CREATE TABLE log (id INTEGER PRIMARY KEY, at TEXT, what TEXT);
CREATE TABLE reading_marks (
  id TEXT PRIMARY KEY,
  paragraph_id TEXT,
  note TEXT DEFAULT '',
  who TEXT DEFAULT '',
  pass TEXT DEFAULT '',
  done INTEGER DEFAULT 0,
  at TEXT,
  at_seq INTEGER DEFAULT 0,
  kind TEXT DEFAULT 'note',
  from_at INTEGER,
  to_at INTEGER,
  quote TEXT DEFAULT '',
  text TEXT DEFAULT '',
  before_text TEXT DEFAULT '',
  after_text TEXT DEFAULT ''
);
CREATE TABLE lore_scenes (id TEXT PRIMARY KEY, scene_id TEXT, note TEXT);
CREATE TABLE lore_links (id INTEGER PRIMARY KEY, from_id TEXT, to_id TEXT);
)sql";

// SQLITE_ROW and SQLITE_DONE count as success too, so the same check serves open, prepare, bind
// and step results; any other code becomes a MakerError carrying the connection's last message.
void check(sqlite3* db, int rc, const std::string& what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw MakerError(what + ": " + sqlite3_errmsg(db));
  }
}

// Runs one or more statements with no row callback; the message SQLite allocates is copied out and
// freed before throwing, and sqlite3_errstr covers the case where no message was given.
void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw MakerError(text + " in: " + sql);
  }
}

// Compiles one statement; the SQL text itself is the error context. The returned handle finalizes
// the statement when it goes out of scope.
Stmt prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  check(db, sqlite3_prepare_v2(db, sql, -1, &raw, nullptr), sql);
  return Stmt(raw, &sqlite3_finalize);
}

// Binds a JSON value by its own type: strings as text, integers as integers,
// null as NULL, anything else as its JSON text.
void bind_value(sqlite3* db, sqlite3_stmt* stmt, int index, const nlohmann::json& value) {
  int rc;
  // Booleans are stored as 1 or 0 and floating numbers as doubles; only arrays and objects reach
  // the final dump branch.
  if (value.is_null()) rc = sqlite3_bind_null(stmt, index);
  else if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    rc = sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  } else if (value.is_boolean()) rc = sqlite3_bind_int64(stmt, index, value.get<bool>() ? 1 : 0);
  else if (value.is_number_integer()) rc = sqlite3_bind_int64(stmt, index, value.get<std::int64_t>());
  else if (value.is_number_float()) rc = sqlite3_bind_double(stmt, index, value.get<double>());
  else {
    const auto s = value.dump();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is required here because s is destroyed
    // at the end of this block, before the statement is stepped.
    rc = sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  check(db, rc, "bind");
}

// Lets one prepared insert serve every row: reset and clear the previous row's bindings, bind
// values to parameters 1..n in order, then step once, expecting SQLITE_DONE.
void run(sqlite3* db, sqlite3_stmt* stmt, const std::vector<nlohmann::json>& values) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  for (std::size_t i = 0; i < values.size(); ++i) bind_value(db, stmt, static_cast<int>(i + 1), values[i]);
  check(db, sqlite3_step(stmt), "insert");
}

// A value given under raw_key is passed as it stands, so a test can store any text or type;
// otherwise the value under key is stored as its JSON text, e.g. ["a"] becomes the string ["a"];
// with neither, fallback.
nlohmann::json text_of(const nlohmann::json& object, const char* key, const char* raw_key,
                       nlohmann::json fallback) {
  if (object.contains(raw_key)) return object.at(raw_key);
  if (object.contains(key)) return object.at(key).dump();
  return fallback;
}

}  // namespace

void make_copy(const nlohmann::json& d, const std::string& path) {
  std::error_code ignored;  // a file that is not there is what is wanted
  // The u8string conversion makes the path's bytes be read as UTF-8 on every platform, so the file
  // removed is the same one sqlite3_open_v2 then creates from the same bytes.
  std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())), ignored);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The handle is owned before the open result is checked, since SQLite can return a handle even
  // when opening fails and it must still be closed.
  Db db(raw, &sqlite3_close_v2);
  check(raw, rc, "open " + path);

  // All inserts and the extra SQL run in one transaction; if anything throws, COMMIT is never
  // reached and closing the connection discards the uncommitted work.
  exec(raw, "BEGIN");
  // A "bare" copy gets no tables, meta, chapters or marks; only the sql statements below run
  // against the empty database.
  if (d.value("schema", std::string("full")) != "bare") {
    std::string schema = kSchema;
    if (d.value("noWordTarget", false)) {
      const std::string column = "  word_target INTEGER DEFAULT 0,\n";
      // (before the types are dropped below, so the line is still found)
      schema.erase(schema.find(column), column.size());
    }
    if (d.value("untyped", false)) {
      // Columns without a declared type keep every value in the storage class
      // it was written with, as a careless or hostile maker could.
      for (const std::string type : {" TEXT", " INTEGER"}) {
        // The search restarts at the erase point, because erasing shifts the following text left;
        // e.g. "id TEXT PRIMARY KEY" becomes "id PRIMARY KEY".
        for (auto at = schema.find(type); at != std::string::npos; at = schema.find(type, at)) {
          schema.erase(at, type.size());
        }
      }
    }
    exec(raw, schema);

    nlohmann::json meta = d.value("meta", nlohmann::json::object());
    // The format key is added only when absent, so a description can store a different format or
    // null it out to omit the row.
    if (!meta.contains("format")) meta["format"] = "kestrune-proof";
    auto put_meta = prepare(raw, "INSERT INTO meta (k, v) VALUES (?1, ?2)");
    for (const auto& [key, value] : meta.items()) {
      if (!value.is_null()) run(raw, put_meta.get(), {key, value});
    }

    // Without the column, the statement still names ?5 for position. SQLite sizes the parameter
    // list by the highest number, so binding five values leaves ?4 bound but unused and the same
    // run call works for both statements.
    const bool word_target = !d.value("noWordTarget", false);
    auto put_chapter = prepare(raw, word_target
        ? "INSERT INTO chapters (id, title, drop_cap, word_target, position) VALUES (?1, ?2, ?3, ?4, ?5)"
        : "INSERT INTO chapters (id, title, drop_cap, position) VALUES (?1, ?2, ?3, ?5)");
    auto put_scene = prepare(raw, "INSERT INTO scenes (id, chapter_id, title, position) VALUES (?1, ?2, ?3, ?4)");
    auto put_paragraph = prepare(raw,
        "INSERT INTO paragraphs (id, scene_id, text, parents, marks, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    std::int64_t chapter_pos = 0;
    // Position defaults count 1, 2, 3 in input order. The counter is bumped for every chapter even
    // when a position is given; scene and paragraph counters restart per parent.
    for (const auto& c : d.value("chapters", nlohmann::json::array())) {
      run(raw, put_chapter.get(),
          {c.at("id"), c.value("title", ""), c.value("dropCap", 0), c.value("wordTarget", 0),
           c.value("position", ++chapter_pos)});
      std::int64_t scene_pos = 0;
      for (const auto& s : c.value("scenes", nlohmann::json::array())) {
        run(raw, put_scene.get(), {s.at("id"), c.at("id"), s.value("title", ""), s.value("position", ++scene_pos)});
        std::int64_t paragraph_pos = 0;
        for (const auto& p : s.value("paragraphs", nlohmann::json::array())) {
          run(raw, put_paragraph.get(),
              {p.at("id"), s.at("id"), p.value("text", ""),
               text_of(p, "parents", "parentsText", "[]"),
               text_of(p, "marks", "marksText", nullptr),
               p.value("position", ++paragraph_pos)});
        }
      }
    }

    auto put_mark = prepare(raw,
        "INSERT INTO reading_marks (id, paragraph_id, note, who, pass, done, at, at_seq, kind, "
        "from_at, to_at, quote, text, before_text, after_text) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
    // id, paragraphId and at are required (at throws). Missing from and to bind as NULL. done
    // false binds as 0, and the "by" key fills the who column.
    for (const auto& m : d.value("marks", nlohmann::json::array())) {
      run(raw, put_mark.get(),
          {m.at("id"), m.at("paragraphId"), m.value("note", ""), m.value("by", ""),
           m.value("pass", ""), m.value("done", false), m.at("at"), m.value("atSeq", 0),
           m.value("kind", "note"), m.value("from", nlohmann::json()), m.value("to", nlohmann::json()),
           m.value("quote", ""), m.value("text", ""), m.value("before", ""), m.value("after", "")});
    }
  }
  // The extra statements run even for a bare copy, after all rows and inside the same transaction,
  // so they can alter or break what was just written.
  for (const auto& sql : d.value("sql", nlohmann::json::array())) exec(raw, sql.get<std::string>());
  exec(raw, "COMMIT");
}

// Each chapter gets three scenes. The total is split evenly per scene, then cut into paragraphs of
// at most 60 words drawn from a small vocabulary.
nlohmann::json synthetic_description(std::int64_t words, int chapters, int marks) {
  static const char* vocabulary[] = {
      "the",   "river", "ran",    "under", "a",      "low",   "sky",    "and",   "she",
      "kept",  "her",   "lamp",   "lit",   "while",  "gulls", "turned", "over",  "mud",
      "flats", "where", "nobody", "came",  "except", "at",    "dusk",   "with",  "nets"};
  constexpr int kScenes = 3;
  constexpr int kWordsPerParagraph = 60;
  // Integer division, floored at one word: words 9000 over chapters 10 gives 9000 / 30 = 300 words
  // a scene, written as five paragraphs of 60.
  const std::int64_t per_scene = std::max<std::int64_t>(1, words / (chapters * kScenes));

  nlohmann::json d;
  d["meta"] = {{"book_id", "synthetic"},  {"title", "Synthetic Book"}, {"reader", "Bench Reader"},
               {"delivery", "d-1"},       {"at_seq", "1000"},          {"byline", "A. Maker"},
               {"draft", "Draft 1"},      {"made", "2026-01-01T00:00:00.000Z"}};
  d["chapters"] = nlohmann::json::array();
  // Fixed seed and xorshift shifts 13, 7, 17, so the same arguments always produce the same text
  // and mark placement.
  std::uint64_t seed = 88172645463325252ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::vector<std::string> paragraph_ids;
  for (int c = 1; c <= chapters; ++c) {
    nlohmann::json chapter = {{"id", "c" + std::to_string(c)},
                              {"title", "Chapter " + std::to_string(c)},
                              {"dropCap", 3},
                              {"wordTarget", per_scene * kScenes},
                              {"scenes", nlohmann::json::array()}};
    for (int s = 1; s <= kScenes; ++s) {
      const std::string scene_id = "c" + std::to_string(c) + "s" + std::to_string(s);
      nlohmann::json scene = {{"id", scene_id}, {"title", ""}, {"paragraphs", nlohmann::json::array()}};
      std::int64_t left = per_scene;
      int n = 0;
      while (left > 0) {
        // Every paragraph has 60 words except the scene's last, which takes the remainder; e.g.
        // 130 words give 60, 60, 10.
        const std::int64_t count = std::min<std::int64_t>(left, kWordsPerParagraph);
        left -= count;
        std::string text;
        for (std::int64_t w = 0; w < count; ++w) {
          if (w) text += ' ';
          text += vocabulary[next() % std::size(vocabulary)];
        }
        text += '.';
        const std::string id = scene_id + "p" + std::to_string(++n);
        paragraph_ids.push_back(id);
        scene["paragraphs"].push_back(
            {{"id", id},
             {"text", text},
             {"parents", nlohmann::json::array({id + "-draft"})},
             {"marks", nlohmann::json::array({{{"from", 0}, {"to", 3}, {"type", "em"}}})}});
      }
      chapter["scenes"].push_back(std::move(scene));
    }
    d["chapters"].push_back(std::move(chapter));
  }
  d["marks"] = nlohmann::json::array();
  // With no paragraphs there is nothing to mark, so no marks are made whatever the count asked
  // for; each mark lands on a paragraph chosen at random.
  for (int m = 0; m < marks && !paragraph_ids.empty(); ++m) {
    d["marks"].push_back({{"id", "mark-" + std::to_string(m)},
                          {"paragraphId", paragraph_ids[next() % paragraph_ids.size()]},
                          {"note", "check this"},
                          {"by", "Bench Reader"},
                          {"pass", "d-1"},
                          {"at", "2026-01-01T00:00:00.000Z"},
                          {"atSeq", 1000},
                          {"kind", "note"},
                          {"from", 0},
                          {"to", 3},
                          {"quote", "the"}});
  }
  return d;
}

namespace {

// The English words a novel-like copy is written with, and the Hebrew ones of
// its right-to-left chapter.
const char* const kProse[] = {
    "the",     "river",  "ran",    "under",   "a",       "low",    "sky",     "and",    "she",     "kept",
    "her",     "lamp",   "lit",    "while",   "gulls",   "turned", "over",    "mud",    "flats",   "where",
    "nobody",  "came",   "except", "at",      "dusk",    "with",   "nets",    "of",     "was",     "stair",
    "harbour", "light",  "again",  "boats",   "home",    "slowly", "grey",    "his",    "father",  "said",
    "nothing", "for",    "long",   "time",    "because", "wind",   "carried", "salt",   "into",    "room",
    "window",  "opened", "onto",   "street",  "it",      "had",    "been",    "raining", "all",    "morning"};
const char* const kHebrew[] = {"הנהר", "זרם", "תחת", "שמים", "נמוכים", "והיא", "שמרה", "את", "המנורה",
                               "דולקת", "בזמן", "ששחפים", "חגו", "מעל", "הבוץ", "איש", "לא", "בא"};
// The nine kinds of mark, each with the words it hangs under the line or
// under the paragraph (none where it hangs nothing).
struct KindWords {
  const char* kind;
  const char* text;
  const char* note;
};
// Marks take kinds by index in turn, so this order decides which kind each mark number gets.
const KindWords kKinds[] = {{"note", "", "check this against the map"},
                            {"strike", "", ""},
                            {"insert", "quietly", ""},
                            {"replace", "instead", ""},
                            {"transpose", "", ""},
                            {"closeup", "", ""},
                            {"caps", "", ""},
                            {"lower", "", ""},
                            {"para", "", ""}};
// Bytes of context, at most, copied before and after a mark's quote.
constexpr std::size_t kContext = 24;

}  // namespace

nlohmann::json novel_description(std::int64_t words, int marks) {
  constexpr int kChapters = 30;
  constexpr int kRtlChapter = 7;        // written right to left
  constexpr int kLongChapter = 12;      // holds the very long paragraph
  constexpr std::int64_t kLongParagraph = 12000;
  // A different fixed seed from the synthetic book, with the same xorshift steps, so this book is
  // also the same on every run.
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  auto pick = [&](std::uint64_t n) { return static_cast<std::int64_t>(next() % n); };
  // A paragraph's length in words: many short lines of talk, most of a few
  // lines, some long, a few of up to 500 words.
  auto length = [&]() -> std::int64_t {
    // Rolls 0 to 24 give 1 to 15 words, 25 to 74 give 16 to 120, 75 to 94 give 121 to 300, and 95
    // to 99 give 301 to 500.
    const auto roll = pick(100);
    if (roll < 25) return 1 + pick(15);
    if (roll < 75) return 16 + pick(105);
    if (roll < 95) return 121 + pick(180);
    return 301 + pick(200);
  };
  auto sentence = [&](std::int64_t count, bool rtl) {
    std::string text;
    for (std::int64_t w = 0; w < count; ++w) {
      if (w) text += ' ';
      text += rtl ? kHebrew[pick(std::size(kHebrew))] : kProse[pick(std::size(kProse))];
    }
    return text + '.';
  };

  nlohmann::json d;
  d["meta"] = {{"book_id", "novel"},  {"title", "A Novel"},   {"reader", "Bench Reader"},
               {"delivery", "d-1"},   {"at_seq", "1000"},     {"byline", "A. Maker"},
               {"draft", "Draft 1"},  {"made", "2026-01-01T00:00:00.000Z"}};
  d["chapters"] = nlohmann::json::array();
  // The long paragraph's words come off the total before dividing: words 102000 gives (102000 -
  // 12000) / 30 = 3000 a chapter.
  const std::int64_t per_chapter = std::max<std::int64_t>(1, (words - kLongParagraph) / kChapters);
  // The paragraphs written left to right, for the marks: id and text.
  std::vector<std::pair<std::string, std::string>> markable;
  for (int c = 1; c <= kChapters; ++c) {
    const bool rtl = c == kRtlChapter;
    // Two to four scenes a chapter; the title of the right-to-left chapter is in Hebrew.
    const int scenes = 2 + static_cast<int>(pick(3));
    nlohmann::json chapter = {{"id", "c" + std::to_string(c)},
                              {"title", rtl ? std::string("פרק ") + std::to_string(c) : "Chapter " + std::to_string(c)},
                              {"dropCap", c % 3 == 0 ? 0 : 3},
                              {"wordTarget", per_chapter},
                              {"scenes", nlohmann::json::array()}};
    std::int64_t left = per_chapter;
    for (int s = 1; s <= scenes; ++s) {
      const std::string scene_id = "c" + std::to_string(c) + "s" + std::to_string(s);
      nlohmann::json scene = {{"id", scene_id}, {"title", ""}, {"paragraphs", nlohmann::json::array()}};
      // Each scene takes an even share of what is left and the last takes the rest: 3001 over
      // three scenes gives 1000, 1000 and 1001.
      std::int64_t scene_left = s == scenes ? left : left / (scenes - s + 1);
      left -= scene_left;
      int n = 0;
      // Marks go on paragraphs of ASCII text only, whose byte offsets are
      // the page's offsets: not on verse or the right-to-left chapter.
      auto add = [&](std::string text, nlohmann::json emphasis, bool ascii) {
        const std::string id = scene_id + "p" + std::to_string(++n);
        if (ascii) markable.emplace_back(id, text);
        scene["paragraphs"].push_back(
            {{"id", id}, {"text", std::move(text)}, {"parents", nlohmann::json::array({id + "-draft"})}, {"marks", std::move(emphasis)}});
      };
      // The 12,000-word paragraph opens the long chapter's first scene and is not taken from the
      // scene's budget, having already come off the total.
      if (c == kLongChapter && s == 1) add(sentence(kLongParagraph, false), nlohmann::json::array(), true);
      while (scene_left > 0) {
        // About one paragraph in 40 is verse, never in the right-to-left chapter.
        if (!rtl && pick(40) == 0) {
          // Verse: a few short lines, each ended by a line separator.
          std::string verse;
          const auto lines = 4 + pick(5);
          for (std::int64_t l = 0; l < lines; ++l) {
            if (l) verse += "\u2028";
            verse += sentence(5 + pick(4), false);
          }
          // Lines hold 5 to 8 words, but the budget is charged a flat 6 per line, so scene totals
          // are approximate.
          scene_left -= lines * 6;
          add(std::move(verse), nlohmann::json::array(), false);
          continue;
        }
        // Capping at what is left keeps the scene's last paragraph inside its budget.
        const auto count = std::min(scene_left, length());
        scene_left -= count;
        std::string text = sentence(count, rtl);
        // The copy's own emphasis: a word or two in italics now and then.
        nlohmann::json emphasis = nlohmann::json::array();
        if (!rtl && count > 8 && pick(3) == 0) {
          // The emphasis starts at a word that follows a space found from a random point in the
          // text's first half. If no space is found, npos + 1 wraps to 0, which the at > 0 test
          // rejects.
          const auto at = text.find(' ', static_cast<std::size_t>(pick(text.size() / 2))) + 1;
          const auto end = text.find(' ', at);
          // The word must end at a space, so a final word followed only by the period is never
          // emphasised; one range in four is strong, the rest em.
          if (at > 0 && end != std::string::npos) emphasis.push_back({{"from", at}, {"to", end}, {"type", pick(4) == 0 ? "strong" : "em"}});
        }
        // Right-to-left paragraphs are Hebrew, not ASCII, so they are left out of the markable
        // list.
        add(std::move(text), std::move(emphasis), !rtl);
      }
      chapter["scenes"].push_back(std::move(scene));
    }
    d["chapters"].push_back(std::move(chapter));
  }
  // Marks over whole words of the left-to-right paragraphs (ASCII text, so
  // byte offsets are the page's offsets), every kind in turn.
  d["marks"] = nlohmann::json::array();
  for (int m = 0; m < marks && !markable.empty(); ++m) {
    const auto& [id, text] = markable[static_cast<std::size_t>(pick(markable.size()))];
    // The mark starts just after a space found from a random offset, or at offset 0 when no space
    // follows it, and runs to the next space or period.
    std::size_t from = text.find(' ', static_cast<std::size_t>(pick(text.size())));
    from = from == std::string::npos ? 0 : from + 1;
    std::size_t to = text.find_first_of(" .", from);
    if (to == std::string::npos) to = text.size();
    const auto& kind = kKinds[static_cast<std::size_t>(m) % std::size(kKinds)];
    // Insert and para marks are points: from equals to, so their quote is empty.
    const bool point = std::string(kind.kind) == "insert" || std::string(kind.kind) == "para";
    if (point) to = from;
    // Context is at most 24 bytes each side, clipped at the paragraph's start and end.
    const std::size_t before = from > kContext ? from - kContext : 0;
    d["marks"].push_back({{"id", "mark-" + std::to_string(m)},
                          {"paragraphId", id},
                          {"note", kind.note},
                          {"by", "Bench Reader"},
                          {"pass", "d-1"},
                          {"at", "2026-01-01T00:00:00.000Z"},
                          {"atSeq", 1000},
                          {"kind", kind.kind},
                          {"from", from},
                          {"to", to},
                          {"quote", text.substr(from, to - from)},
                          {"text", kind.text},
                          {"before", text.substr(before, from - before)},
                          {"after", text.substr(to, std::min(kContext, text.size() - to))}});
  }
  return d;
}

}  // namespace kestrune::tools
