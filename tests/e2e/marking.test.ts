/// <reference types="node" />
// Marking on the reading screen, in Chromium through the reader's own test
// host: selections and bare clicks on real pages, the bar of gestures with
// its hints and refusals, the question for words, the panel of a drawn mark,
// and what reached the copy file after each gesture, read back from the file
// itself with the sqlite3 program. What reaches the native side (placing
// marks, failed writes, quick writes) runs against the Windows reader too
// (harness.ts); the page's own drawing and keys only against one.

import { execFileSync } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { contextOf } from "../../core/model/proof";
import { launchBrowser, onCommand, onWindows, openByDialog, openWindow, startHost, type Browser, type Host } from "./harness";
import { writeCopy } from "./copies";

const READER_HOST = process.env.KESTRUNE_READER_TEST_HOST;
const MAKE_COPY = process.env.KESTRUNE_MAKE_COPY;
const WINDOW = { width: 1100, height: 800 };
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const UTC_MS = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
const NOT_SAVED =
  "Your marks are NOT being saved. Save this copy to your own Documents folder, open it from there, and mark it again.";

let work: string;
let host: Host;
let browser: Browser;
let main: Page;
/** Every command the page sent, in order, with its arguments. */
let sent: { command: string; args: Record<string, unknown> }[] = [];

interface Para {
  id: string;
  text: string;
  marks?: { from: number; to: number; type: string }[];
}

/** The title of the copy made last. */
let lastTitle = "";
function makeCopy(paragraphs: Para[][], extra: { marks?: object[] } = {}): string {
  const chapter = {
    id: "c1",
    title: "One",
    dropCap: 0,
    wordTarget: 0,
    scenes: paragraphs.map((list, i) => ({ id: `s${i}`, title: "", paragraphs: list.map((p) => ({ parents: [], ...p })) })),
  };
  const made = writeCopy(work, [chapter], extra.marks);
  lastTitle = made.title;
  return made.path;
}

/** The rows of `reading_marks`, as the file holds them. */
function rows(path: string): Record<string, unknown>[] {
  const out = execFileSync("sqlite3", ["-cmd", ".timeout 5000", "-json", path, "SELECT * FROM reading_marks ORDER BY at_seq, rowid"]).toString().trim();
  return out === "" ? [] : (JSON.parse(out) as Record<string, unknown>[]);
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "kestrune-marking-e2e-"));
  host = await startHost([], READER_HOST);
  browser = await launchBrowser();
  main = await openWindow(browser, host, "main", { viewport: WINDOW });
  onCommand(main, (command, args) => sent.push({ command, args }));
});

afterAll(async () => {
  await browser?.close();
  expect(await host?.stop()).toBe(0);
  rmSync(work, { recursive: true, force: true });
});

// ------------------------------------------------------------------ helpers

/** Opens `path` through the open flow and waits for its first view, in the
 * mode asked for. */
async function open(path: string, mode: "proof" | "read" = "proof"): Promise<void> {
  await openByDialog(main, host, path);
  await setMode(mode);
  sent = [];
}

async function setMode(mode: "proof" | "read"): Promise<void> {
  await main.click(`.rd-mode .step[data-mode="${mode}"]`);
  await expect.poll(() => main.evaluate(() => document.getElementById("reading")!.classList.contains("is-proofing"))).toBe(mode === "proof");
}

/**
 * Selects words on the page as a reader's drag leaves them, then lets the
 * page see the mouse-up: the `nth` occurrence of `needle` in the paragraph's
 * own text as drawn (what marks draw is skipped while looking, so the page
 * has to map the position back itself). An empty needle at `at` characters
 * into the found text makes a bare click there. Returns once the page has
 * seen the selection settle: the page answers a mouse-up from a zero-delay
 * timer, and timers of equal delay run in the order they were set, so a
 * zero-delay timer set after the event runs after the page's.
 */
async function select(pid: string, needle: string, options: { nth?: number; collapsed?: boolean; part?: number } = {}): Promise<void> {
  await main.evaluate(
    async ({ pid, needle, nth, collapsed, part }) => {
      const parts = [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page:not(.is-ruler) .rd-p")].filter((p) => p.dataset.pid === pid);
      const paragraph = parts[part]!;
      let seen = 0;
      const walker = document.createTreeWalker(paragraph, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.parentElement!.closest(".rd-added, .rd-note, .rd-caret")) continue;
        let at = (node.textContent ?? "").indexOf(needle);
        while (at >= 0) {
          if (seen === nth) {
            const range = document.createRange();
            range.setStart(node, at);
            range.setEnd(node, collapsed ? at : at + needle.length);
            const selection = window.getSelection()!;
            selection.removeAllRanges();
            selection.addRange(range);
            node.parentElement!.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
            await new Promise((settled) => setTimeout(settled, 0));
            return;
          }
          seen += 1;
          at = (node.textContent ?? "").indexOf(needle, at + 1);
        }
      }
      throw new Error(`no ${needle} in ${pid}`);
    },
    { pid, needle, nth: options.nth ?? 0, collapsed: options.collapsed ?? false, part: options.part ?? 0 },
  );
}

/** Returns once the page has answered the mouse-up last sent to it (see
 * `select`). */
const settled = () => main.evaluate(() => new Promise((done) => setTimeout(done, 0)));

interface BarLook {
  gestures: string[];
  caption: string;
  refused: boolean;
  asking: boolean;
}

function bar(): Promise<BarLook | null> {
  return main.evaluate(() => {
    const element = document.querySelector(".rd-bar");
    if (!element) return null;
    const why = element.querySelector(".rd-why");
    return {
      gestures: [...element.querySelectorAll(".rd-gestures .rd-gesture")].map((b) => b.textContent ?? ""),
      caption: why?.textContent ?? "",
      refused: Boolean(why?.classList.contains("is-refused")),
      asking: element.classList.contains("is-asking"),
    };
  });
}

async function gesture(label: string): Promise<void> {
  await expect.poll(async () => (await bar())?.gestures.includes(label)).toBe(true);
  await main.locator(".rd-bar .rd-gesture", { hasText: label }).first().click();
}

/** Selects, makes a gesture and, for one that asks, answers it. */
async function markWith(pid: string, needle: string, label: string, words?: string, nth = 0): Promise<void> {
  await select(pid, needle, { nth });
  await gesture(label);
  if (words !== undefined) {
    await main.locator(".rd-bar.is-asking .rd-said").fill(words);
    await main.keyboard.press("Enter");
  }
  await expect.poll(bar).toBeNull();
}

