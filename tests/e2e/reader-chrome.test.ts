/// <reference types="node" />
// The reader window's own chrome in Chromium, through the reader's test host:
// the page's guards, the title bar's menus and their placement, the window
// buttons against the recorded window system, the open dialog, and the About
// sheet with the real `about` and `about_open` (the latter starting a
// stand-in opener found on the host's PATH).

import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launchBrowser, openByDialog, openWindow, startHost, type Browser, type Host, type Watched } from "./harness";

const READER_HOST = process.env.KESTRUNE_READER_TEST_HOST;
const MAKE_COPY = process.env.KESTRUNE_MAKE_COPY;

let work: string;
let opener: string;
let opened: string;
let tale: string;
let longTitled: string;
let host: Host;
let browser: Browser;
let main: Page & { watched: Watched };

// A title of 300 characters, as a file may carry.
const LONG_TITLE = "The Very Long Account of the Lighthouse Keeper and Everything He Saw ".repeat(5).slice(0, 300);

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "kestrune-chrome-e2e-"));
  // The About links are opened by whatever `xdg-open` the PATH finds: here a
  // stand-in that writes down what it was asked to open.
  opener = join(work, "bin", "xdg-open");
  opened = join(work, "opened.txt");
  execFileSync("mkdir", ["-p", join(work, "bin")]);
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(opener, 0o755);
  const description = join(work, "tale.json");
  writeFileSync(
    description,
    JSON.stringify({
      meta: { book_id: "b1", title: "The <b>Tale</b>", reader: "Rae", delivery: "d7", at_seq: "1" },
      chapters: [{ id: "c1", title: "One", scenes: [{ id: "s1", title: "", paragraphs: [{ id: "p1", text: "It began.", parents: [] }] }] }],
    }),
  );
  tale = join(work, "tale.proof");
  execFileSync(MAKE_COPY!, [description, tale]);
  writeFileSync(
    description,
    JSON.stringify({
      meta: { book_id: "b2", title: LONG_TITLE, reader: "Rae", delivery: "d7", at_seq: "1" },
      chapters: [{ id: "c1", title: "One", scenes: [{ id: "s1", title: "", paragraphs: [{ id: "p1", text: "It began.", parents: [] }] }] }],
    }),
  );
  longTitled = join(work, "long.proof");
  execFileSync(MAKE_COPY!, [description, longTitled]);
  const path = process.env.PATH;
  process.env.PATH = join(work, "bin");
  process.env.XDG_CONFIG_HOME = join(work, "config");
  try {
    host = await startHost([], READER_HOST);
  } finally {
    process.env.PATH = path;
  }
  browser = await launchBrowser();
  main = await openWindow(browser, host, "main");
  await main.locator("#titlebar .bar-menu").nth(1).waitFor();
});

afterAll(async () => {
  await browser?.close();
  expect(await host?.stop()).toBe(0);
  rmSync(work, { recursive: true, force: true });
});

beforeEach(async () => {
  await main.setViewportSize({ width: 1100, height: 800 });
  await main.keyboard.press("Escape");
  await main.evaluate(() => document.getElementById("about")?.remove());
});

const menus = (page: Page) => page.locator("body > .menu");
const menuButton = (page: Page, word: string) => page.locator("#titlebar .bar-menu", { hasText: word });

async function box(page: Page, selector: string) {
  const found = await page.locator(selector).boundingBox();
  if (!found) throw new Error(`${selector} is not on the page`);
  return found;
}

