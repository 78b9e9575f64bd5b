// Opening a reading copy: vetting, header and book of a 150,000-word copy,
// with the book's JSON joined into one text and without, against a plain
// sqlite3 scan of the same rows on the same file. The paragraphs' JSON is
// written as their rows are read, so both include it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "book.hpp"
#include "copy_maker.hpp"
#include "proof.hpp"
#include "test_files.hpp"

namespace {

using namespace kestrune;

const std::string& bench_copy() {
  static testing::TempDir dir;
  static const std::string path = [] {
    const auto p = dir.file("bench.proof");
    tools::make_copy(tools::synthetic_description(150000, 30, 0), p);
    return p;
  }();
  return path;
}

void BM_OpenAndReadBook(benchmark::State& state) {
  const auto& path = bench_copy();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto info = open_proof(path);
    if (!info) state.SkipWithError(info.error().text().c_str());
    auto book = read_book(info.value().connection);
    if (!book) state.SkipWithError(book.error().text().c_str());
    std::string json;
    append_book_json(json, book.value());
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OpenAndReadBook)->Unit(benchmark::kMillisecond);

// The same without joining the book's JSON: what opening the copy and
// reading its book costs, its paragraphs written as JSON as they are read.
void BM_OpenAndReadBookOnly(benchmark::State& state) {
  const auto& path = bench_copy();
  for (auto _ : state) {
    auto info = open_proof(path);
    if (!info) state.SkipWithError(info.error().text().c_str());
    auto book = read_book(info.value().connection);
    if (!book) state.SkipWithError(book.error().text().c_str());
    benchmark::DoNotOptimize(book);
  }
}
BENCHMARK(BM_OpenAndReadBookOnly)->Unit(benchmark::kMillisecond);

void BM_RawSqliteScan(benchmark::State& state) {
  const auto& path = bench_copy();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::size_t total = 0;
    for (const char* sql :
         {"SELECT k, v FROM meta", "SELECT id, title, drop_cap, word_target FROM chapters ORDER BY position, rowid",
          "SELECT id, chapter_id, title FROM scenes ORDER BY chapter_id, position, rowid",
          "SELECT id, scene_id, text, parents, marks FROM paragraphs ORDER BY scene_id, position, rowid"}) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          total += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        }
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_RawSqliteScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
