/// <reference types="node" />
// The reader's place and the page's answers in a long book, in Chromium
// through the reader's own test host, on copies the copy maker generates:
// changes of size and of Read/Proof keep the first words on view and bring
// the same page back; a jump and a change of size far into the book show
// their page before the pages in front of it are packed; the marking bar
// follows its words through a change of size, and Shift with an arrow
// extends them; words under the line stay inside the column; menus, the
// Theme flyout and the turn buttons stay inside a small window; a
// right-to-left drop cap is mirrored.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { makeCopyOf, prose, writeCopy, type ChapterText } from "./copies";
import { launchBrowser, markSheets as markSheetsOf, openByDialog, openWindow, palettesFile, sheetsRedrawn, startHost, type Browser, type Host } from "./harness";

const READER_HOST = process.env.KESTRUNE_READER_TEST_HOST;
const MAKE_COPY = process.env.KESTRUNE_MAKE_COPY;
const WINDOW = { width: 1100, height: 800 };
const SPREAD = { width: 1500, height: 900 };
const PLACE = "kestrune.reading.place";
/** Put on the page before its scripts: background packing waits until it
 * is released, so that a test sees what the page does before the pages in
 * front are packed, however fast the machine. */
const HOLD = "window.kestruneHoldPacking = true;";

let work: string;
let host: Host;
let browser: Browser;
let page: Page & { watched: { errors: string[] } };
/** 60,000 words in 12 chapters; the same with 600 marks; 150,000 words in
 * 40 chapters with 2,000 marks. */
let novel: string;
let marked: string;
let big: string;

function synthetic(name: string, words: number, chapters: number, marks: number): string {
  const path = join(work, `${name}.proof`);
  execFileSync(MAKE_COPY!, ["--synthetic", String(words), String(chapters), String(marks), path]);
  return path;
}

function makeCopy(chapters: ChapterText[], marks: object[] = []): string {
  return makeCopyOf(work, chapters, marks, "p");
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "kestrune-place-e2e-"));
  // Thirty palettes of the reader's own, for the Theme flyout.
  writeFileSync(
    palettesFile(work),
    JSON.stringify({
      kind: "kestrune-palettes",
      format: 1,
      palettes: Array.from({ length: 30 }, (_, i) => ({ id: `own-${i + 1}`, name: `Palette ${i + 1}`, tokens: { "--chrome": "#203040" } })),
    }),
  );
  novel = synthetic("novel", 60_000, 12, 0);
  marked = synthetic("marked", 60_000, 12, 600);
  big = synthetic("big", 150_000, 40, 2_000);
  host = await startHost([], READER_HOST);
  browser = await launchBrowser();
});

afterAll(async () => {
  if (page) expect(page.watched.errors).toEqual([]);
  await browser?.close();
  expect(await host?.stop()).toBe(0);
  rmSync(work, { recursive: true, force: true });
});

let windows = 0;
/** A window of its own, with no stored place, in Read or Proof, at `scale`;
 * `more` are scripts run before the page's own. */
async function newWindow(viewport: { width: number; height: number }, options: { proofing?: boolean; scale?: string; more?: string[] } = {}): Promise<void> {
  if (page) {
    expect(page.watched.errors).toEqual([]);
    await page.close();
    expect(await host.post(`/__host/close?window=copy-${windows}`)).toBe(true);
  }
  const before = [
    `localStorage.removeItem(${JSON.stringify(PLACE)});`,
    `localStorage.setItem("kestrune.proofing", ${JSON.stringify(options.proofing ? "on" : "off")});`,
    options.scale ? `localStorage.setItem("kestrune.ui.scale", ${JSON.stringify(options.scale)});` : `localStorage.removeItem("kestrune.ui.scale");`,
  ];
  windows += 1;
  page = await openWindow(browser, host, `copy-${windows}`, { viewport, before: [...before, ...(options.more ?? [])] });
}

/** Opens a copy through the open flow and waits for its first view, as
 * the harness does, for as long as a copy of 150,000 words may take to come
 * on a machine under load. */
