/// <reference types="node" />
// The reader's page in Chromium through the reader's own test host: the page
// shell (first-run screen, the open flow with the dialog, reasons in the bar,
// Ctrl+O) and the reading screen (pages packed and drawn, spreads, headings,
// breaks and drop caps, text from the copy shown as itself, a paragraph
// longer than a page read to its last word), on small real copies. The page
// shell runs against the Windows reader too (harness.ts), with the system's
// own open dialog.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { contextOf } from "../../core/model/proof";
import {
  call,
  dialogsAsked as dialogsOf,
  laterStart,
  launchBrowser,
  markSheets,
  onWindows,
  openByDialog as openThroughDialog,
  openWindow,
  readerPath,
  sheetsRedrawn,
  startHost,
  type Browser,
  type Host,
} from "./harness";

const READER_HOST = process.env.KESTRUNE_READER_TEST_HOST;
const MAKE_COPY = process.env.KESTRUNE_MAKE_COPY;
const WINDOW = { width: 1100, height: 800 };

let work: string;
let host: Host;
let browser: Browser;
let main: Awaited<ReturnType<typeof openWindow>>;

interface Para {
  id: string;
  text: string;
  parents?: string[];
  marks?: { from: number; to: number; type: string }[];
}

function makeCopy(name: string, description: Record<string, unknown>): string {
  const json = join(work, `${name}.json`);
  const path = join(work, `${name}.proof`);
  writeFileSync(json, JSON.stringify(description));
  execFileSync(MAKE_COPY!, [json, path]);
  return path;
}

function copyOf(title: string, chapters: { id: string; title: string; dropCap?: unknown; scenes: Para[][] }[]) {
  return {
    meta: { book_id: `b-${title}`, title, reader: "Rae", delivery: "d1", at_seq: "3" },
    chapters: chapters.map((c) => ({
      id: c.id,
      title: c.title,
      dropCap: c.dropCap ?? 0,
      wordTarget: 0,
      scenes: c.scenes.map((paragraphs, i) => ({
        id: `${c.id}-s${i}`,
        title: "",
        paragraphs: paragraphs.map((p) => ({ parents: [], ...p })),
      })),
    })),
  };
}

/** `count` chapters of one short paragraph each: a heading opens every page,
 * so the book has exactly one page a chapter. */
function shortChapters(title: string, count: number) {
  return copyOf(
    title,
    Array.from({ length: count }, (_, i) => ({
      id: `c${i + 1}`,
      title: `Part ${i + 1}`,
      scenes: [[{ id: `c${i + 1}p1`, text: `Only a little happens in part ${i + 1}.` }]],
    })),
  );
}

const WORDS = "the harbour light kept burning over water while gulls cried and boats came home late through fog".split(" ");

function prose(words: number, seed: number): string {
  const out: string[] = [];
  for (let i = 0; i < words; i += 1) out.push(WORDS[(i * 7 + seed * 13 + ((i * i) % 11)) % WORDS.length]!);
  return out.join(" ");
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "kestrune-reading-e2e-"));
  host = await startHost([], READER_HOST);
  browser = await launchBrowser();
  main = await openWindow(browser, host, "main", { viewport: WINDOW });
});

afterAll(async () => {
  await browser?.close();
  expect(await host?.stop()).toBe(0);
  rmSync(work, { recursive: true, force: true });
});

// ------------------------------------------------------------------ helpers

/** What a window shows: the bar's title (with its failure state) and, when a
 * reading screen is up, the pages on the desk. */
function titleOf(page: Page) {
  return page.evaluate(() => {
    const title = document.querySelector("#titlebar .bar-title");
    return { text: title?.textContent, trouble: title?.classList.contains("is-trouble"), tip: title?.getAttribute("title") ?? null };
  });
}

/** Opens `path` through the open flow (Ctrl+O, the dialog answering the
 * path) and waits until a new reading screen shows its first view. */
async function openByDialog(page: Page, path: string): Promise<void> {
  // The program keeps one reading place, and these copies share chapter
  // ids: each opening here starts at the book's start.
  await page.evaluate(() => localStorage.removeItem("kestrune.reading.place"));
  await openThroughDialog(page, host, path);
}

interface Shown {
  folios: string[];
  readout: string;
  back: boolean;
  next: boolean;
  blocks: { page: number; kind: string; pid?: string; from?: string; drop?: string; text: string }[];
}

/** The view on the desk: folios, readout, the turn buttons' enabled state
 * and every block drawn on the real pages (never the ruler). */
function shown(page: Page): Promise<Shown> {
  return page.evaluate(() => {
    const sheets = [...document.querySelectorAll(".rd-spread > .rd-page:not(.is-ruler)")];
    return {
      folios: sheets.map((s) => s.querySelector(".rd-folio")?.textContent ?? ""),
      readout: document.querySelector(".rd-where")?.textContent ?? "",
      back: !(document.querySelector(".rd-turn.is-back") as HTMLButtonElement).disabled,
      next: !(document.querySelector(".rd-turn.is-on") as HTMLButtonElement).disabled,
      blocks: sheets.flatMap((sheet, page) =>
        [...sheet.querySelectorAll(".rd-col > *")].map((el) => {
          const e = el as HTMLElement;
          const kind = e.classList.contains("rd-chapter") ? "chapter" : e.classList.contains("rd-break") ? "break" : "paragraph";
          return { page, kind, pid: e.dataset.pid, from: e.dataset.from, drop: e.dataset.drop, text: e.textContent ?? "" };
        }),
      ),
    };
  });
}

