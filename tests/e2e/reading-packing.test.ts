/// <reference types="node" />
// What the reader is doing while the book packs in the background, in
// Chromium through the reader's own test host: a paragraph found and a
// selection being dragged stay through the end of packing; the reading place
// once another copy has been opened in the window; and a point placed before
// a drop cap, which must not be sunk into it.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { makeCopyOf, POOL, prose, type ChapterText } from "./copies";
import { launchBrowser, markSheets, openByDialog, openWindow, sheetsRedrawn, startHost, type Browser, type Host } from "./harness";

const READER_HOST = process.env.KESTRUNE_READER_TEST_HOST;
const WINDOW = { width: 1100, height: 800 };
const SPREAD = { width: 1500, height: 900 };
const PLACE = "kestrune.reading.place";

let work: string;
let host: Host;
let browser: Browser;
let page: Page & { watched: { errors: string[] } };

function makeCopy(chapters: ChapterText[], marks: object[] = []): string {
  return makeCopyOf(work, chapters, marks);
}

/** A copy long enough that its background packing runs for a good while
 * after the first view: about 300,000 words. "zebra" stands in its third
 * paragraph and near its end, nowhere else. */
let longCopy: string;

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "kestrune-packing-e2e-"));
  const texts = Array.from({ length: 5000 }, (_, i) => prose(`Line${i}`, 60));
  texts[2] = `A zebra stood ${texts[2]}`;
  texts[4990] = `Another zebra ${texts[4990]}`;
  longCopy = makeCopy([
    { id: "l1", title: "Long", texts: texts.slice(0, 2500) },
    { id: "l2", title: "Longer", texts: texts.slice(2500) },
  ]);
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
/** A window of its own, on a fresh start unless `keepPlace`: then the
 * program's stored reading place is left as the last window stored it.
 * `more` are scripts run before the page's own. */
async function newWindow(viewport = WINDOW, proofing = false, more: string[] = [], keepPlace = false): Promise<void> {
  if (page) {
    expect(page.watched.errors).toEqual([]);
    await page.close();
    // The copy it showed is closed with it, so the next window may open it.
    expect(await host.post(`/__host/close?window=copy-${windows}`)).toBe(true);
  }
  const forget = keepPlace ? "" : `localStorage.removeItem(${JSON.stringify(PLACE)}); `;
  const before = [`${forget}localStorage.setItem("kestrune.proofing", ${JSON.stringify(proofing ? "on" : "off")});`];
  // A window of its own: one where a copy was open would open it again as
  // its page starts.
  windows += 1;
  page = await openWindow(browser, host, `copy-${windows}`, { viewport, before: [...before, ...more] });
}

/** Opens `path` through the open flow and waits for its first view. */
async function open(path: string): Promise<void> {
  await openByDialog(page, host, path);
}

/** Put on the page before its scripts: background packing waits until
 * `release`, so that a test sees the book still packing however fast the
 * machine. */
const HOLD = "window.kestruneHoldPacking = true;";
const release = () => page.evaluate(() => ((window as { kestruneHoldPacking?: boolean }).kestruneHoldPacking = false));

const where = () => page.locator(".rd-where").textContent();
const packed = async () => / of \d+$/.test((await where()) ?? "");
const stored = () => page.evaluate((key) => localStorage.getItem(key), PLACE);

/** The paragraph tinted as found on the pages shown; where none is, what the
 * find and the pages show instead, so that a wait that runs out says why. */
