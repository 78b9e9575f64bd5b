/// <reference types="node" />
// The reader's seven commands from real pages in Chromium, through the
// reader's own test host: answers and refusals word for word, one copy per
// window, and marks written into the file at once (read back with a separate
// SQLite connection, the sqlite3 program). Against the Windows reader too
// (harness.ts), where a later start hands its copy to the running reader.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { call, laterStart, launchBrowser, onWindows, openWindow, palettesFile, readerPath, startHost, type Browser, type Host } from "./harness";

const READER_HOST = process.env.KESTRUNE_READER_TEST_HOST;
const MAKE_COPY = process.env.KESTRUNE_MAKE_COPY;

let work: string;
let host: Host;
let browser: Browser;
let main: Page;
let tale: string;
let other: string;

function makeCopy(name: string, description: unknown): string {
  const json = join(work, `${name}.json`);
  const path = join(work, name);
  writeFileSync(json, JSON.stringify(description));
  execFileSync(MAKE_COPY!, [json, path]);
  return path;
}

function sql(path: string, query: string): unknown[] {
  const out = execFileSync("sqlite3", ["-json", path, query]).toString().trim();
  return out === "" ? [] : (JSON.parse(out) as unknown[]);
}

const BOOK = {
  meta: { book_id: "b1", title: "The Tale", reader: "Rae", delivery: "d7", at_seq: "42" },
  chapters: [
    {
      id: "c1",
      title: "One",
      dropCap: 3,
      wordTarget: 900,
      scenes: [{ id: "s1", title: "", paragraphs: [{ id: "p1", text: "It began on a Tuesday.", parents: [] }] }],
    },
  ],
};


const MARK = {
  id: "5b0c1a52-7c1e-4a51-9d0e-2f3a4b5c6d7e",
  paragraphId: "p1",
  note: "which Tuesday?",
  by: "Rae",
  pass: "d7",
  done: false,
  at: "2026-12-01T10:00:00.000Z",
  atSeq: 42,
  kind: "note",
  from: 14,
  to: 21,
  quote: "Tuesday",
  text: "",
  before: "It began on a ",
  after: ".",
};

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "kestrune-reader-e2e-"));
  tale = makeCopy("tale.proof", BOOK);
  other = makeCopy("other.proof", { ...BOOK, meta: { ...BOOK.meta, reader: "Sam" } });
  writeFileSync(palettesFile(work), '{"palettes":[]}');
  host = await startHost([readerPath(tale)], READER_HOST);
  browser = await launchBrowser();
  main = await openWindow(browser, host, "main");
});

afterAll(async () => {
  await browser?.close();
  expect(await host?.stop()).toBe(0);
  rmSync(work, { recursive: true, force: true });
});