/** Every view of the book, from the first, turning with the next button
 * until it is disabled (which it is only once every page is packed). */
async function readAll(page: Page): Promise<Shown[]> {
  while ((await shown(page)).back) await page.click(".rd-turn.is-back");
  const views: Shown[] = [];
  for (let i = 0; i < 400; i += 1) {
    // Packing is done once the readout gives the total (or, for a book of
    // one page, says nothing).
    await expect.poll(async () => / of |^$/.test((await shown(page)).readout)).toBe(true);
    const view = await shown(page);
    views.push(view);
    if (!view.next) return views;
    await page.click(".rd-turn.is-on");
  }
  throw new Error("the book did not end");
}

function dialogsAsked(): Promise<number> {
  return dialogsOf(host, "main");
}

// ------------------------------------------------------------- the shell

describe("the page shell", () => {
  test("a window without a copy shows the bar and the first-run screen", async () => {
    expect(await titleOf(main)).toEqual({ text: "Kestrune Reader", trouble: false, tip: null });
    const firstRun = await main.evaluate(() => {
      const screen = document.querySelector("#reader > .first-run")!;
      return {
        heading: screen.querySelector("h1")?.textContent,
        paragraphs: [...screen.querySelectorAll("p")].map((p) => [p.className, p.textContent]),
        buttons: [...screen.querySelectorAll(".first-run-choices button")].map((b) => b.textContent),
        menus: [...document.querySelectorAll("#titlebar .bar-menu")].map((b) => b.textContent),
        drag: document.getElementById("titlebar")?.getAttributeNames().filter((n) => n.startsWith("data-")),
      };
    });
    expect(firstRun).toEqual({
      heading: "A reading copy",
      paragraphs: [
        ["", "Somebody has sent you their book to read. Open the file they sent you, read it, and mark anything you want to comment on."],
        ["", "Your marks are saved into that same file as you go. When you have finished, send the file back to the writer, and they will see your marks where you made them."],
      ],
      buttons: ["Open a reading copy"],
      menus: ["File", "Settings"],
      drag: ["data-drag-region"],
    });
    expect(await main.locator("#reading").count()).toBe(0);
  });

  test("the dialog asks for one reading copy; cancelled, it leaves the window as it was", async () => {
    const before = await main.evaluate(() => document.body.innerHTML);
    const asked = await dialogsAsked();
    await host.post("/__host/dialog", null);
    await main.click(".first-run-choices button");
    await expect.poll(dialogsAsked).toBe(asked + 1);
    expect(await host.get("/__host/dialog")).toEqual({
      title: "",
      filters: [{ name: "Kestrune reading copy", extensions: ["proof"] }],
      directory: false,
      multiple: false,
      defaultPath: "",
    });
    await main.waitForTimeout(300);
    expect(await main.evaluate(() => document.body.innerHTML)).toBe(before);
  });

  // The system's own dialog takes only a file that is there (and no name
  // with < or "): the reason for a missing one is the command line's, below.
  test.skipIf(onWindows)("a file that cannot be opened is said on the first-run screen, as plain text", async () => {
    const missing = join(work, "<b>gone</b> & \"lost\".proof");
    await openByDialogExpectingNoScreen(main, missing);
    const reason = main.locator("#reader .first-run p.trouble");
    await expect.poll(() => reason.textContent()).toBe(`That file could not be opened: ${missing} not found.`);
    expect(await main.locator("#reader b").count()).toBe(0);
    expect(await titleOf(main)).toEqual({ text: "Kestrune Reader", trouble: false, tip: null });
  });

  test("a copy opens on its first page, titled in the bar; an untitled one reads \"A reading copy\"", async () => {
    const tale = makeCopy("tale", shortChapters("The Tale", 2));
    await openByDialog(main, tale);
    expect(await titleOf(main)).toEqual({ text: "The Tale", trouble: false, tip: null });
    expect((await shown(main)).folios).toEqual(["1"]);
    expect(await main.locator("#reader > *").count()).toBe(0);
    expect(await main.locator("#reading").getAttribute("aria-label")).toBe("Reading");

    await openByDialog(main, makeCopy("untitled", shortChapters("", 1)));
    expect(await titleOf(main)).toEqual({ text: "A reading copy", trouble: false, tip: null });
    expect(await main.locator("#reading").count()).toBe(1); // the old screen went first
  });

  test("Ctrl+O opens the dialog from a text field; Ctrl+Shift+O and Ctrl+Alt+O do nothing", async () => {
    await main.focus(".rd-find");
    let asked = await dialogsAsked();
    await main.keyboard.press("Control+Shift+O");
    await main.keyboard.press("Control+Alt+o");
    await main.waitForTimeout(300);
    expect(await dialogsAsked()).toBe(asked);
    await host.post("/__host/dialog", null);
    await main.keyboard.press("Control+o");
    await expect.poll(dialogsAsked).toBe(asked + 1);
    expect(await main.inputValue(".rd-find")).toBe(""); // the press never reached the field
    // Escape with a menu open closes the menu; the reading screen stays.
    await main.click("#titlebar .bar-menu:nth-of-type(2)");
    await expect.poll(() => main.locator(".menu").count()).toBe(1);
    await main.keyboard.press("Escape");
    await expect.poll(() => main.locator(".menu").count()).toBe(0);
    expect(await main.locator("#reading").count()).toBe(1);
    asked = await dialogsAsked();
    await host.post("/__host/dialog", null);
    await main.click("#titlebar .bar-menu:nth-of-type(1)");
    await main.click(".menu .menu-item");
    await expect.poll(dialogsAsked).toBe(asked + 1);
  });

  test("with a copy open, a failure stands in the bar for 6000 ms and the copy stays", async () => {
    const tale = makeCopy("stays", shortChapters("Stays", 3));
    await openByDialog(main, tale);
    const screen = await main.evaluateHandle(() => document.getElementById("reading"));
    // Files that are there but hold no reading copy, as any dialog offers
    // them: an empty one, and a file of the makers' other kind.
    writeFileSync(join(work, "nowhere.proof"), "");
    execFileSync("sqlite3", [
      join(work, "elsewhere.proof"),
      "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT); INSERT INTO meta VALUES ('format', 'kestrune-draft');",
    ]);
    // Every title the bar shows from here on, with the page's own time of
    // it, and the moment each reason's time starts: the page's timers of
    // 6000 ms as they are set.
    await main.evaluate(() => {
      const armed: number[] = [];
      (window as unknown as { __armed: typeof armed }).__armed = armed;
      const plain = window.setTimeout.bind(window);
      window.setTimeout = ((run: TimerHandler, ms?: number, ...rest: unknown[]) => {
        if (ms === 6000) armed.push(performance.now());
        return plain(run, ms, ...rest);
      }) as typeof window.setTimeout;
      // The bar may be drawn afresh as a whole: watch it, not one title element.
      const bar = document.getElementById("titlebar")!;
      const shown: { text: string; at: number }[] = [];
      (window as unknown as { __titles: typeof shown }).__titles = shown;
      new MutationObserver(() => {
        const text = bar.querySelector(".bar-title")?.textContent ?? "";
        if (shown[shown.length - 1]?.text !== text) shown.push({ text, at: performance.now() });
      }).observe(bar, { subtree: true, childList: true, characterData: true });
    });
    const titles = () => main.evaluate(() => (window as unknown as { __titles: { text: string; at: number }[] }).__titles);
    await host.post("/__host/dialog", [join(work, "nowhere.proof")]);
    await main.keyboard.press("Control+o");
    const reason = "That file could not be opened: Not a Kestrune reading copy.";
    await expect.poll(() => titleOf(main)).toEqual({ text: reason, trouble: true, tip: reason });
    expect(await screen.evaluate((s) => (s as HTMLElement).isConnected)).toBe(true);
    // A second reason while the first still stands: the first one's time
    // running out leaves the second alone, which stands its own full time,
    // and then the original title comes back.
    await host.post("/__host/dialog", [join(work, "elsewhere.proof")]);
    await main.keyboard.press("Control+o");
    const second = "That file could not be opened: Not a reading copy \u2014 this file is a kestrune-draft.";
    await expect.poll(() => titleOf(main), { timeout: 20_000 }).toEqual({ text: second, trouble: true, tip: second });
    await expect.poll(() => titleOf(main), { timeout: 20_000 }).toEqual({ text: "Stays", trouble: false, tip: null });
    // On a machine so busy that the second open took longer than the first
    // reason stands, the first ran out before the second came: the title
    // came back in between. Either way each reason stood its full time.
    const shown = await titles();
    const overlapped = shown[1]?.text === second;
    expect(shown.map((t) => t.text)).toEqual(overlapped ? [reason, second, "Stays"] : [reason, "Stays", second, "Stays"]);
    // Timed from when each reason's time started, not from when its title
    // was noted: that is when the task that drew it is done, which on a busy
    // machine can be a little later. Timers never fire early; the page's
    // clock counts in whole milliseconds at worst.
    const armed = await main.evaluate(() => (window as unknown as { __armed: number[] }).__armed);
    expect(armed).toHaveLength(2);
    const stood = (i: number, timer: number) => shown[i + 1]!.at - armed[timer]!;
    if (overlapped) expect(stood(1, 1)).toBeGreaterThanOrEqual(5999);
    else expect([stood(0, 0), stood(2, 1)].every((ms) => ms >= 5999)).toBe(true);
    expect(await screen.evaluate((s) => (s as HTMLElement).isConnected)).toBe(true);
  });

  // The recorded window system's further window (under Wine, a later start
  // makes one: reader-commands.test.ts).
  test.skipIf(onWindows)("a copy open in another window is refused here, on the first-run screen or in the bar", async () => {
    const held = makeCopy("held", shortChapters("Held", 1));
    await openByDialog(main, held);
    const other = await openWindow(browser, host, "copy-1", { viewport: WINDOW });
    const refusal = "That file could not be opened: that copy is already open in another window";
    await host.post("/__host/dialog", [held]);
    await other.keyboard.press("Control+o");
    await expect.poll(() => other.locator("#reader .first-run p.trouble").textContent()).toBe(refusal);

    await host.post("/__host/dialog", [makeCopy("mine", shortChapters("Mine", 1))]);
    await other.keyboard.press("Control+o");
    await expect.poll(() => other.locator("#reading .rd-folio").count()).toBe(1);
    await host.post("/__host/dialog", [held]);
    await other.keyboard.press("Control+o");
    await expect.poll(() => titleOf(other)).toEqual({ text: refusal, trouble: true, tip: refusal });
    await expect.poll(() => titleOf(other), { timeout: 10_000 }).toEqual({ text: "Mine", trouble: false, tip: null });
    await other.close();
    await host.post("/__host/close?window=copy-1");
  });

  test("opens run one after another: the copy on screen is the one the window has, and takes the marks", async () => {
    const slow = join(work, "slow.proof");
    execFileSync(MAKE_COPY!, ["--synthetic", "150000", "20", "0", slow]);
    const quick = makeCopy("quick", shortChapters("Quick", 1));
    const asked = await dialogsAsked();
    await host.post("/__host/dialog", [slow]);
    await main.keyboard.press("Control+o");
    await expect.poll(dialogsAsked).toBe(asked + 1);
    await host.post("/__host/dialog", [quick]);
    await main.keyboard.press("Control+o");
    await expect.poll(dialogsAsked).toBe(asked + 2);
    await expect.poll(() => titleOf(main), { timeout: 30_000 }).toEqual({ text: "Quick", trouble: false, tip: null });
    await main.waitForTimeout(1500);
    expect((await titleOf(main)).text).toBe("Quick");
    // The first page is packed once the reading faces are in, which on a
    // busy machine may be after the title.
    await expect.poll(() => main.locator('#reading .rd-p[data-pid="c1p1"]').count(), { timeout: 10_000 }).toBe(1);
    // A mark written now lands in the copy on screen.
    const mark = {
      id: "0d9b5f8e-1c2a-4b3c-8d4e-5f6a7b8c9d0e", paragraphId: "c1p1", note: "n", by: "Rae", pass: "d1", done: false,
      at: "2026-12-01T10:00:00.000Z", atSeq: 3, kind: "note", from: null, to: null, quote: "", text: "", before: "", after: "",
    };
    expect(await call(main, "copy_save_mark", { mark })).toEqual({ ok: null });
    const count = (path: string) => execFileSync("sqlite3", [path, "SELECT count(*) FROM reading_marks"]).toString().trim();
    expect([count(quick), count(slow)]).toEqual(["1", "0"]);
  });

  test("the same copy opened again in its window is shown afresh", async () => {
    const again = makeCopy("again", shortChapters("Again", 2));
    await openByDialog(main, again);
    await openByDialog(main, again);
    expect(await titleOf(main)).toEqual({ text: "Again", trouble: false, tip: null });
    expect(await main.locator("#reading").count()).toBe(1);
  });
});