describe("the page's guards", () => {
  test("the browser's reload, developer and view-source keys do nothing; other keys pass", async () => {
    await main.evaluate(() => {
      const w = window as unknown as { __marker: number; __seen: { key: string; prevented: boolean }[] };
      w.__marker = 7;
      w.__seen = [];
      document.body.tabIndex = -1;
      document.body.focus();
      document.body.addEventListener("keydown", (e) => {
        if (!["Control", "Shift"].includes(e.key)) w.__seen.push({ key: e.key, prevented: e.defaultPrevented });
      });
    });
    for (const key of ["F5", "Control+r", "Control+Shift+R", "F12", "Control+Shift+I", "Control+Shift+J", "Control+u"]) {
      await main.keyboard.press(key);
    }
    await main.keyboard.press("Enter");
    await main.keyboard.press("Escape");
    await main.waitForTimeout(300);
    // The page was not reloaded, and its elements saw only what passes.
    expect(await main.evaluate(() => (window as unknown as { __marker: number }).__marker)).toBe(7);
    expect(await main.evaluate(() => (window as unknown as { __seen: unknown[] }).__seen)).toEqual([
      { key: "Enter", prevented: false },
      { key: "Escape", prevented: false },
    ]);
  });

  test("no context menu, and no file dropped on the page is taken", async () => {
    const outcome = await main.evaluate(() => {
      const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      const files = new DataTransfer();
      files.items.add(new File(["x"], "other.proof"));
      const drag = (type: string, target: Element) =>
        target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: files }));
      const reader = document.getElementById("reader")!;
      const refused = {
        menu: !document.getElementById("titlebar")!.dispatchEvent(menu),
        over: !drag("dragover", reader),
        drop: !drag("drop", reader),
      };
      // A page with a drop target of its own keeps drops on it.
      const spine = document.createElement("div");
      spine.id = "spine";
      const inner = document.createElement("span");
      spine.append(inner);
      document.body.append(spine);
      const taken = { over: drag("dragover", inner), drop: drag("drop", inner), beside: !drag("drop", reader) };
      spine.remove();
      return { refused, taken };
    });
    expect(outcome).toEqual({ refused: { menu: true, over: true, drop: true }, taken: { over: true, drop: true, beside: true } });
    await main.click("#reader", { button: "right" });
    expect(await main.evaluate(() => location.pathname)).toBe("/reader.html");
  });
});

