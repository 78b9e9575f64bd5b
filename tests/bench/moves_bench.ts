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

// How long the page is held when the reader lands far into a long book: a
// 150,000-word copy with 2,000 marks, drawn in Proof on a spread. For a
// 10-pixel change of the window's height at the last page, a jump to the
// last chapter straight after opening (while the rest still packs), and
// going to the last page by number straight after opening, it prints the
// time from the action to the first frame that shows the page landed on
// (and, where a page came before it, to the first frame that showed one:
// a page far past those packed is shown at once where it falls, and turned
// to exactly once the pages in front of it are numbered), and the longest
// task the page ran until then and in the two seconds after it (any over
// 50 ms is a frozen page). The change of height is timed again with the
// page's processor slowed four times over.
// The book these cases land in reads like a manuscript (a copy made by
// `kestrune-make-copy --novel`): 156,000 words in thirty chapters,
// paragraphs of 1 to 500 words and one of 12,000 (in chapter 12, about a
// hundred pages long), verse, scene breaks, a chapter right to left, and
// 3,000 marks of all nine kinds, replacements and insertions hanging their
// words under the line.
const NOVEL_WORDS = 156_000;
const NOVEL_CHAPTERS = 30;
const MARKS = 3_000;
const far = onLongCopy("landing", NOVEL_WORDS, NOVEL_CHAPTERS, MARKS, true);

// On the page before its scripts: every long task, and Proof.
const LONG_TASKS = `
  window.__long = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__long.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: "longtask", buffered: true });
  localStorage.setItem("kestrune.proofing", "on");
`;

async function openedFar(packed: boolean): Promise<Page> {
  const page = await openWindow(far.browser, far.host, "main", { before: [FORGET_PLACE, LONG_TASKS], viewport: SPREAD });
  const done = packed ? / of \d+$/ : /^pages? \d/;
  await page.waitForFunction((pattern) => new RegExp(pattern).test(document.querySelector(".rd-where")?.textContent ?? ""), done.source, {
    timeout: 300_000,
  });
  return page;
}

/** Starts watching for the next sheet put on the desk that `landed` accepts
 * (given the sheet's folio text); `done()` answers the ms from `start` to the
 * first frame after it, and the longest task that began after `start`,
 * waiting two seconds for late tasks. */
function watchLanding(page: Page, folio: string | null): Promise<void> {
  return page.evaluate((folio) => {
    const w = window as unknown as { __landed: number; __start: number; __first: number };
    w.__landed = 0;
    w.__start = 0;
    w.__first = 0;
    // Whether a page's sheet (not the hidden page that measures) was put on
    // the desk: the sheets of the last pack may stand until the new ones come.
    const sheetPut = (records: MutationRecord[]) =>
      records.some((record) =>
        [...record.addedNodes].some((node) => node instanceof HTMLElement && node.classList.contains("rd-page") && !node.classList.contains("is-ruler")),
      );
    // The first sheet put on the desk after the start, whatever its folio:
    // for a page far past those packed, where it falls.
    const first = new MutationObserver((records) => {
      if (!w.__start || w.__first || !sheetPut(records)) return;
      w.__first = -1;
      requestAnimationFrame(() => {
        w.__first = performance.now();
      });
      first.disconnect();
    });
    first.observe(document.querySelector(".rd-spread")!, { childList: true });
    const seen = () => {
      const sheet = document.querySelector(".rd-spread > .rd-page:not(.is-ruler)");
      const text = sheet?.querySelector(".rd-folio")?.textContent ?? "";
      return sheet !== null && (folio === null || text === folio);
    };
    const observer = new MutationObserver((records) => {
      if (!w.__start || w.__landed || !seen() || (folio === null && !sheetPut(records))) return;
      w.__landed = -1;
      requestAnimationFrame(() => {
        w.__landed = performance.now();
      });
      observer.disconnect();
    });
    observer.observe(document.querySelector(".rd-spread")!, { childList: true, subtree: true, characterData: true });
  }, folio);
}

