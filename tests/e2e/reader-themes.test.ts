/// <reference types="node" />
// Themes in Chromium through the reader's test host: the real `themes_read`
// reads a palettes file where the reader keeps it (XDG_CONFIG_HOME on Linux,
// the roaming application-data folder under Wine); the page wears graphite until
// something else is chosen, lists the file's palettes in the Theme flyout,
// stores the reader's pick, mirrors the library, follows the file on focus,
// carries the legacy palette over once, and applies a stored scale.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";
import type { Page, Request } from "playwright-core";
import { writeLibrary } from "../../core/theme/palettes";
import { launchBrowser, loadWithStorage, onWindows, openWindow, palettesFile, startHost, type Browser, type Host, type Watched } from "./harness";

const READER_HOST = process.env.KESTRUNE_READER_TEST_HOST;

let work: string;
let palettes: string;
let host: Host;
let browser: Browser;
let main: Page & { watched: Watched };

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

const FILE = {
  kind: "kestrune-palettes",
  format: 1,
  palettes: [
    { id: "own-dusk", name: "Dusk", tokens: { "--chrome": "#102030", "--chrome-ink": "#f0f0f0", "--bogus": "#fff" } },
    { id: "OWN-Shade", name: `  ${HOSTILE}\n`, tokens: { "--shade": "rgba(0, 0, 0, .3)", "--paper": "url(x)" } },
  ],
};

// The library the page makes of FILE, in its written form.
const MIRROR = writeLibrary([
  { id: "own-dusk", name: "Dusk", tokens: { "--chrome": "#102030", "--chrome-ink": "#f0f0f0" } },
  { id: "own-shade", name: HOSTILE, tokens: { "--shade": "rgba(0, 0, 0, .3)" } },
]);

function writePalettes(content: unknown): void {
  writeFileSync(palettes, typeof content === "string" ? content : JSON.stringify(content));
}

// Every theme the root element wears, from before the page's first script,
// and how often a theme was put on it.
const RECORD_THEMES = `
  window.__worn = [];
  window.__paints = 0;
  new MutationObserver((records) => {
    window.__paints += records.length;
    const id = document.documentElement && document.documentElement.dataset.theme;
    if (id && window.__worn[window.__worn.length - 1] !== id) window.__worn.push(id);
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ["data-theme"] });
`;

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "kestrune-themes-e2e-"));
  palettes = palettesFile(work);
  host = await startHost([], READER_HOST);
  browser = await launchBrowser();
  await browser.context.addInitScript({ content: RECORD_THEMES });
  main = await openWindow(browser, host, "main");
});

afterAll(async () => {
  await browser?.close();
  expect(await host?.stop()).toBe(0);
  rmSync(work, { recursive: true, force: true });
});

/** Loads the page afresh with this storage and this palettes file. */
async function fresh(storage: Record<string, string>, file: unknown | null): Promise<void> {
  if (file === null) rmSync(palettes, { force: true });
  else writePalettes(file);
  main.watched.failed.length = 0;
  await loadWithStorage(main, { clear: true, set: storage });
  await main.locator("#titlebar .bar-menu").nth(1).waitFor();
  // Every file of the page came: a style sheet missing would show as a
  // wrong colour or size further on.
  expect(main.watched.failed).toEqual([]);
}

const paints = () => main.evaluate(() => (window as unknown as { __paints: number }).__paints);
const worn = () => main.evaluate(() => (window as unknown as { __worn: string[] }).__worn);
const theme = () => main.evaluate(() => document.documentElement.dataset.theme);
const stored = (key: string) => main.evaluate((key) => localStorage.getItem(key), key);
const rootStyle = (property: string) => main.evaluate((p) => document.documentElement.style.getPropertyValue(p), property);
const names = (mirror: string | null) => (JSON.parse(mirror ?? "{}") as { palettes?: { name: string }[] }).palettes?.map((p) => p.name);
const barColour = () => main.evaluate(() => getComputedStyle(document.getElementById("titlebar")!).backgroundColor);

/** Makes the window read the palettes file, as a focus does, and waits until
 * the page has taken that read: it stores when each read it takes started,
 * which is no earlier than the focus. A wait on the library itself would
 * pass at once where the read leaves it as it stood. */
