/// <reference types="node" />
// Packing a chapter that is one huge paragraph (a manuscript pasted without
// paragraph breaks, or a hostile copy) against the same words in ordinary
// paragraphs: 100,000 words in one chapter, opened by the real page in
// Chromium through the reader's test host, at the window's own size. For
// each it prints the time from `copy_open`'s answer to the first page and
// until every page is packed, the page count and the tasks over 50 ms while
// packing (a long-task observer). Then it shows that measuring a paragraph
// in windows leaves the pages as measuring it whole does: the first pages
// of the huge paragraph, packed both ways, and their text's hash. It prints
// figures and never fails on a time.
//
//   cmake --build --preset default --target reading_bench

import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { launchBrowser, openWindow, startHost, type Browser, type Host } from "../e2e/harness";
import { noteFigure } from "./figures";

const WORDS = 100_000;
const PER_PARAGRAPH = 60;
const RUNS = Number(process.env.KESTRUNE_PACKING_RUNS ?? 3);
const COMPARED_PAGES = 6;
const VOCABULARY = "the river ran under a low sky and she kept her lamp lit while gulls turned over mud flats where nobody came except at dusk with nets".split(" ");

// Put on the page before its scripts, as in the reading screen's benchmark:
// when `copy_open`'s answer has arrived, when the first page is on screen,
// when the readout first gives the total, and every task over 50 ms. The
// reading place is forgotten, so that every run starts at the book's start.
const WATCH = `
  localStorage.removeItem("kestrune.reading.place");
  window.__bench = { answer: 0, first: 0, packed: 0, long: [] };
  const plainFetch = window.fetch.bind(window);
  window.fetch = async (url, init) => {
    const response = await plainFetch(url, init);
    if (String(url).endsWith("/invoke") && typeof init?.body === "string" && init.body.includes('"copy_open"')) {
      const text = response.text.bind(response);
      response.text = async () => {
        const body = await text();
        window.__bench.answer = performance.now();
        return body;
      };
    }
    return response;
  };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__bench.long.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: "longtask", buffered: true });
  new MutationObserver(() => {
    const b = window.__bench;
    if (!b.first && document.querySelector(".rd-spread > .rd-page:not(.is-ruler) .rd-folio")) {
      const seen = performance.now();
      requestAnimationFrame(() => { b.first = seen; });
      b.first = -1;
    }
    const where = document.querySelector(".rd-where");
    if (!b.packed && where && / of /.test(where.textContent || "")) b.packed = performance.now();
  }).observe(document, { subtree: true, childList: true, characterData: true });
`;

/** The packer's switch for measuring every paragraph whole, as it did
 * before it measured in windows. */
const WHOLE = "window.kestruneMeasureWhole = true;";

function words(count: number, seed: number): string[] {
  const out: string[] = [];
  let x = seed;
  for (let i = 0; i < count; i += 1) {
    x = (x * 1103515245 + 12345) % 2147483648;
    out.push(VOCABULARY[x % VOCABULARY.length]!);
  }
  return out;
}

function copyOf(paragraphs: string[]) {
  return {
    meta: { book_id: "packing", title: "Packing" },
    chapters: [
      {
        id: "c1",
        title: "All of it",
        dropCap: 3,
        wordTarget: 0,
        scenes: [
          {
            id: "c1s1",
            title: "",
            paragraphs: paragraphs.map((text, i) => ({
              id: `p${i + 1}`,
              text,
              parents: [],
              marks: [{ from: 4, to: 30, type: "em" }],
            })),
          },
        ],
      },
    ],
  };
}

let work = "";
let browser: Browser | null = null;
const hosts: Record<"one" | "many", Host | null> = { one: null, many: null };

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "kestrune-packing-bench-"));
  const all = words(WORDS, 7);
  const chunks: string[] = [];
  for (let i = 0; i < all.length; i += PER_PARAGRAPH) chunks.push(`${all.slice(i, i + PER_PARAGRAPH).join(" ")}.`);
  for (const [name, paragraphs] of [
    ["one", [`${all.join(" ")}.`]],
    ["many", chunks],
  ] as const) {
    const description = join(work, `${name}.json`);
    const copy = join(work, `${name}.proof`);
    writeFileSync(description, JSON.stringify(copyOf([...paragraphs])));
    execFileSync(process.env.KESTRUNE_MAKE_COPY!, [description, copy]);
    hosts[name] = await startHost([copy], process.env.KESTRUNE_READER_TEST_HOST);
  }
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  for (const host of Object.values(hosts)) await host?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

interface Figures {
  first: number;
  packed: number;
  pages: number;
  longest: number;
  longTasks: number;
  /** The tasks over 50 ms: when each began after the answer, and how long. */
  long: string;
}

