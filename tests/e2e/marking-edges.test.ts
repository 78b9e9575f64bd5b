/// <reference types="node" />
// Marks at the edges of lines, pages and keys, in Chromium through the
// reader's own test host: words hung under the line stand clear of each
// other and are never cut at a page's foot; Escape with the focus in the
// marking bar shuts it and gives the focus back to the page, and Tab reaches
// the open-mark panel's boxes and buttons; a find hit and a selection that run
// on past a page's cut are tinted and selected where they are on view.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { contextOf } from "../../core/model/proof";
import { makeCopyOf, prose, type ChapterText } from "./copies";
import { launchBrowser, markSheets, onWindows, openByDialog, openWindow, sheetsRedrawn, startHost, type Browser, type Host } from "./harness";

const READER_HOST = process.env.KESTRUNE_READER_TEST_HOST;
const WINDOW = { width: 1100, height: 800 };
const SPREAD = { width: 1500, height: 900 };
const PLACE = "kestrune.reading.place";

let work: string;
let host: Host;
let browser: Browser;
let page: Page & { watched: { errors: string[] } };

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "kestrune-edges-e2e-"));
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
/** A window of its own, with no stored place, in Proof. */
async function newWindow(viewport: { width: number; height: number }): Promise<void> {
  if (page) {
    expect(page.watched.errors).toEqual([]);
    await page.close();
    expect(await host.post(`/__host/close?window=copy-${windows}`)).toBe(true);
  }
  windows += 1;
  page = await openWindow(browser, host, `copy-${windows}`, {
    viewport,
    before: [`localStorage.removeItem(${JSON.stringify(PLACE)});`, `localStorage.setItem("kestrune.proofing", "on");`],
  });
}

function makeCopy(chapters: ChapterText[], marks: object[] = []): string {
  return makeCopyOf(work, chapters, marks, "e");
}

let made = 0;
/** A mark as a copy brings it: over [from, to) of `text`, or a point at
 * `from` for the point kinds. */
function cameWith(pid: string, text: string, kind: string, from: number, to: number, words = "", note = ""): Record<string, unknown> {
  made += 1;
  return {
    id: `7a1c2e3f-4b5d-4e6f-8a7b-${String(made).padStart(12, "0")}`,
    paragraphId: pid,
    note,
    by: "Ada",
    pass: "d1",
    done: false,
    at: "2026-01-01T00:00:00.000Z",
    atSeq: made,
    kind,
    from,
    to,
    quote: text.slice(from, to),
    text: words,
    ...contextOf(text, from, to),
  };
}

/** Where the `nth` word of `text` starts and ends (words split at spaces). */
function wordAt(text: string, nth: number): { from: number; to: number } {
  const words = text.split(" ");
  const from = words.slice(0, nth).join(" ").length + (nth > 0 ? 1 : 0);
  return { from, to: from + (words[nth] as string).length };
}

/** Numbered words, each once in the book: any two together are found once. */
const numbered = (count: number, from = 1) => Array.from({ length: count }, (_, i) => `w${String(from + i).padStart(4, "0")}`).join(" ") + ".";

const where = () => page.locator(".rd-where").textContent();
const folio = () => page.locator(".rd-spread > .rd-page:not(.is-ruler) .rd-folio").first().textContent();
const rows = (path: string): Record<string, unknown>[] => {
  const out = execFileSync("sqlite3", ["-cmd", ".timeout 5000", "-json", path, "SELECT * FROM reading_marks ORDER BY at_seq, rowid"]).toString().trim();
  return out === "" ? [] : (JSON.parse(out) as Record<string, unknown>[]);
};

/** The words hung under the line on the pages shown: their boxes, their
 * paragraph, the column's edges and whether they show whole. */
const hung = () =>
  page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page:not(.is-ruler) .rd-added")].map((word) => {
      const box = word.getBoundingClientRect();
      const column = word.closest(".rd-col")!.getBoundingClientRect();
      return {
        text: word.textContent ?? "",
        pid: word.closest<HTMLElement>(".rd-p")!.dataset.pid!,
        left: box.left,
        right: box.right,
        top: box.top,
        bottom: box.bottom,
        whole: word.scrollWidth <= word.clientWidth,
        column: { left: column.left, right: column.right, bottom: column.bottom },
      };
    }),
  );