async function readOnFocus(): Promise<void> {
  const focused = await main.evaluate(() => Date.now());
  await main.evaluate(() => window.dispatchEvent(new Event("focus")));
  await expect.poll(async () => Number(await stored("kestrune.palettes.read"))).toBeGreaterThanOrEqual(focused);
}

async function openThemeFlyout(): Promise<void> {
  await main.keyboard.press("Escape");
  await main.locator("#titlebar .bar-menu", { hasText: "Settings" }).click();
  await main.hover(".menu-item.has-more");
  await main.locator(".menu-flyout").waitFor();
}

/** The flyout's rows as label and tick, with "—" for a rule. */
async function flyoutRows(): Promise<string[]> {
  return main.locator(".menu-flyout > *").evaluateAll((rows) =>
    rows.map((r) => (r.tagName === "HR" ? "—" : `${r.querySelector(".menu-tick")!.textContent}|${r.querySelector(".menu-label")!.textContent}`)),
  );
}

async function pick(name: string): Promise<void> {
  await openThemeFlyout();
  await main.locator(".menu-flyout .menu-item", { hasText: name }).click();
}

describe("themes", () => {
  beforeEach(async () => {
    await fresh({}, null);
  });

  test("nothing stored and no palettes file: graphite, dark, three named themes", async () => {
    expect(await theme()).toBe("graphite");
    expect(await worn()).toEqual(["graphite"]);
    expect(await main.evaluate(() => document.documentElement.style.colorScheme)).toBe("dark");
    expect(await rootStyle("--chrome")).toBe("#26221d");
    expect(await barColour()).toBe("rgb(38, 34, 29)");
    await openThemeFlyout();
    expect(await flyoutRows()).toEqual(["\u2713|Warm graphite", "|Paper and slate", "|Cool linen"]);
  });

  test("picking Cool linen stores linen and wears it at once; it holds after a reload", async () => {
    await pick("Cool linen");
    expect(await stored("kestrune.theme")).toBe("linen");
    expect(await theme()).toBe("linen");
    expect(await main.evaluate(() => document.documentElement.style.colorScheme)).toBe("light");
    expect(await barColour()).toBe("rgb(234, 239, 245)");
    await openThemeFlyout();
    expect(await flyoutRows()).toEqual(["|Warm graphite", "|Paper and slate", "\u2713|Cool linen"]);

    await main.reload();
    await main.locator("#titlebar .bar-menu").nth(1).waitFor();
    // Worn from the first script on: graphite never shows.
    expect(await worn()).toEqual(["linen"]);
  });

  test("the file's palettes are listed after a rule, mirrored, and a hostile name is only text", async () => {
    await fresh({}, FILE);
    await expect.poll(() => stored("kestrune.palettes")).toBe(MIRROR);
    await openThemeFlyout();
    expect(await flyoutRows()).toEqual(["\u2713|Warm graphite", "|Paper and slate", "|Cool linen", "—", "|Dusk", `|${HOSTILE}`]);
    expect(await main.locator(".menu-flyout img").count()).toBe(0);
    expect(await main.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();

    // A palette with only a shadow is filled out from graphite.
    await main.locator(".menu-flyout .menu-item", { hasText: "<img" }).click();
    expect(await stored("kestrune.theme")).toBe("own-shade");
    expect(await rootStyle("--shade")).toBe("rgba(0, 0, 0, .3)");
    expect(await rootStyle("--chrome")).toBe("#26221d");
    expect(await rootStyle("--paper")).toBe("#2d2822");

    await pick("Dusk");
    expect(await stored("kestrune.theme")).toBe("own-dusk");
    expect(await barColour()).toBe("rgb(16, 32, 48)");
    // Not stood in the palette: taken from graphite, since its Background is dark.
    expect(await rootStyle("--paper-ink")).toBe("#f6efe2");
  });

  test("a worn palette that leaves the file gives way to graphite at the next focus; the choice stays stored", async () => {
    await fresh({}, FILE);
    await expect.poll(() => stored("kestrune.palettes")).toBe(MIRROR);
    await pick("Dusk");
    rmSync(palettes);
    await main.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expect.poll(() => theme()).toBe("graphite");
    expect(await stored("kestrune.palettes")).toBe(writeLibrary([]));
    expect(await stored("kestrune.theme")).toBe("own-dusk");
    await openThemeFlyout();
    expect(await flyoutRows()).toEqual(["\u2713|Warm graphite", "|Paper and slate", "|Cool linen"]);
  });

  test("a stored palette the file no longer holds is worn from the mirror at start, then gives way", async () => {
    await fresh({ "kestrune.theme": "own-dusk", "kestrune.palettes": MIRROR }, { ...FILE, palettes: [] });
    await expect.poll(() => worn()).toEqual(["own-dusk", "graphite"]);
  });

  test("a file that changed between reads repaints; one that did not, does not", async () => {
    await fresh({ "kestrune.theme": "own-dusk" }, FILE);
    await expect.poll(() => worn()).toEqual(["graphite", "own-dusk"]);
    const before = await paints();
    await readOnFocus();
    expect(await paints()).toBe(before);
    writePalettes({ ...FILE, palettes: [{ ...FILE.palettes[0], tokens: { "--chrome": "#fefefe" } }] });
    await main.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expect.poll(() => barColour()).toBe("rgb(254, 254, 254)");
    expect(await main.evaluate(() => document.documentElement.style.colorScheme)).toBe("light");
    expect(await worn()).toEqual(["graphite", "own-dusk"]);
    expect(await paints()).toBe(before + 1);
  });

  // Under Wine the page's commands travel through the relay, where this
  // test cannot hold an answer back.
  test.skipIf(onWindows)("an answer to a read started before another window's newer read leaves the newer library", async () => {
    await fresh({}, FILE);
    await expect.poll(() => stored("kestrune.palettes")).toBe(MIRROR);
    const isRead = (request: Request) =>
      new URL(request.url()).pathname === "/invoke" && (request.postDataJSON() as { command?: string }).command === "themes_read";
    let started: Promise<unknown> = Promise.resolve();
    const other = await openWindow(browser, host, "copy-1", {
      prepare: async (page) => {
        started = page.waitForResponse((response) => isRead(response.request()));
      },
    });
    try {
      await started;
      // The file changes; main's next read is answered from it at once, but
      // the answer reaches main only when let go.
      writePalettes({ ...FILE, palettes: [FILE.palettes[0]] });
      let letGo!: () => void;
      const held = new Promise<void>((resolve) => (letGo = resolve));
      let fetched!: () => void;
      const answered = new Promise<void>((resolve) => (fetched = resolve));
      await main.route("**/invoke", async (route) => {
        if (!isRead(route.request())) return route.continue();
        const response = await route.fetch();
        fetched();
        await held;
        await route.fulfill({ response });
      });
      const before = await paints();
      await main.evaluate(() => window.dispatchEvent(new Event("focus")));
      await answered;
      // The file changes again, and the other window reads it.
      const dawn = { id: "own-dawn", name: "Dawn", tokens: { "--chrome": "#302010" } };
      writePalettes({ ...FILE, palettes: [dawn] });
      await other.evaluate(() => window.dispatchEvent(new Event("focus")));
      await expect.poll(async () => names(await stored("kestrune.palettes"))).toEqual(["Dawn"]);
      // main's older answer arrives: main takes the newer library instead.
      letGo();
      await expect.poll(paints).toBe(before + 1);
      expect(names(await stored("kestrune.palettes"))).toEqual(["Dawn"]);
      await openThemeFlyout();
      expect(await flyoutRows()).toEqual(["\u2713|Warm graphite", "|Paper and slate", "|Cool linen", "—", "|Dawn"]);
    } finally {
      await main.unrouteAll({ behavior: "ignoreErrors" });
      await other.close();
    }
  });

  test.each([
    ["not JSON", "{"],
    ["another kind", { ...FILE, kind: "kestrune-themes" }],
    ["a folder", null],
  ])("a palettes file that is %s is the empty library", async (_, content) => {
    if (content === null) {
      // The file's library first, from the read as the page starts: the
      // empty library can then come only from reading the folder.
      await fresh({}, FILE);
      await expect.poll(() => stored("kestrune.palettes")).toBe(MIRROR);
      rmSync(palettes);
      mkdirSync(palettes);
      await main.evaluate(() => window.dispatchEvent(new Event("focus")));
    } else {
      await fresh({ "kestrune.palettes": MIRROR }, content);
    }
    try {
      await expect.poll(() => stored("kestrune.palettes")).toBe(writeLibrary([]));
    } finally {
      rmSync(palettes, { recursive: true, force: true });
    }
  });

  test("the legacy palette is carried into the mirror once, and the choice follows it", async () => {
    await fresh({ "kestrune.theme": "custom", "kestrune.theme.custom": '{"--chrome":" #fefefe ","--bogus":"#000","--accent":"blue"}' }, FILE);
    await expect.poll(() => stored("kestrune.theme.custom.moved")).toBe("1");
    const id = await stored("kestrune.theme");
    expect(id).toMatch(/^own-[0-9a-z]{8}$/);
    // The file's library, then the carried palette.
    const mirror = JSON.parse((await stored("kestrune.palettes"))!) as { palettes: { id: string; name: string; tokens: unknown }[] };
    expect(mirror.palettes.map((p) => p.name)).toEqual(["Dusk", HOSTILE, "My palette"]);
    expect(mirror.palettes[2]).toEqual({ id, name: "My palette", tokens: { "--chrome": "#fefefe" } });
    expect(await theme()).toBe(id);
    expect(await barColour()).toBe("rgb(254, 254, 254)");
    // The legacy palette itself is never written.
    expect(await stored("kestrune.theme.custom")).toBe('{"--chrome":" #fefefe ","--bogus":"#000","--accent":"blue"}');
    await openThemeFlyout();
    expect((await flyoutRows()).slice(-1)).toEqual(["\u2713|My palette"]);

    // Once only, and it stays: the reader never writes the palettes file, so
    // every later read (a focus, here with a palette added to the file) gives
    // the file's library first and the carried palette after it, and the
    // window keeps wearing it.
    const dawn = { id: "own-dawn", name: "Dawn", tokens: { "--chrome": "#302010" } };
    writePalettes({ ...FILE, palettes: [...FILE.palettes, dawn] });
    await main.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expect.poll(async () => names(await stored("kestrune.palettes"))).toEqual(["Dusk", HOSTILE, "Dawn", "My palette"]);
    // Two reads one after the other; the later one taken, so is the first.
    await main.evaluate(() => window.dispatchEvent(new Event("focus")));
    await readOnFocus();
    await expect.poll(async () => names(await stored("kestrune.palettes"))).toEqual(["Dusk", HOSTILE, "Dawn", "My palette"]);
    expect(await theme()).toBe(id);
    expect(await barColour()).toBe("rgb(254, 254, 254)");
    expect(await stored("kestrune.theme.custom.moved")).toBe("1");
    expect(await stored("kestrune.theme")).toBe(id);

    // A page loaded afresh keeps it too, and carries nothing more.
    await main.reload();
    await main.locator("#titlebar .bar-menu").nth(1).waitFor();
    await readOnFocus();
    await expect.poll(async () => names(await stored("kestrune.palettes"))).toEqual(["Dusk", HOSTILE, "Dawn", "My palette"]);
    expect(await theme()).toBe(id);

    // Only when the file itself holds a palette with that id does the file's
    // palette take its place.
    writePalettes({ ...FILE, palettes: [{ id, name: "Theirs", tokens: { "--chrome": "#010203" } }] });
    await main.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expect.poll(async () => names(await stored("kestrune.palettes"))).toEqual(["Theirs"]);
    expect(await theme()).toBe(id);
    expect(await barColour()).toBe("rgb(1, 2, 3)");
  });

  test("without a usable legacy palette, custom gives graphite and nothing is carried", async () => {
    await fresh({ "kestrune.theme": "custom", "kestrune.theme.custom": '{"--chrome":"red"}' }, null);
    expect(await theme()).toBe("graphite");
    await expect.poll(() => stored("kestrune.theme.custom.moved")).toBe("1");
    expect(await stored("kestrune.theme")).toBe("custom");
  });

  test.each([
    ["2", "1.5"],
    ["0", "0.9"],
    ["1.175", "1.1"],
    ["abc", "1"],
  ])("a stored scale of %s is applied as %s and never written", async (text, step) => {
    await fresh({ "kestrune.ui.scale": text }, null);
    expect(await rootStyle("--ui-scale")).toBe(step);
    expect(await stored("kestrune.ui.scale")).toBe(text);
    const height = await main.evaluate(() => document.getElementById("titlebar")!.getBoundingClientRect().height);
    expect(height).toBeCloseTo(34 * Number(step), 0);
  });
});