async function openLong(path: string): Promise<void> {
  await page.evaluate(() => {
    (window as unknown as { __old: unknown }).__old = document.getElementById("reading");
  });
  await host.post("/__host/dialog", [path]);
  await page.keyboard.press("Control+o");
  await expect
    .poll(
      () =>
        page.evaluate(() => {
          const screen = document.getElementById("reading");
          return Boolean(screen && screen !== (window as unknown as { __old: unknown }).__old && screen.querySelector(".rd-spread > .rd-page .rd-folio"));
        }),
      { timeout: 60_000 },
    )
    .toBe(true);
}

const where = () => page.locator(".rd-where").textContent();
const packed = async () => / of \d+$/.test((await where()) ?? "");
const stored = () => page.evaluate((key) => localStorage.getItem(key), PLACE);
const release = () => page.evaluate(() => ((window as { kestruneHoldPacking?: boolean }).kestruneHoldPacking = false));

async function goToPage(n: number): Promise<void> {
  await page.locator(".rd-find").fill(String(n));
  await page.locator(".rd-find").press("Enter");
  await expect.poll(async () => page.locator(".rd-spread > .rd-page:not(.is-ruler) .rd-folio").first().textContent()).toBe(String(n));
}

/** The folios shown, and the first words on view: the first block of the
 * first page shown, with where its part starts in its paragraph. */