/** The pairs of hung words whose boxes overlap. */
function overlapping(words: Awaited<ReturnType<typeof hung>>): string[] {
  const out: string[] = [];
  for (let a = 0; a < words.length; a += 1) {
    for (let b = a + 1; b < words.length; b += 1) {
      const [x, y] = [words[a]!, words[b]!];
      if (x.left < y.right - 0.5 && y.left < x.right - 0.5 && x.top < y.bottom - 0.5 && y.top < x.bottom - 0.5) out.push(`${x.text} / ${y.text}`);
    }
  }
  return out;
}

describe.skipIf(onWindows)("words hung under the line", () => {
  test("a replacement's words and an insertion's next to it stand clear of each other, inside the column, in reading order", async () => {
    const english = "It was a dark and stormy night and the rain fell in torrents except at occasional intervals when it was checked by a violent gust of wind which swept up the streets.";
    const hebrew = "בראשית ברא אלהים את השמים ואת הארץ והארץ היתה תהו ובהו וחשך על פני תהום ורוח אלהים מרחפת על פני המים";
    const marks: object[] = [];
    // "a" replaced by longer words, an insertion at the next word.
    const a = wordAt(english, 2);
    marks.push(cameWith("h1p1", english, "replace", a.from, a.to, "swapped1323"));
    marks.push(cameWith("h1p1", english, "insert", wordAt(english, 3).from, wordAt(english, 3).from, "very"));
    // Three insertions on neighbouring short words.
    for (const nth of [8, 9, 10]) {
      const w = wordAt(english, nth);
      marks.push(cameWith("h1p1", english, "insert", w.from, w.from, `inserted${nth}`));
    }
    // The same in a right-to-left paragraph.
    const r = wordAt(hebrew, 1);
    marks.push(cameWith("h1p2", hebrew, "replace", r.from, r.to, "החלפה ארוכה מאוד"));
    marks.push(cameWith("h1p2", hebrew, "insert", wordAt(hebrew, 2).from, wordAt(hebrew, 2).from, "הוספה"));
    await newWindow(WINDOW);
    await openByDialog(page, host, makeCopy([{ id: "h1", title: "Crowded", texts: [english, hebrew] }], marks));
    await expect.poll(async () => (await hung()).length).toBe(7);
    const words = await hung();
    expect(overlapping(words)).toEqual([]);
    for (const word of words) {
      expect(word.left, word.text).toBeGreaterThanOrEqual(word.column.left - 0.5);
      expect(word.right, word.text).toBeLessThanOrEqual(word.column.right + 0.5);
      expect(word.whole, word.text).toBe(true);
    }
    // Reading order kept: left to right in English, right to left in Hebrew.
    const x = (text: string) => words.find((w) => w.text === text)!;
    expect(x("swapped1323").right).toBeLessThanOrEqual(x("very").left);
    expect(x("inserted8").right).toBeLessThanOrEqual(x("inserted9").left);
    expect(x("inserted9").right).toBeLessThanOrEqual(x("inserted10").left);
    expect(x("הוספה").right).toBeLessThanOrEqual(x("החלפה ארוכה מאוד").left);
  });

  test("the words under a page's last line are never cut at its foot: the packer counts their room", async () => {
    // Short paragraphs, each with an insertion on its last word, so that
    // the words hang under every paragraph's last line; then a paragraph
    // many pages long with an insertion every ninth word.
    const texts = Array.from({ length: 150 }, (_, i) => prose(`Short${i}`, 6 + ((i * 13) % 23)));
    const marks = texts.map((text, i) => {
      const last = text.lastIndexOf(" ") + 1;
      return cameWith(`f1p${i + 1}`, text, "insert", last, last, `foot${i}`);
    });
    const long = prose("Long", 2400);
    const longMarks = long
      .split(" ")
      .map((_, nth) => nth)
      .filter((nth) => nth % 9 === 4)
      .map((nth) => {
        const w = wordAt(long, nth);
        return cameWith("f2p1", long, "insert", w.from, w.from, `deep${nth}`);
      });
    await newWindow(WINDOW);
    await openByDialog(page, host, makeCopy([{ id: "f1", title: "Feet", texts }, { id: "f2", title: "Deep", texts: [long] }], [...marks, ...longMarks]));
    await expect.poll(where, { timeout: 60_000 }).toMatch(/ of \d+$/);
    const total = Number(/ of (\d+)$/.exec((await where()) ?? "")?.[1]);
    expect(total).toBeGreaterThan(30);

    const cut: string[] = [];
    /** Pages that end with room for the next paragraph's box but not for
     * the words hung under its last line: where the rule moved it on. */
    let movedOn = 0;
    let before: { slack: number; pid: string } | null = null;
    for (let n = 1; n <= total; n += 1) {
      await expect.poll(folio).toBe(String(n));
      const look = await page.evaluate(() => {
        const sheet = document.querySelector<HTMLElement>(".rd-spread > .rd-page:not(.is-ruler)")!;
        const column = sheet.querySelector(".rd-col")!;
        const bottom = column.getBoundingClientRect().bottom;
        const blocks = [...column.children] as HTMLElement[];
        const first = blocks[0]!;
        const last = blocks[blocks.length - 1]!;
        return {
          cut: [...sheet.querySelectorAll(".rd-added")].filter((w) => w.getBoundingClientRect().bottom > bottom + 0.5).map((w) => w.textContent ?? ""),
          first: { whole: first.classList.contains("rd-p") && !first.classList.contains("is-cont"), height: first.getBoundingClientRect().height, pid: first.dataset.pid ?? "" },
          last: { whole: last.classList.contains("rd-p") && !last.classList.contains("is-cut"), slack: bottom - last.getBoundingClientRect().bottom, pid: last.dataset.pid ?? "" },
        };
      });
      cut.push(...look.cut.map((text) => `page ${n}: ${text}`));
      if (before && look.first.whole && look.first.height <= before.slack + 0.5) movedOn += 1;
      before = look.last.whole ? { slack: look.last.slack, pid: look.last.pid } : null;
      if (n < total) await page.keyboard.press("ArrowRight");
    }
    expect(cut).toEqual([]);
    expect(movedOn).toBeGreaterThan(0);
  }, 180_000);
});

