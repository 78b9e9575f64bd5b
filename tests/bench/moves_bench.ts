/// <reference types="node" />
// How fast the reader moves through a long book: a 150,000-word synthetic
// copy on a spread, in the real page in Chromium through the reader's test
// host. It prints, for a page turn by key, the time from the key press to
// the end of its handling and to the next frame (median and 95th percentile
// over 100 turns, with the leaf and with reduced motion); for find, the time
// Enter takes to search the whole book for a common word, list the rows and
// go to the first hit; and the time a jump to the last chapter takes from a
// fresh opening. It prints figures and never fails on a time.

import { expect, test } from "vitest";
import type { Page } from "playwright-core";
import { openWindow } from "../e2e/harness";
import { noteFigure } from "./figures";
import { onLongCopy } from "./long-copy";

const WORDS = 150_000;
const CHAPTERS = 40;
const TURNS = 100;
const SPREAD = { width: 1500, height: 900 };
const FORGET_PLACE = 'localStorage.removeItem("kestrune.reading.place");';

const bench = onLongCopy("moves", WORDS, CHAPTERS, 0);

async function opened(packed: boolean): Promise<Page> {
  const page = await openWindow(bench.browser, bench.host, "main", { before: [FORGET_PLACE], viewport: SPREAD });
  const done = packed ? / of \d+$/ : /^pages? \d/;
  await page.waitForFunction((pattern) => new RegExp(pattern).test(document.querySelector(".rd-where")?.textContent ?? ""), done.source, {
    timeout: 120_000,
  });
  return page;
}

// Turns forward `count` times by key, each from rest; answers, per turn, the
// ms until the handler is done and until the next frame has begun.
function turns(page: Page, count: number): Promise<{ handled: number[]; frame: number[]; pages: string }> {
  return page.evaluate(async (count) => {
    const handled: number[] = [];
    const frame: number[] = [];
    const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(() => resolve(performance.now())));
    for (let i = 0; i < count; i += 1) {
      while (document.querySelector(".rd-flip")) await nextFrame();
      await nextFrame();
      const start = performance.now();
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, cancelable: true }));
      handled.push(performance.now() - start);
      frame.push((await nextFrame()) - start);
    }
    return { handled, frame, pages: document.querySelector(".rd-where")?.textContent ?? "" };
  }, count);
}

function quantile(values: number[], q: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] as number;
}

const ms = (value: number) => `${value.toFixed(2)} ms`;
const spreadOf = (values: number[]) => `median ${ms(quantile(values, 0.5))}, 95th ${ms(quantile(values, 0.95))}`;

test("moving through a long book", async () => {
  const lines = [`moving through ${WORDS.toLocaleString("en")} words in ${CHAPTERS} chapters, on a spread (${SPREAD.width} x ${SPREAD.height})`];

  for (const [name, motion] of [
    ["with the leaf", "no-preference"],
    ["reduced motion", "reduce"],
  ] as const) {
    const page = await opened(true);
    await page.emulateMedia({ reducedMotion: motion });
    const { handled, frame, pages } = await turns(page, TURNS);
    expect(pages).toMatch(/^pages 201\u2013202 of/);
    lines.push(`  turn by key, ${name}, ${TURNS} turns: handled ${spreadOf(handled)}; next frame ${spreadOf(frame)}`);
    noteFigure(`turn_${motion === "reduce" ? "reduced" : "leaf"}_handled_ms`, quantile(handled, 0.5));
    noteFigure(`turn_${motion === "reduce" ? "reduced" : "leaf"}_frame_ms`, quantile(frame, 0.5));
    await page.close();
  }

  const finding = await opened(true);
  const found = await finding.evaluate(() => {
    const box = document.querySelector(".rd-find") as HTMLInputElement;
    const times: number[] = [];
    for (let i = 0; i < 10; i += 1) {
      box.value = "the";
      const start = performance.now();
      box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      times.push(performance.now() - start);
      box.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    }
    box.value = "the";
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    return { times, count: document.querySelector(".rd-find-count")?.textContent ?? "" };
  });
  expect(found.count).toMatch(/paragraphs/);
  lines.push(`  find "the" with Enter (search, ${found.count.toLowerCase()}, rows, first hit): ${spreadOf(found.times)} over 10`);
  await finding.close();

  const jumps: number[] = [];
  for (let i = 0; i < 5; i += 1) {
    const page = await opened(false);
    jumps.push(
      await page.evaluate(async () => {
        (document.querySelector(".rd-jump") as HTMLElement).click();
        const rows = document.querySelectorAll<HTMLElement>(".rd-chapter-row");
        const start = performance.now();
        rows[rows.length - 1]?.click();
        await new Promise((resolve) => requestAnimationFrame(resolve));
        return performance.now() - start;
      }),
    );
    await page.close();
  }
  lines.push(`  jump to the last chapter from a fresh opening, to the next frame: ${spreadOf(jumps)} over 5`);
  console.log(lines.join("\n"));
});