/** What `landing` measures; `until`, the longest task that ran before the
 * page landed on was shown (the landing's own, apart from the idle packing
 * that follows it). */
interface Landing {
  shown: number;
  longest: number;
  until: number;
  first: number;
}

async function landing(page: Page): Promise<Landing> {
  await page.waitForFunction(() => (window as unknown as { __landed: number }).__landed > 0, null, { timeout: 120_000 });
  await page.waitForTimeout(2000); // late tasks, to be counted: a figure, not a wait for an event
  return page.evaluate(() => {
    const w = window as unknown as { __landed: number; __start: number; __first: number; __long: { start: number; duration: number }[] };
    const after = w.__long.filter((t) => t.start + t.duration >= w.__start);
    const longest = Math.max(0, ...after.map((t) => t.duration));
    const until = Math.max(0, ...after.filter((t) => t.start < w.__landed).map((t) => t.duration));
    return { shown: w.__landed - w.__start, longest, until, first: w.__first > 0 ? w.__first - w.__start : NaN };
  });
}

test("landing far into a long book with many marks", async () => {
  const lines = [
    `landing in a novel-like copy of ${NOVEL_WORDS.toLocaleString("en")} words, ${NOVEL_CHAPTERS} chapters, ${MARKS.toLocaleString("en")} marks, in Proof on a spread`,
  ];
  const figures = (name: string, runs: Landing[]) => {
    const shown = runs.map((r) => r.shown);
    const longest = runs.map((r) => r.longest);
    const until = runs.map((r) => r.until);
    const first = runs.map((r) => r.first);
    const before = first.some((f, i) => f < (shown[i] as number) - 1) ? `; a page shown first ${spreadOf(first)}` : "";
    lines.push(
      `  ${name}: shown ${spreadOf(shown)}${before}; longest task until shown ${spreadOf(until)}, in the 2 s after ${spreadOf(longest)} over ${runs.length}`,
    );
    return { shown: quantile(shown, 0.5), longest: quantile(longest, 0.5) };
  };

  // A change of height at the last page, with the book packed.
  const resizes: Landing[] = [];
  const packed = await openedFar(true);
  const total = Number(/ of (\d+)$/.exec((await packed.locator(".rd-where").textContent()) ?? "")?.[1]);
  await packed.locator(".rd-find").fill(String(total));
  await packed.locator(".rd-find").press("Enter");
  await packed.waitForFunction((t) => (document.querySelector(".rd-where")?.textContent ?? "").includes(String(t)), total);
  const resizeAt = async () => {
    await watchLanding(packed, null);
    await packed.evaluate(() => {
      (window as unknown as { __start: number }).__start = 0;
      window.addEventListener("resize", () => ((window as unknown as { __start: number }).__start = performance.now()), { once: true });
    });
    const height = await packed.evaluate(() => window.innerHeight);
    await packed.setViewportSize({ width: SPREAD.width, height: height === SPREAD.height ? SPREAD.height - 10 : SPREAD.height });
    return landing(packed);
  };
  for (let i = 0; i < 8; i += 1) resizes.push(await resizeAt());
  const resize = figures(`10-px height change at the last page (${total})`, resizes);
  noteFigure("landing_resize_shown_ms", resize.shown);
  noteFigure("landing_resize_longest_task_ms", resize.longest);
  // The same on a machine a quarter as fast (the page's processor slowed
  // four times over), where a re-pack's cost shows above the long-task
  // threshold however idle the machine running the benchmark is.
  const cdp = await packed.context().newCDPSession(packed);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: 4 });
  const slowed: Landing[] = [];
  for (let i = 0; i < 8; i += 1) slowed.push(await resizeAt());
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
  await packed.close();
  const slow = figures(`the same, the processor slowed 4 times over`, slowed);
  noteFigure("landing_resize_slowed_shown_ms", slow.shown);
  noteFigure("landing_resize_slowed_longest_task_ms", slow.longest);

  // A jump to the last chapter, and the last page by number, straight after
  // opening.
  for (const how of ["chapter", "page"] as const) {
    const runs: Landing[] = [];
    for (let i = 0; i < 3; i += 1) {
      const page = await openedFar(false);
      await watchLanding(page, how === "page" ? String(total) : null);
      await page.evaluate((how) => {
        const w = window as unknown as { __start: number };
        if (how === "chapter") {
          (document.querySelector(".rd-jump") as HTMLElement).click();
          const rows = document.querySelectorAll<HTMLElement>(".rd-chapter-row");
          w.__start = performance.now();
          rows[rows.length - 1]?.click();
        }
      }, how);
      if (how === "page") {
        await page.locator(".rd-find").fill(String(total));
        await page.evaluate(() => {
          const box = document.querySelector(".rd-find") as HTMLInputElement;
          (window as unknown as { __start: number }).__start = performance.now();
          box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
        });
      }
      runs.push(await landing(page));
      await page.close();
    }
    const f = figures(how === "chapter" ? "jump to the last chapter straight after opening" : `page ${total} from the find box straight after opening`, runs);
    noteFigure(`landing_${how}_shown_ms`, f.shown);
    noteFigure(`landing_${how}_longest_task_ms`, f.longest);
  }
  console.log(lines.join("\n"));
});