/** A paragraph of about `words` words that reads as prose, opening with `seed`. */
function prose(seed: string, words: number): string {
  const pool = ["the", "harbour", "light", "was", "lit", "again", "and", "boats", "came", "home", "slowly", "under", "grey", "skies"];
  const out = [seed];
  for (let i = 1; i < words; i += 1) out.push(pool[(i * 5 + seed.length) % pool.length] as string);
  return out.join(" ") + ".";
}

let madeMarks = 0;
/** A mark as a copy brings it, over the first `needle` in `text` (a point
 * before it for the point kinds). */
function cameWith(pid: string, text: string, kind: string, needle: string, extra: { note?: string; text?: string } = {}): Record<string, unknown> {
  madeMarks += 1;
  const from = text.indexOf(needle);
  if (from < 0) throw new Error(`no ${needle} in ${pid}`);
  const to = kind === "insert" || kind === "para" ? from : from + needle.length;
  return {
    id: `0d9b5f8e-1c2a-4b3c-8d4e-${String(madeMarks).padStart(12, "0")}`,
    paragraphId: pid,
    note: extra.note ?? "",
    by: "Bo",
    pass: "d0",
    done: false,
    at: "2026-01-01T10:00:00.000Z",
    atSeq: madeMarks,
    kind,
    from,
    to,
    quote: text.slice(from, to),
    text: extra.text ?? "",
    ...contextOf(text, from, to),
  };
}

const where = () => main.locator(".rd-where").textContent();

/** The title bar's words, whether they tell a failure, and their tooltip. */
const title = () =>
  main.evaluate(() => {
    const element = document.querySelector("#titlebar .bar-title") as HTMLElement;
    return { text: element.textContent, trouble: element.classList.contains("is-trouble"), tip: element.title };
  });

function saves(): Record<string, unknown>[] {
  return sent.filter((s) => s.command === "copy_save_mark").map((s) => s.args.mark as Record<string, unknown>);
}

// ------------------------------------------------------------------- tests