describe("the title bar's menus", () => {
  test("one menu at a time: a press on the other button switches, on the same one closes", async () => {
    const file = menuButton(main, "File");
    const settings = menuButton(main, "Settings");
    await settings.click();
    await expect.poll(() => menus(main).count()).toBe(1);
    expect(await settings.getAttribute("aria-expanded")).toBe("true");
    expect(await main.evaluate(() => document.activeElement?.textContent)).toBe("Theme");
    expect(await menus(main).getAttribute("role")).toBe("menu");

    await file.click();
    await expect.poll(() => menus(main).count()).toBe(1);
    expect(await menus(main).locator(".menu-label").allTextContents()).toEqual(["Open\u2026"]);
    expect(await menus(main).locator(".menu-hint").allTextContents()).toEqual(["Ctrl+O"]);
    expect([await settings.getAttribute("aria-expanded"), await file.getAttribute("aria-expanded")]).toEqual(["false", "true"]);

    await file.click();
    await expect.poll(() => menus(main).count()).toBe(0);
    expect(await file.getAttribute("aria-expanded")).toBe("false");
  });

  test("a press outside closes the menu, and so does Escape", async () => {
    const settings = menuButton(main, "Settings");
    await settings.click();
    await main.click("#titlebar .bar-title");
    await expect.poll(() => menus(main).count()).toBe(0);
    expect(await settings.getAttribute("aria-expanded")).toBe("false");

    await settings.click();
    await expect.poll(() => menus(main).count()).toBe(1);
    await main.keyboard.press("Escape");
    await expect.poll(() => menus(main).count()).toBe(0);
  });

  test("Tab, Enter and Space in a menu act on its rows and reach no handler of the page behind", async () => {
    await main.evaluate(() => {
      const w = window as unknown as { __behind: string[] };
      w.__behind = [];
      document.addEventListener("keydown", (e) => w.__behind.push(e.key));
    });
    await menuButton(main, "Settings").click();
    await main.keyboard.press("Tab");
    expect(await main.evaluate(() => document.activeElement?.textContent)).toBe("About Kestrune Reader\u2026");
    await main.keyboard.press("Space");
    await expect.poll(() => main.locator("#about").count()).toBe(1);
    expect(await main.evaluate(() => (window as unknown as { __behind: string[] }).__behind)).toEqual([]);
  });

  test("a menu is kept inside a narrow window, and so is a flyout with room on neither side nor below", async () => {
    await main.setViewportSize({ width: 230, height: 120 });
    await menuButton(main, "Settings").click();
    const menu = await box(main, "body > .menu");
    // Its button keeps its place and size, too far right for the menu to
    // hang from it: the menu is pulled left to end 4 px inside the window.
    const anchor = await box(main, "#titlebar .bar-left > button:nth-of-type(2)");
    expect(anchor.x + menu.width).toBeGreaterThan(230 - 4);
    expect(menu.x).toBeGreaterThanOrEqual(4);
    expect(menu.x + menu.width).toBeCloseTo(230 - 4, 0);
    // Forced: with no room beside the menu the flyout opens over its row.
    await main.hover(".menu-item.has-more", { force: true });
    await expect.poll(() => main.locator(".menu-flyout").count()).toBe(1);
    expect(await main.locator(".menu-item.has-more").getAttribute("aria-expanded")).toBe("true");
    const flyout = await box(main, ".menu-flyout");
    // No room on either side: it keeps 4 px from the window's left edge;
    // too tall for the room below its row, it moves up to end 4 px above
    // the window's bottom, and never above its top.
    expect(flyout.x).toBeCloseTo(4, 0);
    expect(flyout.x + flyout.width).toBeLessThanOrEqual(230 - 4 + 0.5);
    expect(flyout.y).toBeGreaterThanOrEqual(4 - 0.5);
    expect(flyout.y + flyout.height).toBeCloseTo(120 - 4, 0);

    // The pointer on another row closes the flyout; a press on its row
    // opens it, a second press closes it. The flyout covers the rows, so the
    // pointer is first taken off it to the window's corner, where nothing of
    // the menu lies: left on its row, the web view would enter that row
    // again as the flyout goes.
    await main.mouse.move(1, 119);
    await main.locator(".menu-item >> text=About Kestrune Reader\u2026").dispatchEvent("pointerenter");
    await expect.poll(() => main.locator(".menu-flyout").count()).toBe(0);
    const theme = main.locator(".menu-item.has-more");
    await theme.dispatchEvent("click");
    await expect.poll(() => main.locator(".menu-flyout").count()).toBe(1);
    await theme.dispatchEvent("click");
    await expect.poll(() => main.locator(".menu-flyout").count()).toBe(0);
    expect(await theme.getAttribute("aria-expanded")).toBe("false");
  });

  test("a flyout in a wide window opens beside the menu", async () => {
    await menuButton(main, "Settings").click();
    await main.hover(".menu-item.has-more");
    const menu = await box(main, "body > .menu");
    const row = await box(main, ".menu-item.has-more");
    const flyout = await box(main, ".menu-flyout");
    expect(flyout.x).toBeCloseTo(menu.x + menu.width - 0.4 * 14, 0);
    expect(flyout.y).toBeCloseTo(row.y, 0);
  });
});

