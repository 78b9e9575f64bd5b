/// <reference types="node" />
// Moving through a book on the reading screen, in Chromium through the
// reader's own test host: page turns by keys, buttons and the wheel, the leaf
// on a spread and the riffle of a held key, reduced motion, the chapter list,
// find, and the reading place kept in web storage across a reopening.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launchBrowser, openWindow, startHost, type Browser, type Host } from "./harness";

const READER_HOST = process.env.KESTRUNE_READER_TEST_HOST;
const MAKE_COPY = process.env.KESTRUNE_MAKE_COPY;

const SINGLE = { width: 1000, height: 800 };
const SPREAD = { width: 1500, height: 900 };

// A paragraph of about `words` words that reads as prose.
function prose(seed: string, words: number): string {
  const pool = ["the", "harbour", "light", "was", "lit", "again", "and", "boats", "came", "home", "slowly", "under", "grey", "skies"];
  const out = [seed];
  for (let i = 1; i < words; i += 1) out.push(pool[(i * 7 + seed.length) % pool.length] as string);
  return out.join(" ") + ".";
}

const INDIA =
  "From \u0130stanbul the caravans went east for months, and the merchants who reached India came home with pepper, cloth and stories that nobody in the harbour believed.";

const paragraphs = (chapter: string, texts: string[]) => texts.map((text, i) => ({ id: `${chapter}p${i + 1}`, text, parents: [] }));

const BOOK = {
  meta: { book_id: "moves", title: "Moves", reader: "Rae", delivery: "d1", at_seq: "1" },
  chapters: [
    {
      id: "c1",
      title: "The Road",
      dropCap: 0,
      wordTarget: 0,
      scenes: [
        {
          id: "s1",
          title: "",
          paragraphs: paragraphs("c1", [
            INDIA,
            "A note in brackets (kept for later) stood in the margin.",
            ...Array.from({ length: 30 }, (_, i) => prose(`Road${i}`, 90)),
          ]),
        },
      ],
    },
    {
      id: "c2",
      title: "",
      dropCap: 0,
      wordTarget: 0,
      scenes: [{ id: "s2", title: "", paragraphs: paragraphs("c2", Array.from({ length: 8 }, (_, i) => prose(`Untitled${i}`, 90))) }],
    },
    {
      id: "c3",
      title: "Last",
      dropCap: 0,
      wordTarget: 0,
      scenes: [{ id: "s3", title: "", paragraphs: paragraphs("c3", ["The end came quietly, and only twice."]) }],
    },
  ],
};

let work: string;
let host: Host;
let browser: Browser;
let page: Page & { watched: { errors: string[] } };

// Every window shares the program's one reading place: each test starts at
// the book's start unless it reopens on purpose.
const FORGET_PLACE = 'localStorage.removeItem("kestrune.reading.place");';

async function open(viewport = SINGLE, { fresh = true, before = [] as string[] } = {}): Promise<void> {
  page = await openWindow(browser, host, "main", { viewport, before: [...(fresh ? [FORGET_PLACE] : []), ...before] });
  await expect.poll(() => page.locator(".rd-where").textContent()).toMatch(/ of \d+$/);
}

const where = () => page.locator(".rd-where").textContent();
// The first thing on the first page shown: a paragraph's id, or a heading's words.
const top = () =>
  page.evaluate(() => {
    const first = document.querySelector(".rd-spread > .rd-page .rd-col > *") as HTMLElement | null;
    return first?.dataset.pid ?? first?.textContent ?? null;
  });
// Notes every leaf as it is put on the stage, with its layer, before any
// frame can land it.
const watchLeaves = () =>
  page.evaluate(() => {
    const seen: { layer: string; hidden: string | null; strips: number }[] = [];
    (window as unknown as { __leaves: typeof seen }).__leaves = seen;
    const noted = new WeakSet<Element>();
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (!(node instanceof Element)) continue;
          for (const leaf of node.matches(".rd-leaf") ? [node] : [...node.querySelectorAll(".rd-leaf")]) {
            if (noted.has(leaf)) continue;
            noted.add(leaf);
            const layer = leaf.closest(".rd-flip");
            seen.push({ layer: layer?.className ?? "", hidden: layer?.getAttribute("aria-hidden") ?? null, strips: leaf.querySelectorAll(".rd-strip").length });
          }
        }
      }
    }).observe(document.querySelector(".rd-spread")!, { childList: true, subtree: true });
  });
