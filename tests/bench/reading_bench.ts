/// <reference types="node" />
// How fast the reading screen shows a long book: a 150,000-word synthetic
// copy opened by the real page in Chromium through the reader's test host,
// at the window's own size (one page) and on a spread. For each it prints
// the time from `copy_open`'s answer to the first page shown, the time until
// every page is packed, the page count, the longest task while packing, and,
// for comparison, the time the same paragraphs take to lay out as one plain
// scrolling column (the floor). It prints figures and never fails on a time.
//
//   cmake --build --preset default --target reading_bench

import { createHash } from "node:crypto";
import { expect, test } from "vitest";
import { openWindow } from "../e2e/harness";
import { noteFigure } from "./figures";
import { onLongCopy } from "./long-copy";

const WORDS = 150_000;
const CHAPTERS = 40;
const RUNS = 3;

// Put on the page before its scripts: notes when `copy_open`'s answer has
// arrived whole, when the first page is on screen, when the readout first
// gives the total, and every task longer than 50 ms.
const WATCH = `
  window.__bench = { answer: 0, first: 0, packed: 0, copy: null, long: [] };
  const plainFetch = window.fetch.bind(window);
  window.fetch = async (url, init) => {
    const response = await plainFetch(url, init);
    if (String(url).endsWith("/invoke") && typeof init?.body === "string" && init.body.includes('"copy_open"')) {
      window.__bench.copy = response.clone();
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

interface Figures {
  first: number;
  packed: number;
  pages: number;
  floor: number;
  longest: number;
  longTasks: number;
}

const bench = onLongCopy("reading", WORDS, CHAPTERS, 0);

async function once(viewport: { width: number; height: number }): Promise<Figures> {
  const page = await openWindow(bench.browser, bench.host, "main", { before: [WATCH], viewport });
  await page.waitForFunction(() => (window as unknown as { __bench: { packed: number } }).__bench.packed > 0, null, {
    timeout: 120_000,
  });
  const figures = await page.evaluate(async () => {
    type Bench = { answer: number; first: number; packed: number; copy: Response; long: { start: number; duration: number }[] };
    const b = (window as unknown as { __bench: Bench }).__bench;
    const where = document.querySelector(".rd-where")?.textContent ?? "";
    const pages = Number(/of (\d+)/.exec(where)?.[1] ?? 0);
    const during = b.long.filter((t) => t.start >= b.first && t.start <= b.packed);

    // The floor: the same blocks, built the same way, laid out once as one
    // plain column that scrolls, at the width of a page's text column.
    const opened = (await b.copy.json()).ok as {
      book: { chapters: { title: string; scenes: { paragraphs: { text: string; marks?: { from: number; to: number; type: string }[] }[] }[] }[] };
    };
    const host = document.createElement("div");
    host.className = "rd-page";
    host.style.cssText = "position:fixed;top:0;left:0;height:100vh;visibility:hidden";
    document.body.append(host);
    const start = performance.now();
    const column = document.createElement("div");
    column.className = "rd-col";
    column.style.overflow = "auto";
    for (const chapter of opened.book.chapters) {
      const heading = document.createElement("h2");
      heading.className = "rd-chapter";
      heading.textContent = chapter.title;
      column.append(heading);
      chapter.scenes.forEach((scene, i) => {
        if (i > 0) {
          const brk = document.createElement("p");
          brk.className = "rd-break";
          brk.textContent = "* * *";
          column.append(brk);
        }
        for (const paragraph of scene.paragraphs) {
          const p = document.createElement("p");
          p.className = "rd-p";
          let at = 0;
          for (const mark of paragraph.marks ?? []) {
            if (mark.from < at) continue;
            p.append(document.createTextNode(paragraph.text.slice(at, mark.from)));
            const em = document.createElement(mark.type === "strong" ? "strong" : "em");
            em.textContent = paragraph.text.slice(mark.from, mark.to);
            p.append(em);
            at = mark.to;
          }
          p.append(document.createTextNode(paragraph.text.slice(at)));
          column.append(p);
        }
      });
    }
    host.append(column);
    const height = column.scrollHeight;
    const floor = performance.now() - start;
    host.remove();
    return {
      first: b.first - b.answer,
      packed: b.packed - b.answer,
      pages,
      floor,
      longest: Math.max(0, ...during.map((t) => t.duration)),
      longTasks: during.length,
      height,
    };
  });
  await page.close();
  expect(figures.height).toBeGreaterThan(0);
  return figures;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] as number;
}

const ms = (value: number) => `${value.toFixed(1)} ms`;

test("the reading screen on a long book", async () => {
  const lines: string[] = [`reading screen, ${WORDS.toLocaleString("en")} words in ${CHAPTERS} chapters, median of ${RUNS} runs`];
  for (const [name, viewport] of [
    ["one page, 1100 x 800", { width: 1100, height: 800 }],
    ["spread, 1280 x 800", { width: 1280, height: 800 }],
  ] as const) {
    const runs: Figures[] = [];
    for (let i = 0; i < RUNS; i += 1) runs.push(await once(viewport));
    const pick = (key: keyof Figures) => median(runs.map((r) => r[key]));
    const floor = pick("floor");
    lines.push(
      `  ${name}: first page ${ms(pick("first"))}, every page packed ${ms(pick("packed"))}, ${pick("pages")} pages;` +
        ` floor ${ms(floor)}; packed / floor ${(pick("packed") / floor).toFixed(2)}, first / floor ${(pick("first") / floor).toFixed(3)};` +
        ` longest task while packing ${ms(pick("longest"))} (${pick("longTasks")} over 50 ms)`,
    );
    expect(pick("pages")).toBeGreaterThan(100);
    const key = viewport.width > 1180 ? "spread" : "page";
    noteFigure(`reading_${key}_first_ms`, pick("first"));
    noteFigure(`reading_${key}_packed_ms`, pick("packed"));
    noteFigure(`reading_${key}_pages`, pick("pages"));
    noteFigure(`reading_${key}_longest_ms`, pick("longest"));
  }
  // The first page's text, packed as the screen packs it and with every
  // paragraph measured whole, as the packer did before it measured long
  // paragraphs in windows.
  const firstPage = async (before: string[]) => {
    const page = await openWindow(bench.browser, bench.host, "main", { before: [WATCH, ...before], viewport: { width: 1100, height: 800 } });
    await page.waitForSelector(".rd-spread > .rd-page:not(.is-ruler) .rd-folio", { timeout: 120_000 });
    const text = await page.evaluate(() => document.querySelector(".rd-spread > .rd-page:not(.is-ruler) .rd-col")?.textContent ?? "");
    await page.close();
    return createHash("sha256").update(text).digest("hex").slice(0, 16);
  };
  const now = await firstPage([]);
  const whole = await firstPage(["window.kestruneMeasureWhole = true;"]);
  lines.push(`  first page's text at 1100 x 800: ${now}, measured whole ${whole}: ${now === whole ? "identical" : "DIFFERENT"}`);
  noteFigure("reading_first_page_identical", now === whole ? "yes" : "no");
  console.log(lines.join("\n"));
});