describe("the window buttons", () => {
  test("minimise and maximise the window; the maximise button follows the window", async () => {
    const maximise = main.locator("#titlebar button.bar-maximise");
    expect(await maximise.getAttribute("title")).toBe("Maximize");
    expect(await main.locator("#titlebar .bar-right button").evaluateAll((b) => b.map((x) => x.getAttribute("aria-label")))).toEqual([
      "Minimize",
      "Maximize",
      "Close",
    ]);

    await main.click("#titlebar button.bar-minimise");
    await expect.poll(async () => (await host.windows()).main?.minimized).toBe(true);
    await host.post("/__host/set?window=main", { minimized: false });

    await maximise.click();
    await expect.poll(async () => (await host.windows()).main?.maximized).toBe(true);
    await expect.poll(() => maximise.getAttribute("title")).toBe("Restore");
    expect(await maximise.getAttribute("aria-label")).toBe("Restore");
    expect(await maximise.locator("svg path").getAttribute("d")).toBe("M2.5 2.5v-2h7v7h-2");

    // The window changes shape without the button: a double click on the
    // title bar, or the window system itself.
    await main.dblclick("#titlebar .bar-title");
    await expect.poll(async () => (await host.windows()).main?.maximized).toBe(false);
    await expect.poll(() => maximise.getAttribute("title")).toBe("Maximize");
    await host.post("/__host/set?window=main", { maximized: true });
    await expect.poll(() => maximise.getAttribute("title")).toBe("Restore");
    await host.post("/__host/set?window=main", { maximized: false });
    await expect.poll(() => maximise.getAttribute("title")).toBe("Maximize");
    expect(await host.log()).toEqual(expect.arrayContaining(["minimize main", "toggle_maximize main"]));
  });

  test("a refused operation is told in the button's tooltip, once for each press", async () => {
    await host.post("/__host/refuse?window=main", { operation: "window|minimize", error: "e" });
    try {
      const minimise = main.locator("#titlebar button.bar-minimise");
      await minimise.click();
      await minimise.click();
      await expect.poll(() => minimise.getAttribute("title")).toBe("Minimize failed \u2014 e failed \u2014 e");
      expect((await host.windows()).main?.minimized).toBe(false);
    } finally {
      await host.post("/__host/refuse?window=main", { operation: "window|minimize", error: null });
    }
  });

  test("File, Open… shows the open dialog; the copy chosen is opened, and the bar drawn again still follows the window", async () => {
    await host.post("/__host/dialog", null);
    await menuButton(main, "File").click();
    await main.click(".menu-item >> text=Open\u2026");
    await expect.poll(async () => (await host.log()).filter((l) => l === "dialog main").length).toBe(1);
    expect(await host.get("/__host/dialog")).toMatchObject({
      filters: [{ name: "Kestrune reading copy", extensions: ["proof"] }],
      multiple: false,
      directory: false,
    });
    // Cancelled: the window stays as it was.
    expect(await main.locator("#titlebar .bar-title").textContent()).toBe("Kestrune Reader");

    await host.post("/__host/dialog", [tale]);
    await main.keyboard.press("Control+o");
    await expect.poll(() => main.locator("#titlebar .bar-title").textContent()).toBe("The <b>Tale</b>");
    expect(await main.locator("#titlebar b").count()).toBe(0);
    expect(await main.locator("#titlebar button.bar-maximise").count()).toBe(1);

    await host.post("/__host/set?window=main", { maximized: true });
    await expect.poll(() => main.locator("#titlebar button.bar-maximise").getAttribute("title")).toBe("Restore");
    await host.post("/__host/set?window=main", { maximized: false });
    await expect.poll(() => main.locator("#titlebar button.bar-maximise").getAttribute("title")).toBe("Maximize");
  });
});