describe.skipIf(onWindows)("the marking bar, the open-mark panel and the keys", () => {
  // The first four letters of the first paragraph on view, selected as a
  // drag of the mouse selects them: the marking bar comes up.
  const selectFirstLetters = () =>
    page.evaluate(() => {
      const text = document.querySelector(".rd-spread > .rd-page .rd-p")!.firstChild!;
      const range = document.createRange();
      range.setStart(text, 0);
      range.setEnd(text, 4);
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
      text.parentElement!.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    });
  const focusIn = () =>
    page.evaluate(() => {
      const focus = document.activeElement;
      if (!focus || focus === document.body) return "page";
      if (focus.closest(".rd-bar")) return `bar: ${focus.textContent}`;
      if (focus.closest(".rd-open")) return `panel: ${focus.getAttribute("aria-label")}`;
      return focus.tagName;
    });

  test("Escape with the focus on a gesture shuts the bar and gives the focus back to the page, whose keys turn again", async () => {
    await newWindow(WINDOW);
    await openByDialog(page, host, makeCopy([{ id: "k1", title: "Keys", texts: Array.from({ length: 12 }, (_, i) => prose(`Key${i}`, 80)) }]));
    await selectFirstLetters();
    await expect.poll(() => page.locator(".rd-bar").count()).toBe(1);
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    expect(await focusIn()).toBe("bar: Replace\u2026");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".rd-bar").count()).toBe(0);
    expect(await focusIn()).toBe("page");
    await page.keyboard.press("ArrowRight");
    await expect.poll(folio).toBe("2");

    // From the asking bar's button too: the question goes with it, and
    // the page turns again.
    await page.keyboard.press("ArrowLeft");
    await expect.poll(folio).toBe("1");
    await selectFirstLetters();
    await page.locator(".rd-bar .rd-gesture", { hasText: "Note\u2026" }).click();
    await expect.poll(focusIn).toBe("bar: ");
    await page.keyboard.press("Tab");
    expect(await focusIn()).toBe("bar: Add mark");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".rd-bar").count()).toBe(0);
    expect(await focusIn()).toBe("page");
    await page.keyboard.press("ArrowRight");
    await expect.poll(folio).toBe("2");
  });

  test("Tab reaches the open-mark panel's boxes and buttons; Enter on ✕ takes the mark off, Escape on a button shuts the panel", async () => {
    const text = prose("Panel", 60);
    const first = wordAt(text, 0);
    const third = wordAt(text, 4);
    const marks = [cameWith("t1p1", text, "replace", first.from, first.to, "Pane"), cameWith("t1p1", text, "note", third.from, third.to, "", "look here")];
    await newWindow(WINDOW);
    const path = makeCopy([{ id: "t1", title: "Tabs", texts: [text, prose("After", 200)] }], marks);
    await openByDialog(page, host, path);
    expect(rows(path)).toHaveLength(2);

    // A replacement's panel: its words box, then its ✕.
    await page.locator(".rd-spread .rd-mark").first().click();
    await expect.poll(() => page.locator(".rd-open").count()).toBe(1);
    await page.keyboard.press("Tab");
    expect(await focusIn()).toBe("panel: What it should say");
    await page.keyboard.press("Tab");
    expect(await focusIn()).toBe("panel: Remove mark");
    await page.keyboard.press("Shift+Tab");
    expect(await focusIn()).toBe("panel: What it should say");
    // Keys typed into the box are the box's.
    await page.keyboard.press("End");
    await page.keyboard.type("s");
    await page.keyboard.press("Enter");
    await expect.poll(() => rows(path)[0]?.text).toBe("Panes");
    // The panel drawn again with the new words; Shift+Tab reaches its last
    // button, and Escape on it shuts the panel: the focus is the page's again.
    await expect.poll(() => page.locator(".rd-open .rd-said").inputValue()).toBe("Panes");
    await page.keyboard.press("Shift+Tab");
    await expect.poll(focusIn).toBe("panel: Remove mark");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".rd-open").count()).toBe(0);
    expect(await focusIn()).toBe("page");
    expect(rows(path)).toHaveLength(2);

    // A note's panel, reached from its end with Shift+Tab: Enter on ✕.
    await page.locator(".rd-spread .rd-note").first().click();
    await expect.poll(() => page.locator(".rd-open").count()).toBe(1);
    await page.keyboard.press("Shift+Tab");
    expect(await focusIn()).toBe("panel: Remove mark");
    await page.keyboard.press("Enter");
    await expect.poll(() => rows(path).map((r) => r.kind)).toEqual(["replace"]);
    await expect.poll(() => page.locator(".rd-open").count()).toBe(0);
    // With no panel or bar up, Tab walks nowhere.
    await page.keyboard.press("Tab");
    expect(await focusIn()).toBe("page");
  });
});