async function once(host: Host): Promise<Figures> {
  const page = await openWindow(browser!, host, "main", { before: [WATCH], viewport: { width: 1100, height: 800 } });
  await page.waitForFunction(() => (window as unknown as { __bench: { packed: number } }).__bench.packed > 0, null, {
    timeout: 300_000,
  });
  const figures = await page.evaluate(() => {
    type Bench = { answer: number; first: number; packed: number; long: { start: number; duration: number }[] };
    const b = (window as unknown as { __bench: Bench }).__bench;
    const pages = Number(/of (\d+)/.exec(document.querySelector(".rd-where")?.textContent ?? "")?.[1] ?? 0);
    const during = b.long.filter((t) => t.start >= b.answer && t.start <= b.packed);
    return {
      first: b.first - b.answer,
      packed: b.packed - b.answer,
      pages,
      longest: Math.max(0, ...during.map((t) => t.duration)),
      longTasks: during.length,
      long: during.map((t) => `${(t.start - b.answer).toFixed(0)}+${t.duration.toFixed(0)}`).join(" "),
    };
  });
  await page.close();
  return figures;
}

/** The first `count` pages as drawn: each block's paragraph, where its part
 * starts, and its text, turning with the next button. */
async function firstPages(page: Page, count: number): Promise<string[]> {
  await page.waitForSelector(".rd-spread > .rd-page:not(.is-ruler) .rd-folio", { timeout: 300_000 });
  const seen: string[] = [];
  for (let n = 1; n <= count; n += 1) {
    await page.waitForFunction((want) => document.querySelector(".rd-spread > .rd-page .rd-folio")?.textContent === String(want), n, {
      timeout: 300_000,
    });
    seen.push(
      await page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page:not(.is-ruler) .rd-col > *")]
          .map((e) => `${e.dataset.pid ?? e.className}@${e.dataset.from ?? 0}:${e.textContent}`)
          .join("\n"),
      ),
    );
    if (n < count) await page.click(".rd-turn.is-on");
  }
  return seen;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] as number;
}

const ms = (value: number) => `${value.toFixed(1)} ms`;
const hash = (pages: string[]) => createHash("sha256").update(pages.join("\f")).digest("hex").slice(0, 16);

test("one huge paragraph against the same words in ordinary paragraphs", async () => {
  const lines = [`packing ${WORDS.toLocaleString("en")} words in one chapter, one page at 1100 x 800, median of ${RUNS} runs, alternating`];
  const runs: Record<"one" | "many", Figures[]> = { one: [], many: [] };
  for (let i = 0; i < RUNS; i += 1) {
    runs.one.push(await once(hosts.one!));
    runs.many.push(await once(hosts.many!));
  }
  const pick = (name: "one" | "many", key: Exclude<keyof Figures, "long">) => median(runs[name].map((r) => r[key]));
  for (const [name, said] of [
    ["one", "one paragraph"],
    ["many", `${PER_PARAGRAPH}-word paragraphs`],
  ] as const) {
    lines.push(
      `  ${said}: first page ${ms(pick(name, "first"))}, every page packed ${ms(pick(name, "packed"))}, ${pick(name, "pages")} pages;` +
        ` longest task while packing ${ms(pick(name, "longest"))} (${pick(name, "longTasks")} over 50 ms)`,
    );
    const long = runs[name].map((r) => r.long).filter((l) => l !== "");
    if (long.length > 0) lines.push(`    tasks over 50 ms, ms after the answer + length, by run: ${long.join("; ")}`);
  }
  const ratio = pick("one", "packed") / pick("many", "packed");
  lines.push(`  one paragraph / ordinary paragraphs, every page packed: ${ratio.toFixed(2)} (aim at most 2)`);
  noteFigure("packing_one_ms", pick("one", "packed"));
  noteFigure("packing_many_ms", pick("many", "packed"));
  noteFigure("packing_one_longest_ms", pick("one", "longest"));
  noteFigure("packing_one_long_tasks", pick("one", "longTasks"));
  noteFigure("packing_one_first_ms", pick("one", "first"));
  noteFigure("packing_many_first_ms", pick("many", "first"));

  // The same first pages, measured in windows and measured whole.
  const windowed = await openWindow(browser!, hosts.one!, "main", { before: [WATCH], viewport: { width: 1100, height: 800 } });
  const inWindows = await firstPages(windowed, COMPARED_PAGES);
  await windowed.close();
  const wholePage = await openWindow(browser!, hosts.one!, "main", { before: [WATCH, WHOLE], viewport: { width: 1100, height: 800 } });
  const measuredWhole = await firstPages(wholePage, COMPARED_PAGES);
  await wholePage.close();
  const same = hash(inWindows) === hash(measuredWhole);
  lines.push(
    `  the first ${COMPARED_PAGES} pages of the paragraph's chapter, measured in windows ${hash(inWindows)}, measured whole ${hash(measuredWhole)}: ${same ? "identical" : "DIFFERENT"}`,
  );
  noteFigure("packing_pages_identical", same ? "yes" : "no");
  console.log(lines.join("\n"));
  expect(runs.one.every((r) => r.pages > 100)).toBe(true);
});