describe("placing a mark", () => {
  test("Take out over one word writes the exact mark into the file at once", async () => {
    const path = makeCopy([[{ id: "p1", text: "a big dog" }]]);
    await open(path);
    await select("p1", "big");
    expect(await bar()).toEqual({
      gestures: ["Take out", "Replace\u2026", "Insert\u2026", "Swap", "Close up", "Caps", "Lower", "\u00b6", "Note\u2026"],
      caption: "\u201cbig\u201d",
      refused: false,
      asking: false,
    });
    await gesture("Take out");
    await expect.poll(() => rows(path).length).toBe(1);
    const [row] = rows(path);
    expect(row).toMatchObject({
      paragraph_id: "p1",
      note: "",
      who: "Ada",
      pass: "d1",
      done: 0,
      at_seq: 3,
      kind: "strike",
      from_at: 2,
      to_at: 5,
      quote: "big",
      text: "",
      before_text: "a ",
      after_text: " dog",
    });
    expect(row!.id).toMatch(UUID_V4);
    expect(row!.at).toMatch(UTC_MS);
    // The whole mark crossed the bridge, its keys in the record's order.
    await expect.poll(() => saves().length).toBe(1);
    expect(saves().map((m) => Object.keys(m))).toEqual([
      ["id", "paragraphId", "note", "by", "pass", "done", "at", "atSeq", "kind", "from", "to", "quote", "text", "before", "after"],
    ]);
    // Drawn over the words, the bar gone, the selection cleared.
    expect(await bar()).toBeNull();
    const drawn = await main.evaluate(() => {
      const wrapper = document.querySelector(".rd-p .rd-mark") as HTMLElement;
      return { kind: wrapper.dataset.kind, ids: wrapper.dataset.marks, words: wrapper.textContent, selected: String(window.getSelection()) };
    });
    expect(drawn).toEqual({ kind: "strike", ids: row!.id, words: "big", selected: "" });
  });

  test("offsets count UTF-16 units of the paragraph's own text, never what the marks draw", async () => {
    const path = makeCopy([[{ id: "p1", text: "\u{1F600} big dog" }]]);
    await open(path);
    // A bare click before "big" offers only the point gestures.
    await select("p1", "big", { collapsed: true });
    expect(await bar()).toEqual({ gestures: ["Insert\u2026", "\u00b6"], caption: "At this spot.", refused: false, asking: false });
    await gesture("Insert\u2026");
    expect(await main.locator(".rd-bar.is-asking .rd-ask").textContent()).toBe("Insert:");
    await main.keyboard.type("very");
    await main.keyboard.press("Enter");
    await expect.poll(() => rows(path).length).toBe(1);
    expect(rows(path)[0]).toMatchObject({ kind: "insert", from_at: 3, to_at: 3, quote: "", text: "very", before_text: "\u{1F600} ", after_text: "big dog" });
    // The insert now stands drawn before "big": a caret and its words.
    expect(
      await main.evaluate(() => {
        const point = document.querySelector(".rd-p .rd-point") as HTMLElement;
        return [point.dataset.kind, point.querySelector(".rd-caret")?.textContent, point.querySelector(".rd-added")?.textContent];
      }),
    ).toEqual(["insert", "\u2038", "very"]);
    await markWith("p1", "big", "Take out");
    await expect.poll(() => rows(path).length).toBe(2);
    expect(rows(path)[1]).toMatchObject({ kind: "strike", from_at: 3, to_at: 6, quote: "big" });
  });

  test("each of the nine marks once, with the words and notes they ask for", async () => {
    const text = "The cup board held one two three words in Caps and LOUD ones here.";
    const path = makeCopy([[{ id: "p1", text }]]);
    await open(path);
    const cases: [string, string, string | undefined, Record<string, unknown>][] = [
      ["held", "Replace\u2026", "kept", { kind: "replace", quote: "held", text: "kept" }],
      ["one", "Insert\u2026", "only", { kind: "insert", quote: "", text: "only" }],
      ["two three", "Swap", undefined, { kind: "transpose", quote: "two three" }],
      ["cup board", "Close up", undefined, { kind: "closeup", quote: "cup board" }],
      ["cup", "Take out", undefined, { kind: "strike", quote: "cup" }],
      ["words", "Caps", undefined, { kind: "caps", quote: "words" }],
      ["LOUD", "Lower", undefined, { kind: "lower", quote: "LOUD" }],
      ["and", "\u00b6", undefined, { kind: "para", quote: "" }],
      ["ones", "Note\u2026", "too many", { kind: "note", quote: "ones", note: "too many", text: "" }],
    ];
    for (const [needle, label, words, expected] of cases) {
      const before = rows(path).length;
      await markWith("p1", needle, label, words);
      await expect.poll(() => rows(path).length).toBe(before + 1);
      const row = rows(path)[before]!;
      const from = text.indexOf(needle);
      expect(row).toMatchObject({ ...expected, from_at: from });
      expect(row.to_at).toBe(expected.quote === "" ? from : from + needle.length);
    }
    const drawn = await main.evaluate(() => ({
      kinds: [...document.querySelectorAll(".rd-p [data-kind]")].map((e) => (e as HTMLElement).dataset.kind),
      added: [...document.querySelectorAll(".rd-p .rd-added")].map((e) => e.textContent),
      notes: [...document.querySelectorAll(".rd-p .rd-note")].map((e) => e.textContent),
    }));
    expect(drawn.added).toEqual(["kept", "only", "\u00b6"]);
    expect(drawn.notes).toEqual(["Ada: too many"]);
    expect(new Set(drawn.kinds.flatMap((k) => k!.split(" ")))).toEqual(
      new Set(["strike", "replace", "insert", "transpose", "closeup", "caps", "lower", "para", "note"]),
    );
  });

  test("refusals stand in the caption, heavier, and the selection stays to be changed", async () => {
    const path = makeCopy([[{ id: "p1", text: "Start of A BIG dog day" }]]);
    await open(path);
    const cases: [string, string, string, boolean][] = [
      ["Start", "\u00b6", "Already a paragraph break here.", false],
      ["BIG", "Swap", "Select both words to swap.", false],
      ["BIG", "Caps", "Already capitals.", false],
      ["Start", "Close up", "No space to close up.", false],
      ["Start", "\u00b6", "Already a paragraph break here.", true],
    ];
    for (const [needle, label, refusal, collapsed] of cases) {
      await select("p1", needle, { collapsed });
      await gesture(label);
      await expect.poll(bar).toMatchObject({ caption: refusal, refused: true });
      expect(await main.evaluate(() => String(window.getSelection()))).toBe(collapsed ? "" : needle);
    }
    // Pointing at a button shows its hint again, in the quiet style.
    await main.hover(".rd-bar .rd-gesture");
    expect(await bar()).toMatchObject({ caption: "New words go in at the start of what you selected. Nothing is taken out.", refused: false });
    expect(rows(path)).toEqual([]);
    expect(saves()).toEqual([]);
  });

  test("an ask answered with blank words, or left with Escape, sends nothing", async () => {
    const path = makeCopy([[{ id: "p1", text: "a big dog" }]]);
    await open(path);
    await markWith("p1", "big", "Replace\u2026", "   ");
    await select("p1", "dog");
    await gesture("Note\u2026");
    await main.keyboard.type("half a thought");
    await main.keyboard.press("Escape");
    await expect.poll(bar).toBeNull();
    // A key typed in the box turns no page and reaches no other key.
    expect(await main.locator("#reading").count()).toBe(1);
    expect(saves()).toEqual([]);
    expect(rows(path)).toEqual([]);
  });

  test("a drag across two paragraphs, or a click in Read, opens no bar", async () => {
    const path = makeCopy([[{ id: "p1", text: "First words here." }, { id: "p2", text: "Second words there." }]]);
    await open(path);
    await main.evaluate(async () => {
      const [a, b] = [...document.querySelectorAll(".rd-spread .rd-p")];
      const range = document.createRange();
      range.setStart(a!.firstChild!, 2);
      range.setEnd(b!.firstChild!, 4);
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
      a!.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
      await new Promise((settled) => setTimeout(settled, 0));
    });
    expect(await bar()).toBeNull();
    await setMode("read");
    // A real click between two letters.
    const box = await main.locator('.rd-p[data-pid="p1"]').boundingBox();
    await main.mouse.click(box!.x + 40, box!.y + box!.height / 2);
    await settled();
    expect(await bar()).toBeNull();
    expect(await main.locator(".rd-pointer:not([hidden])").count()).toBe(0);
    expect(rows(path)).toEqual([]);
  });

  test("a real drag with the mouse selects words and a real click places a point", async () => {
    const path = makeCopy([[{ id: "p1", text: "a big dog ran" }]]);
    await open(path);
    const spot = await main.evaluate(() => {
      const text = document.querySelector(".rd-spread .rd-p")!.firstChild!;
      const rect = (a: number, b: number) => {
        const range = document.createRange();
        range.setStart(text, a);
        range.setEnd(text, b);
        return range.getBoundingClientRect();
      };
      const big = rect(2, 5);
      const gap = rect(6, 6);
      return { y: big.top + big.height / 2, x0: big.left + 1, x1: big.right - 1, gx: gap.left, gy: gap.top + gap.height / 2 };
    });
    await main.mouse.move(spot.x0, spot.y);
    await main.mouse.down();
    await main.mouse.move(spot.x1, spot.y, { steps: 4 });
    await main.mouse.up();
    await expect.poll(bar).toMatchObject({ caption: "\u201cbig\u201d" });
    // The caret follows the pointer over the prose, and hides while a bar is open.
    expect(await main.locator(".rd-pointer:not([hidden])").count()).toBe(0);
    await main.mouse.click(spot.gx, spot.gy);
    await expect.poll(bar).toMatchObject({ gestures: ["Insert\u2026", "\u00b6"], caption: "At this spot." });
    await gesture("\u00b6");
    await expect.poll(() => rows(path).length).toBe(1);
    expect(rows(path)[0]).toMatchObject({ kind: "para", from_at: 6, to_at: 6 });
    // Over a drawn caret the pointer's caret hides; over the words it shows.
    await main.mouse.move(spot.x0 + 4, spot.y);
    await expect.poll(() => main.locator(".rd-pointer:not([hidden]) svg").count()).toBe(1);
  });

  test("a real triple-click picks the whole paragraph, and nothing of the block after it", async () => {
    const second = "The middle one runs on for a while, so that it takes more than a single line of the page to say what it has to say.";
    const path = makeCopy([
      [{ id: "p1", text: "A first paragraph." }, { id: "p2", text: second, marks: [{ from: 4, to: 10, type: "em" }] }],
      [{ id: "p3", text: "The last words, after a break." }],
    ]);
    await open(path);
    const cases: [string, string][] = [
      ["p2", second], // with emphasis, followed by a scene break
      ["p1", "A first paragraph."], // followed by a paragraph
      ["p3", "The last words, after a break."], // the last on its page: only the folio follows
    ];
    for (const [pid, text] of cases) {
      const before = rows(path).length;
      await main.locator(`.rd-spread .rd-p[data-pid="${pid}"]`).click({ clickCount: 3, position: { x: 60, y: 12 } });
      await expect.poll(async () => (await bar())?.gestures.includes("Take out")).toBe(true);
      await gesture("Take out");
      await expect.poll(() => rows(path).length).toBe(before + 1);
      expect(rows(path)[before]).toMatchObject({ paragraph_id: pid, kind: "strike", from_at: 0, to_at: text.length, quote: text });
    }
  });

  test("lines of verse are drawn as lines, and marks on them keep the text's offsets", async () => {
    const text = "Roses are red,\nviolets are blue;\u2028sugar is sweet,\u2028\nand so are you.";
    const path = makeCopy([[{ id: "v", text }]]);
    await open(path);
    // Each line of the verse starts a line of the page, at the same left
    // edge, one below the other; the empty line between the U+2028 and the
    // line feed keeps its line too.
    const lines = () =>
      main.evaluate(() => {
        const p = document.querySelector<HTMLElement>('.rd-spread .rd-p[data-pid="v"]')!;
        const boxes: { word: string; left: number; top: number }[] = [];
        const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (node.parentElement!.closest(".rd-added, .rd-note, .rd-caret")) continue;
          for (const word of ["Roses", "violets", "sugar", "and"]) {
            const at = (node.textContent ?? "").indexOf(word);
            if (at < 0) continue;
            const range = document.createRange();
            range.setStart(node, at);
            range.setEnd(node, at + 1);
            const box = range.getBoundingClientRect();
            boxes.push({ word, left: Math.round(box.left), top: Math.round(box.top) });
          }
        }
        return { boxes, line: parseFloat(getComputedStyle(p).lineHeight), indent: parseFloat(getComputedStyle(p).textIndent) };
      });
    const drawn = await lines();
    expect(drawn.boxes.map((b) => b.word)).toEqual(["Roses", "violets", "sugar", "and"]);
    const [roses, violets, sugar, and] = drawn.boxes as [(typeof drawn.boxes)[0], (typeof drawn.boxes)[0], (typeof drawn.boxes)[0], (typeof drawn.boxes)[0]];
    expect(violets.top - roses.top).toBeCloseTo(drawn.line, 0);
    expect(sugar.top - violets.top).toBeCloseTo(drawn.line, 0);
    expect(and.top - sugar.top).toBeCloseTo(2 * drawn.line, 0);
    // The first line is indented unless it follows the heading; the others
    // start at the paragraph's edge.
    expect(new Set([violets.left, sugar.left, and.left]).size).toBe(1);
    // Marks over words on later lines count the paragraph's own text.
    await markWith("v", "sugar", "Take out");
    await markWith("v", "you", "Replace\u2026", "me");
    await markWith("v", "violets", "Caps");
    await expect.poll(() => rows(path).length).toBe(3);
    expect(rows(path).map((r) => [r.kind, r.from_at, r.to_at, r.quote])).toEqual([
      ["strike", text.indexOf("sugar"), text.indexOf("sugar") + 5, "sugar"],
      ["replace", text.indexOf("you"), text.indexOf("you") + 3, "you"],
      ["caps", text.indexOf("violets"), text.indexOf("violets") + 7, "violets"],
    ]);
    // Drawn over exactly those words, with the lines still standing.
    expect(await main.evaluate(() => [...document.querySelectorAll(".rd-spread .rd-mark")].map((m) => m.firstChild?.textContent))).toEqual([
      "violets",
      "sugar",
      "you",
    ]);
    const marked = await lines();
    expect(marked.boxes.map((b) => b.top - marked.boxes[0]!.top)).toEqual(drawn.boxes.map((b) => b.top - drawn.boxes[0]!.top));
    // Find reaches words on any line, and lands on the paragraph.
    await main.locator(".rd-find").fill("and so are");
    await main.locator(".rd-find").press("Enter");
    await expect.poll(() => main.locator(".rd-find-row .rd-find-said mark").first().textContent()).toBe("and so are");
    expect(await main.locator(".rd-spread .rd-p.is-found").getAttribute("data-pid")).toBe("v");
    await main.locator(".rd-find").fill("");
  });

});