const seenLeaves = () => page.evaluate(() => (window as unknown as { __leaves: unknown[] }).__leaves);
const leaves = () =>
  page.evaluate(() => [...document.querySelectorAll(".rd-flip .rd-leaf")].map((leaf) => leaf.querySelectorAll(".rd-strip").length));

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "kestrune-moves-e2e-"));
  const json = join(work, "moves.json");
  const copy = join(work, "moves.proof");
  writeFileSync(json, JSON.stringify(BOOK));
  execFileSync(MAKE_COPY!, [json, copy]);
  process.env.XDG_CONFIG_HOME = join(work, "config");
  host = await startHost([copy], READER_HOST);
  browser = await launchBrowser();
});

afterEach(async () => {
  expect(page.watched.errors).toEqual([]);
  await page.close();
});

afterAll(async () => {
  await browser?.close();
  expect(await host?.stop()).toBe(0);
  rmSync(work, { recursive: true, force: true });
});

describe("turning pages", () => {
  test("keys turn pages; a key in a text field, Escape and Tab do not", async () => {
    await open();
    expect(await where()).toMatch(/^page 1 of/);
    for (const [key, readout] of [
      ["ArrowRight", /^page 2 of/],
      ["PageDown", /^page 3 of/],
      ["Space", /^page 4 of/],
      ["ArrowDown", /^page 5 of/],
      ["ArrowLeft", /^page 4 of/],
      ["PageUp", /^page 3 of/],
      ["ArrowUp", /^page 2 of/],
    ] as const) {
      await page.keyboard.press(key);
      expect(await where(), key).toMatch(readout);
    }
    // Space and the arrows typed into the find box stay there.
    await page.locator(".rd-find").focus();
    await page.keyboard.type("a b");
    await page.keyboard.press("ArrowLeft");
    expect(await page.locator(".rd-find").inputValue()).toBe("a b");
    expect(await where()).toMatch(/^page 2 of/);
    await page.keyboard.press("Escape");
    expect(await page.locator(".rd-find").inputValue()).toBe("");
    // Escape outside a field leaves the screen, and Tab moves nothing.
    await page.locator(".rd-turn.is-on").focus();
    await page.keyboard.press("Escape");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.className)).toBe("rd-turn is-on");
    expect(await page.locator("#reading").count()).toBe(1);
    // In the find box Tab moves the focus on, as in any field.
    await page.locator(".rd-find").focus();
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.className)).not.toBe("rd-find");
    // Ctrl+F goes to the find box with its text selected.
    await page.locator(".rd-find").fill("harbour");
    await page.locator(".rd-turn.is-on").focus();
    await page.keyboard.press("Control+f");
    expect(
      await page.evaluate(() => {
        const box = document.activeElement as HTMLInputElement;
        return [box.className, box.selectionStart, box.selectionEnd];
      }),
    ).toEqual(["rd-find", 0, 7]);
  });

  test("the buttons beside the book turn pages and the first page cannot go back", async () => {
    await open();
    expect(await page.locator(".rd-turn.is-back").isDisabled()).toBe(true);
    await page.locator(".rd-turn.is-on").click();
    await page.locator(".rd-turn.is-on").click();
    expect(await where()).toMatch(/^page 3 of/);
    await page.locator(".rd-turn.is-back").click();
    expect(await where()).toMatch(/^page 2 of/);
    // Clicking a page turns nothing.
    await page.locator(".rd-spread .rd-page").click();
    expect(await where()).toMatch(/^page 2 of/);
  });

  // Each shown sheet: whether it carries an arrival class or moves itself,
  // and the animation each of its parts (column, folio) arrives with.
  const SHEET_AT_REST = { classes: [], animation: "none", opacity: "1" };
  const arrival = () =>
    page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page")].map((sheet) => ({
        sheet: {
          classes: [...sheet.classList].filter((c) => /^is-(from|fading)/.test(c)),
          animation: getComputedStyle(sheet).animationName,
          opacity: getComputedStyle(sheet).opacity,
        },
        parts: [...sheet.children].map((part) => getComputedStyle(part).animationName),
      })),
    );

  test("one page slides in from the side it comes from", async () => {
    await open();
    await page.keyboard.press("ArrowRight");
    expect(await arrival()).toEqual([{ sheet: SHEET_AT_REST, parts: ["rd-from-right", "rd-from-right"] }]);
    await page.keyboard.press("ArrowLeft");
    expect(await arrival()).toEqual([{ sheet: SHEET_AT_REST, parts: ["rd-from-left", "rd-from-left"] }]);
    expect(await page.locator(".rd-flip").count()).toBe(0);
  });

  test("a turn on a spread sends one leaf of 8 strips over, which lands and leaves the new pages", async () => {
    await open(SPREAD);
    expect(await where()).toMatch(/^pages 1\u20132 of/);
    await watchLeaves();
    await page.keyboard.press("ArrowRight");
    // What went up, read as it went up: a slow machine may land the leaf
    // before a look from here arrives.
    expect(await seenLeaves()).toEqual([{ layer: "rd-flip is-fwd", hidden: "true", strips: 8 }]);
    expect(await where()).toMatch(/^pages 3\u20134 of/);
    await expect.poll(() => page.locator(".rd-flip").count()).toBe(0);
    expect(await page.locator(".rd-spread > .rd-page .rd-folio").allTextContents()).toEqual(["3", "4"]);
    await page.keyboard.press("ArrowLeft");
    expect((await seenLeaves())[1]).toEqual({ layer: "rd-flip is-back", hidden: "true", strips: 8 });
    await expect.poll(() => page.locator(".rd-flip").count()).toBe(0);
    expect(await where()).toMatch(/^pages 1\u20132 of/);
  });

  test("a click while a leaf is in the air joins the run", async () => {
    await open(SPREAD);
    const strips = await page.evaluate(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, cancelable: true }));
      (document.querySelector(".rd-turn.is-on") as HTMLElement).click();
      return [...document.querySelectorAll(".rd-flip .rd-leaf")].map((leaf) => leaf.querySelectorAll(".rd-strip").length);
    });
    expect(strips).toEqual([8, 4]);
    await expect.poll(() => page.locator(".rd-flip").count()).toBe(0);
    expect(await where()).toMatch(/^pages 5\u20136 of/);
  });

  test("a held key riffles leaves of 4 strips, at most five in the air", async () => {
    await open(SPREAD);
    // Key repeats come faster than a leaf lands. A turn the other way puts
    // every leaf down at once; it comes in the same task, while leaves are
    // surely up, so it is cut as a turn of a run.
    const [counts, readout, after] = await page.evaluate(() => {
      const seen: number[][] = [];
      for (let i = 0; i < 8; i += 1) {
        document.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", repeat: true, bubbles: true, cancelable: true }));
        seen.push([...document.querySelectorAll(".rd-flip .rd-leaf")].map((leaf) => leaf.querySelectorAll(".rd-strip").length));
      }
      const readout = document.querySelector(".rd-where")?.textContent ?? "";
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true, cancelable: true }));
      const layer = document.querySelector(".rd-flip");
      return [seen, readout, [layer?.className, [...document.querySelectorAll(".rd-flip .rd-leaf")].map((leaf) => leaf.querySelectorAll(".rd-strip").length)]] as const;
    });
    expect(counts.map((c) => c.length)).toEqual([1, 2, 3, 4, 5, 5, 5, 5]);
    expect(counts.flat().every((strips) => strips === 4)).toBe(true);
    expect(readout).toMatch(/^pages 17\u201318 of/);
    expect(after).toEqual(["rd-flip is-back", [4]]);
    await expect.poll(() => page.locator(".rd-flip").count()).toBe(0);
    expect(await where()).toMatch(/^pages 15\u201316 of/);
  });

  test("with reduced motion no leaf is drawn and the new page fades in", async () => {
    await open(SPREAD);
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.keyboard.press("ArrowRight");
    expect(await page.locator(".rd-flip").count()).toBe(0);
    expect(await arrival()).toEqual([
      { sheet: SHEET_AT_REST, parts: ["rd-fade", "rd-fade"] },
      { sheet: SHEET_AT_REST, parts: ["rd-fade", "rd-fade"] },
    ]);
    expect(await where()).toMatch(/^pages 3\u20134 of/);
    await page.emulateMedia({ reducedMotion: "no-preference" });
  });

  test("the wheel banks its deltas into single turns", async () => {
    await open();
    await page.mouse.move(500, 400);
    await page.mouse.wheel(0, 50);
    expect(await where()).toMatch(/^page 1 of/);
    await page.mouse.wheel(0, 50);
    await expect.poll(where).toMatch(/^page 2 of/);
    await page.waitForTimeout(60);
    await page.mouse.wheel(0, 600);
    await expect.poll(where).toMatch(/^page 3 of/);
    await page.mouse.wheel(0, 60);
    await page.mouse.wheel(0, -60);
    await page.waitForTimeout(100);
    expect(await where()).toMatch(/^page 3 of/);
    await page.waitForTimeout(60);
    await page.mouse.wheel(0, -120);
    await expect.poll(where).toMatch(/^page 2 of/);
  });
});