const view = () =>
  page.evaluate(() => {
    const sheets = [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page:not(.is-ruler)")];
    const block = sheets[0]?.querySelector<HTMLElement>(".rd-col > *");
    return {
      folios: sheets.map((s) => s.querySelector(".rd-folio")?.textContent ?? ""),
      first: { pid: block?.dataset.pid ?? null, from: Number(block?.dataset.from ?? 0), text: (block?.textContent ?? "").slice(0, 40) },
    };
  });

/** Whether the words `first` names are on a page shown: a part of its
 * paragraph that holds its offset, or the heading itself. */
const onView = (first: { pid: string | null; from: number; text: string }) =>
  page.evaluate((first) => {
    for (const element of document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page:not(.is-ruler) .rd-col > *")) {
      if (first.pid === null) {
        if (element.dataset.pid === undefined && (element.textContent ?? "").startsWith(first.text)) return true;
        continue;
      }
      if (element.dataset.pid !== first.pid) continue;
      const start = Number(element.dataset.from ?? 0);
      const own = [...element.childNodes].length > 0 ? element.textContent ?? "" : "";
      if (start <= first.from && first.from < start + own.length) return true;
    }
    return false;
  }, first);

const markSheets = () => markSheetsOf(page);
const redrawn = () => sheetsRedrawn(page);

describe("the reader's place", () => {
  test("ten changes of height on a spread keep the first words on view, and the first height brings the same pages back", async () => {
    await newWindow(SPREAD);
    await openLong(novel);
    await expect.poll(packed, { timeout: 60_000 }).toBe(true);
    await goToPage(151);
    const start = await view();
    expect(start.folios).toEqual(["151", "152"]);
    const place = await stored();
    for (let i = 1; i <= 10; i += 1) {
      await markSheets();
      await page.setViewportSize({ width: SPREAD.width, height: SPREAD.height - 17 * i });
      await expect.poll(redrawn).toBe(true);
      expect(await onView(start.first)).toBe(true);
      expect(await stored()).toBe(place);
    }
    await page.setViewportSize(SPREAD);
    await expect.poll(view, { timeout: 60_000 }).toEqual(start);
    expect(await stored()).toBe(place);
  }, 180_000);

  test("ten Read/Proof switches on a spread in a copy with many marks keep the first words on view and come back to the same pages", async () => {
    await newWindow(SPREAD, { proofing: true });
    await openLong(marked);
    await expect.poll(packed, { timeout: 60_000 }).toBe(true);
    await goToPage(151);
    const start = await view();
    const place = await stored();
    for (let i = 0; i < 10; i += 1) {
      // The re-pack lands within the click only when the place is packed in
      // its first moment; until it lands the old sheets stand, which hold
      // those words anyway: wait for the sheets to be drawn again.
      await markSheets();
      await page.click(`.rd-mode .step[data-mode="${i % 2 === 0 ? "read" : "proof"}"]`);
      await expect.poll(redrawn).toBe(true);
      expect(await onView(start.first)).toBe(true);
      expect(await stored()).toBe(place);
    }
    await expect.poll(view, { timeout: 60_000 }).toEqual(start);
  }, 180_000);

  test("a jump to the last chapter straight after opening, and a change of size there, show their page before the pages in front are packed", async () => {
    await newWindow(SPREAD, { proofing: true, more: [HOLD] });
    await openLong(big);
    await page.click(".rd-jump");
    await page.locator(".rd-chapter-row").last().click();
    // The chapter's heading at once, with no number yet: nothing in front
    // of it has been packed.
    const heading = { pid: null, from: 0, text: "Chapter 40" };
    expect(await onView(heading)).toBe(true);
    expect(await where()).toBe("");
    expect((await view()).folios.every((f) => f.trim() === "")).toBe(true);
    expect(await page.locator(".rd-jump-name").textContent()).toBe("Chapter 40");
    // A change of size there re-packs from the heading, again without the
    // pages in front.
    await markSheets();
    await page.setViewportSize({ width: SPREAD.width, height: SPREAD.height - 10 });
    await expect.poll(redrawn).toBe(true);
    expect(await onView(heading)).toBe(true);
    expect(await where()).toBe("");
    // Let go, the pages in front are packed and the pages numbered; the
    // heading stays on view, and the chapter button names its chapter
    // whichever side of the spread it stands on.
    await release();
    await expect.poll(where, { timeout: 90_000 }).toMatch(/^pages? \d{3,}/);
    expect(await onView(heading)).toBe(true);
    expect(await page.locator(".rd-jump-name").textContent()).toBe("Chapter 40");
    expect(JSON.parse((await stored()) ?? "{}")).toMatchObject({ chapter: "c40", n: 0 });
  }, 180_000);

  test("a turn back from a chapter's heading before the pages are numbered shows the page in front of it at once", async () => {
    await newWindow(WINDOW, { more: [HOLD] });
    await openLong(novel);
    await page.click(".rd-jump");
    await page.locator(".rd-chapter-row").last().click();
    const heading = { pid: null, from: 0, text: "Chapter 12" };
    expect(await onView(heading)).toBe(true);
    expect(await page.locator(".rd-turn.is-back").isDisabled()).toBe(false);
    await page.keyboard.press("ArrowLeft");
    // The end of chapter 11, with no number yet: nothing else in front of
    // it has been packed.
    expect(await onView(heading)).toBe(false);
    const before = await view();
    expect(before.folios.every((f) => f.trim() === "")).toBe(true);
    await release();
    // Numbered, the view stays where it is, and on to the heading.
    await expect.poll(where, { timeout: 60_000 }).toMatch(/^page \d+/);
    expect((await view()).first).toEqual(before.first);
    const number = Number(/^page (\d+)/.exec((await where()) ?? "")?.[1]);
    await page.keyboard.press("ArrowRight");
    expect(await onView(heading)).toBe(true);
    expect(await where()).toMatch(new RegExp(`^page ${number + 1}\\b`));
  }, 120_000);
});

describe("straight after a re-pack deep in the book", () => {
  /** The first words of every sheet on view. */
  const sheets = () =>
    page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page:not(.is-ruler)")].map((sheet) => {
        const block = sheet.querySelector<HTMLElement>(".rd-col > *");
        return `${block?.dataset.pid ?? "heading"}@${block?.dataset.from ?? 0}:${(block?.textContent ?? "").slice(0, 30)}`;
      }),
    );
  const firstFolio = () => page.locator(".rd-spread > .rd-page:not(.is-ruler) .rd-folio").first().textContent();

  test("presses of ← each turn a page (back from the first page packed once the chapter in front is packed, in moments), and the pages they land on, the one in front of the place first, are a fresh opening's", async () => {
    await newWindow(WINDOW, { proofing: true });
    await openLong(big);
    await expect.poll(packed, { timeout: 90_000 }).toBe(true);
    /** Folio and first words of every page seen. */
    const landed: [number, string[]][] = [];
    for (const at of [301, 377, 452]) {
      await goToPage(at);
      // A re-pack at a height where the place no longer starts a page.
      await page.evaluate(() => ((window as { kestruneHoldPacking?: boolean }).kestruneHoldPacking = true));
      await markSheets();
      await page.setViewportSize({ width: WINDOW.width, height: WINDOW.height - 37 });
      await expect.poll(redrawn).toBe(true);
      expect(await where()).toBe("");
      const start = await sheets();
      const seen = [start];
      for (let i = 0; i < 5; i += 1) {
        await page.keyboard.press("ArrowLeft");
        // A page not seen before: at once, or, from the first page packed,
        // once the chapter in front is packed (in moments, while packing
        // is otherwise held).
        let now = await sheets();
        await expect
          .poll(async () => {
            now = await sheets();
            return seen.some((words) => JSON.stringify(words) === JSON.stringify(now));
          })
          .toBe(false);
        seen.push(now);
      }
      await release();
      await expect.poll(where, { timeout: 90_000 }).toMatch(/ of \d+$/);
      expect(await sheets()).toEqual(seen[5]);
      const folio = Number(await firstFolio());
      seen.forEach((words, i) => landed.push([folio + 5 - i, words]));
      // The readout still reads " of N" from the old height until the
      // re-pack has begun: wait for the sheets to be drawn again first.
      await markSheets();
      await page.setViewportSize(WINDOW);
      await expect.poll(redrawn).toBe(true);
      await expect.poll(packed, { timeout: 90_000 }).toBe(true);
    }
    // A fresh opening at that height, from the book's start, shows the same
    // words on the same pages.
    await newWindow({ width: WINDOW.width, height: WINDOW.height - 37 }, { proofing: true });
    await openLong(big);
    await expect.poll(packed, { timeout: 90_000 }).toBe(true);
    for (const [folio, words] of landed) {
      await goToPage(folio);
      expect(await sheets(), `page ${folio}`).toEqual(words);
    }
  }, 400_000);

  test("a page number typed after a change of size, before the screen has re-packed for it, is a page at the new size", async () => {
    await newWindow(WINDOW, { proofing: true });
    await openLong(big);
    await expect.poll(packed, { timeout: 90_000 }).toBe(true);
    await goToPage(372);
    // The screen 37 pixels shorter and 452 typed in one task: the change of
    // size is seen at the next frame, after the page number.
    await markSheets();
    await page.evaluate(() => {
      document.getElementById("reading")!.style.bottom = "37px";
      const box = document.querySelector<HTMLInputElement>(".rd-find")!;
      box.value = "452";
      box.dispatchEvent(new Event("input"));
      box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    });
    await expect.poll(redrawn).toBe(true);
    await expect.poll(firstFolio, { timeout: 90_000 }).toBe("452");
    await expect.poll(packed, { timeout: 90_000 }).toBe(true);
    expect(await firstFolio()).toBe("452");
    expect(await where()).toMatch(/^page 452 of /);
  }, 240_000);

  test("presses of → made in the task that widens one page to a spread turn spreads, as presses made after its re-pack do", async () => {
    /** Where each way ends: folio and first words of the sheets on view. */
    const ends: { folio: string | null; words: string[] }[] = [];
    for (const sameTask of [false, true]) {
      // The screen narrowed below a spread's width inside a spread-wide
      // window, so that giving the width back is seen only at the next frame.
      await newWindow(SPREAD, { proofing: true });
      await openLong(big);
      await markSheets();
      await page.evaluate(() => {
        document.getElementById("reading")!.style.right = "400px";
      });
      await expect.poll(redrawn).toBe(true);
      await expect.poll(packed, { timeout: 90_000 }).toBe(true);
      await goToPage(372);
      expect(await page.locator(".rd-spread > .rd-page:not(.is-ruler)").count()).toBe(1);
      await markSheets();
      await page.evaluate((keysNow) => {
        document.getElementById("reading")!.style.right = "";
        if (!keysNow) return;
        for (let i = 0; i < 2; i += 1) {
          document.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, cancelable: true }));
        }
      }, sameTask);
      await expect.poll(redrawn).toBe(true);
      await expect.poll(packed, { timeout: 90_000 }).toBe(true);
      if (!sameTask) {
        for (let i = 0; i < 2; i += 1) await page.keyboard.press("ArrowRight");
      }
      // The presses counted during the re-pack are made once it lands.
      let last = "";
      await expect
        .poll(async () => {
          const now = JSON.stringify([await firstFolio(), await sheets()]);
          const still = now === last;
          last = now;
          return still;
        }, { interval: 300 })
        .toBe(true);
      expect(await page.locator(".rd-spread > .rd-page:not(.is-ruler)").count()).toBe(2);
      ends.push({ folio: await firstFolio(), words: await sheets() });
    }
    expect(ends[1]).toEqual(ends[0]);
  }, 300_000);

  test("a page number typed before the pages are numbered shows its page once they are, and presses made meanwhile follow it", async () => {
    await newWindow(WINDOW);
    await openLong(big);
    await expect.poll(packed, { timeout: 90_000 }).toBe(true);
    await goToPage(420);
    await page.evaluate(() => ((window as { kestruneHoldPacking?: boolean }).kestruneHoldPacking = true));
    await markSheets();
    await page.setViewportSize({ width: WINDOW.width, height: WINDOW.height - 23 });
    await expect.poll(redrawn).toBe(true);
    await page.locator(".rd-find").fill("430");
    await page.locator(".rd-find").press("Enter");
    await page.locator(".rd-find").blur();
    for (const key of ["ArrowLeft", "ArrowLeft", "ArrowRight", "ArrowLeft"]) await page.keyboard.press(key);
    expect(await where()).toBe("");
    await release();
    await expect.poll(firstFolio, { timeout: 90_000 }).toBe("428");
    await expect.poll(packed, { timeout: 90_000 }).toBe(true);
    expect(await firstFolio()).toBe("428");
  }, 240_000);

  test("on a spread the view stays as it is when the pages in front are numbered", async () => {
    await newWindow(SPREAD);
    await openLong(big);
    await expect.poll(packed, { timeout: 90_000 }).toBe(true);
    await goToPage(301);
    for (let i = 1; i <= 8; i += 1) {
      await page.evaluate(() => ((window as { kestruneHoldPacking?: boolean }).kestruneHoldPacking = true));
      await markSheets();
      // A line's height or more at a time, so that the count of pages in
      // front of the place changes, odd as often as even.
      await page.setViewportSize({ width: SPREAD.width, height: SPREAD.height - 43 * i });
      await expect.poll(redrawn).toBe(true);
      const shown = await sheets();
      expect(shown).toHaveLength(2);
      await release();
      // Numbered in the same task that would have moved it.
      await expect.poll(where, { timeout: 90_000 }).toMatch(/^pages \d+/);
      expect(await sheets()).toEqual(shown);
    }
  }, 300_000);
});