// The page's own work, the same whichever native side serves it: run once.
describe.skipIf(onWindows)("a drawn mark, opened", () => {
  test("a note by Ada hangs under its paragraph; its panel changes it and ✕ takes it off", async () => {
    const path = makeCopy([[{ id: "p1", text: "a big dog ran home" }]]);
    await open(path);
    await markWith("p1", "big", "Note\u2026", "check this");
    await expect.poll(() => rows(path).length).toBe(1);
    expect(await main.locator(".rd-p .rd-note").textContent()).toBe("Ada: check this");
    await markWith("p1", "dog", "Insert\u2026", "red");
    await expect.poll(() => rows(path).length).toBe(2);
    const [note, insert] = rows(path) as { id: string; at: string }[];

    // The note's panel: its line and its note box.
    await main.click(".rd-p .rd-note");
    await expect.poll(() => main.locator(".rd-open .rd-open-row").count()).toBe(1);
    expect(await main.locator(".rd-open .rd-open-said").textContent()).toBe("Note");
    const box = main.locator(".rd-open .rd-said.is-note");
    expect(await box.inputValue()).toBe("check this");
    sent = [];
    // The same words again send nothing; new words send the whole mark with
    // what the file gave it.
    await box.press("Enter");
    expect(saves()).toEqual([]);
    await box.fill("check this twice");
    await box.press("Enter");
    await expect.poll(() => rows(path)[0]?.note).toBe("check this twice");
    // The browser tells of a request on its own time, which may come after the file has the row.
    await expect.poll(() => saves().length).toBe(1);
    expect(saves()[0]).toMatchObject({ id: note!.id, at: note!.at, by: "Ada", pass: "d1", atSeq: 3 });
    expect(await main.locator(".rd-p .rd-note").textContent()).toBe("Ada: check this twice");
    await box.press("Escape");
    await expect.poll(() => main.locator(".rd-open").count()).toBe(0);

    // The insert's panel: its words, changed; the same words or none send nothing.
    await main.click(".rd-p .rd-point");
    await expect.poll(() => main.locator(".rd-open .rd-open-said").textContent()).toBe("Insert \u201cred\u201d");
    const words = main.locator('.rd-open .rd-said[aria-label="What it should say"]');
    sent = [];
    await words.fill("  ");
    await words.press("Enter");
    await words.fill("red");
    await words.press("Enter");
    expect(saves()).toEqual([]);
    await words.fill("brown");
    await words.press("Enter");
    await expect.poll(() => rows(path)[1]?.text).toBe("brown");
    await expect.poll(() => saves().length).toBe(1);
    expect(saves()[0]).toMatchObject({ id: insert!.id, at: insert!.at, text: "brown" });
    await expect.poll(() => main.locator(".rd-p .rd-point .rd-added").textContent()).toBe("brown");

    // ✕ takes it off: the row leaves the file and the panel shuts.
    await main.click('.rd-open .rd-gesture[aria-label="Remove mark"]');
    await expect.poll(() => rows(path).length).toBe(1);
    await expect.poll(() => sent.filter((s) => s.command === "copy_clear_mark").map((s) => s.args)).toEqual([{ id: insert!.id }]);
    expect(await main.locator(".rd-open").count()).toBe(0);
    expect(await main.locator(".rd-p .rd-point").count()).toBe(0);
  });

  test("two marks over the same words open one panel with two rows; ✕ on one leaves the other", async () => {
    const path = makeCopy([[{ id: "p1", text: "a big dog" }]]);
    await open(path);
    await markWith("p1", "big", "Take out");
    await markWith("p1", "big", "Caps");
    await expect.poll(() => rows(path).length).toBe(2);
    const ids = rows(path).map((r) => r.id);
    expect(await main.evaluate(() => [(document.querySelector(".rd-mark") as HTMLElement).dataset.kind, (document.querySelector(".rd-mark") as HTMLElement).dataset.marks])).toEqual([
      "strike caps",
      ids.join(" "),
    ]);
    await main.click(".rd-p .rd-mark");
    await expect.poll(() => main.locator(".rd-open .rd-open-said").allTextContents()).toEqual(["Take out \u201cbig\u201d", "Capitals: \u201cbig\u201d"]);
    // The click opened the panel and no bar.
    expect(await bar()).toBeNull();
    await main.locator('.rd-open .rd-gesture[aria-label="Remove mark"]').first().click();
    await expect.poll(() => rows(path).map((r) => r.id)).toEqual([ids[1]]);
    expect(await main.locator(".rd-open .rd-open-said").allTextContents()).toEqual(["Capitals: \u201cbig\u201d"]);
  });
});