const tinted = () =>
  page.evaluate(() => {
    const found = document.querySelector<HTMLElement>(".rd-spread > .rd-page .rd-p.is-found");
    if (found) return found.dataset.pid;
    const box = document.querySelector<HTMLInputElement>(".rd-find");
    const list = document.querySelector(".rd-finds")
      ? `says "${document.querySelector(".rd-find-count")?.textContent}", ${document.querySelectorAll(".rd-find-row[aria-selected]").length} row selected`
      : "is shut";
    const shown = [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page .rd-p")].map((p) => p.dataset.pid);
    return `nothing tinted: the box holds "${box?.value}", the list ${list}, the pages show ${shown.join(" ") || "no paragraph"} at "${document.querySelector(".rd-where")?.textContent}"`;
  });

describe("the end of background packing", () => {
  test("keeps the paragraph found tinted and the hit gone to", async () => {
    await newWindow(WINDOW, false, [HOLD]);
    await open(longCopy);
    const box = page.locator(".rd-find");
    await box.fill("zebra");
    await box.press("Enter");
    expect(await packed()).toBe(false); // the rest of the book is still packing
    const found = ".rd-spread > .rd-page .rd-p.is-found";
    await expect.poll(tinted).toBe("l1p3");
    await page.evaluate((sel) => {
      (window as unknown as { __found: unknown }).__found = document.querySelector(sel);
    }, found);
    await release();
    await expect.poll(packed, { timeout: 60_000 }).toBe(true);
    // The same element, still tinted: the page was not built again.
    expect(
      await page.evaluate((sel) => document.querySelector(sel) === (window as unknown as { __found: unknown }).__found, found),
    ).toBe(true);
    expect(await tinted()).toBe("l1p3");
    expect(await page.locator(".rd-find-row[aria-selected]").count()).toBe(1);
    // Enter goes on from the hit gone to: the second one, near the end.
    await box.press("Enter");
    await expect.poll(tinted).toBe("l2p2491");
  }, 120_000);

  test("keeps a selection the reader is dragging, and the bar opens on it at the mouse-up", async () => {
    await newWindow(WINDOW, true, [HOLD]);
    await open(longCopy);
    // The middle of the first line of the first paragraph shown, from its
    // second word to past its fifth.
    const spot = await page.evaluate(() => {
      const text = document.querySelector(".rd-spread > .rd-page .rd-p")!.firstChild!;
      const words = (text.textContent ?? "").split(" ");
      const start = (words[0] as string).length + 1;
      const end = words.slice(0, 5).join(" ").length;
      const range = document.createRange();
      range.setStart(text, start);
      range.setEnd(text, end);
      const box = range.getBoundingClientRect();
      return { y: box.top + box.height / 2, x0: box.left + 1, x1: box.right - 1 };
    });
    await page.mouse.move(spot.x0, spot.y);
    await page.mouse.down();
    await page.mouse.move((spot.x0 + spot.x1) / 2, spot.y, { steps: 4 });
    expect(await packed()).toBe(false);
    const during = await page.evaluate(() => window.getSelection()?.toString() ?? "");
    expect(during.length).toBeGreaterThan(3);
    await release();
    await expect.poll(packed, { timeout: 60_000 }).toBe(true);
    await page.mouse.move(spot.x1, spot.y, { steps: 2 });
    await page.mouse.up();
    const after = await page.evaluate(() => window.getSelection()?.toString() ?? "");
    expect(after.startsWith(during)).toBe(true);
    await expect.poll(() => page.locator(".rd-bar .rd-why").textContent()).toBe(`\u201c${after}\u201d`);
  }, 120_000);
});

describe("the spread's pairing", () => {
  test("after the pages in front are numbered, an odd number of them, the next turn lands on the pairing a fresh window has", async () => {
    // Seventeen chapters of one page in front, then a long one: a page of
    // it gone to before the pages in front are packed is paired from the
    // chapter's heading, and numbering puts seventeen pages in front of it.
    const short = Array.from({ length: 17 }, (_, i) => ({ id: `s${i + 1}`, title: `Short ${i + 1}`, texts: [prose(`Brief${i}`, 12)] }));
    const texts = Array.from({ length: 80 }, (_, i) => prose(`Long${i}`, 60));
    texts[40] = `A narwhal came ${texts[40]}`;
    await newWindow(SPREAD, false, [HOLD]);
    await open(makeCopy([...short, { id: "l1", title: "Long", texts }]));
    await page.locator(".rd-find").fill("narwhal");
    await page.locator(".rd-find").press("Enter");
    await expect.poll(tinted).toBe("l1p41");
    await release();
    await expect.poll(packed).toBe(true);
    const folios = () => page.locator(".rd-spread > .rd-page:not(.is-ruler) .rd-folio").allTextContents();
    const [left] = (await folios()).map(Number);
    // Paired from an even page (folio): the view did not move as the pages
    // in front were numbered.
    expect(left! % 2).toBe(0);
    await page.locator(".rd-find").blur();
    await page.keyboard.press("ArrowRight");
    await expect.poll(folios).toEqual([String(left! + 1), String(left! + 2)]);
    await page.keyboard.press("ArrowRight");
    await expect.poll(folios).toEqual([String(left! + 3), String(left! + 4)]);
    await page.keyboard.press("ArrowLeft");
    await expect.poll(folios).toEqual([String(left! + 1), String(left! + 2)]);
  });
});

describe("the reading place", () => {
  test("is the new copy's once another copy has been opened in the window", async () => {
    const b = makeCopy([{ id: "b1", title: "Other", texts: Array.from({ length: 30 }, (_, i) => prose(`Gamma${i}`, 90)) }]);
    await newWindow(SPREAD, false, [HOLD]);
    await open(longCopy);
    // Into the book while the rest of it still packs, with a leaf still in
    // the air when the other copy arrives.
    await page.locator(".rd-find").fill("10");
    await page.locator(".rd-find").press("Enter");
    await page.keyboard.press("ArrowRight");
    expect(await packed()).toBe(false);
    const there = JSON.parse((await stored()) ?? "{}") as { chapter?: string; n?: number };
    expect(there.chapter).toBe("l1");
    expect(there.n).toBeGreaterThan(10);
    await release();
    await open(b);
    await expect.poll(packed).toBe(true);
    await expect.poll(stored).toBe('{"chapter":"b1","n":0,"from":0}');
    // Nothing of the old screen writes after it.
    await page.waitForTimeout(1500);
    expect(await stored()).toBe('{"chapter":"b1","n":0,"from":0}');
    await page.keyboard.press("ArrowRight");
    await expect.poll(async () => JSON.parse((await stored()) ?? "{}")).toMatchObject({ chapter: "b1", n: expect.any(Number) });
    expect((JSON.parse((await stored())!) as { n: number }).n).toBeGreaterThan(0);
  });
});

describe("a place inside a paragraph longer than a page", () => {
  // What the first page shown holds first: its folio, the paragraph's id and
  // where its part there starts.
  const first = () =>
    page.evaluate(() => {
      const sheet = document.querySelector<HTMLElement>(".rd-spread > .rd-page:not(.is-ruler)")!;
      const block = sheet.querySelector<HTMLElement>(".rd-col > *");
      return { folio: sheet.querySelector(".rd-folio")?.textContent, pid: block?.dataset.pid, from: Number(block?.dataset.from ?? 0) };
    });
  // Whether the part of the long paragraph on the first page shown holds
  // offset `from` of its text.
  const holds = (from: number) =>
    page.evaluate((from) => {
      const part = document.querySelector<HTMLElement>('.rd-spread > .rd-page .rd-p[data-pid="v1p2"]');
      if (!part) return false;
      const start = Number(part.dataset.from ?? 0);
      return start <= from && from < start + (part.textContent ?? "").length;
    }, from);

  test("reopens on the page that holds it; a place stored without an offset at the paragraph's first page", async () => {
    const long = prose("Deep", 4000);
    const path = makeCopy([{ id: "v1", title: "Vast", texts: ["A short one first.", long, "And one after."] }]);
    await newWindow();
    await open(path);
    await expect.poll(packed).toBe(true);
    await page.locator(".rd-find").fill("6");
    await page.locator(".rd-find").press("Enter");
    await expect.poll(async () => (await first()).folio).toBe("6");
    const there = await first();
    expect(there.pid).toBe("v1p2");
    expect(there.from).toBeGreaterThan(1000);
    await expect.poll(stored).toBe(`{"chapter":"v1","n":2,"from":${there.from}}`);

    // Opened again in a new window: the same page, at the same words.
    await newWindow(WINDOW, false, [], true);
    await open(path);
    await expect.poll(first).toEqual(there);
    expect(await stored()).toBe(`{"chapter":"v1","n":2,"from":${there.from}}`);
    // A change of size re-packs at the same words: the page it lands on
    // holds that offset, and the place stays where the reader left it.
    await markSheets(page);
    await page.setViewportSize({ width: 900, height: 640 });
    await expect.poll(() => sheetsRedrawn(page)).toBe(true);
    expect(await holds(there.from)).toBe(true);
    expect((await first()).pid).toBe("v1p2");
    expect(await stored()).toBe(`{"chapter":"v1","n":2,"from":${there.from}}`);
    // Back at the first size, the same page again.
    await page.setViewportSize(WINDOW);
    await expect.poll(first).toEqual(there);
    expect(await stored()).toBe(`{"chapter":"v1","n":2,"from":${there.from}}`);

    // A place stored before offsets were kept opens the paragraph's first
    // page: page 1, where it starts under the paragraph before it.
    // Staged in the new window before its scripts: the old page may still
    // store its own place as it goes (the stored place after the re-pack
    // above), and would write over one staged in it.
    await newWindow(WINDOW, false, [`localStorage.setItem(${JSON.stringify(PLACE)}, '{"chapter":"v1","n":2}');`], true);
    await open(path);
    await expect.poll(first).toEqual({ folio: "1", pid: undefined, from: 0 });
    expect(await holds(0)).toBe(true);
  });
});

describe("a change of marks deep in the book", () => {
  // What a page holds: its folio and its paragraphs, each with where it
  // starts when it is a continued part.
  const view = () =>
    page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page:not(.is-ruler)")].map((sheet) => ({
        folio: sheet.querySelector(".rd-folio")?.textContent,
        blocks: [...sheet.querySelectorAll<HTMLElement>(".rd-col > *")].map((e) => `${e.dataset.pid ?? e.textContent}@${e.dataset.from ?? 0}`),
      })),
    );
  const goTo = async (n: number) => {
    await page.locator(".rd-find").fill(String(n));
    await page.locator(".rd-find").press("Enter");
    await expect.poll(async () => (await view())[0]?.folio).toBe(String(n));
  };
  // The pages around page `k` and the book's page count, once packed.
  const around = async (k: number) => {
    await expect.poll(packed).toBe(true);
    const seen = [/ of (\d+)$/.exec((await where()) ?? "")?.[1]];
    for (const n of [k - 1, k, k + 1]) {
      await goTo(n);
      seen.push(JSON.stringify(await view()));
    }
    await goTo(k);
    return seen;
  };
  // Marks a word of the last paragraph on view that `selector` picks (the
  // first, with `last` false) with `gesture` and the words `said`: its first
  // word, or with `midway` the start of the word that starts past the middle
  // of its first text, as a bare click there would; that paragraph's id.
  const markWord = async (selector: string, gesture: string, said: string, last = true, midway = false) => {
    const pid = await page.evaluate(
      ({ selector, last, midway }) => {
        const all = [...document.querySelectorAll<HTMLElement>(selector)];
        const p = (last ? all.pop() : all[0])!;
        const text = p.firstChild!;
        const words = text.textContent ?? "";
        const start = midway ? words.indexOf(" ", Math.floor(words.length / 2)) + 1 : 0;
        const range = document.createRange();
        range.setStart(text, start);
        range.setEnd(text, midway ? start : words.indexOf(" ", start));
        window.getSelection()!.removeAllRanges();
        window.getSelection()!.addRange(range);
        p.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
        return p.dataset.pid!;
      },
      { selector, last, midway },
    );
    await page.locator(".rd-bar .rd-gesture", { hasText: gesture }).click();
    await page.locator(".rd-bar.is-asking .rd-said").fill(said);
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".rd-bar").count()).toBe(0);
    return pid;
  };
  // Notes the first word of the last paragraph on view that `selector`
  // picks (the first, with `last` false) with `note`; that paragraph's id.
  const noteFirstWord = (selector: string, note: string, last = true) => markWord(selector, "Note\u2026", note, last);
  // Packs the whole book afresh (the mode already chosen, chosen again).
  const packAfresh = async () => {
    await page.click('.rd-mode .step[data-mode="proof"]');
  };

  test("leaves the pages as packing the whole book afresh would", async () => {
    const texts = Array.from({ length: 400 }, (_, i) => prose(`Mid${i}`, 60));
    const path = makeCopy([{ id: "m1", title: "Middle", texts }]);
    await newWindow(WINDOW, true);
    await open(path);
    const k = 30;
    await goTo(k - 1);
    // The last paragraph of the page before gets a note long enough to take
    // a line of its own, which pushes it onto page k.
    const pid = await noteFirstWord(
      ".rd-spread > .rd-page .rd-p:not(.is-cont)",
      "a note long enough to want a line of its own under the words of the paragraph, and more",
    );
    const noted = await around(k);
    expect(noted[2]).toContain(`"${pid}@0"`); // on page k now
    expect(noted[1]).not.toContain(`"${pid}@0"`);
    await packAfresh();
    expect(await around(k)).toEqual(noted);

    // Taken off again: the paragraph goes back onto the page before.
    await page.locator(".rd-spread .rd-note").click();
    await page.locator(".rd-open .rd-gesture", { hasText: "\u2715" }).click();
    await expect.poll(() => page.locator(".rd-spread .rd-note").count()).toBe(0);
    const cleared = await around(k);
    expect(cleared[1]).toContain(`"${pid}@0"`);
    await packAfresh();
    expect(await around(k)).toEqual(cleared);
  });

  // A note on the first word of a page: its lines hang under the
  // paragraph's end, and packing starts again from the page before. A point
  // midway down a page: packing starts again from that page itself, the
  // page before kept as it stands.
  test.each([
    { on: "the first word of a page, noted", gesture: "Note\u2026", said: prose("Noted", 120), midway: false },
    { on: "a point midway down a page", gesture: "Insert\u2026", said: "inserted words", midway: true },
  ])("deep inside a paragraph many pages long, $on, leaves the pages as packing the whole book afresh would", async ({ gesture, said, midway }) => {
    const before = Array.from({ length: 30 }, (_, i) => prose(`Fore${i}`, 60));
    const after = Array.from({ length: 30 }, (_, i) => prose(`Aft${i}`, 60));
    const path = makeCopy([{ id: "w1", title: "Wide", texts: [...before, prose("Endless", 4000), ...after] }]);
    const long = "w1p31";
    await newWindow(WINDOW, true);
    await open(path);
    await expect.poll(packed).toBe(true);
    // Page k lies well inside the long paragraph; page end holds its end.
    let first = 1;
    while (!(await view())[0]!.blocks.some((b) => b.startsWith(`${long}@`))) await goTo(++first);
    const k = first + 4;
    let end = k;
    while ((await view())[0]!.blocks.every((b) => b.startsWith(`${long}@`)) || end === k) await goTo(++end);
    await goTo(k);
    await markWord(`.rd-spread > .rd-page .rd-p[data-pid="${long}"]`, gesture, said, false, midway);
    const noted = [...(await around(k)), ...(await around(end))];
    await packAfresh();
    expect([...(await around(k)), ...(await around(end))]).toEqual(noted);
  });
});

