// Marks on a copy holding 2,000 of them: one save (an update of a stored id
// and an insert of a new one) against a plain sqlite3 upsert of the same row,
// and the listing read when a copy opens.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>

#include "copy_maker.hpp"
#include "copy_view.hpp"
#include "marks.hpp"
#include "proof.hpp"
#include "test_files.hpp"

namespace {

using namespace kestrune;

// Number of marks in the template copy; BM_SaveMarkNewId adds its save count to this for its row
// counter.
constexpr int kMarks = 2000;

// Builds the template once, on first use, in a temporary directory that lives until the process
// ends. Each benchmark then copies it instead of building its own. The third argument to
// synthetic_description is the mark count.
const std::string& template_copy() {
  static testing::TempDir dir;
  static const std::string path = [] {
    const auto p = dir.file("template.proof");
    tools::make_copy(tools::synthetic_description(20000, 5, kMarks), p);
    return p;
  }();
  return path;
}

// A fresh copy of the 2,000-mark file for each benchmark, so that inserts of
// one do not grow the table of the next.
std::string fresh_copy(const std::string& name) {
  // All benchmarks share one temporary directory and each uses its own file name.
  // overwrite_existing lets a rerun of the same benchmark start again from the template.
  static testing::TempDir dir;
  const auto path = dir.file(name + ".proof");
  std::filesystem::copy_file(template_copy(), path, std::filesystem::copy_options::overwrite_existing);
  return path;
}

// Fixed field values; the benchmarks vary only id and from between saves.
ReadMark bench_mark(std::string id) {
  ReadMark m;
  m.id = std::move(id);
  m.paragraph_id = "c1s1p1";
  m.note = "a longer note about this sentence";
  m.by = "Bench Reader";
  m.pass = "d-1";
  m.at = "2026-01-01T00:00:00.000Z";
  m.at_seq = 1000;
  m.kind = "replace";
  m.from = 4;
  m.to = 9;
  m.quote = "river";
  m.text = "stream";
  m.before = "the ";
  m.after = " ran";
  return m;
}

// If the file does not open, the benchmark is marked skipped and an empty Connection comes back.
// Callers return on that before entering the timing loop.
Connection open_or_skip(benchmark::State& state, const std::string& path) {
  auto info = open_proof(path);
  if (!info) {
    state.SkipWithError(info.error().text().c_str());
    return {};
  }
  return std::move(info.value().connection);
}

void BM_SaveMarkExistingId(benchmark::State& state) {
  const auto path = fresh_copy("save-existing");
  const Connection conn = open_or_skip(state, path);
  if (!conn) return;
  ReadMark m = bench_mark("mark-1000");
  std::int64_t n = 0;
  for (auto _ : state) {
    // Changing from each iteration makes every save write different data to the same id.
    m.from = n++;
    if (auto saved = save_mark(conn, m); !saved) state.SkipWithError(saved.error().text().c_str());
  }
}
BENCHMARK(BM_SaveMarkExistingId)->Unit(benchmark::kMicrosecond);

void BM_SaveMarkNewId(benchmark::State& state) {
  const auto path = fresh_copy("save-new");
  const Connection conn = open_or_skip(state, path);
  if (!conn) return;
  std::int64_t n = 0;
  for (auto _ : state) {
    // Each iteration saves under a new id, so the table grows by one row per iteration. The
    // counter reports kMarks plus the number of saves.
    if (auto saved = save_mark(conn, bench_mark("new-" + std::to_string(n++))); !saved) {
      state.SkipWithError(saved.error().text().c_str());
    }
  }
  state.counters["rows_at_end"] = static_cast<double>(kMarks + n);
}
BENCHMARK(BM_SaveMarkNewId)->Unit(benchmark::kMicrosecond);

// The same upsert through the bare C API, prepared and finalised per call as
// the store does, or prepared once and reset (what caching would save).
void raw_upsert(benchmark::State& state, bool new_ids, bool cached) {
  // Each variant gets its own file name, so no variant inherits rows another one inserted.
  const auto path = fresh_copy(std::string("raw-") + (new_ids ? "new" : "existing") + (cached ? "-cached" : ""));
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  const char* sql =
      "INSERT INTO reading_marks (id, paragraph_id, note, who, pass, done, at, at_seq, kind, from_at, to_at, "
      "quote, text, before_text, after_text) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
      "?14, ?15) ON CONFLICT(id) DO UPDATE SET note = ?3, who = ?4, pass = ?5, done = ?6, kind = ?9, "
      "from_at = ?10, to_at = ?11, quote = ?12, text = ?13, before_text = ?14, after_text = ?15";
  const ReadMark base = bench_mark("mark-1000");
  sqlite3_stmt* stmt = nullptr;
  if (cached) sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  std::int64_t n = 0;
  for (auto _ : state) {
    if (!cached) sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    // With new_ids the ids run raw-0, raw-1 and so on; otherwise every call reuses one id and
    // takes the ON CONFLICT update path.
    const std::string id = new_ids ? "raw-" + std::to_string(n) : base.id;
    // SQLITE_TRANSIENT makes SQLite copy each string, since id is a local that dies at the end of
    // the iteration.
    auto text = [stmt](int i, const std::string& s) {
      sqlite3_bind_text(stmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    };
    text(1, id);
    text(2, base.paragraph_id);
    text(3, base.note);
    text(4, base.by);
    text(5, base.pass);
    sqlite3_bind_int64(stmt, 6, 0);
    text(7, base.at);
    sqlite3_bind_int64(stmt, 8, base.at_seq);
    text(9, base.kind);
    // from_at changes on every call, matching how BM_SaveMarkExistingId varies from.
    sqlite3_bind_int64(stmt, 10, n++);
    sqlite3_bind_int64(stmt, 11, *base.to);
    text(12, base.quote);
    text(13, base.text);
    text(14, base.before);
    text(15, base.after);
    if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    // Resetting keeps the compiled statement for the next iteration, while finalising means the
    // next iteration prepares it again. Both variants rebind all 15 parameters on every call.
    if (cached) sqlite3_reset(stmt);
    else sqlite3_finalize(stmt);
  }
  if (cached) sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
}

void BM_RawUpsertExistingId(benchmark::State& state) { raw_upsert(state, false, false); }
BENCHMARK(BM_RawUpsertExistingId)->Unit(benchmark::kMicrosecond);
void BM_RawUpsertNewId(benchmark::State& state) { raw_upsert(state, true, false); }
BENCHMARK(BM_RawUpsertNewId)->Unit(benchmark::kMicrosecond);
void BM_RawUpsertExistingIdCachedStatement(benchmark::State& state) { raw_upsert(state, false, true); }
BENCHMARK(BM_RawUpsertExistingIdCachedStatement)->Unit(benchmark::kMicrosecond);

void BM_ListMarks(benchmark::State& state) {
  const auto path = fresh_copy("list");
  const Connection conn = open_or_skip(state, path);
  if (!conn) return;
  std::size_t count = 0;
  for (auto _ : state) {
    auto marks = list_marks(conn);
    if (!marks) state.SkipWithError(marks.error().text().c_str());
    // count keeps the size from the last iteration. DoNotOptimize keeps the listing from being
    // optimised away.
    count = marks.value().size();
    benchmark::DoNotOptimize(marks);
  }
  state.counters["marks"] = static_cast<double>(count);
}
BENCHMARK(BM_ListMarks)->Unit(benchmark::kMicrosecond);

// Listing and writing the marks as the page receives them.
void BM_ListAndWriteMarksJson(benchmark::State& state) {
  const auto path = fresh_copy("list-json");
  const Connection conn = open_or_skip(state, path);
  if (!conn) return;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto marks = list_marks(conn);
    if (!marks) state.SkipWithError(marks.error().text().c_str());
    std::string out = "[";
    for (const auto& m : marks.value()) {
      // "[" is one character long, so a comma goes before every mark except the first.
      if (out.size() > 1) out.push_back(',');
      serialize_read_mark(out, m);
    }
    out.push_back(']');
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListAndWriteMarksJson)->Unit(benchmark::kMicrosecond);

// Reads the same 15 columns in at_seq, rowid order. Summing every column's byte length makes
// SQLite produce each value, without building any mark objects.
void BM_RawSqliteListScan(benchmark::State& state) {
  const auto path = fresh_copy("raw-list");
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, paragraph_id, note, who, pass, done, at, at_seq, kind, from_at, to_at, quote, "
                       "text, before_text, after_text FROM reading_marks ORDER BY at_seq, rowid",
                       -1, &stmt, nullptr);
    std::size_t total = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < 15; ++i) total += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
    }
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(total);
  }
  sqlite3_close_v2(db);
}
BENCHMARK(BM_RawSqliteListScan)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