describe("what must not end a page", () => {
  test("in a copy of chapter openings of 100 to 900 words no page ends with a heading or a break, and every word is read once", async () => {
    // Two scenes a chapter: an opening of 100 to 900 words, a break, and a
    // scene of the same kind.
    const chapters = Array.from({ length: 24 }, (_, c) => ({
      id: `o${c}`,
      title: `Opening ${c + 1}`,
      dropCap: c % 3,
      wordTarget: 0,
      scenes: [0, 1].map((s) => ({
        id: `o${c}s${s}`,
        title: "",
        paragraphs: [
          { id: `o${c}s${s}p1`, text: prose(`Open${c}x${s}`, 100 + ((c * 131 + s * 377) % 801)), parents: [] },
          { id: `o${c}s${s}p2`, text: prose(`After${c}x${s}`, 40), parents: [] },
        ],
      })),
    }));
    const { path } = writeCopy(work, chapters);
    for (const size of [WINDOW, { width: 900, height: 700 }, { width: 1100, height: 640 }]) {
      await newWindow(size);
      await page.emulateMedia({ reducedMotion: "reduce" });
      await openByDialog(page, host, path);
      await expect.poll(packed, { timeout: 60_000 }).toBe(true);
      const walk = await page.evaluate(async () => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        const ends: string[] = [];
        let words = 0;
        for (let turns = 0; turns < 1000; turns += 1) {
          const column = document.querySelector(".rd-spread > .rd-page:not(.is-ruler) .rd-col")!;
          const last = column.lastElementChild;
          const folio = document.querySelector(".rd-spread > .rd-page:not(.is-ruler) .rd-folio")?.textContent;
          if (last && (last.classList.contains("rd-chapter") || last.classList.contains("rd-break"))) ends.push(`${folio}: ${last.textContent}`);
          for (const p of column.querySelectorAll(".rd-p")) words += (p.textContent ?? "").split(/\s+/).filter(Boolean).length;
          if ((document.querySelector(".rd-turn.is-on") as HTMLButtonElement).disabled) break;
          document.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, cancelable: true }));
          await frame();
        }
        return { ends, words };
      });
      expect(walk.ends, `${size.width}x${size.height}`).toEqual([]);
      const total = chapters.flatMap((c) => c.scenes.flatMap((s) => s.paragraphs)).reduce((sum, p) => sum + p.text.split(" ").length, 0);
      expect(walk.words).toBe(total);
    }
  }, 240_000);
});