describe("a long title", () => {
  test("at 640 px and at scale 1.5, the menus and window buttons keep their size and work; only the title gives way", async () => {
    const label = "copy-71";
    const page = await openWindow(browser, host, label, { viewport: { width: 640, height: 480 } });
    try {
      await openByDialog(page, host, longTitled);
      // The mark, "File", "Settings" and the three window buttons.
      const controls = [".bar-mark", ".bar-left > button:nth-of-type(1)", ".bar-left > button:nth-of-type(2)", ".bar-minimise", ".bar-maximise", ".bar-close"];
      // Each control at its own size, wholly in the window and not covered.
      const layout = () =>
        page.evaluate((selectors) => {
          const title = document.querySelector<HTMLElement>("#titlebar .bar-title")!;
          const all = selectors.map((s) => {
            const element = document.querySelector<HTMLElement>(`#titlebar ${s}`)!;
            const box = element.getBoundingClientRect();
            const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
            return {
              inside: box.left >= 0 && box.right <= innerWidth + 0.5,
              whole: element.scrollWidth <= Math.ceil(box.width),
              hit: hit !== null && (hit === element || element.contains(hit)),
              width: Math.round(box.width),
            };
          });
          const titleBox = title.getBoundingClientRect();
          return { controls: all, titleCut: title.scrollWidth > title.clientWidth, titleWidth: titleBox.width, text: title.textContent };
        }, controls);

      const natural = () =>
        main.evaluate(() => [...document.querySelectorAll<HTMLElement>("#titlebar .bar-menu, #titlebar .bar-window")].map((e) => Math.round(e.getBoundingClientRect().width)));
      const atOne = await layout();
      expect(await page.locator("#titlebar .bar-left > button").allTextContents()).toEqual(["File", "Settings"]);
      expect(atOne.text).toBe(LONG_TITLE);
      expect(atOne.titleCut).toBe(true);
      expect(atOne.titleWidth).toBeGreaterThan(0);
      for (const c of atOne.controls) expect(c).toMatchObject({ inside: true, whole: true, hit: true });
      // The same sizes as in a window whose title is short.
      expect(atOne.controls.slice(1).map((c) => c.width)).toEqual(await natural());

      // File opens its menu; Close is pressed (refused here, so the window stays).
      await menuButton(page, "File").click();
      await expect.poll(() => menus(page).count()).toBe(1);
      await page.keyboard.press("Escape");
      await host.post(`/__host/refuse?window=${label}`, { operation: "window|close", error: "held" });
      try {
        await page.click("#titlebar .bar-close");
        await expect.poll(() => page.locator("#titlebar .bar-close").getAttribute("title")).toBe("Close failed \u2014 held");
      } finally {
        await host.post(`/__host/refuse?window=${label}`, { operation: "window|close", error: null });
      }

      // The interface scale 1.5, read when the page starts; the window opens its copy again.
      await page.evaluate(() => localStorage.setItem("kestrune.ui.scale", "1.5"));
      try {
        await page.reload();
        await expect.poll(() => page.locator("#titlebar .bar-title").textContent()).toBe(LONG_TITLE);
        await page.locator("#reading .rd-folio").first().waitFor();
        const atScale = await layout();
        expect(atScale.titleCut).toBe(true);
        for (const c of atScale.controls) expect(c).toMatchObject({ inside: true, whole: true, hit: true });
        // Every control grew with the scale, none was squeezed.
        atScale.controls.forEach((c, i) => expect(c.width).toBeGreaterThan(atOne.controls[i]!.width));
        await menuButton(page, "File").click();
        await expect.poll(() => menus(page).count()).toBe(1);
        await page.keyboard.press("Escape");
        await page.click("#titlebar .bar-close");
        await expect.poll(async () => Object.keys(await host.windows())).not.toContain(label);
      } finally {
        await main.evaluate(() => localStorage.removeItem("kestrune.ui.scale"));
      }
    } finally {
      await page.close();
    }
  });
});