describe.skipIf(onWindows)("ids", () => {
  test("marks whose ids hold spaces are opened, changed and taken off by their exact ids", async () => {
    const text = "a big dog ran home";
    // "mark one" and "mark" over the same word: split at spaces, the first
    // would read as the second; a note's id with spaces at its ends.
    const marks = [
      { ...cameWith("p1", text, "strike", "big"), id: "mark one" },
      { ...cameWith("p1", text, "caps", "big"), id: "mark" },
      { ...cameWith("p1", text, "note", "ran", { note: "check" }), id: " note  3 " },
    ];
    const path = makeCopy([[{ id: "p1", text }]], { marks });
    await open(path);
    await main.click(".rd-p .rd-mark");
    await expect.poll(() => main.locator(".rd-open .rd-open-said").allTextContents()).toEqual(["Take out \u201cbig\u201d", "Capitals: \u201cbig\u201d"]);
    await main.locator('.rd-open .rd-gesture[aria-label="Remove mark"]').first().click();
    await expect.poll(() => rows(path).map((r) => r.id)).toEqual(["mark", " note  3 "]);
    expect(sent.filter((s) => s.command === "copy_clear_mark").map((s) => s.args)).toEqual([{ id: "mark one" }]);
    expect(await main.locator(".rd-open .rd-open-said").allTextContents()).toEqual(["Capitals: \u201cbig\u201d"]);
    await main.keyboard.press("Escape");

    await main.click(".rd-p .rd-note");
    const note = main.locator(".rd-open .rd-said.is-note");
    await expect.poll(() => note.inputValue()).toBe("check");
    await note.fill("checked");
    await note.press("Enter");
    await expect.poll(() => rows(path).map((r) => [r.id, r.note])).toEqual([
      ["mark", ""],
      [" note  3 ", "checked"],
    ]);
    await main.locator('.rd-open .rd-gesture[aria-label="Remove mark"]').click();
    await expect.poll(() => rows(path).map((r) => r.id)).toEqual(["mark"]);
    expect(await main.locator(".rd-p .rd-note").count()).toBe(0);
  });

  test("a paragraph id given twice: only the first paragraph with it is marked", async () => {
    const first = "a big dog ran home";
    const marks = [cameWith("p1", first, "strike", "big")];
    const path = makeCopy([[{ id: "p1", text: first }, { id: "p2", text: "in between" }, { id: "p1-again", text: "the small cat sat" }]], { marks });
    // The maker keys paragraphs by id; a file from elsewhere need not. The
    // table is made again without the key, and the third paragraph takes
    // the first one's id.
    execFileSync("sqlite3", [
      path,
      `BEGIN;
       CREATE TABLE loose (id TEXT, scene_id TEXT, text TEXT, parents TEXT DEFAULT '[]', marks TEXT, position INTEGER);
       INSERT INTO loose SELECT id, scene_id, text, parents, marks, position FROM paragraphs;
       DROP TABLE paragraphs;
       ALTER TABLE loose RENAME TO paragraphs;
       UPDATE paragraphs SET id = 'p1' WHERE id = 'p1-again';
       COMMIT;`,
    ]);
    await open(path);
    const drawn = () =>
      main.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>('.rd-spread > .rd-page .rd-p[data-pid="p1"]')].map((p) => ({
          text: p.textContent,
          marks: p.querySelectorAll(".rd-mark, .rd-point, .rd-note").length,
        })),
      );
    // Both are read; the file's mark is drawn on the first only.
    expect(await drawn()).toEqual([
      { text: first, marks: 1 },
      { text: "the small cat sat", marks: 0 },
    ]);
    // Neither words nor a bare click in the second open a bar.
    const settled = () => main.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    await select("p1", "small", { part: 1 });
    await settled();
    expect(await bar()).toBeNull();
    await select("p1", "cat", { part: 1, collapsed: true });
    await settled();
    expect(await bar()).toBeNull();
    // The first still takes marks, with its own words.
    await markWith("p1", "dog", "Take out");
    await expect.poll(() => rows(path).length).toBe(2);
    expect(rows(path).find((r) => r.quote === "dog")).toMatchObject({ paragraph_id: "p1", kind: "strike", from_at: 6, before_text: "a big " });
    expect(await drawn()).toEqual([
      { text: first, marks: 2 },
      { text: "the small cat sat", marks: 0 },
    ]);
  });
});