describe("the marking bar and the keys", () => {
  // Selects the words of the first paragraph on the first page from its
  // second word to the end of its fourth, as a drag would, and lets go.
  const selectWords = () =>
    page.evaluate(() => {
      const text = document.querySelector(".rd-spread > .rd-page .rd-p")!.firstChild!;
      const words = (text.textContent ?? "").split(" ");
      const range = document.createRange();
      range.setStart(text, (words[0] as string).length + 1);
      range.setEnd(text, words.slice(0, 4).join(" ").length);
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
      text.parentElement!.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
      return range.toString();
    });
  const selected = () => page.evaluate(() => window.getSelection()?.toString() ?? "");
  const inWindow = () =>
    page.evaluate(() =>
      [...document.querySelectorAll(".rd-bar, .rd-bar .rd-gesture")].every((e) => {
        const box = e.getBoundingClientRect();
        return box.left >= 0 && box.top >= 0 && box.right <= window.innerWidth && box.bottom <= window.innerHeight;
      }),
    );
  const shortBook = () => makeCopy([{ id: "s1", title: "Short", texts: Array.from({ length: 12 }, (_, i) => prose(`Word${i}`, 70)) }]);

  test("a change of size shuts the bar where it stood and opens it again over the same words, inside the window", async () => {
    await newWindow(WINDOW, { proofing: true });
    await openByDialog(page, host, shortBook());
    const words = await selectWords();
    await expect.poll(() => page.locator(".rd-bar .rd-why").textContent()).toBe(`\u201c${words}\u201d`);
    const was = await page.locator(".rd-bar").boundingBox();
    await markSheets();
    await page.setViewportSize({ width: 640, height: 480 });
    await expect.poll(redrawn).toBe(true);
    await expect.poll(() => page.locator(".rd-bar").count()).toBe(1);
    expect(await selected()).toBe(words);
    expect(await page.locator(".rd-bar .rd-why").textContent()).toBe(`\u201c${words}\u201d`);
    expect(await inWindow()).toBe(true);
    // Over its words where they now stand.
    const now = await page.locator(".rd-bar").boundingBox();
    const range = await page.evaluate(() => {
      const box = window.getSelection()!.getRangeAt(0).getBoundingClientRect();
      return { top: box.top, left: box.left };
    });
    expect(now!.y + now!.height).toBeLessThanOrEqual(range.top);
    expect(now).not.toEqual(was);
  });

  test("Shift with an arrow extends the words selected and never turns; Tab reaches the bar's gestures and Enter takes one", async () => {
    await newWindow(WINDOW, { proofing: true });
    await openByDialog(page, host, shortBook());
    const words = await selectWords();
    await expect.poll(() => page.locator(".rd-bar").count()).toBe(1);
    const folio = (await view()).folios;
    for (let i = 0; i < 3; i += 1) await page.keyboard.press("Shift+ArrowRight");
    const longer = await selected();
    expect(longer.startsWith(words)).toBe(true);
    expect(longer.length).toBe(words.length + 3);
    expect((await view()).folios).toEqual(folio);
    // The bar follows the words.
    await expect.poll(() => page.locator(".rd-bar .rd-why").textContent()).toBe(`\u201c${longer}\u201d`);
    for (let i = 0; i < 2; i += 1) await page.keyboard.press("Shift+ArrowLeft");
    expect(await selected()).toBe(longer.slice(0, -2));
    expect((await view()).folios).toEqual(folio);
    // Tab goes into the bar, then along it and back.
    await page.keyboard.press("Tab");
    const focused = () => page.evaluate(() => (document.activeElement?.closest(".rd-bar") ? document.activeElement.textContent : null));
    expect(await focused()).toBe("Take out");
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("Replace\u2026");
    await page.keyboard.press("Shift+Tab");
    expect(await focused()).toBe("Take out");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator('.rd-spread .rd-mark[data-kind~="strike"]').textContent()).toBe(longer.slice(0, -2));
    expect(await page.locator(".rd-bar").count()).toBe(0);
  });
});