describe("the reader's commands", () => {
  test("main wants the copy named on the command line and opens it", async () => {
    expect(await call(main, "copy_wanted")).toEqual({ ok: readerPath(tale) });
    const opened = (await call(main, "copy_open", { path: readerPath(tale) })) as { ok: Record<string, unknown> };
    expect(Object.keys(opened.ok)).toEqual(["book", "reader", "delivery", "atSeq", "draft", "byline", "made", "path", "marks"]);
    expect(opened.ok).toMatchObject({ reader: "Rae", delivery: "d7", atSeq: 42, path: readerPath(tale), marks: [] });
    expect((opened.ok.book as { title: string }).title).toBe("The Tale");
    expect(await call(main, "copy_wanted")).toEqual({ ok: readerPath(tale) });
    // The page itself opened the copy it was made for, and shows it.
    await expect.poll(() => main.locator("#titlebar .bar-title").textContent()).toBe("The Tale");
    await expect.poll(() => main.locator('#reading .rd-p[data-pid="p1"]').textContent()).toBe("It began on a Tuesday.");
  });

  test("a mark is written at once, and taken off at once", async () => {
    expect(await call(main, "copy_save_mark", { mark: MARK })).toEqual({ ok: null });
    expect(sql(tale, "SELECT id, note, from_at, to_at, who FROM reading_marks")).toEqual([
      { id: MARK.id, note: "which Tuesday?", from_at: 14, to_at: 21, who: "Rae" },
    ]);
    expect(await call(main, "copy_save_mark", { mark: { ...MARK, note: "fine", paragraphId: "elsewhere" } })).toEqual({ ok: null });
    expect(sql(tale, "SELECT note, paragraph_id FROM reading_marks")).toEqual([{ note: "fine", paragraph_id: "p1" }]);
    expect(await call(main, "copy_clear_mark", { id: MARK.id })).toEqual({ ok: null });
    expect(sql(tale, "SELECT count(*) AS n FROM reading_marks")).toEqual([{ n: 0 }]);
    expect(sql(tale, "PRAGMA integrity_check")).toEqual([{ integrity_check: "ok" }]);
  });

  test("refusals, word for word, change nothing", async () => {
    const cases: [string, Record<string, unknown>, unknown][] = [
      ["copy_open", {}, "command copy_open missing required key path"],
      ["copy_open", { path: 7 }, "invalid args `path` for command `copy_open`: invalid type: integer `7`, expected a string"],
      ["copy_open", { path: readerPath(work) }, "unable to open database file"],
      ["copy_open", { path: readerPath(join(work, "missing.proof")) }, `${readerPath(join(work, "missing.proof"))} not found.`],
      ["copy_save_mark", { mark: { id: "x", at: "t" } }, "invalid args `mark` for command `copy_save_mark`: missing field `paragraphId`"],
      ["copy_save_mark", { mark: [] }, "invalid args `mark` for command `copy_save_mark`: invalid length 0, expected struct ReadMark with 15 elements"],
      ["copy_save_mark", { mark: { ...MARK, atSeq: 2.5 } }, "invalid args `mark` for command `copy_save_mark`: invalid type: floating point `2.5`, expected i64"],
      ["copy_clear_mark", {}, "command copy_clear_mark missing required key id"],
      ["about_open", { which: "SITE" }, "About has no such link."],
      ["about_open", { which: true }, "invalid args `which` for command `about_open`: invalid type: boolean `true`, expected a string"],
      ["copy_delete_everything", {}, "Command copy_delete_everything not found"],
    ];
    for (const [command, args, error] of cases) {
      expect(await call(main, command, args), `${command} ${JSON.stringify(args)}`).toEqual({ error });
    }
    // A huge path is refused the same way, and the window keeps its copy.
    const huge = readerPath("/" + "x".repeat(200_000) + ".proof");
    expect(await call(main, "copy_open", { path: huge })).toEqual({ error: `${huge} not found.` });
    expect(await call(main, "copy_wanted")).toEqual({ ok: readerPath(tale) });
    expect(sql(tale, "SELECT count(*) AS n FROM reading_marks")).toEqual([{ n: 0 }]);
  });

  // The recorded window system's further window and focus.
  test.skipIf(onWindows)("a file another window has open is refused, and that window comes forward", async () => {
    await host.post("/__host/open?window=copy-1");
    const copy1 = await openWindow(browser, host, "copy-1");
    expect(await call(copy1, "copy_wanted")).toEqual({ ok: null });
    expect(await call(copy1, "copy_save_mark", { mark: MARK })).toEqual({ error: "no reading copy is open" });
    await host.post("/__host/set?window=main", { minimized: true, focused: false });
    await host.post("/__host/set?window=copy-1", { focused: true });
    expect(await call(copy1, "copy_open", { path: `${work}/./tale.proof` })).toEqual({
      error: "that copy is already open in another window",
    });
    const windows = await host.windows();
    expect(windows.main).toMatchObject({ minimized: false, focused: true });

    // copy-1 opens another copy; its marks go there and nowhere else.
    expect(await call(copy1, "copy_open", { path: other })).toMatchObject({ ok: { reader: "Sam" } });
    expect(await call(copy1, "copy_save_mark", { mark: { ...MARK, id: "in-other" } })).toEqual({ ok: null });
    expect(sql(other, "SELECT id FROM reading_marks")).toEqual([{ id: "in-other" }]);
    expect(sql(tale, "SELECT count(*) AS n FROM reading_marks")).toEqual([{ n: 0 }]);

    // A failed open keeps the earlier copy: its marks still go to it.
    expect(await call(copy1, "copy_open", { path: join(work, "gone.proof") })).toEqual({ error: `${join(work, "gone.proof")} not found.` });
    expect(await call(copy1, "copy_clear_mark", { id: "in-other" })).toEqual({ ok: null });
    expect(sql(other, "SELECT count(*) AS n FROM reading_marks")).toEqual([{ n: 0 }]);

    // When copy-1 goes, its copy is free for main.
    await host.post("/__host/close?window=copy-1");
    expect(await call(main, "copy_open", { path: other })).toMatchObject({ ok: { path: other } });
  });

  test.runIf(onWindows)("a later start hands its copy to the running reader: a window for a new copy, none for one open already", async () => {
    // main's own file in other letters: main has it, so no window comes.
    expect(await laterStart([readerPath(tale).toUpperCase()])).toBe(0);
    // Another copy: the running reader makes copy-1 for it, whose page opens it.
    expect(await laterStart([readerPath(other)])).toBe(0);
    const copy1 = await openWindow(browser, host, "copy-1");
    expect(await call(copy1, "copy_wanted")).toEqual({ ok: readerPath(other) });
    await expect.poll(() => copy1.locator("#reading .rd-p").count()).toBeGreaterThan(0);
    expect((await host.get<{ view: number }[]>("/__relay/views")).map((v) => v.view)).toEqual([0, 1]);

    // Each window's marks go into its own copy.
    expect(await call(copy1, "copy_save_mark", { mark: { ...MARK, id: "in-other" } })).toEqual({ ok: null });
    expect(sql(other, "SELECT id FROM reading_marks")).toEqual([{ id: "in-other" }]);
    expect(sql(tale, "SELECT count(*) AS n FROM reading_marks")).toEqual([{ n: 0 }]);

    // main's file is refused in copy-1, asked by name or through the open dialog.
    expect(await call(copy1, "copy_open", { path: readerPath(`${work}/./tale.proof`) })).toEqual({
      error: "that copy is already open in another window",
    });
    await host.post("/__host/dialog", [readerPath(tale)]);
    await copy1.keyboard.press("Control+o");
    const refusal = "That file could not be opened: that copy is already open in another window";
    await expect.poll(() => copy1.locator("#titlebar .bar-title").textContent()).toBe(refusal);
    // The bar's reason is only for a while; copy-1 still has its own copy.
    await expect.poll(() => copy1.locator("#titlebar .bar-title").textContent(), { timeout: 10_000 }).toBe("The Tale");
    expect(await call(copy1, "copy_clear_mark", { id: "in-other" })).toEqual({ ok: null });
    expect(sql(other, "SELECT count(*) AS n FROM reading_marks")).toEqual([{ n: 0 }]);

    // Once copy-1 has gone, its copy is free for main.
    await host.post("/__host/close?window=copy-1");
    await expect.poll(() => call(main, "copy_open", { path: readerPath(other) })).toMatchObject({ ok: { path: readerPath(other) } });
  });

  test("about and the palettes", async () => {
    const about = (await call(main, "about")) as { ok: { version: string; built: number; dev: boolean } };
    expect(Object.keys(about.ok)).toEqual(["version", "built", "dev"]);
    expect(about.ok.version).toBe("1.0.1");
    expect(about.ok.dev).toBe(false);
    expect(Number.isInteger(about.ok.built)).toBe(true);
    expect(await call(main, "themes_read")).toEqual({ ok: '{"palettes":[]}' });
  });
});