describe.skipIf(onWindows)("Read and Proof", () => {
  test("Read shows only the marks made on this screen, tinted; Proof shows every mark of the copy", async () => {
    const came = {
      id: "0d9b5f8e-1c2a-4b3c-8d4e-5f6a7b8c9d0e", paragraphId: "p1", note: "from before", by: "Bo", pass: "d0", done: false,
      at: "2026-01-01T10:00:00.000Z", atSeq: 1, kind: "strike", from: 0, to: 5, quote: "First", text: "", before: "", after: " words",
    };
    const path = makeCopy([[{ id: "p1", text: "First words here." }, { id: "p2", text: "Second words there." }]], { marks: [came] });
    await open(path, "proof");
    expect(await main.locator(".rd-p .rd-note").allTextContents()).toEqual(["Bo: from before"]);
    await markWith("p2", "words", "Note\u2026", "mine");
    await setMode("read");
    const look = await main.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>(".rd-spread .rd-p")].map((p) => ({
        pid: p.dataset.pid,
        marked: p.classList.contains("is-marked"),
        tint: getComputedStyle(p).backgroundColor !== "rgba(0, 0, 0, 0)",
        notes: [...p.querySelectorAll(".rd-note")].map((n) => n.textContent),
        wrappers: p.querySelectorAll(".rd-mark").length,
      })),
    );
    expect(look).toEqual([
      { pid: "p1", marked: false, tint: false, notes: [], wrappers: 0 },
      { pid: "p2", marked: true, tint: true, notes: ["Ada: mine"], wrappers: 1 },
    ]);
    // Clicking a drawn mark in Read opens nothing.
    await main.click(".rd-p .rd-note");
    await settled();
    expect(await main.locator(".rd-open").count()).toBe(0);
    await setMode("proof");
    expect(await main.locator(".rd-p .rd-note").allTextContents()).toEqual(["Bo: from before", "Ada: mine"]);
    expect(await main.evaluate(() => getComputedStyle(document.querySelector(".rd-p.is-marked")!).backgroundColor)).toBe("rgba(0, 0, 0, 0)");
  });
});

describe.skipIf(onWindows)("long books", () => {
  test("a mark made on page 40 lands on its paragraph and offset", async () => {
    const path = join(work, "long.proof");
    execFileSync(MAKE_COPY!, ["--synthetic", "40000", "4", "0", path]);
    await open(path);
    for (let i = 0; i < 39; i += 1) await main.click(".rd-turn.is-on");
    await expect.poll(() => main.locator(".rd-spread .rd-folio").first().textContent()).toBe("40");
    // Twenty characters of the first paragraph that starts on this page,
    // found nowhere else in it.
    const target = await main.evaluate(() => {
      const p = [...document.querySelectorAll<HTMLElement>(".rd-spread .rd-p")].find((e) => !e.dataset.from)!;
      const all = p.textContent ?? "";
      const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.textContent ?? "";
        for (let at = 0; at + 20 <= text.length; at += 1) {
          const needle = text.slice(at, at + 20);
          if (all.indexOf(needle) === all.lastIndexOf(needle)) return { pid: p.dataset.pid!, needle };
        }
      }
      throw new Error("no stretch of twenty characters is unique");
    });
    await select(target.pid, target.needle);
    await gesture("Take out");
    await expect.poll(() => rows(path).length).toBe(1);
    const row = rows(path)[0]!;
    const text = execFileSync("sqlite3", [path, `SELECT text FROM paragraphs WHERE id = '${target.pid}'`]).toString().replace(/\n$/, "");
    const at = text.indexOf(target.needle);
    expect(text.lastIndexOf(target.needle)).toBe(at);
    expect(row).toMatchObject({ paragraph_id: target.pid, from_at: at, to_at: at + 20, quote: target.needle });
    // The re-pack kept the reader on page 40.
    await expect.poll(() => main.locator(".rd-spread .rd-folio").first().textContent()).toBe("40");
  });

  test("a mark on the continued part of a paragraph shared out between pages counts from the paragraph's start", async () => {
    const words = Array.from({ length: 1200 }, (_, i) => `w${i}`).join(" ");
    const path = makeCopy([[{ id: "long", text: words }]]);
    await open(path);
    // The heading stands alone on the first page, the paragraph's first part
    // on the second: the third shows a continued part.
    await main.click(".rd-turn.is-on");
    await main.click(".rd-turn.is-on");
    const part = await main.evaluate(() => {
      const p = document.querySelector(".rd-spread .rd-p") as HTMLElement;
      const tokens = (p.textContent ?? "").split(" ");
      return { from: Number(p.dataset.from), needle: `${tokens[5]} ${tokens[6]}` };
    });
    expect(part.from).toBeGreaterThan(0);
    await select("long", part.needle);
    await gesture("Swap");
    await expect.poll(() => rows(path).length).toBe(1);
    const at = words.indexOf(` ${part.needle} `) + 1;
    expect(at).toBeGreaterThan(part.from);
    expect(rows(path)[0]).toMatchObject({ kind: "transpose", from_at: at, to_at: at + part.needle.length, quote: part.needle });
    await expect.poll(() => main.locator(".rd-spread .rd-p .rd-mark").textContent()).toBe(part.needle);
  });
});