/** The numbered words of the paragraph part on the first page shown:
 * its last one, counted from 1. */
const lastOnPage = () =>
  page.evaluate(() => {
    const parts = [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page:not(.is-ruler) .rd-p")].filter((p) => p.dataset.pid === "r1p2");
    const words = (parts[0]!.textContent ?? "").trim().split(/\s+/);
    return Number(/^w(\d+)/.exec(words[words.length - 1]!)![1]);
  });

/** The words the find tint covers, each range's, and whether each lies on
 * a page shown. */
const foundTint = () =>
  page.evaluate(() => {
    const found = (CSS as unknown as { highlights: Map<string, Set<Range>> }).highlights.get("rd-found");
    const spread = document.querySelector(".rd-spread")!;
    return (found ? [...found] : [])
      .filter((r) => !r.collapsed)
      .map((r) => ({ text: r.toString().trim(), shown: spread.contains(r.startContainer) && spread.contains(r.endContainer) }));
  });

describe.skipIf(onWindows)("words that run on past a page's cut", () => {

  test("a find hit across the cut is tinted where it is on view", async () => {
    await newWindow(WINDOW);
    await openByDialog(page, host, makeCopy([{ id: "r1", title: "Run on", texts: ["A short one first.", numbered(3000)] }]));
    const last = await lastOnPage();
    const asked = `w${String(last).padStart(4, "0")} w${String(last + 1).padStart(4, "0")}`;
    await page.locator(".rd-find").fill(asked);
    await page.locator(".rd-find").press("Enter");
    await expect.poll(() => page.locator(".rd-find-count").textContent()).toBe("1 paragraph");
    const tint = await foundTint();
    expect(tint).toEqual([{ text: asked.split(" ")[0], shown: true }]);
    // Turned to, the part after the cut is tinted on its page.
    await page.locator(".rd-find").blur();
    const before = await folio();
    await page.keyboard.press("ArrowRight");
    await expect.poll(folio).not.toBe(before);
    expect(await foundTint()).toEqual([{ text: asked.split(" ")[1], shown: true }]);
  });

  test("a find hit across the cut between a spread's pages is tinted on both pages, and not over the folio between them", async () => {
    await newWindow(SPREAD);
    await openByDialog(page, host, makeCopy([{ id: "r1", title: "Run on", texts: ["A short one first.", numbered(3000)] }]));
    const last = await lastOnPage();
    const asked = `w${String(last).padStart(4, "0")} w${String(last + 1).padStart(4, "0")}`;
    await page.locator(".rd-find").fill(asked);
    await page.locator(".rd-find").press("Enter");
    await expect.poll(() => page.locator(".rd-find-count").textContent()).toBe("1 paragraph");
    expect(await foundTint()).toEqual(asked.split(" ").map((text) => ({ text, shown: true })));
  });

  test("a selection across the two pages of a spread is selected again where it is on view after a change of size, and the bar is about all of it", async () => {
    await newWindow(SPREAD);
    const path = makeCopy([{ id: "r1", title: "Run on", texts: ["A short one first.", numbered(3000)] }]);
    await openByDialog(page, host, path);
    expect(await page.locator(".rd-spread > .rd-page:not(.is-ruler)").count()).toBe(2);
    const last = await lastOnPage();
    // From about four lines above the left page's foot to the third word of
    // the right page.
    const [from, to] = [last - 30, last + 3];
    const said = await page.evaluate(
      ({ from, to }) => {
        const parts = [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page:not(.is-ruler) .rd-p")].filter((p) => p.dataset.pid === "r1p2");
        const at = (part: HTMLElement, word: string, end: boolean): [Node, number] => {
          const walker = document.createTreeWalker(part, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const i = (node.textContent ?? "").indexOf(word);
            if (i >= 0) return [node, end ? i + word.length : i];
          }
          throw new Error(`no ${word}`);
        };
        const range = document.createRange();
        range.setStart(...at(parts[0]!, `w${String(from).padStart(4, "0")}`, false));
        range.setEnd(...at(parts[1]!, `w${String(to).padStart(4, "0")}`, true));
        window.getSelection()!.removeAllRanges();
        window.getSelection()!.addRange(range);
        parts[0]!.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
        return window.getSelection()!.toString();
      },
      { from, to },
    );
    await expect.poll(() => page.locator(".rd-bar .rd-why").textContent()).toBe(`\u201c${said.slice(0, 40)}\u2026\u201d`);

    // One page, shorter: the words run on past the new page's foot.
    await page.setViewportSize(WINDOW);
    await expect.poll(() => page.locator(".rd-spread > .rd-page:not(.is-ruler)").count()).toBe(1);
    await expect.poll(() => page.locator(".rd-bar").count()).toBe(1);
    const now = await page.evaluate(() => {
      const selection = window.getSelection()!;
      const range = selection.getRangeAt(0);
      const spread = document.querySelector(".rd-spread")!;
      return { text: selection.toString(), shown: spread.contains(range.startContainer) && spread.contains(range.endContainer) };
    });
    expect(now.shown).toBe(true);
    expect(now.text.length).toBeGreaterThan(0);
    expect(now.text.length).toBeLessThan(said.length);
    // The selection held the folio between the two pages too.
    expect(said.startsWith(now.text.trimEnd())).toBe(true);
    expect(await page.locator(".rd-bar .rd-why").textContent()).toBe(`\u201c${said.slice(0, 40)}\u2026\u201d`);
    // Take out strikes all the words selected before, not only those on view.
    await page.locator(".rd-bar .rd-gesture", { hasText: "Take out" }).click();
    await expect.poll(() => rows(path).length).toBe(1);
    const words = Array.from({ length: to - from + 1 }, (_, i) => `w${String(from + i).padStart(4, "0")}`).join(" ");
    expect(rows(path)[0]).toMatchObject({ kind: "strike", quote: words });
  });
});

describe.skipIf(onWindows)("the bar, a selection and the find tint when the pages shown change", () => {
  const bar = () => page.evaluate(() => document.querySelector(".rd-bar .rd-why")?.textContent ?? null);
  const selected = () => page.evaluate(() => window.getSelection()?.toString() ?? "");
  /** Selects `needle` in paragraph `pid` on the pages shown, as a drag that
   * ends there would. */
  const select = (pid: string, needle: string) =>
    page.evaluate(
      ({ pid, needle }) => {
        const part = [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page:not(.is-ruler) .rd-p")].find((p) => p.dataset.pid === pid)!;
        const walker = document.createTreeWalker(part, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const at = (node.textContent ?? "").indexOf(needle);
          if (at < 0) continue;
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + needle.length);
          window.getSelection()!.removeAllRanges();
          window.getSelection()!.addRange(range);
          part.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
          return;
        }
        throw new Error(`no ${needle} in ${pid}`);
      },
      { pid, needle },
    );
  const chapter = async (title: string) => {
    await page.locator(".rd-jump").click();
    await page.locator(".rd-chapter-row", { hasText: title }).click();
  };

  test("a chapter jump or a page number shuts the bar, which opens again over its words only where they are on view", async () => {
    await newWindow(WINDOW);
    const chapters = ["One", "Two", "Three"].map((title, c) => ({
      id: `k${c + 1}`,
      title,
      texts: Array.from({ length: 12 }, (_, i) => prose(`${title}${i}`, 80)),
    }));
    const path = makeCopy(chapters);
    await openByDialog(page, host, path);
    for (const move of [() => chapter("Two"), async () => {
      await page.locator(".rd-find").fill("3");
      await page.locator(".rd-find").press("Enter");
    }]) {
      await select("k1p1", "One0");
      await expect.poll(bar).toBe("\u201cOne0\u201d");
      await move();
      await expect.poll(folio).not.toBe("1");
      expect(await bar()).toBeNull();
      expect(await selected()).toBe("");
      await chapter("One");
      await expect.poll(folio).toBe("1");
      expect(await bar()).toBeNull();
    }
    // Gone to the chapter already shown: the same words, selected, and the
    // bar over them, whose Take out strikes them.
    await select("k1p1", "One0");
    await expect.poll(bar).toBe("\u201cOne0\u201d");
    await chapter("One");
    await expect.poll(selected).toBe("One0");
    expect(await bar()).toBe("\u201cOne0\u201d");
    await page.locator(".rd-bar .rd-gesture", { hasText: "Take out" }).click();
    await expect.poll(() => rows(path).map((r) => [r.kind, r.paragraph_id, r.quote])).toEqual([["strike", "k1p1", "One0"]]);
  });

  test("through sizes that leave them out of view, the words selected and the find tint come back where they are on view", async () => {
    await newWindow(WINDOW);
    await openByDialog(page, host, makeCopy([{ id: "r1", title: "Run on", texts: ["A short one first.", numbered(3000)] }]));
    // Words on the first page's last lines: a shorter page leaves them out.
    const last = await lastOnPage();
    const words = `w${String(last - 2).padStart(4, "0")}`;
    await select("r1p2", words);
    await expect.poll(bar).toBe(`\u201c${words}\u201d`);
    const resize = async (size: { width: number; height: number }) => {
      await markSheets(page);
      await page.setViewportSize(size);
      await expect.poll(() => sheetsRedrawn(page)).toBe(true);
    };
    await resize({ width: 1100, height: 520 });
    expect(await bar()).toBeNull();
    expect(await selected()).toBe("");
    await resize(WINDOW);
    await expect.poll(selected).toBe(words);
    expect(await bar()).toBe(`\u201c${words}\u201d`);
    await page.keyboard.press("Escape");

    // The same for the word found.
    await page.locator(".rd-find").fill(words);
    await page.locator(".rd-find").press("Enter");
    await expect.poll(foundTint).toEqual([{ text: words, shown: true }]);
    await resize({ width: 1100, height: 520 });
    expect(await foundTint()).toEqual([]);
    await resize(WINDOW);
    await expect.poll(foundTint).toEqual([{ text: words, shown: true }]);
  });
});