async function openByDialogExpectingNoScreen(page: Page, path: string): Promise<void> {
  await host.post("/__host/dialog", [path]);
  await page.keyboard.press("Control+o");
}

// A second host: under Wine it would hand its start to the first.
test.skipIf(onWindows)("a copy named on the command line that cannot be opened leaves the first-run screen with the reason", async () => {
  const missing = join(work, "from-the-command-line.proof");
  const own = await startHost([missing], READER_HOST);
  const page = await openWindow(browser, own, "main", { viewport: WINDOW });
  try {
    await expect.poll(() => page.locator("#reader .first-run p.trouble").textContent()).toBe(`That file could not be opened: ${missing} not found.`);
  } finally {
    await page.close();
    expect(await own.stop()).toBe(0);
  }
});

test.runIf(onWindows)("a later start naming a copy that cannot be opened makes a window that gives the reason", async () => {
  const missing = readerPath(join(work, "from-a-later-start.proof"));
  expect(await laterStart([missing])).toBe(0);
  const page = await openWindow(browser, host, "copy-1", { viewport: WINDOW });
  try {
    await expect.poll(() => page.locator("#reader .first-run p.trouble").textContent()).toBe(`That file could not be opened: ${missing} not found.`);
    expect(await call(page, "copy_wanted")).toEqual({ ok: missing });
  } finally {
    await page.close();
    await host.post("/__host/close?window=copy-1");
  }
});