describe.skipIf(onWindows)("keys, turns and find with marks on the page", () => {
  test("the question and the panel keep their keys, nothing turns while the bar asks, and Escape shuts only the bar and the panel", async () => {
    const texts = Array.from({ length: 14 }, (_, i) => prose(`Keys${i}`, 90));
    const path = makeCopy([texts.map((text, i) => ({ id: `k${i + 1}`, text }))]);
    await open(path);
    // Packed to the end, so that the readout gives the count.
    await expect.poll(where).toMatch(/^page 1 of \d+$/);
    expect(Number(/ of (\d+)$/.exec((await where()) ?? "")?.[1])).toBeGreaterThanOrEqual(3);

    // A bar offering its gestures: Escape outside a text box shuts it, and
    // nothing else.
    await select("k1", "Keys0");
    await expect.poll(bar).not.toBeNull();
    await main.keyboard.press("Escape");
    await expect.poll(bar).toBeNull();
    expect(await main.locator("#reading").count()).toBe(1);

    // The question keeps every key typed into it: no page turns.
    await select("k1", "Keys0");
    await gesture("Note\u2026");
    const ask = main.locator(".rd-bar.is-asking .rd-said");
    await expect.poll(() => main.evaluate(() => document.activeElement?.className)).toBe("rd-said");
    await main.keyboard.type("x y");
    for (const key of ["ArrowRight", "ArrowLeft", "PageDown", "PageUp", "ArrowDown", "ArrowUp"]) await main.keyboard.press(key);
    expect(await ask.inputValue()).toBe("x y");
    expect(await where()).toMatch(/^page 1\b/);
    // With the focus out of the box, neither keys, the turn button nor the
    // wheel turn a page while the bar asks; its words stay.
    await main.evaluate(() => (document.activeElement as HTMLElement).blur());
    await main.keyboard.press("ArrowRight");
    await main.keyboard.press("PageDown");
    await main.click('.rd-turn[data-turn="1"]');
    await main.mouse.move(500, 300);
    await main.mouse.wheel(0, 600);
    await main.waitForTimeout(150);
    expect(await where()).toMatch(/^page 1\b/);
    expect(await bar()).toMatchObject({ asking: true });
    expect(await ask.inputValue()).toBe("x y");
    // Escape outside the box shuts the asking bar too, and writes nothing.
    await main.keyboard.press("Escape");
    await expect.poll(bar).toBeNull();
    expect(saves()).toEqual([]);

    // A note's panel: keys typed into its box stay there; Escape in the box
    // shuts the panel and keeps nothing.
    await markWith("k1", "Keys0", "Note\u2026", "look");
    await expect.poll(() => rows(path).length).toBe(1);
    await main.click(".rd-p .rd-note");
    const note = main.locator(".rd-open .rd-said.is-note");
    await note.focus();
    for (const key of ["ArrowRight", "ArrowLeft", "PageDown", "PageUp", "ArrowDown"]) await main.keyboard.press(key);
    await main.keyboard.press("End");
    await main.keyboard.type(" again");
    expect(await note.inputValue()).toBe("look again");
    expect(await where()).toMatch(/^page 1\b/);
    await main.keyboard.press("Escape");
    await expect.poll(() => main.locator(".rd-open").count()).toBe(0);
    expect(rows(path)[0]).toMatchObject({ note: "look" });

    // Escape outside a box shuts the panel and leaves the chapter list open.
    await main.click(".rd-p .rd-note");
    await expect.poll(() => main.locator(".rd-open").count()).toBe(1);
    await main.click(".rd-jump");
    await expect.poll(() => main.locator(".rd-chapters").count()).toBe(1);
    await main.keyboard.press("Escape");
    await expect.poll(() => main.locator(".rd-open").count()).toBe(0);
    expect(await main.locator(".rd-chapters").count()).toBe(1);
    expect(await main.locator("#reading").count()).toBe(1);

    // Under an open menu no key turns a page.
    await main.locator("#titlebar .bar-menu", { hasText: "Settings" }).click();
    await expect.poll(() => main.locator("body > .menu").count()).toBe(1);
    await main.keyboard.press("ArrowRight");
    await main.keyboard.press("PageDown");
    expect(await where()).toMatch(/^page 1\b/);
    await main.keyboard.press("Escape");
    await expect.poll(() => main.locator("body > .menu").count()).toBe(0);

    // A panel open with the focus outside its boxes: a turn key turns the
    // page and shuts it.
    await main.click(".rd-p .rd-note");
    await expect.poll(() => main.locator(".rd-open").count()).toBe(1);
    await main.keyboard.press("ArrowRight");
    await expect.poll(where).toMatch(/^page 2\b/);
    expect(await main.locator(".rd-open").count()).toBe(0);
    expect(saves()).toHaveLength(1);
  });

  test("find lands on the right paragraph with its marks drawn, and offsets there stay true", async () => {
    const texts = Array.from({ length: 16 }, (_, i) => prose(`Find${i}`, 90));
    const marked = `Before the Wombat crossed the road, ${prose("marked", 40)}`;
    texts[9] = marked;
    texts[10] = prose("Quokka", 90);
    const marks = [
      cameWith("f10", marked, "note", "Before", { note: "giraffe" }),
      cameWith("f10", marked, "strike", "Wombat"),
      cameWith("f10", marked, "insert", "crossed", { text: "zebra" }),
      cameWith("f10", marked, "replace", "road", { text: "okapi" }),
    ];
    const path = makeCopy([texts.map((text, i) => ({ id: `f${i + 1}`, text }))], { marks });
    await open(path);
    // Packed to the end: the last chunk draws the view again, and would take
    // the tint off a paragraph found before it.
    await expect.poll(where).toMatch(/ of \d+$/);
    const box = main.locator(".rd-find");
    const count = () => main.locator(".rd-find-count").textContent();
    const found = () =>
      main.evaluate(() => [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page .rd-p.is-found")].map((p) => p.dataset.pid));
    const startShown = (pid: string) =>
      main.evaluate((pid) => [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page .rd-p")].some((p) => p.dataset.pid === pid && !p.dataset.from), pid);

    // What the marks say is not the book's text, and is not found.
    for (const word of ["zebra", "okapi", "giraffe"]) {
      await box.fill(word);
      await box.press("Enter");
      expect(await count(), word).toBe("Nothing found");
    }

    // A paragraph after the marked one.
    await box.fill("quokka");
    await box.press("Enter");
    expect(await count()).toBe("1 paragraph");
    expect(new Set(await found())).toEqual(new Set(["f11"]));
    expect(await startShown("f11")).toBe(true);
    expect(await where()).not.toMatch(/^page 1\b/);

    // Words under a mark, in the marked paragraph: the row quotes the
    // paragraph's own words, and the paragraph is found with its marks drawn.
    await box.fill("wombat");
    await box.press("Enter");
    expect(await count()).toBe("1 paragraph");
    expect(await main.locator(".rd-find-row .rd-find-said mark").textContent()).toBe("Wombat");
    expect(await main.locator(".rd-find-row .rd-find-said").textContent()).toMatch(/^Before the Wombat crossed the road, marked /);
    expect(new Set(await found())).toEqual(new Set(["f10"]));
    expect(await startShown("f10")).toBe(true);
    const look = await main.evaluate(() => {
      const p = [...document.querySelectorAll<HTMLElement>(".rd-spread > .rd-page .rd-p.is-found")].find((e) => !e.dataset.from)!;
      const drawn = (n: Node) => n.parentElement?.closest(".rd-added, .rd-note, .rd-caret") != null;
      const own = (root: Node) => {
        const out: string[] = [];
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let t = walker.nextNode(); t; t = walker.nextNode()) if (!drawn(t)) out.push(t.textContent ?? "");
        return out.join("");
      };
      return {
        marked: p.classList.contains("is-marked"),
        wrappers: [...p.querySelectorAll<HTMLElement>(".rd-mark")].map((m) => [m.dataset.kind, own(m)]),
        points: [...p.querySelectorAll<HTMLElement>(".rd-point")].map((m) => [m.dataset.kind, m.querySelector(".rd-added")?.textContent]),
        added: [...p.querySelectorAll(".rd-added")].map((a) => a.textContent),
        notes: [...p.querySelectorAll(".rd-note")].map((n) => n.textContent),
        own: own(p),
      };
    });
    expect(look).toMatchObject({
      marked: true,
      wrappers: [
        ["note", "Before"],
        ["strike", "Wombat"],
        ["replace", "road"],
      ],
      points: [["insert", "zebra"]],
      added: ["zebra", "okapi"],
      notes: ["Bo: giraffe"],
    });
    // The paragraph's own text on the page is the book's, whatever is drawn in it.
    expect(look.own.length).toBeGreaterThan("Before the Wombat crossed the road,".length);
    expect(marked.startsWith(look.own)).toBe(true);
    // A mark made there, past the drawn insertion, counts the book's text only.
    await markWith("f10", "crossed", "Caps");
    await expect.poll(() => rows(path).filter((r) => r.kind === "caps")).toHaveLength(1);
    const at = marked.indexOf("crossed");
    expect(rows(path).find((r) => r.kind === "caps")).toMatchObject({ paragraph_id: "f10", from_at: at, to_at: at + 7, quote: "crossed" });
    expect(await startShown("f10")).toBe(true);
  });
});

describe("writes that fail, and opens under way", () => {
  test("a failed write leaves the mark drawn and shows the not-saved line; the next write sends it whole", async () => {
    const path = makeCopy([[{ id: "p1", text: "a big dog ran home" }]]);
    await open(path);
    const refuse = (said: string) =>
      execFileSync("sqlite3", [
        path,
        `DROP TRIGGER IF EXISTS no_writes; CREATE TRIGGER no_writes BEFORE INSERT ON reading_marks BEGIN SELECT RAISE(ABORT, '${said}'); END;`,
      ]);
    // Every write into the table now fails in the file itself.
    refuse("writes refused");
    await markWith("p1", "big", "Note\u2026", "first try");
    await expect.poll(title).toEqual({ text: NOT_SAVED, trouble: true, tip: `${NOT_SAVED} (writes refused)` });
    expect(await main.locator(".rd-p .rd-note").textContent()).toBe("Ada: first try");
    expect(rows(path)).toEqual([]);
    // A second failure leaves the line as it is, with the newer error.
    refuse("still refused");
    await main.click(".rd-p .rd-note");
    const box = main.locator(".rd-open .rd-said.is-note");
    await box.fill("second try");
    await box.press("Enter");
    await expect.poll(title).toEqual({ text: NOT_SAVED, trouble: true, tip: `${NOT_SAVED} (still refused)` });
    expect(await main.locator(".rd-p .rd-note").textContent()).toBe("Ada: second try");
    // Once the file takes writes again, the next change writes the mark whole.
    execFileSync("sqlite3", [path, "DROP TRIGGER no_writes;"]);
    await box.fill("third try");
    await box.press("Enter");
    await expect.poll(() => rows(path).length).toBe(1);
    expect(rows(path)[0]).toMatchObject({ kind: "note", note: "third try", quote: "big", from_at: 2, to_at: 5, who: "Ada", pass: "d1", at_seq: 3 });
    // The line stays until another copy is opened, whose title replaces it.
    expect((await title()).text).toBe(NOT_SAVED);
    const other = makeCopy([[{ id: "q1", text: "another dog" }]]);
    await open(other);
    expect(await title()).toMatchObject({ text: lastTitle, trouble: false });
  });

  // Another user's run (and, under Wine, a second reader would hand its
  // start to the first).
  test.skipIf(onWindows)("a copy the program may not write keeps its marks on the page and says they are not saved", async () => {
    const path = makeCopy([[{ id: "p1", text: "a big dog" }]]);
    // The tests run as root, whom a read-only file does not stop: the
    // program runs as another user, as a reader whose copy lies where they
    // may not write.
    chmodSync(work, 0o755);
    chmodSync(path, 0o444);
    const asUser = process.getuid?.() === 0 ? { uid: 65534, gid: 65534 } : undefined;
    const readOnly = await startHost([path], READER_HOST, asUser);
    const window = await openWindow(browser, readOnly, "main", { viewport: WINDOW });
    const before = main;
    main = window;
    try {
      await expect.poll(() => main.locator(".rd-spread > .rd-page .rd-folio").count()).toBeGreaterThan(0);
      await setMode("proof");
      await markWith("p1", "big", "Take out");
      await expect.poll(title).toEqual({ text: NOT_SAVED, trouble: true, tip: `${NOT_SAVED} (attempt to write a readonly database)` });
      expect(await main.locator(".rd-p .rd-mark").evaluate((m) => [(m as HTMLElement).dataset.kind, m.textContent])).toEqual(["strike", "big"]);
      expect(rows(path)).toEqual([]);
      expect(window.watched.errors).toEqual([]);
    } finally {
      main = before;
      await window.close();
      expect(await readOnly.stop()).toBe(0);
    }
  });

  // Holds the open at the test host's /invoke.
  test.skipIf(onWindows)("while another copy is being opened, no bar opens", async () => {
    const path = makeCopy([[{ id: "p1", text: "a big dog" }]]);
    await open(path);
    const other = makeCopy([[{ id: "q1", text: "another dog" }]]);
    // The open is held at the bridge until the test lets it go.
    let release!: () => void;
    const gate = new Promise<void>((resolve) => {
      release = resolve;
    });
    await main.route("**/invoke", async (route) => {
      const body = JSON.parse(route.request().postData() ?? "{}") as { command?: string };
      if (body.command === "copy_open") await gate;
      await route.continue();
    });
    try {
      await host.post("/__host/dialog", [other]);
      await main.keyboard.press("Control+o");
      await expect.poll(() => sent.some((s) => s.command === "copy_open")).toBe(true);
      await select("p1", "big");
      expect(await bar()).toBeNull();
      release();
      await expect.poll(() => main.locator('.rd-p[data-pid="q1"]').count()).toBe(1);
    } finally {
      release();
      await main.unroute("**/invoke");
    }
    // Once the other copy is shown, marking works again, on it.
    await select("q1", "dog");
    await expect.poll(bar).toMatchObject({ caption: "\u201cdog\u201d" });
    expect(rows(path)).toEqual([]);
  });
});

describe("quick writes", () => {
  test("200 marks saved, changed and cleared in quick succession leave exactly the rows expected", async () => {
    const text = "a big dog ran home";
    const path = makeCopy([[{ id: "p1", text }]]);
    await open(path);
    // Every call goes through the page's own bridge at once, none waiting for
    // another: the file must see them in the order they were made. Every
    // tenth mark is kept, with its changed note.
    const kept = await main.evaluate(
      async ({ base }) => {
        const invoke = window.__kestrune!.invoke;
        const calls: Promise<unknown>[] = [];
        const kept: string[] = [];
        for (let i = 0; i < 200; i += 1) {
          const id = `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`;
          const mark = { ...base, id, atSeq: i };
          calls.push(invoke("copy_save_mark", { mark }));
          calls.push(invoke("copy_save_mark", { mark: { ...mark, note: `changed ${i}` } }));
          if (i % 10 === 0) kept.push(id);
          else calls.push(invoke("copy_clear_mark", { id }));
        }
        await Promise.all(calls);
        return kept;
      },
      { base: cameWith("p1", text, "strike", "big") },
    );
    expect(kept).toHaveLength(20);
    const left = rows(path) as { id: string; note: string }[];
    expect(left.map((r) => r.id).sort()).toEqual([...kept].sort());
    expect(left.every((r) => r.note === `changed ${Number(r.id.slice(-12))}`)).toBe(true);
  });
});