describe("the About sheet", () => {
  async function openAboutSheet(page: Page): Promise<void> {
    await menuButton(page, "Settings").click();
    await page.click(".menu-item >> text=About Kestrune Reader\u2026");
    await expect.poll(() => page.locator("#about").count()).toBe(1);
    // The facts arrive a moment later and make the sheet taller.
    await expect.poll(() => page.locator("#about .about-facts dd").count()).toBe(2);
  }

  test("shows the name, the mark, the facts and the claim", async () => {
    await openAboutSheet(main);
    const about = main.locator("#about");
    expect(await about.getAttribute("role")).toBe("dialog");
    expect(await about.getAttribute("aria-label")).toBe("About Kestrune Reader");
    expect(await about.locator(".sheet-head").textContent()).toBe("About");
    expect(await about.locator(".about-name").textContent()).toBe("Kestrune Reader");
    expect(await about.locator(".sheet-foot").textContent()).toBe("Kestrune Reader does not connect to the internet.");
    await expect.poll(() => about.locator(".about-facts dt").allTextContents()).toEqual(["Version", "Built"]);
    const values = await about.locator(".about-facts dd").allTextContents();
    expect(values[0]).toBe("1.0.1");
    expect(values[1]).toMatch(/\d{4}/);
    // The mark is drawn in the sheet and in the bar at once, each through a
    // mask of its own, and the letter's picture is allowed by the policy.
    const masks = await main.locator("svg.mark mask").evaluateAll((m) => m.map((x) => x.id));
    expect(masks).toHaveLength(2);
    expect(new Set(masks).size).toBe(2);
    const drawnThrough = await main.locator("svg.mark rect").evaluateAll((r) => r.map((x) => x.getAttribute("mask")));
    expect(drawnThrough).toEqual(masks.map((id) => `url(#${id})`));
    // The bar's mark, copied from nodes parsed once, is the sheet's drawing
    // but for its size and its mask's name.
    const drawings = await main.locator("svg.mark").evaluateAll((svgs) =>
      svgs.map((svg) => svg.outerHTML.replace(/reader-mark-r-\d+/g, "mask").replace(/ width="[^"]*" height="[^"]*"/, "")),
    );
    expect(drawings[0]).toBe(drawings[1]);
    expect(await about.locator("svg.mark").getAttribute("height")).toBe("44");
    expect(await about.locator("svg.mark").getAttribute("width")).toBe("48.45");
    expect(await main.watched.violations()).toEqual([]);
  });

  test("opening it again leaves one sheet, back at its resting place", async () => {
    await openAboutSheet(main);
    const rest = await box(main, "#about");
    // Dragged by its head: far to the left it keeps 24 px in the window, and
    // upwards it stops at the window's top.
    await main.mouse.move(rest.x + 40, rest.y + 12);
    await main.mouse.down();
    await main.mouse.move(-2000, -500, { steps: 4 });
    await main.mouse.up();
    const held = await box(main, "#about");
    expect(held.x + held.width).toBeCloseTo(24, 0);
    expect(held.y).toBeCloseTo(0, 0);

    await openAboutSheet(main);
    expect(await main.locator("#about").count()).toBe(1);
    const again = await box(main, "#about");
    expect([again.x, again.y]).toEqual([rest.x, rest.y]);

    // Escape closes it; its close control too.
    await main.keyboard.press("Escape");
    await expect.poll(() => main.locator("#about").count()).toBe(0);
    await openAboutSheet(main);
    await main.click("#about .sheet-close");
    await expect.poll(() => main.locator("#about").count()).toBe(0);
  });

  test("the Settings menu opened over it is drawn above it", async () => {
    await openAboutSheet(main);
    await main.setViewportSize({ width: 700, height: 400 });
    await menuButton(main, "Settings").click();
    const menu = await box(main, "body > .menu");
    const top = await main.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest(".menu, .sheet")?.className, {
      x: menu.x + menu.width / 2,
      y: menu.y + menu.height / 2,
    });
    expect(top).toContain("menu");
  });

  test("its links are opened by the native side, and a link that cannot be opened says so", async () => {
    await openAboutSheet(main);
    const links = main.locator("#about .about-links button");
    expect(await links.allTextContents()).toEqual(["kestrune.app", "help@kestrune.app"]);
    expect(await links.evaluateAll((b) => b.map((x) => x.getAttribute("title")))).toEqual(["Open the website", "Write to help"]);
    await links.nth(0).click();
    await links.nth(1).click();
    await expect.poll(() => (existsSync(opened) ? readFileSync(opened, "utf8") : "")).toBe("https://kestrune.app/\nmailto:help@kestrune.app\n");
    expect(await links.allTextContents()).toEqual(["kestrune.app", "help@kestrune.app"]);

    // Without an opener the native side refuses, and the link says so.
    rmSync(opener);
    await links.nth(1).click();
    await expect.poll(() => links.nth(1).textContent()).toBe("help@kestrune.app (could not open)");
    expect(await links.nth(0).textContent()).toBe("kestrune.app");
  });
});