// What a re-pack deep in the book leaves the reader to wait for: the same
// copy with its marks, in Proof on one page (1100 x 800). At a page deep in
// the book, reached by number with the book packed, the window's height
// changes by 10 pixels, and straight after the re-pack (the pages in front
// not yet numbered) the reader turns back by key, or types a page number a
// few pages on and presses Enter. It prints the time from the key to the
// first frame that shows the page turned to, at several places.
const ONE_PAGE = { width: 1100, height: 800 };

test("a turn back and a page number straight after a re-pack deep in the book", async () => {
  const page = await openWindow(far.browser, far.host, "main", { before: [FORGET_PLACE, LONG_TASKS], viewport: ONE_PAGE });
  await page.waitForFunction(() => / of \d+$/.test(document.querySelector(".rd-where")?.textContent ?? ""), null, { timeout: 300_000 });
  const total = Number(/ of (\d+)$/.exec((await page.locator(".rd-where").textContent()) ?? "")?.[1]);
  const where = () => page.locator(".rd-where").textContent();
  const places = [0.3, 0.45, 0.6, 0.75, 0.9].map((share) => Math.round(total * share));
  const backs: number[] = [];
  const numbers: number[] = [];
  let height = ONE_PAGE.height;
  // Goes to page `at` with the book packed and changes the height: the
  // re-pack follows at the next frame.
  const repackAt = async (at: number) => {
    await page.waitForFunction(() => / of \d+$/.test(document.querySelector(".rd-where")?.textContent ?? ""), null, { timeout: 300_000 });
    await page.locator(".rd-find").fill(String(at));
    await page.locator(".rd-find").press("Enter");
    await page.waitForFunction((at) => (document.querySelector(".rd-where")?.textContent ?? "").startsWith(`page ${at} `), at);
    await page.locator(".rd-find").blur();
    height = height === ONE_PAGE.height ? ONE_PAGE.height - 10 : ONE_PAGE.height;
    await page.setViewportSize({ width: ONE_PAGE.width, height });
  };
  // In the page: waits for the re-pack (the readout blank: the pages in
  // front not yet numbered), then at once presses `key` (with `value` in
  // the find box, there) and answers the ms to the first frame after which
  // `landed` holds.
  const straightAfter = (how: "back" | "number", wanted: string) => timedAfter(how, wanted).then((t) => t.ms);
  // The same, with the longest task from the key to that frame.
  const timedAfter = (how: "back" | "number", wanted: string) =>
    page.evaluate(
      async ({ how, wanted }) => {
        const frame = () => new Promise<number>((resolve) => requestAnimationFrame(() => resolve(performance.now())));
        const readout = () => document.querySelector(".rd-where")?.textContent ?? "";
        const words = () => (document.querySelector(".rd-spread > .rd-page:not(.is-ruler) .rd-col")?.textContent ?? "").slice(0, 80);
        const folio = () => document.querySelector(".rd-spread > .rd-page:not(.is-ruler) .rd-folio")?.textContent ?? "";
        for (let waited = performance.now(); readout() !== ""; ) {
          if ((await frame()) - waited > 30_000) return { ms: NaN, longest: NaN };
        }
        const before = words();
        const box = document.querySelector(".rd-find") as HTMLInputElement;
        const start = performance.now();
        if (how === "back") document.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true, cancelable: true }));
        else {
          box.value = wanted;
          box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
        }
        const landed = () => (how === "back" ? words() !== before : folio() === wanted);
        const longest = (end: number) =>
          Math.max(
            0,
            ...(window as unknown as { __long: { start: number; duration: number }[] }).__long
              .filter((t) => t.start + t.duration >= start && t.start < end)
              .map((t) => t.duration),
          );
        // A long task is told to its observer after it ends, in a task of
        // its own: it is read a little after the frame.
        const settled = async (now: number) => {
          await new Promise((resolve) => setTimeout(resolve, 300));
          return longest(now);
        };
        for (;;) {
          const now = await frame();
          if (landed()) return { ms: now - start, longest: await settled(now) };
          if (now - start > 60_000) return { ms: NaN, longest: await settled(now) };
        }
      },
      { how, wanted },
    );
  // A turn back from a chapter's first page straight after a re-pack
  // there: the chapter in front (chapter 12's hundred-odd pages for the
  // thirteenth) is still to pack.
  const chapterBacks: { ms: number; longest: number }[] = [];
  for (const chapter of [13, 13, 13, 9, 20, 26]) {
    await page.waitForFunction(() => / of \d+$/.test(document.querySelector(".rd-where")?.textContent ?? ""), null, { timeout: 300_000 });
    await page.click(".rd-jump");
    await page.locator(".rd-chapter-row").nth(chapter - 1).click();
    await page.waitForFunction(
      (title) => (document.querySelector(".rd-spread > .rd-page:not(.is-ruler) .rd-col")?.textContent ?? "").includes(title),
      `Chapter ${chapter}`,
    );
    height = height === ONE_PAGE.height ? ONE_PAGE.height - 10 : ONE_PAGE.height;
    await page.setViewportSize({ width: ONE_PAGE.width, height });
    chapterBacks.push(await timedAfter("back", ""));
  }
  for (const at of places) {
    await repackAt(at);
    backs.push(await straightAfter("back", ""));
    await repackAt(at);
    numbers.push(await straightAfter("number", String(at + 3)));
    await page.locator(".rd-find").blur();
  }
  expect(await where()).not.toBeNull();
  await page.close();
  console.log(
    [
      `straight after a re-pack deep in ${total} pages (1100 x 800, Proof), at pages ${places.join(", ")}:`,
      `  a turn back by key, to the next frame that shows it: ${spreadOf(backs)} (${backs.map((t) => t.toFixed(0)).join(", ")})`,
      `  a page number three on, Enter to the frame that shows it: ${spreadOf(numbers)} (${numbers.map((t) => t.toFixed(0)).join(", ")})`,
      `  a turn back by key from the first page of chapters 13, 13, 13, 9, 20, 26: ${spreadOf(chapterBacks.map((t) => t.ms))}` +
        ` (${chapterBacks.map((t) => t.ms.toFixed(0)).join(", ")}), longest task until shown ${spreadOf(chapterBacks.map((t) => t.longest))}`,
    ].join("\n"),
  );
  noteFigure("repack_chapter_turn_back_ms", quantile(chapterBacks.map((t) => t.ms), 0.5));
  noteFigure("repack_chapter_turn_back_longest_task_ms", quantile(chapterBacks.map((t) => t.longest), 0.5));
  noteFigure("repack_turn_back_ms", quantile(backs, 0.5));
  noteFigure("repack_page_number_ms", quantile(numbers, 0.5));
}, 600_000);
