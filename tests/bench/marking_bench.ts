/// <reference types="node" />
// How fast a mark reaches the file and the page: a 150,000-word synthetic
// copy holding 2,000 marks, opened by the real page in Chromium through the
// reader's test host, in Proof at the window's own size. On the first page
// and on the last, words are selected and "Take out" is pressed; for each
// press it notes the time from the click to the answer of `copy_save_mark`
// (the mark is in the file) and to the next frame, whose page is drawn with
// the new mark. It prints medians and the slowest, and never fails on a time.
//
//   cmake --build --preset default --target reading_bench

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "vitest";
import type { Page } from "playwright-core";
import { makeCopyOf, prose } from "../e2e/copies";
import { launchBrowser, openWindow, startHost } from "../e2e/harness";
import { noteFigure } from "./figures";
import { onLongCopy } from "./long-copy";

const WORDS = 150_000;
const CHAPTERS = 40;
const MARKS = 2_000;
const PRESSES = 9;

// Put on the page before its scripts: the moment a click lands, the moment
// the answer of `copy_save_mark` arrives, and the first frame after the click.
const WATCH = `
  window.__bench = { click: 0, saved: 0, drawn: 0 };
  const plainFetch = window.fetch.bind(window);
  window.fetch = async (url, init) => {
    const response = await plainFetch(url, init);
    if (String(url).endsWith("/invoke") && typeof init?.body === "string" && init.body.includes('"copy_save_mark"')) {
      await response.clone().text();
      window.__bench.saved = performance.now();
    }
    return response;
  };
  document.addEventListener("click", () => {
    const b = window.__bench;
    b.click = performance.now();
    b.saved = 0;
    b.drawn = 0;
    requestAnimationFrame(() => { b.drawn = performance.now(); });
  }, true);
`;

const bench = onLongCopy("marking", WORDS, CHAPTERS, MARKS);

/** Selects a word of the first paragraph that starts on the page shown and
 * lets the page see the mouse-up; the bar then offers its gestures. */
async function selectSomething(page: Page, nth: number): Promise<void> {
  await page.evaluate((nth) => {
    const paragraphs = [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page .rd-p")];
    const p = paragraphs.find((e) => !e.dataset.from) ?? paragraphs[0]!;
    const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    const texts: Text[] = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.parentElement!.closest(".rd-added, .rd-note, .rd-caret") && (node as Text).length > 8) texts.push(node as Text);
    }
    const text = texts[nth % texts.length]!;
    const range = document.createRange();
    range.setStart(text, 1);
    range.setEnd(text, 6);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    p.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
  }, nth);
  await page.waitForSelector(".rd-bar .rd-gesture");
}

async function presses(page: Page): Promise<{ saved: number[]; drawn: number[] }> {
  const saved: number[] = [];
  const drawn: number[] = [];
  for (let i = 0; i < PRESSES; i += 1) {
    await selectSomething(page, i);
    await page.click(".rd-bar .rd-gesture");
    await page.waitForFunction(() => {
      const b = (window as unknown as { __bench: { saved: number; drawn: number } }).__bench;
      return b.saved > 0 && b.drawn > 0;
    });
    const b = await page.evaluate(() => (window as unknown as { __bench: { click: number; saved: number; drawn: number } }).__bench);
    saved.push(b.saved - b.click);
    drawn.push(b.drawn - b.click);
  }
  return { saved, drawn };
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] as number;
}

const ms = (value: number) => `${value.toFixed(1)} ms`;

