// The end of the run of every benchmark: the figures that matter, side by
// side with their floors and aims, read from what each benchmark left in
// the figures folder. It judges nothing; a figure a benchmark did not leave
// reads "-".
//
//   node tests/bench/summary.mjs FIGURES-FOLDER

import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

const folder = process.argv[2];
const read = (name) => (existsSync(join(folder, name)) ? readFileSync(join(folder, name), "utf8") : "");

const figures = {};
for (const file of ["startup.txt", "page.txt"]) {
  for (const line of read(file).split("\n")) {
    const [name, value] = line.trim().split(/\s+/);
    if (name) figures[name] = Number.isNaN(Number(value)) ? value : Number(value);
  }
}
const store = read("store.json") ? JSON.parse(read("store.json")) : { benchmarks: [] };
for (const b of store.benchmarks) {
  if (b.aggregate_name !== "median") continue;
  figures[`${b.run_name}_real_ms`] = b.real_time;
  figures[`${b.run_name}_cpu_ms`] = b.cpu_time;
}

const num = (v, digits = 0) => (typeof v === "number" ? v.toFixed(digits) : "-");
const ratio = (a, b) => (typeof a === "number" && typeof b === "number" && b > 0 ? (a / b).toFixed(2) : "-");
// A figure against its floor: both, and how many times the floor it is.
const against = (aim, figure, value, floor, digits, target) => [
  aim,
  figure,
  num(value, digits),
  num(floor, digits),
  ratio(value, floor),
  target,
];
const rows = [
  ["aim", "figure", "value", "floor", "ratio", "aim"],
  against("1", "start to the first page of text, reader vs bare web view (ms)", figures.startup_reader_ms, figures.startup_bare_ms, 0, "<= 1.25"),
  against("2", "opening natively, open + header + book + JSON vs raw scan (ms, CPU)", figures.BM_OpenAndReadBook_cpu_ms, figures.BM_RawSqliteScan_cpu_ms, 2, "<= 2"),
  against("2", "  the same, wall clock (ms)", figures.BM_OpenAndReadBook_real_ms, figures.BM_RawSqliteScan_real_ms, 2, "<= 2"),
  against("2", "  vet, header and book, the book's JSON not joined (ms, CPU)", figures.BM_OpenAndReadBookOnly_cpu_ms, figures.BM_RawSqliteScan_cpu_ms, 2, "<= 2"),
  against("3", "100,000 words: one paragraph vs ordinary paragraphs, every page packed (ms)", figures.packing_one_ms, figures.packing_many_ms, 0, "<= 2"),
  ["3", "  longest task while the one paragraph packs (ms); tasks over 50 ms", num(figures.packing_one_longest_ms), num(figures.packing_one_long_tasks), "", "<= 50; 0"],
  against("3", "  first page after copy_open, one paragraph vs ordinary (ms)", figures.packing_one_first_ms, figures.packing_many_first_ms, 0, "~1"),
  ["3", "  first pages of the paragraph, in windows vs measured whole", figures.packing_pages_identical ?? "-", "", "", "identical"],
  ["4", "first page after copy_open, 150,000 words, one page (ms)", num(figures.reading_page_first_ms), "", "", "~70"],
  ["4", "every page packed, one page (ms); pages", num(figures.reading_page_packed_ms), num(figures.reading_page_pages), "", "<= 1500"],
  ["4", "first page after copy_open, spread (ms)", num(figures.reading_spread_first_ms), "", "", "~70"],
  ["4", "every page packed, spread (ms); pages", num(figures.reading_spread_packed_ms), num(figures.reading_spread_pages), "", "<= 1500"],
  ["4", "first page's text, packed now vs measured whole", figures.reading_first_page_identical ?? "-", "", "", "identical"],
  ["4", "turn by key, handled / next frame, with the leaf (ms)", num(figures.turn_leaf_handled_ms, 1), num(figures.turn_leaf_frame_ms, 1), "", "within a frame"],
  ["4", "turn by key, handled / next frame, reduced motion (ms)", num(figures.turn_reduced_handled_ms, 1), num(figures.turn_reduced_frame_ms, 1), "", "within a frame"],
  ["4", "a mark in the file, page 1 (ms)", num(figures.mark_saved_first_ms, 1), "", "", "~25"],
  ["4", `a mark in the file, page ${figures.mark_last_page ?? "last"} (ms)`, num(figures.mark_saved_last_ms, 1), "", "", "~25"],
].map((row) => row.map(String));

const widths = rows[0].map((_, i) => Math.max(...rows.map((row) => row[i].length)));
console.log("\n== the figures side by side");
console.log(`load before: ${read("load-before.txt").trim()}`);
console.log(`load after:  ${read("load-after.txt").trim()}`);
for (const row of rows) console.log(row.map((cell, i) => cell.padEnd(widths[i])).join("  "));
const trace = Object.entries(figures)
  .filter(([name]) => name.startsWith("trace_"))
  .sort((a, b) => a[1] - b[1])
  .map(([name, at]) => `${name.slice(6)} ${num(at)}`);
if (trace.length) console.log(`the reader's start (ms from the start, medians): ${trace.join(", ")}, first page on screen ${num(figures.startup_reader_ms)}`);