describe("the chapter list", () => {
  test("lists the chapters, marks the current one and goes to the one picked", async () => {
    await open();
    await page.locator(".rd-jump").click();
    expect(await page.locator(".rd-jump").getAttribute("aria-expanded")).toBe("true");
    const rows = page.locator(".rd-chapters[role=menu] .rd-chapter-row[role=menuitem]");
    expect(await rows.allTextContents()).toEqual(["The Road", "Untitled chapter", "Last"]);
    expect(await page.locator(".rd-chapter-row[aria-current=true]").textContent()).toBe("The Road");
    // Escape leaves it open; a click on a row goes there and shuts it.
    await page.keyboard.press("Escape");
    expect(await page.locator(".rd-chapters").count()).toBe(1);
    await rows.nth(2).click();
    expect(await page.locator(".rd-chapters").count()).toBe(0);
    expect(await page.locator(".rd-jump").getAttribute("aria-expanded")).toBe("false");
    expect(await top()).toBe("Last");
    await page.locator(".rd-jump").click();
    expect(await page.locator(".rd-chapter-row[aria-current=true]").textContent()).toBe("Last");
    // A click elsewhere on the screen shuts it.
    await page.locator(".rd-where").click();
    expect(await page.locator(".rd-chapters").count()).toBe(0);
  });
});