describe("marks drawn at a line's end", () => {
  test("words under the line stand whole inside the column", async () => {
    const text = prose("Start", 160);
    const marks: object[] = [];
    let at = 0;
    for (const [i, word] of text.split(" ").entries()) {
      if (i % 2 === 1) {
        const kind = i % 4 === 1 ? "replace" : "insert";
        const to = kind === "replace" ? at + word.length : at;
        marks.push({
          id: `m${i}`, paragraphId: "w1p1", note: "", by: "Ada", pass: "d1", done: false, at: "2026-01-01T00:00:00.000Z", atSeq: 3,
          kind, from: at, to, quote: text.slice(at, to), text: `word${1900 + i}`,
          before: text.slice(Math.max(0, at - 20), at), after: text.slice(to, to + 20),
        });
      }
      at += word.length + 1;
    }
    await newWindow(WINDOW, { proofing: true });
    await openByDialog(page, host, makeCopy([{ id: "w1", title: "Edges", texts: [text] }], marks));
    const boxes = await page.evaluate(() => {
      const column = document.querySelector(".rd-spread > .rd-page .rd-col")!.getBoundingClientRect();
      return [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page .rd-added")].map((added) => {
        const box = added.getBoundingClientRect();
        return { inside: box.left >= column.left - 0.5 && box.right <= column.right + 0.5, whole: added.scrollWidth <= added.clientWidth, text: added.textContent };
      });
    });
    expect(boxes.length).toBeGreaterThan(40);
    expect(boxes.filter((b) => !b.inside || !b.whole)).toEqual([]);
  });
});