test("a mark on a long book with many marks", async () => {
  const page = await openWindow(bench.browser, bench.host, "main", { before: [WATCH], viewport: { width: 1100, height: 800 } });
  await page.waitForSelector(".rd-spread > .rd-page .rd-folio", { timeout: 120_000 });
  await page.click('.rd-mode .step[data-mode="proof"]');
  await page.waitForFunction(() => / of /.test(document.querySelector(".rd-where")?.textContent ?? ""), null, { timeout: 120_000 });
  const pages = Number(/of (\d+)/.exec((await page.textContent(".rd-where")) ?? "")?.[1] ?? 0);
  const lines = [
    `marking, ${WORDS.toLocaleString("en")} words in ${CHAPTERS} chapters, ${MARKS.toLocaleString("en")} marks, ${pages} pages; ${PRESSES} presses of "Take out" each`,
  ];
  const tell = (where: string, figures: { saved: number[]; drawn: number[] }) => {
    noteFigure(`mark_saved_${where === "page 1" ? "first" : "last"}_ms`, median(figures.saved));
    noteFigure(`mark_drawn_${where === "page 1" ? "first" : "last"}_ms`, median(figures.drawn));
    if (where !== "page 1") noteFigure("mark_last_page", where.replace("page ", ""));
    lines.push(
      `  ${where}: click to the mark in the file (copy_save_mark answered) median ${ms(median(figures.saved))}, slowest ${ms(Math.max(...figures.saved))};` +
        ` click to the page re-drawn median ${ms(median(figures.drawn))}, slowest ${ms(Math.max(...figures.drawn))}`,
    );
  };
  tell("page 1", await presses(page));

  // Near the end: the last page, turned to with the next button.
  await page.evaluate(() => {
    const next = document.querySelector<HTMLButtonElement>(".rd-turn.is-on")!;
    while (!next.disabled) next.click();
  });
  const last = await page.textContent(".rd-spread > .rd-page .rd-folio");
  tell(`page ${last}`, await presses(page));
  expect(Number(last)).toBeGreaterThan(100);
  console.log(lines.join("\n"));
  await page.close();
});

test("a mark deep inside a paragraph 10,000 words long", async () => {
  const work = mkdtempSync(join(tmpdir(), "kestrune-long-paragraph-bench-"));
  const around = (from: number) => Array.from({ length: 20 }, (_, i) => prose(`Before${from + i}`, 150));
  const copy = makeCopyOf(work, [{ id: "c1", title: "The Long Night", texts: [...around(0), prose("Endless", 10_000), ...around(20)] }]);
  const host = await startHost([copy], process.env.KESTRUNE_READER_TEST_HOST);
  const browser = await launchBrowser();
  try {
    const page = await openWindow(browser, host, "main", { before: [WATCH], viewport: { width: 1100, height: 800 } });
    await page.waitForSelector(".rd-spread > .rd-page .rd-folio", { timeout: 120_000 });
    await page.click('.rd-mode .step[data-mode="proof"]');
    await page.waitForFunction(() => / of /.test(document.querySelector(".rd-where")?.textContent ?? ""), null, { timeout: 120_000 });
    // On, until a spread holds nothing but the long paragraph, ten spreads into it.
    const inside = await page.evaluate(() => {
      const next = document.querySelector<HTMLButtonElement>(".rd-turn.is-on")!;
      let into = 0;
      while (!next.disabled && into < 10) {
        next.click();
        const parts = [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page:not(.is-ruler) .rd-p")];
        into = parts.length > 0 && parts.every((p) => p.dataset.pid === "c1p21" && p.dataset.from) ? into + 1 : 0;
      }
      return into === 10 ? document.querySelector(".rd-spread > .rd-page .rd-folio")?.textContent ?? "" : "";
    });
    expect(inside).not.toBe("");
    const figures = await presses(page);
    noteFigure("mark_drawn_long_paragraph_ms", median(figures.drawn));
    console.log(
      `marking inside a 10,000-word paragraph, at page ${inside}; ${PRESSES} presses of "Take out"\n` +
        `  click to the mark in the file median ${ms(median(figures.saved))}, slowest ${ms(Math.max(...figures.saved))};` +
        ` click to the page re-drawn median ${ms(median(figures.drawn))}, slowest ${ms(Math.max(...figures.drawn))}`,
    );
    await page.close();
  } finally {
    await browser.close();
    await host.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