describe("the page's mark store against the real native side", () => {
  test("a mark the model makes is saved and comes back byte for byte", async () => {
    const { build } = await import("esbuild");
    const bundled = await build({
      stdin: {
        contents: `
          import { createMarking, throughBridge } from "./core/model/marking";
          import { readingCopy } from "./core/model/reading-copy";
          import { invoke } from "./framework/page/invoke";
          window.__modelRoundTrip = async (path) => {
            const view = await invoke("copy_open", { path });
            const written = [];
            const marking = createMarking({
              load: async () => view.marks,
              put: (mark) => throughBridge.put(mark).then(() => written.push(mark.id)),
              drop: throughBridge.drop,
            });
            await marking.open();
            const session = readingCopy({ book: view.book, says: view, marking });
            const made = session.markWhileReading("p1", " caf\\u00e9 \\"quoted\\" \\u0001 ", { from: 14, to: 21 });
            while (!written.includes(made.id)) await new Promise((r) => setTimeout(r, 10));
            return JSON.stringify(made);
          };
        `,
        resolveDir: process.cwd(),
        loader: "ts",
      },
      bundle: true,
      format: "iife",
      write: false,
      target: "es2022",
    });
    await main.evaluate(bundled.outputFiles[0]!.text);
    const madeText = await main.evaluate(
      (path) => (window as unknown as { __modelRoundTrip(p: string): Promise<string> }).__modelRoundTrip(path),
      readerPath(tale),
    );
    const made = JSON.parse(madeText) as { id: string; by: string; quote: string; atSeq: number };
    expect(made).toMatchObject({ by: "Rae", quote: "Tuesday", atSeq: 42 });
    if (onWindows) {
      // The Windows reader's answers reach the page as parsed messages only.
      const reopened = (await call(main, "copy_open", { path: readerPath(tale) })) as { ok: { marks: unknown[] } };
      expect(reopened.ok.marks).toEqual([JSON.parse(madeText)]);
      return;
    }

    // The native side's own text of the reopened copy holds the mark byte for byte.
    const response = await fetch(`${host.origin}/invoke`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ window: "main", command: "copy_open", args: { path: tale } }),
    });
    const raw = await response.text();
    expect(raw.startsWith('{"ok":{"book":')).toBe(true);
    expect(raw).toContain(`"marks":[${madeText}]`);
  });
});