describe("a small window", () => {
  test.each([
    ["640 x 480 at the scale 1.5", { width: 640, height: 480 }, "1.5"],
    ["1100 x 800 at the scale 1", WINDOW, "1"],
  ])("the Theme flyout with thirty palettes stays inside the window at %s, and its last palette can be picked", async (_, size, scale) => {
    await newWindow(size, { scale });
    await page.locator("#titlebar .bar-menu", { hasText: "Settings" }).click();
    // Forced: in a window too narrow for both side by side the flyout
    // opens over its own row, which then no longer takes the pointer.
    await page.hover(".menu-item.has-more", { force: true });
    await page.locator(".menu-flyout .menu-item", { hasText: "Palette 30" }).waitFor({ state: "attached" });
    const boxes = await page.evaluate(() =>
      [...document.querySelectorAll(".menu, .menu-flyout")].map((m) => {
        const box = m.getBoundingClientRect();
        return { left: box.left, top: box.top, right: box.right, bottom: box.bottom, width: window.innerWidth, height: window.innerHeight };
      }),
    );
    expect(boxes.length).toBe(2);
    for (const box of boxes) {
      expect(box.left).toBeGreaterThanOrEqual(0);
      expect(box.top).toBeGreaterThanOrEqual(0);
      expect(box.right).toBeLessThanOrEqual(box.width);
      expect(box.bottom).toBeLessThanOrEqual(box.height);
    }
    await page.locator(".menu-flyout .menu-item", { hasText: "Palette 30" }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe("own-30");
  });

  test.each(["1.25", "1.5"])("the turn buttons stand inside a 640 x 480 window at the scale %s", async (scale) => {
    await newWindow({ width: 640, height: 480 }, { scale });
    await openLong(novel);
    const boxes = await page.evaluate(() =>
      [...document.querySelectorAll(".rd-turn")].map((b) => {
        const box = b.getBoundingClientRect();
        return box.left >= 0 && box.right <= window.innerWidth;
      }),
    );
    expect(boxes).toEqual([true, true]);
  });
});

describe("a right-to-left paragraph with a drop cap", () => {
  test("has its initial on the right, the gap on its left, and no line wider than the column", async () => {
    const hebrew = "בראשית ברא אלהים את השמים ואת הארץ והארץ היתה תהו ובהו וחשך על פני תהום ורוח אלהים מרחפת על פני המים ויאמר אלהים יהי אור ויהי אור";
    await newWindow(WINDOW);
    await openByDialog(page, host, makeCopy([{ id: "h1", title: "פרק", dropCap: 3, texts: [hebrew, prose("After", 60)] }]));
    const cap = await page.evaluate(() => {
      const p = document.querySelector<HTMLElement>('.rd-spread .rd-p[data-pid="h1p1"]')!;
      // The paragraph's letters, whichever text nodes hold them.
      const texts: Text[] = [];
      const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push(node as Text);
      const letter = (i: number) => {
        let k = i;
        const text = texts.find((t) => (k < t.length ? true : ((k -= t.length), false)))!;
        const range = document.createRange();
        range.setStart(text, k);
        range.setEnd(text, k + 1);
        return range.getBoundingClientRect();
      };
      const own = p.getBoundingClientRect();
      const pad = parseFloat(getComputedStyle(p).paddingRight);
      const [first, second] = [letter(0), letter(1)];
      return { dir: p.dir, gap: first.left - second.right, firstRight: own.right - pad - first.right, overflow: p.scrollWidth - p.clientWidth, wide: first.width };
    });
    expect(cap.dir).toBe("rtl");
    // Sunk: several times as wide as in the line.
    expect(cap.wide).toBeGreaterThan(40);
    // The initial stands at the line's start, on the right.
    expect(Math.abs(cap.firstRight)).toBeLessThan(2);
    // The gap of .16em (3.2 px) between the initial and the next letter.
    expect(cap.gap).toBeGreaterThan(2.5);
    expect(cap.overflow).toBeLessThanOrEqual(0);
  });
});

describe("find in a paragraph pages long", () => {
  test("tints the words found, not the whole paragraph", async () => {
    const words = prose("Open", 3000).split(" ");
    words[1700] = "Zebra";
    await newWindow(WINDOW);
    await openByDialog(page, host, makeCopy([{ id: "z1", title: "Stripes", texts: ["A short one first.", words.join(" ")] }]));
    await page.locator(".rd-find").fill("zebra");
    await page.locator(".rd-find").press("Enter");
    const tint = await page.evaluate(() => {
      const found = (CSS as unknown as { highlights: Map<string, Set<Range>> }).highlights.get("rd-found");
      const ranges = found ? [...found] : [];
      const spread = document.querySelector(".rd-spread")!;
      return ranges.map((r) => ({ text: r.toString(), shown: spread.contains(r.startContainer) }));
    });
    expect(tint).toEqual([{ text: "Zebra", shown: true }]);
    // The paragraph itself carries no tint of its own.
    const background = await page.evaluate(() => getComputedStyle(document.querySelector(".rd-spread .rd-p.is-found")!).backgroundColor);
    expect(background).toBe("rgba(0, 0, 0, 0)");
  });
});

describe("a strike over a drop cap's first word", () => {
  test("runs through the initial's middle, and through the rest of the word as a line", async () => {
    const text = "Twelve boats came home under a grey sky, and the harbour light was lit again for them.";
    const mark = {
      id: "s1", paragraphId: "d1p1", note: "", by: "Ada", pass: "d1", done: false, at: "2026-01-01T00:00:00.000Z", atSeq: 3,
      kind: "strike", from: 0, to: 6, quote: "Twelve", text: "", before: "", after: text.slice(6, 26),
    };
    await newWindow(WINDOW, { proofing: true });
    await openByDialog(page, host, makeCopy([{ id: "d1", title: "Drop", dropCap: 3, texts: [text, prose("After", 60)] }], [mark]));
    const drawn = await page.evaluate(() => {
      const p = document.querySelector<HTMLElement>('.rd-spread .rd-p[data-pid="d1p1"]')!;
      return {
        pieces: [...p.querySelectorAll<HTMLElement>(".rd-mark")].map((m) => [m.textContent, getComputedStyle(m).textDecorationLine]),
        initial: getComputedStyle(p, "::first-letter").backgroundImage,
      };
    });
    expect(drawn.pieces).toEqual([
      ["T", "none"],
      ["welve", "line-through"],
    ]);
    expect(drawn.initial).toContain("linear-gradient");
  });
});