describe("a paragraph many pages long", () => {
  // Every page of the book as drawn: its paragraphs, where each part
  // starts, and its text, marks and notes included; turned to with the next
  // button from the first page.
  const allPages = async () => {
    await expect.poll(packed, { timeout: 120_000 }).toBe(true);
    while (!(await page.locator(".rd-turn.is-back").isDisabled())) await page.click(".rd-turn.is-back");
    const seen: string[] = [];
    for (;;) {
      seen.push(
        await page.evaluate(() =>
          [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page:not(.is-ruler)")]
            .map((sheet) =>
              [...sheet.querySelectorAll<HTMLElement>(".rd-col > *")]
                .map((e) => `${e.dataset.pid ?? e.className}@${e.dataset.from ?? 0}:${e.textContent}`)
                .join("\n"),
            )
            .join("\f"),
        ),
      );
      if (await page.locator(".rd-turn.is-on").isDisabled()) return seen;
      await page.click(".rd-turn.is-on");
    }
  };
  // The copy's pages at one page and on a spread, in a window of its own.
  const both = async (path: string, proofing: boolean, more: string[]) => {
    await newWindow(WINDOW, proofing, more);
    await open(path);
    const single = await allPages();
    await page.setViewportSize(SPREAD);
    await expect.poll(async () => page.locator("#reading.is-spread").count()).toBe(1);
    const spread = await allPages();
    return { single, spread };
  };
  const WHOLE = ["window.kestruneMeasureWhole = true;"];

  test("is cut into the same pages whether it is measured in windows or whole, at one page and on a spread", async () => {
    // Words with a few characters outside the basic plane, under a drop
    // cap, with emphasis-free prose and marks drawn inside and across it.
    const words: string[] = [];
    for (let i = 0; i < 6000; i += 1) words.push(i % 997 === 0 ? "\u{1F30A}sea" : (POOL[(i * 5 + (i % 13)) % POOL.length] as string));
    const long = `${words.join(" ")}.`;
    const at = (n: number) => long.indexOf(" ", n) + 1;
    // Never between the halves of a character outside the basic plane.
    const edge = (n: number) => (/[\uDC00-\uDFFF]/.test(long[n] ?? "") ? n - 1 : n);
    const mark = (id: string, kind: string, from: number, to: number, note = "", text = "") => ({
      id,
      paragraphId: "w1p2",
      note,
      by: "Ada",
      pass: "d1",
      done: false,
      at: "2026-01-01T00:00:00.000Z",
      atSeq: 3,
      kind,
      from,
      to,
      quote: long.slice(from, to),
      text,
      before: long.slice(edge(Math.max(0, from - 20)), from),
      after: long.slice(to, edge(to + 20)),
    });
    const marks = [
      mark("m1", "replace", at(3000), at(3000) + 6, "", "a replacement long enough to take room"),
      mark("m2", "insert", at(12000), at(12000), "", "inserted words"),
      mark("m3", "note", at(18000), at(22000), "a note hung under the paragraph"),
      mark("m4", "strike", at(27000), at(27000) + 40),
    ];
    const path = makeCopy([{ id: "w1", title: "Waves", dropCap: 3, texts: ["A short one first.", long, "And one after."] }], marks);
    const inWindows = await both(path, true, []);
    const whole = await both(path, true, WHOLE);
    expect(inWindows.single.length).toBeGreaterThan(20);
    expect(inWindows.single).toEqual(whole.single);
    expect(inWindows.spread).toEqual(whole.spread);
    // The paragraph really was shared out between many pages.
    expect(inWindows.single.filter((p) => p.includes("w1p2@")).length).toBeGreaterThan(20);
  }, 300_000);

  test("of plain text is cut where it stands into the pages its parts built afresh make, at one page and on a spread", async () => {
    // No marks drawn in it, but the copy's own emphasis: a word in three in
    // italics, a word in five in bold, and every fortieth word opening nine
    // in italics, so that pages end inside emphasis, at its start and just
    // after it.
    const words: string[] = [];
    const marks: { from: number; to: number; type: "em" | "strong" }[] = [];
    let at = 0;
    let inside = 0;
    for (let i = 0; i < 6000; i += 1) {
      const word = POOL[(i * 5 + (i % 11)) % POOL.length] as string;
      if (inside > 0) inside -= 1;
      else if (i % 40 === 0) {
        const span = Array.from({ length: 9 }, (_, k) => (POOL[((i + k) * 5 + ((i + k) % 11)) % POOL.length] as string).length + 1);
        marks.push({ from: at, to: at + span.reduce((a, b) => a + b) - 1, type: "em" });
        inside = 8;
      } else if (i % 3 === 0) marks.push({ from: at, to: at + word.length, type: "em" });
      else if (i % 5 === 0) marks.push({ from: at, to: at + word.length, type: "strong" });
      words.push(word);
      at += word.length + 1;
    }
    const long = `${words.join(" ")}.`;
    const path = makeCopy([{ id: "e1", title: "Stress", dropCap: 3, texts: ["A short one first.", { text: long, marks }, "And one after."] }]);
    const standing = await both(path, false, []);
    const whole = await both(path, false, WHOLE);
    expect(standing.single.filter((p) => p.includes("e1p2@")).length).toBeGreaterThan(20);
    expect(standing.single).toEqual(whole.single);
    expect(standing.spread).toEqual(whole.spread);
  }, 300_000);
});

describe("a page's foot in a paragraph with replacements on every line", () => {
  // A paragraph many pages long in Proof, every seventh word replaced: most
  // lines carry words hung under them, the last line of a page among them.
  test("never cuts a word in two, and the words hung under a page's last line stand above its foot, at one page and on a spread", async () => {
    const words = Array.from({ length: 4000 }, (_, i) => POOL[(i * 5 + (i % 13)) % POOL.length] as string);
    const long = `${words.join(" ")}.`;
    const marks: object[] = [];
    for (let i = 3, at = 0, k = 0; k < words.length; k += 1) {
      const word = words[k] as string;
      if (k === i) {
        marks.push({
          id: `r${k}`,
          paragraphId: "f1p2",
          by: "Ada",
          pass: "d1",
          at: "2026-01-01T00:00:00.000Z",
          atSeq: 3,
          kind: "replace",
          from: at,
          to: at + word.length,
          quote: word,
          text: k % 2 === 0 ? "instead" : "another word",
          before: long.slice(Math.max(0, at - 20), at),
          after: long.slice(at + word.length, at + word.length + 20),
        });
        i += 7;
      }
      at += word.length + 1;
    }
    const path = makeCopy([{ id: "f1", title: "Foot", texts: ["A short one first.", long, "And one after."] }], marks);
    // Every page of the paragraph, one page or a spread at a time: where
    // each of its parts starts (a word's start: after a space), and the
    // words hung under its lines that reach below the column's foot.
    const walk = async () => {
      await expect.poll(packed, { timeout: 120_000 }).toBe(true);
      const faults: string[] = [];
      let parts = 0;
      for (;;) {
        const seen = await page.evaluate((text) => {
          const out: { starts: number[]; below: string[] } = { starts: [], below: [] };
          for (const sheet of document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page:not(.is-ruler)")) {
            const column = sheet.querySelector(".rd-col")!.getBoundingClientRect();
            for (const part of sheet.querySelectorAll<HTMLElement>('.rd-p[data-pid="f1p2"]')) {
              const from = Number(part.dataset.from ?? 0);
              out.starts.push(from);
              if (from > 0 && text[from - 1] !== " ") out.below.push(`a part from ${from}: "${text.slice(from - 8, from)}|${text.slice(from, from + 8)}"`);
              for (const hung of part.querySelectorAll(".rd-added")) {
                const box = hung.getBoundingClientRect();
                if (box.bottom > column.bottom + 0.5) out.below.push(`"${hung.textContent}" ${(box.bottom - column.bottom).toFixed(1)} px below the foot`);
              }
            }
          }
          return out;
        }, long);
        parts += seen.starts.length;
        faults.push(...seen.below);
        if (await page.locator(".rd-turn.is-on").isDisabled()) return { parts, faults };
        await page.click(".rd-turn.is-on");
      }
    };
    await newWindow(WINDOW, true);
    await open(path);
    const single = await walk();
    expect(single.faults).toEqual([]);
    expect(single.parts).toBeGreaterThan(15);
    await page.setViewportSize(SPREAD);
    await expect.poll(async () => page.locator("#reading.is-spread").count()).toBe(1);
    while (!(await page.locator(".rd-turn.is-back").isDisabled())) await page.click(".rd-turn.is-back");
    const spread = await walk();
    expect(spread.faults).toEqual([]);
    expect(spread.parts).toBeGreaterThan(10);
  }, 300_000);
});

describe("a point at the start of a paragraph with a drop cap", () => {
  test("stands before the initial, which stays the paragraph's first letter", async () => {
    const text = "Twelve boats came home under a grey sky, and the harbour light was lit again for them.";
    const path = makeCopy([{ id: "d1", title: "Drop", dropCap: 3, texts: [text, ...Array.from({ length: 20 }, (_, i) => prose(`After${i}`, 60))] }]);
    await newWindow(WINDOW, true);
    await open(path);
    await expect.poll(packed).toBe(true);
    // The first letter's box: the first character of the paragraph's own
    // text. Sunk three lines it is several times as wide as in the line.
    const initial = () =>
      page.evaluate(() => {
        const p = document.querySelector<HTMLElement>('.rd-spread .rd-p[data-pid="d1p1"]')!;
        const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (node.parentElement!.closest(".rd-added, .rd-note, .rd-caret")) continue;
          const range = document.createRange();
          range.setStart(node, 0);
          range.setEnd(node, 1);
          const box = range.getBoundingClientRect();
          return { letter: range.toString(), left: box.left, width: box.width };
        }
        throw new Error("no text");
      });
    const bare = await initial();
    expect(bare.letter).toBe("T");
    expect(bare.width).toBeGreaterThan(60);
    // A bare click before the first letter, then Insert….
    await page.evaluate(() => {
      const p = document.querySelector<HTMLElement>('.rd-spread .rd-p[data-pid="d1p1"]')!;
      const node = document.createTreeWalker(p, NodeFilter.SHOW_TEXT).nextNode()!;
      const range = document.createRange();
      range.setStart(node, 0);
      range.collapse(true);
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
      node.parentElement!.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    });
    await page.locator(".rd-bar .rd-gesture", { hasText: "Insert\u2026" }).click();
    await page.locator(".rd-bar.is-asking .rd-said").fill("Some");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".rd-bar").count()).toBe(0);
    await expect.poll(() => page.locator('.rd-spread .rd-p[data-pid="d1p1"] .rd-point .rd-caret').count()).toBe(1);
    const marked = await initial();
    expect(marked.letter).toBe("T");
    expect(Math.abs(marked.width - bare.width)).toBeLessThan(1);
    // The caret is set at its own size, in the room before the initial.
    const caret = await page.locator('.rd-spread .rd-p[data-pid="d1p1"] .rd-caret').boundingBox();
    expect(caret!.height).toBeLessThan(24);
    // Before the initial, not over it.
    expect(caret!.x + caret!.width).toBeLessThanOrEqual(marked.left + 0.5);
    expect(await page.locator('.rd-spread .rd-p[data-pid="d1p1"] .rd-added').textContent()).toBe("Some");
  });
});