// -------------------------------------------------------- the reading screen

// The page's own layout, the same whichever native side serves it.
describe.skipIf(onWindows)("the reading screen", () => {
  test("an odd book ends on a spread with a blank right-hand sheet; an even one fills its last", async () => {
    await main.setViewportSize({ width: 1280, height: 800 });
    try {
      await openByDialog(main, makeCopy("odd", shortChapters("Odd", 3)));
      const odd = await readAll(main);
      expect(odd.map((v) => [v.folios, v.readout])).toEqual([
        [["1", "2"], "pages 1\u20132 of 3"],
        [["3", "\u00a0"], "page 3 of 3"],
      ]);
      expect(odd[1]!.blocks.filter((b) => b.page === 1)).toEqual([]);
      expect(odd.map((v) => [v.back, v.next])).toEqual([
        [false, true],
        [true, false],
      ]);
      // Every heading stands at the top of its page.
      for (const view of odd) for (const b of view.blocks.filter((b) => b.kind === "chapter")) expect(view.blocks.find((x) => x.page === b.page)).toEqual(b);

      await openByDialog(main, makeCopy("even", shortChapters("Even", 4)));
      const even = await readAll(main);
      expect(even.map((v) => [v.folios, v.readout])).toEqual([
        [["1", "2"], "pages 1\u20132 of 4"],
        [["3", "4"], "pages 3\u20134 of 4"],
      ]);
      const sides = await main.evaluate(() => [...document.querySelectorAll(".rd-spread > .rd-page")].map((p) => p.className));
      expect(sides).toEqual(["rd-page is-left", "rd-page is-right"]);
    } finally {
      await main.setViewportSize(WINDOW);
    }
  });

  test("a book with no chapters is one empty page, and nothing to turn to", async () => {
    await main.setViewportSize({ width: 1280, height: 800 });
    try {
      await openByDialog(main, makeCopy("empty", copyOf("Empty", [])));
      await expect.poll(async () => (await shown(main)).next).toBe(false);
      expect(await shown(main)).toEqual({ folios: ["1", "\u00a0"], readout: "", back: false, next: false, blocks: [] });
      expect(await main.locator(".rd-jump-name").textContent()).toBe("Chapters");
    } finally {
      await main.setViewportSize(WINDOW);
    }
  });

  test("headings, breaks and drop caps", async () => {
    const para = (id: string) => ({ id, text: `The first words of ${id}, and then some more of them.` });
    await openByDialog(
      main,
      makeCopy(
        "drops",
        copyOf("", [
          { id: "c1", title: "", dropCap: 3, scenes: [[{ id: "blank", text: " \u00a0 " }], [para("after-break"), para("second")]] },
          { id: "c2", title: "One line", dropCap: 1, scenes: [[para("d1")]] },
          { id: "c3", title: "Four", dropCap: 4, scenes: [[para("d4")]] },
          { id: "c4", title: "Five", dropCap: 5, scenes: [[para("d5")]] },
          { id: "c5", title: "Three", dropCap: 3, scenes: [[para("d3")], [], [para("late")]] },
          { id: "c6", title: "Two", dropCap: 2, scenes: [[para("d2")]] },
        ]),
      ),
    );
    expect((await titleOf(main)).text).toBe("A reading copy");
    const views = await readAll(main);
    const pages = views.map((v) => v.blocks.map((b) => (b.kind === "paragraph" ? `${b.pid}@${b.drop ?? 0}` : b.kind === "chapter" ? `h:${b.text}` : "break")));
    expect(pages).toEqual([
      ["h:Chapter", "break", "after-break@3", "second@0"],
      ["h:One line", "d1@0"],
      ["h:Four", "d4@4"],
      ["h:Five", "d5@0"],
      ["h:Three", "d3@3", "break", "break", "late@0"],
      ["h:Two", "d2@2"],
    ]);
    expect(views[0]!.readout).toBe("page 1 of 6");
    // An untitled chapter names no chapter on the button.
    await main.click(".rd-turn.is-back"); // (nothing before page 1: stays)
    while ((await shown(main)).back) await main.click(".rd-turn.is-back");
    expect(await main.locator(".rd-jump-name").textContent()).toBe("Chapters");
    expect(await main.locator(".rd-jump").getAttribute("title")).toBe("Go to chapter");
    // The drop cap sinks its depth in lines, in the drop-cap face.
    const drop = await main.evaluate(async () => {
      const p = document.querySelector(".rd-p[data-drop]") as HTMLElement;
      const letter = getComputedStyle(p, "::first-letter");
      await document.fonts.ready;
      return {
        depth: letter.getPropertyValue("initial-letter"),
        family: letter.fontFamily,
        indent: getComputedStyle(p).textIndent,
        loaded: [...document.fonts].some((f) => f.family.includes("Kestrune Pro") && f.status === "loaded"),
      };
    });
    expect(drop.depth).toMatch(/^3( 3)?$/);
    expect(drop.family).toMatch(/^"Kestrune Pro"/);
    expect(drop.indent).toBe("0px");
    expect(drop.loaded).toBe(true);
  });

  test("a drop cap never reaches into the next paragraph, on the page and in the packing", async () => {
    await openByDialog(
      main,
      makeCopy(
        "deep-drop",
        copyOf("Deep", [
          {
            id: "c1",
            title: "Four",
            dropCap: 4,
            scenes: [[{ id: "one", text: "Brief." }, ...Array.from({ length: 14 }, (_, i) => ({ id: `after${i}`, text: prose(60, i) }))]],
          },
        ]),
      ),
    );
    await expect.poll(async () => (await shown(main)).readout).toMatch(/ of \d+$/);
    const look = await main.evaluate(() => {
      const p = document.querySelector<HTMLElement>('.rd-spread .rd-p[data-pid="one"]')!;
      const next = document.querySelector<HTMLElement>('.rd-spread .rd-p[data-pid="after0"]')!;
      const range = document.createRange();
      range.setStart(p.firstChild!, 0);
      range.setEnd(p.firstChild!, 1);
      const cap = range.getBoundingClientRect();
      // The left end of each line of the next paragraph.
      range.selectNodeContents(next);
      const starts = new Map<number, number>();
      for (const r of range.getClientRects()) starts.set(Math.round(r.top), Math.min(starts.get(Math.round(r.top)) ?? Infinity, r.left));
      const col = p.closest(".rd-col")!;
      const box = p.getBoundingClientRect();
      return {
        line: parseFloat(getComputedStyle(p).lineHeight),
        capWidth: cap.width,
        top: box.top,
        height: box.height,
        nextTop: next.getBoundingClientRect().top,
        nextEdge: next.getBoundingClientRect().left + parseFloat(getComputedStyle(next).paddingLeft),
        indent: parseFloat(getComputedStyle(next).textIndent),
        lineStarts: [...starts.entries()].sort((a, b) => a[0] - b[0]).map(([, left]) => left),
        // The page as packed: its last block ends inside the column.
        overflow: col.lastElementChild!.getBoundingClientRect().bottom - col.getBoundingClientRect().bottom,
      };
    });
    // Sunk four lines: the initial is several times a letter's width.
    expect(look.capWidth).toBeGreaterThan(60);
    // The paragraph of one line stands four lines tall, and the next starts
    // under it, its lines at the column's edge rather than beside the cap.
    expect(look.height).toBeGreaterThanOrEqual(4 * look.line);
    expect(look.nextTop).toBeGreaterThanOrEqual(look.top + 4 * look.line);
    expect(look.lineStarts.length).toBeGreaterThan(1);
    expect(look.lineStarts[0]).toBeCloseTo(look.nextEdge + look.indent, 0);
    for (const left of look.lineStarts.slice(1)) expect(left).toBeCloseTo(look.nextEdge, 0);
    expect(look.overflow).toBeLessThanOrEqual(0.5);

    // A note hung under that paragraph (in Proof) is set below the cap.
    const note = {
      id: "0d9b5f8e-1c2a-4b3c-8d4e-000000000001",
      paragraphId: "one",
      note: "a note under it",
      by: "Bo",
      pass: "d0",
      done: false,
      at: "2026-01-01T10:00:00.000Z",
      atSeq: 1,
      kind: "note",
      from: 1,
      to: 3,
      quote: "ri",
      text: "",
      ...contextOf("Brief.", 1, 3),
    };
    await openByDialog(main, makeCopy("deep-drop-noted", { ...copyOf("Deep", [{ id: "c1", title: "Four", dropCap: 4, scenes: [[{ id: "one", text: "Brief." }, { id: "next", text: prose(60, 1) }]] }]), marks: [note] }));
    await main.click('.rd-mode .step[data-mode="proof"]');
    try {
      await expect.poll(() => main.locator(".rd-spread .rd-note").count()).toBe(1);
      const noted = await main.evaluate(() => {
        const p = document.querySelector<HTMLElement>('.rd-spread .rd-p[data-pid="one"]')!;
        const range = document.createRange();
        range.selectNodeContents(p.querySelector(".rd-note")!);
        return { top: p.getBoundingClientRect().top, line: parseFloat(getComputedStyle(p).lineHeight), noteTop: range.getBoundingClientRect().top };
      });
      expect(noted.noteTop).toBeGreaterThanOrEqual(noted.top + 3 * noted.line);
    } finally {
      await main.click('.rd-mode .step[data-mode="read"]');
    }
  });

  test("a Hebrew paragraph and heading read right to left, with the indent and every line's start on the right", async () => {
    const hebrew = Array.from({ length: 60 }, (_, i) => ["\u05d1\u05e8\u05d0\u05e9\u05d9\u05ea", "\u05d1\u05e8\u05d0", "\u05d0\u05dc\u05d4\u05d9\u05dd", "\u05d0\u05ea", "\u05d4\u05e9\u05de\u05d9\u05dd"][i % 5]).join(" ");
    await openByDialog(
      main,
      makeCopy(
        "hebrew",
        copyOf("Hebrew", [
          {
            id: "c1",
            title: "\u05e4\u05e8\u05e7 \u05e8\u05d0\u05e9\u05d5\u05df",
            scenes: [
              [
                { id: "first", text: "An English paragraph comes first, so that the next one keeps its indent." },
                { id: "he", text: hebrew },
                { id: "en", text: "And one in English after it, indented on the left as ever." },
              ],
            ],
          },
        ]),
      ),
    );
    const look = await main.evaluate(() => {
      const lines = (id: string) => {
        const p = document.querySelector<HTMLElement>(`.rd-spread .rd-p[data-pid="${id}"]`)!;
        const style = getComputedStyle(p);
        const box = p.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(p);
        const byLine = new Map<number, { left: number; right: number }>();
        for (const r of range.getClientRects()) {
          if (r.width === 0) continue;
          const key = Math.round(r.top);
          const line = byLine.get(key) ?? { left: Infinity, right: -Infinity };
          byLine.set(key, { left: Math.min(line.left, r.left), right: Math.max(line.right, r.right) });
        }
        return {
          dir: style.direction,
          indent: parseFloat(style.textIndent),
          left: box.left + parseFloat(style.paddingLeft),
          right: box.right - parseFloat(style.paddingRight),
          lines: [...byLine.entries()].sort((a, b) => a[0] - b[0]).map(([, l]) => l),
        };
      };
      const heading = document.querySelector<HTMLElement>(".rd-spread .rd-chapter")!;
      return { heading: getComputedStyle(heading).direction, he: lines("he"), en: lines("en") };
    });
    expect(look.heading).toBe("rtl");
    expect([look.en.dir, look.he.dir]).toEqual(["ltr", "rtl"]);
    const { he } = look;
    expect(he.indent).toBeGreaterThan(20);
    expect(he.lines.length).toBeGreaterThan(2);
    // The first line starts an indent in from the right edge; every later
    // line, the last one too, starts at the right edge.
    expect(he.lines[0]!.right).toBeCloseTo(he.right - he.indent, 0);
    for (const line of he.lines.slice(1)) expect(line.right).toBeCloseTo(he.right, 0);
    // The last line is short and leaves its room on the left.
    expect(he.lines.at(-1)!.left).toBeGreaterThan(he.left + 20);
    // A paragraph of English is laid out as before: indent on the left.
    expect(look.en.lines[0]!.left).toBeCloseTo(look.en.left + look.en.indent, 0);
  });

  test("titles of white space alone are no titles: the bar, the heading, the chapter button, the list and find fall back", async () => {
    const blank = " \u2003\t\n\u00a0";
    await openByDialog(
      main,
      makeCopy(
        "blank-titles",
        copyOf(blank, [
          { id: "c1", title: blank, scenes: [[{ id: "p1", text: "The walrus spoke first." }]] },
          { id: "c2", title: "Second", scenes: [[{ id: "p2", text: "Then the carpenter." }]] },
        ]),
      ),
    );
    expect((await titleOf(main)).text).toBe("A reading copy");
    expect((await shown(main)).blocks[0]).toMatchObject({ kind: "chapter", text: "Chapter" });
    expect(await main.locator(".rd-jump-name").textContent()).toBe("Chapters");
    await main.click(".rd-jump");
    expect(await main.locator(".rd-chapters .rd-chapter-row").allTextContents()).toEqual(["Untitled chapter", "Second"]);
    await main.click(".rd-jump");
    await main.locator(".rd-find").fill("walrus");
    await expect.poll(() => main.locator(".rd-finds .rd-find-where").allTextContents()).toEqual(["Untitled chapter"]);
    await main.locator(".rd-find").press("Escape");
  });

  test("text from the copy is shown as the characters themselves, never as markup", async () => {
    const corpus = [
      `<img src=x onerror="window.__pwned=1">`,
      `</p><script>window.__pwned=2</script>`,
      `"><svg onload=window.__pwned=3>`,
      `&lt;b&gt; &amp; &#60;i&#62;`,
      `a]"'\`{}[data-pid]\\`,
    ];
    const book = copyOf(corpus[0]!, [
      {
        id: "c<1>",
        title: corpus[1]!,
        scenes: corpus.map((text, i) => [{ id: `p"${i}']<i>`, text, marks: [{ from: 0, to: 3, type: "em" }] }]),
      },
    ]);
    await openByDialog(main, makeCopy("hostile", book));
    expect((await titleOf(main)).text).toBe(corpus[0]);
    const views = await readAll(main);
    const paragraphs = views.flatMap((v) => v.blocks.filter((b) => b.kind === "paragraph"));
    expect(paragraphs.map((b) => [b.pid, b.text])).toEqual(corpus.map((text, i) => [`p"${i}']<i>`, text]));
    expect(views[0]!.blocks[0]!.text).toBe(corpus[1]);
    const injected = await main.evaluate(() => ({
      pwned: (window as unknown as { __pwned?: number }).__pwned ?? null,
      foreign: document.querySelectorAll("#reading img, #reading script, #reading svg, #reading b, #reading i").length,
      emphasis: document.querySelectorAll("#reading .rd-p em").length,
    }));
    expect(injected).toMatchObject({ pwned: null, foreign: 0 });
    expect(injected.emphasis).toBeGreaterThan(0);
    expect(main.watched.errors).toEqual([]);
  });

  test("a paragraph of 3,000 words continues across pages and is read to its last word", async () => {
    const long = `${prose(2999, 5)} LAST.`;
    await openByDialog(
      main,
      makeCopy(
        "long",
        copyOf("Long", [
          {
            id: "c1",
            title: "Long",
            dropCap: 3,
            scenes: [[{ id: "before", text: "A short one first." }, { id: "long", text: long, marks: [{ from: 4, to: 40, type: "em" }] }, { id: "after", text: "And one after." }]],
          },
        ]),
      ),
    );
    const views = await readAll(main);
    const parts = views.flatMap((v) => v.blocks.filter((b) => b.pid === "long"));
    expect(parts.length).toBeGreaterThan(5);
    expect(parts.map((p) => p.text).join("")).toBe(long);
    // Each part says where it starts in the paragraph, and each page's part
    // ends at a line's end: a word is never cut between pages.
    let at = 0;
    for (const part of parts) {
      expect(Number(part.from ?? 0)).toBe(at);
      at += part.text.length;
    }
    for (const part of parts.slice(0, -1)) expect(part.text).toMatch(/ $/);
    // Taller than a page, it starts where it stands: on the first page,
    // under the heading and the paragraph before it. Every later part has
    // its page to itself, at the top.
    expect(views[0]!.blocks.filter((b) => b.page === parts[0]!.page).map((b) => b.pid ?? b.kind)).toEqual(["chapter", "before", "long"]);
    for (const view of views) {
      const own = view.blocks.filter((b) => b.pid === "long" && b !== parts[0]);
      for (const part of own) expect(view.blocks.filter((b) => b.page === part.page)[0]).toEqual(part);
    }
    expect(views.at(-1)!.blocks.map((b) => b.pid)).toContain("after");
    // Nothing of any page is cut off at its foot.
    const clipped = await main.evaluate(() =>
      [...document.querySelectorAll(".rd-spread > .rd-page .rd-col")].filter((c) => c.scrollHeight > c.clientHeight + 1).length,
    );
    expect(clipped).toBe(0);
  });

  test("a poem longer than a page continues at its line breaks, every line kept", async () => {
    // Lines short enough that none wraps.
    const lines = Array.from({ length: 90 }, (_, i) => `Line ${i + 1}, ${prose(2 + (i % 3), i)}`);
    const poem = lines.map((line, i) => line + (i === lines.length - 1 ? "." : i % 3 === 2 ? "\u2028" : "\n")).join("");
    await openByDialog(main, makeCopy("poem", copyOf("Poem", [{ id: "c1", title: "Poem", scenes: [[{ id: "poem", text: poem }, { id: "after", text: "Prose again." }]] }])));
    const views = await readAll(main);
    const parts = views.flatMap((v) => v.blocks.filter((b) => b.pid === "poem"));
    expect(parts.length).toBeGreaterThan(1);
    // Drawn unit for unit: the line separators as line feeds, nothing else changed.
    expect(parts.map((p) => p.text).join("")).toBe(poem.replace(/\u2028/g, "\n"));
    let at = 0;
    for (const part of parts) {
      expect(Number(part.from ?? 0)).toBe(at);
      at += part.text.length;
    }
    // Each page's part ends with a whole line of the poem, and the next
    // starts with the next line: no blank line at a page's top.
    for (const part of parts.slice(1)) expect(part.text).toMatch(/^Line \d+, /);
    // Each line of the poem is a line of its page.
    const perLine = await main.evaluate(() => {
      const p = document.querySelector<HTMLElement>('.rd-spread .rd-p[data-pid="poem"]');
      return p ? Math.round(p.getBoundingClientRect().height / parseFloat(getComputedStyle(p).lineHeight)) : null;
    });
    expect(perLine).toBe(parts.at(-1)!.text.split("\n").length);
  });

  test("1179 pixels show one page, 1180 a spread; crossing keeps the same block in view", async () => {
    const chapters = [
      {
        id: "many",
        title: "Many",
        scenes: [Array.from({ length: 60 }, (_, i) => ({ id: `m${i}`, text: prose(40 + (i % 5) * 25, i) }))],
      },
    ];
    await main.setViewportSize({ width: 1179, height: 800 });
    try {
      await openByDialog(main, makeCopy("many", copyOf("Many", chapters)));
      expect((await shown(main)).folios).toEqual(["1"]);
      expect(await main.locator("#reading.is-spread").count()).toBe(0);
      for (let i = 0; i < 5; i += 1) await main.click(".rd-turn.is-on");
      const before = await shown(main);
      const top = before.blocks[0]!;
      expect(before.folios).toEqual(["6"]);

      // The screen takes the spread's class as the re-pack starts, and the
      // sheets of one page stand until it lands: wait for them to be drawn
      // again.
      await markSheets(main);
      await main.setViewportSize({ width: 1180, height: 800 });
      await expect.poll(() => sheetsRedrawn(main)).toBe(true);
      await expect.poll(() => main.locator("#reading.is-spread").count()).toBe(1);
      const wide = await shown(main);
      expect(wide.folios).toHaveLength(2);
      // The words at the top of the view before are in view now: the page
      // that holds them is one of the two.
      const holds = (view: Shown, block: Shown["blocks"][number]) =>
        view.blocks.some((b) => b.pid === block.pid && Number(b.from ?? 0) <= Number(block.from ?? 0) && Number(block.from ?? 0) < Number(b.from ?? 0) + b.text.length);
      expect(holds(wide, top)).toBe(true);

      await markSheets(main);
      await main.setViewportSize({ width: 1179, height: 800 });
      await expect.poll(() => sheetsRedrawn(main)).toBe(true);
      await expect.poll(() => main.locator("#reading.is-spread").count()).toBe(0);
      const narrow = await shown(main);
      expect(narrow.folios).toHaveLength(1);
      // Back on one page, the same page as before: the reader's place stays
      // the words that began page 6, whichever page of the spread held them.
      expect(narrow.folios).toEqual(["6"]);
      expect(narrow.blocks[0]).toEqual(top);
    } finally {
      await main.setViewportSize(WINDOW);
    }
  });

  test("Read and Proof: one layout, the choice kept, a click re-packing at the same block", async () => {
    const modes = () =>
      main.evaluate(() => ({
        proofing: document.getElementById("reading")!.classList.contains("is-proofing"),
        pressed: [...document.querySelectorAll(".rd-mode .step")].map((b) => [(b as HTMLElement).dataset.mode, b.getAttribute("aria-pressed")]),
        hint: document.querySelector(".rd-hint")?.textContent,
        stored: localStorage.getItem("kestrune.proofing"),
      }));
    await main.evaluate(() => localStorage.removeItem("kestrune.proofing"));
    await openByDialog(main, makeCopy("modes", shortChapters("Modes", 4)));
    expect(await modes()).toEqual({
      proofing: false,
      pressed: [["read", "true"], ["proof", "false"]],
      hint: "Switch to Proof to add marks",
      stored: null,
    });
    await main.click(".rd-turn.is-on");
    const before = await shown(main);
    await main.click('.step[data-mode="proof"]');
    expect(await modes()).toEqual({
      proofing: true,
      pressed: [["read", "false"], ["proof", "true"]],
      hint: "Select words to mark, or click to insert",
      stored: "on",
    });
    expect((await shown(main)).blocks).toEqual(before.blocks);
    // The mode already chosen still re-packs: the sheet on show is a new one.
    const sheet = await main.evaluateHandle(() => document.querySelector(".rd-spread > .rd-page"));
    await main.click('.step[data-mode="proof"]');
    expect(await sheet.evaluate((s) => (s as HTMLElement).isConnected)).toBe(false);
    expect((await shown(main)).folios).toEqual(before.folios);
    // A screen opened later starts in the mode chosen last.
    await openByDialog(main, makeCopy("modes-again", shortChapters("Again", 1)));
    expect((await modes()).proofing).toBe(true);
    await main.click('.step[data-mode="read"]');
    expect((await modes()).stored).toBe("off");
  });

  test("while a long book packs, the readout has no total and the next page can be turned", async () => {
    const long = join(work, "long-book.proof");
    execFileSync(MAKE_COPY!, ["--synthetic", "120000", "30", "0", long]);
    // Background packing is held back while the screen is looked at, so
    // that it is still under way however fast the machine.
    await main.evaluate(() => ((window as { kestruneHoldPacking?: boolean }).kestruneHoldPacking = true));
    await openByDialog(main, long);
    const early = await shown(main);
    expect(early.readout).toBe("page 1");
    expect(early.next).toBe(true);
    await main.click(".rd-turn.is-on");
    expect((await shown(main)).folios).toEqual(["2"]);
    await main.evaluate(() => ((window as { kestruneHoldPacking?: boolean }).kestruneHoldPacking = false));
    await expect.poll(async () => (await shown(main)).readout, { timeout: 60_000 }).toMatch(/^page 2 of \d{3,}$/);
  }, 120_000);
});