describe("find", () => {
  const said = () => page.locator(".rd-find-row .rd-find-said").first();

  test("finds words whatever their case and shows them in their context", async () => {
    await open();
    await page.locator(".rd-find").fill("india");
    await expect.poll(() => page.locator(".rd-find-count").textContent()).toBe("1 paragraph");
    expect(await page.locator(".rd-finds").getAttribute("role")).toBe("listbox");
    expect(await page.locator(".rd-find-row[role=option] .rd-find-where").allTextContents()).toEqual(["The Road"]);
    expect(await said().textContent()).toBe(
      "\u2026and the merchants who reached India came home with pepper, cloth and stories that nobody in the\u2026",
    );
    expect(await said().locator("mark").textContent()).toBe("India");
  });

  test.each(["0.9", "1", "1.5"])("the find list stays inside a narrow window at the interface scale %s", async (scale) => {
    page = await openWindow(browser, host, "main", {
      viewport: { width: 640, height: 480 },
      before: [FORGET_PLACE, `localStorage.setItem("kestrune.ui.scale", ${JSON.stringify(scale)});`],
    });
    try {
      await expect.poll(() => page.locator(".rd-where").textContent()).toMatch(/ of \d+$/);
      await page.locator(".rd-find").fill("the");
      await expect.poll(() => page.locator(".rd-find-row").count()).toBeGreaterThan(1);
      const box = await page.evaluate(() => {
        const list = document.querySelector(".rd-finds")!.getBoundingClientRect();
        const find = document.querySelector(".rd-find")!.getBoundingClientRect();
        return { left: list.left, right: list.right, top: list.top, bottom: list.bottom, width: list.width, findLeft: find.left };
      });
      expect(box.left).toBeGreaterThanOrEqual(0);
      expect(box.right).toBeLessThanOrEqual(640);
      expect(box.top).toBeGreaterThanOrEqual(0);
      expect(box.bottom).toBeLessThanOrEqual(480);
      // As wide as the scale makes it, within the window's width less the margins.
      expect(box.width).toBeCloseTo(Math.min(380 * Number(scale), 640 - 1.8 * 14 * Number(scale)), 0);
    } finally {
      await page.evaluate(() => localStorage.removeItem("kestrune.ui.scale"));
    }
  });

  test("takes an opening bracket literally, and puts rows on the page as text", async () => {
    await open();
    await page.locator(".rd-find").fill("(");
    await expect.poll(() => page.locator(".rd-find-count").textContent()).toBe("1 paragraph");
    expect(await said().locator("mark").textContent()).toBe("(");
    await page.locator(".rd-find").fill("<b>x</b>");
    await expect.poll(() => page.locator(".rd-find-count").textContent()).toBe("Nothing found");
    expect(await page.locator(".rd-find-row").count()).toBe(0);
  });

  test("Enter walks the hits, tints the paragraph found, and wraps", async () => {
    await open();
    const box = page.locator(".rd-find");
    await box.fill("untitled");
    await box.press("Enter");
    const selected = () => page.locator(".rd-find-row[aria-selected]").locator(".rd-find-said mark").textContent();
    expect(await page.locator(".rd-find-count").textContent()).toBe("8 paragraphs");
    expect(await selected()).toBe("Untitled");
    expect(await page.locator(".rd-spread > .rd-page .rd-p.is-found").getAttribute("data-pid")).toBe("c2p1");
    for (let i = 2; i <= 8; i += 1) await box.press("Enter");
    expect(await page.locator(".rd-spread > .rd-page .rd-p.is-found").first().getAttribute("data-pid")).toBe("c2p8");
    await box.press("Enter");
    expect(await page.locator(".rd-spread > .rd-page .rd-p.is-found").first().getAttribute("data-pid")).toBe("c2p1");
    expect(await page.locator(".rd-find-row[aria-selected]").count()).toBe(1);
    // Typing more and pressing Enter at once searches for the new words first.
    await box.fill("the end came");
    await box.press("Enter");
    expect(await page.locator(".rd-find-count").textContent()).toBe("1 paragraph");
    expect(await top()).toBe("Last");
  });

  test("a row picked with the mouse goes there and ends finding", async () => {
    await open();
    await page.locator(".rd-find").fill("brackets");
    await page.locator(".rd-find-row").first().click();
    expect(await page.locator(".rd-finds").count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.className ?? "")).not.toBe("rd-find");
    expect(await page.locator(".rd-find").inputValue()).toBe("brackets");
    expect(await page.locator(".rd-p.is-found").getAttribute("data-pid")).toBe("c1p2");
    // The keys turn pages again.
    await page.keyboard.press("ArrowRight");
    expect(await where()).toMatch(/^page 2 of/);
  });

  test("digits offer a page, and Enter goes there at once", async () => {
    await open();
    await page.locator(".rd-find").fill("007");
    await expect.poll(() => page.locator(".rd-find-row").allTextContents()).toEqual(["Go to page 7"]);
    await page.locator(".rd-find").press("Enter");
    expect(await where()).toMatch(/^page 7 of/);
    // Enter does not wait for the pause.
    await page.locator(".rd-find").fill("012");
    await page.locator(".rd-find").press("Enter");
    expect(await where()).toMatch(/^page 12 of/);
    await page.locator(".rd-find").fill("0");
    await page.locator(".rd-find").press("Enter");
    expect(await where()).toMatch(/^page 1 of/);
    await page.locator(".rd-find").fill("99999");
    await page.locator(".rd-find").press("Enter");
    const total = /of (\d+)$/.exec((await where()) ?? "")?.[1];
    expect(await where()).toBe(`page ${total} of ${total}`);
  });
});

describe("the reading place", () => {
  test("is stored as the chapter and block, and the book opens there again", async () => {
    await open();
    await page.locator(".rd-jump").click();
    await page.locator(".rd-chapter-row", { hasText: "Untitled chapter" }).click();
    for (let i = 0; i < 6 && (await top()) !== "c2p3"; i += 1) await page.keyboard.press("ArrowRight");
    expect(await top()).toBe("c2p3");
    expect(await page.evaluate(() => localStorage.getItem("kestrune.reading.place"))).toBe('{"chapter":"c2","n":3,"from":0}');
    const readout = await where();
    await page.close();
    await open(SINGLE, { fresh: false });
    expect(await top()).toBe("c2p3");
    expect(await where()).toBe(readout);
    // A place in a chapter the book no longer holds opens it at the start.
    // Staged in the next window before its scripts, never in this one, which
    // may still store its own place as it goes.
    await page.close();
    await open(SINGLE, { fresh: false, before: [`localStorage.setItem("kestrune.reading.place", '{"chapter":"gone","n":2}');`] });
    expect(await where()).toMatch(/^page 1 of/);
  });
});
