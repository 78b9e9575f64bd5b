/// <reference types="node" />
// The setup page in Chromium against the real windowed program: the setup
// and the remover as built run under Wine with their own window, in a
// prefix with the stand-in web-view runtime, and setup-test-host --windowed
// carries their page service and their window's bridge to the browser (the
// relay bridge). Real installs, a real reader running, a real removal that
// ends with the remover deleting itself, and the builds of the setup whose
// blocks are damaged or list no app. The tests share the prefix and run in
// order. What the window system did is read from the program's own window
// (the stand-in's WindowState) and from the program's end.

import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launchBrowser, openView, startHost, type Browser, type Host, type RelayProgram, type Watched } from "../../e2e/harness";
import {
  PACKED,
  freshMachine,
  lead,
  listed,
  need,
  prefix,
  readerFolder,
  reg,
  screenText,
  tasks,
  uninstallKey,
  wine,
  wineRun,
} from "./setup-page-kit";

const hostProgram = need("KESTRUNE_SETUP_TEST_HOST");
const setupProgram = need("KESTRUNE_SETUP");
const removerProgram = need("KESTRUNE_REMOVER");
const noAppsProgram = need("KESTRUNE_NO_APPS_SETUP");
const damagedProgram = need("KESTRUNE_DAMAGED_SETUP");
const installedRemover = "C:\\Program Files\\Kestrune Reader\\setup.exe";
const installedReader = "C:\\Program Files\\Kestrune Reader\\kestrune-reader.exe";

let browser: Browser;
let hosts: Host[] = [];

beforeAll(async () => {
  freshMachine();
  browser = await launchBrowser();
});

afterEach(async () => {
  for (const page of browser.context.pages()) await page.close();
  for (const host of hosts) await host.stop();
  hosts = [];
});

afterAll(async () => {
  await browser?.close();
});

interface Sent {
  id: string;
  command: string;
  args: Record<string, unknown>;
}

interface SetupPage {
  host: Host;
  page: Page & { watched: Watched };
  /** Every command the page's bridge sent to the program, with its arguments. */
  sent: Sent[];
}

// Every answer of the program that the page's bridge heard, from before the page's own scripts.
const HEAR_REPLIES = `window.__replies = [];
window.chrome.webview.addEventListener("message", (e) => { if (e.data && e.data.kind === "reply") window.__replies.push(e.data); });`;

/** The windowed program under the relay bridge, and its page open. */
async function openSetup(program: string, args: string[] = []): Promise<SetupPage> {
  const host = await startHost(args, hostProgram, undefined, ["--prefix", prefix, "--windowed", program]);
  hosts.push(host);
  const sent: Sent[] = [];
  const page = await openView(browser, host, 0, {
    viewport: { width: 640, height: 500 },
    before: [HEAR_REPLIES],
    prepare: async (page) => {
      page.on("request", (request) => {
        if (!request.url().includes("/__relay/message")) return;
        const message = JSON.parse(request.postData() ?? "{}") as { id?: string; command?: string; args?: string };
        if (message.command) sent.push({ id: message.id ?? "", command: message.command, args: JSON.parse(message.args ?? "{}") });
      });
    },
  });
  return { host, page, sent };
}

const program = (host: Host) => host.get<RelayProgram>("/__host/app");
const exitCode = (host: Host) => program(host).then((p) => p.exitCode);

interface WindowState {
  exists: number;
  title?: string;
  visible?: number;
  minimized?: number;
}
/** The program's window as Windows reports it to the program; none once the program has gone. */
const windowState = (host: Host) => host.get<WindowState>("/__host/window?view=0").catch(() => null);

/** The program's answers that the page's bridge has heard so far. */
const replies = (setup: SetupPage) =>
  setup.page.evaluate(() => (window as unknown as { __replies: { id: string; ok: boolean }[] }).__replies);

/** The commands the program refused the page. */
async function refused(setup: SetupPage): Promise<Sent[]> {
  const failed = new Set((await replies(setup)).filter((r) => !r.ok).map((r) => r.id));
  return setup.sent.filter((s) => failed.has(s.id));
}

/** The commands the page sent that the program has not answered yet. The
 * bridge sends one message at a time, so the page's last calls can still be on
 * their way when its screen has already changed. */
async function unanswered(setup: SetupPage): Promise<string[]> {
  const heard = new Set((await replies(setup)).map((r) => r.id));
  return setup.sent.filter((s) => !heard.has(s.id)).map((s) => s.command);
}

/** The taskbar requests of the page, in order. */
const taskbar = (sent: Sent[]) => sent.filter((s) => s.command === "fw:window|set_progress").map((s) => s.args);

describe("installing the reader", () => {
  test("the fresh screen, the custom detour that sends no folder, the working screen with per-file progress, and done", async () => {
    const setup = await openSetup(setupProgram);
    const { host, page, sent } = setup;
    await expect.poll(() => lead(page)).toBe("Kestrune Reader 1.0.1 is ready to install.");
    expect(sent.find((s) => s.command === "setup_look")).toBeDefined();
    const packed = ["kestrune-reader.exe", "ThirdPartyNotices.txt", "kestrune-proof.ico"];
    expect(await screenText(page)).toEqual({
      title: "Kestrune Reader",
      sub: "Version 1.0.1",
      lines: ["Kestrune Reader 1.0.1 is ready to install.", "Into C:\\Program Files\\Kestrune Reader", expect.stringMatching(/^Needs \d+\.\d MB of space on C:\.$/)],
      buttons: ["Custom setup", "Install"],
      closeHidden: false,
    });
    expect(await page.locator(".su-mark svg").count()).toBe(0);
    // The program's window, titled by the mode, was shown once the first screen stood.
    await expect.poll(() => windowState(host)).toMatchObject({ exists: 1, visible: 1, title: "Kestrune Reader Setup" });

    // The custom screen and back: the folder stays the setup's own.
    await page.getByRole("button", { name: "Custom setup" }).click();
    await expect.poll(() => page.locator(".su-path").textContent()).toBe("C:\\Program Files\\Kestrune Reader");
    expect(await page.getByRole("button", { name: "Change\u2026" }).isDisabled()).toBe(false);
    await page.getByRole("button", { name: "Back" }).click();

    // What the working screen showed, each time it changed.
    await page.evaluate(() => {
      const seen: { lead: string; files: string[]; bar: string }[] = [];
      (window as unknown as { __working: typeof seen }).__working = seen;
      new MutationObserver(() => {
        const lead = document.querySelector(".su-sheet .su-lead")?.textContent ?? "";
        if (!lead.startsWith("Installing")) return;
        seen.push({
          lead,
          files: [...document.querySelectorAll(".su-log-row")].map((row) => row.textContent ?? ""),
          bar: document.querySelector(".su-count")?.textContent ?? "",
        });
      }).observe(document.querySelector(".su-sheet")!, { subtree: true, childList: true, characterData: true });
    });
    await page.getByRole("button", { name: "Install" }).click();
    expect(await lead(page)).toBe("Installing Kestrune Reader\u2026");
    expect((await screenText(page)).closeHidden).toBe(true);
    // Escape does nothing while the run works.
    await page.keyboard.press("Escape");
    // Files appear line by line as the package lays them down.
    await expect.poll(() => page.locator(".su-log-row .su-log-file").allTextContents(), { interval: 50 }).toEqual(packed);
    expect(await page.locator(".su-log-name").allTextContents()).toEqual(["Kestrune Reader 1.0.1"]);

    await expect.poll(() => lead(page), { timeout: 300_000 }).toBe("Kestrune Reader is ready.");
    const working = await page.evaluate(() => (window as unknown as { __working: { lead: string; files: string[]; bar: string }[] }).__working);
    const withFiles = working.filter((w) => w.files.length === 3);
    expect(withFiles.length).toBeGreaterThan(0);
    expect(withFiles.every((w) => w.lead === "Installing Kestrune Reader\u2026")).toBe(true);
    expect(working.some((w) => w.files.some((f) => !f.startsWith("\u2713")) && w.bar !== "100%")).toBe(true);
    expect(await screenText(page)).toMatchObject({
      lines: ["Kestrune Reader is ready.", "You will find it in the Start menu and on the desktop."],
      buttons: ["Close", "Open Kestrune Reader"],
      closeHidden: false,
    });
    expect(await page.locator(".su-log-row .su-log-mark").allTextContents()).toEqual(["\u2713", "\u2713", "\u2713"]);
    expect(await page.locator(".su-log-step").allTextContents()).toEqual(["Installed"]);
    // Nothing closed the window on the way.
    expect((await windowState(host))?.exists).toBe(1);
    for (const file of PACKED) expect(existsSync(join(readerFolder, file)), file).toBe(true);
    expect(listed()).toBe(true);

    expect(sent.filter((s) => s.command === "setup_install").map((s) => s.args)).toEqual([
      { apps: ["reader"], desktop: true, startMenu: true, folder: null },
    ]);
    // The taskbar: none at the start, normal while it ran, each state asked
    // once in a row, ending at 100 and then none; the program took every request.
    // The page asks for none before it draws the done screen, but the bridge
    // may still be sending the calls before it.
    await expect.poll(() => taskbar(sent).at(-1)).toEqual({ state: "none" });
    await expect.poll(() => unanswered(setup)).toEqual([]);
    const states = taskbar(sent);
    expect(states[0]).toEqual({ state: "none" });
    expect(states.slice(-2)).toEqual([{ state: "normal", progress: 100 }, { state: "none" }]);
    for (let i = 1; i < states.length; ++i) expect(states[i]).not.toEqual(states[i - 1]);
    expect(states.slice(1, -1).every((s) => s["state"] === "normal")).toBe(true);
    expect(await refused(setup)).toEqual([]);

    // Escape closes the window now, and the setup ends.
    await page.keyboard.press("Escape");
    await expect.poll(() => exitCode(host)).toBe(0);
  });

  test("installed at the packed version: the repair screen; a newer version: nothing to do", async () => {
    let { host, page } = await openSetup(setupProgram);
    await expect.poll(() => lead(page)).toBe("Kestrune Reader 1.0.1 is already installed. Installing it again repairs it.");
    expect((await screenText(page)).buttons).toEqual(["Custom setup", "Repair"]);
    await expect.poll(() => windowState(host)).toMatchObject({ visible: 1, title: "Kestrune Reader Setup" });
    await page.getByRole("button", { name: "Custom setup" }).click();
    expect(await page.getByRole("button", { name: "Change\u2026" }).isDisabled()).toBe(true);
    expect(await page.locator(".su-note").textContent()).toBe("Kestrune Reader is already installed here, so it stays where it is.");
    await page.close();
    // One setup at a time: a second start would hand itself to the first.
    await hosts.pop()!.stop();

    reg("add", uninstallKey, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", "1.2.0", "/f");
    try {
      ({ host, page } = await openSetup(setupProgram));
      await expect.poll(() => lead(page)).toBe("A newer Kestrune Reader is already installed.");
      expect(await screenText(page)).toMatchObject({
        lines: ["A newer Kestrune Reader is already installed.", "This computer has 1.2.0. This setup carries 1.0.1, so there is nothing to do."],
        buttons: ["Close", "Open Kestrune Reader"],
      });
      await page.locator(".su-foot .su-btn", { hasText: "Close" }).click();
      await expect.poll(() => exitCode(host)).toBe(0);
    } finally {
      reg("add", uninstallKey, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", "1.0.1", "/f");
    }
  });

  test("a reader that is running: the running trouble screen, Try again once it has ended, and the reader opened", async () => {
    const setup = await openSetup(setupProgram);
    const { host, page, sent } = setup;
    await expect.poll(() => lead(page)).toBe("Kestrune Reader 1.0.1 is already installed. Installing it again repairs it.");
    // The installed reader itself, with its window, on the prefix's runtime.
    const reader: ChildProcess = spawn(wineRun, [installedReader], { env: { ...process.env, WINEPREFIX: prefix }, stdio: "ignore" });
    try {
      await expect.poll(tasks, { timeout: 60_000 }).toContain("kestrune-reader.exe");
      await page.getByRole("button", { name: "Repair" }).click();
      await expect.poll(() => lead(page), { timeout: 120_000 }).toBe("Kestrune Reader is open.");
      expect(await screenText(page)).toMatchObject({
        lines: ["Kestrune Reader is open.", "Close it first, so nothing you have just written is lost. Then press Try again."],
        buttons: ["Close", "Try again"],
        closeHidden: false,
      });
      expect(await page.locator(".su-log").count()).toBe(0);
      await expect.poll(() => taskbar(sent).at(-1)).toEqual({ state: "error", progress: 100 });
    } finally {
      wine(["taskkill", "/f", "/im", "kestrune-reader.exe"]);
    }
    await new Promise((resolve) => (reader.exitCode === null ? reader.once("exit", resolve) : resolve(null)));
    await expect.poll(tasks, { timeout: 60_000 }).not.toContain("kestrune-reader.exe");
    await page.getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => lead(page), { timeout: 300_000 }).toBe("Kestrune Reader is ready.");
    expect((await screenText(page)).lines[1]).toBe("You will find it in the Start menu and on the desktop.");

    // Open starts the reader and ends the setup; the reader, which the setup
    // started, does not keep the setup's relay to its page open.
    try {
      await page.getByRole("button", { name: "Open Kestrune Reader" }).click();
      await expect.poll(() => exitCode(host)).toBe(0);
      await expect.poll(() => program(host).then((p) => p.relay)).toBe("closed");
      // The setup has ended once it has started the reader, which may still
      // be starting: Windows lists it without its name until then.
      await expect.poll(tasks, { timeout: 60_000 }).toContain("kestrune-reader.exe");
      // Only the run refused while the reader was open failed.
      expect((await refused(setup)).map((s) => s.command)).toEqual(["setup_install"]);
    } finally {
      wine(["taskkill", "/f", "/im", "kestrune-reader.exe"]);
    }
    await expect.poll(tasks, { timeout: 60_000 }).not.toContain("kestrune-reader.exe");
  });
});

describe("the remover", () => {
  test("asks, removes the reader's files with progress, says so, and deletes itself once its window has closed", async () => {
    const setup = await openSetup(installedRemover, ["--remove"]);
    const { host, page } = setup;
    await expect.poll(() => lead(page)).toBe("Remove Kestrune Reader from this computer?");
    expect(await screenText(page)).toEqual({
      title: "Kestrune Reader",
      sub: "Version 1.0.1",
      lines: ["Remove Kestrune Reader from this computer?", "Reading copies stay where you saved them. Only the program is removed."],
      buttons: ["Keep Kestrune Reader", "Remove"],
      closeHidden: false,
    });
    await expect.poll(() => windowState(host)).toMatchObject({ visible: 1, title: "Remove Kestrune Reader" });
    await page.getByRole("button", { name: "Remove" }).click();
    expect(await lead(page)).toBe("Removing Kestrune Reader\u2026");
    await page.keyboard.press("Escape");
    await expect.poll(() => lead(page), { timeout: 300_000 }).toBe("Kestrune Reader is removed.");
    expect(await screenText(page)).toMatchObject({
      lines: ["Kestrune Reader is removed.", "Reading copies stay where you saved them. Only the program is removed."],
      buttons: ["Close"],
      closeHidden: false,
    });
    expect(await page.locator(".su-log-step").allTextContents()).toEqual(["Removed"]);
    expect(await page.locator(".su-log-row .su-log-file").allTextContents()).toEqual(
      expect.arrayContaining(["kestrune-reader.exe", "ThirdPartyNotices.txt", "kestrune-proof.ico"]),
    );
    expect((await windowState(host))?.exists).toBe(1);
    for (const file of ["kestrune-reader.exe", "ThirdPartyNotices.txt", "kestrune-proof.ico", "uninstall.exe", "setup.json"]) {
      expect(existsSync(join(readerFolder, file)), file).toBe(false);
    }
    // The remover itself stays while its window is open.
    expect(existsSync(join(readerFolder, "setup.exe"))).toBe(true);
    expect(listed()).toBe(false);
    await expect.poll(() => unanswered(setup)).toEqual([]);
    expect(await refused(setup)).toEqual([]);
    // Close ends the program, and the remover then deletes itself and its folder.
    await page.locator(".su-foot .su-btn", { hasText: "Close" }).click();
    await expect.poll(() => exitCode(host)).toBe(0);
    await expect.poll(() => existsSync(join(readerFolder, "setup.exe")), { timeout: 120_000, interval: 500 }).toBe(false);
    await expect.poll(() => existsSync(readerFolder), { timeout: 120_000, interval: 500 }).toBe(false);
  });
});

describe("setups with nothing to install", () => {
  const cases = [
    { name: "a damaged block", program: damagedProgram, lines: ["This setup file is damaged.", "Download it again."] },
    { name: "a manifest that lists no app", program: noAppsProgram, lines: ["This setup file is damaged.", "Download it again."] },
    { name: "the remover started by itself", program: removerProgram, lines: ["Nothing is packed into this setup."] },
  ];
  test.each(cases)("$name", async ({ program, lines }) => {
    const { host, page } = await openSetup(program);
    await expect.poll(() => lead(page)).toBe(lines[0]);
    expect(await screenText(page)).toEqual({ title: "Kestrune Setup", sub: "", lines, buttons: ["Close"], closeHidden: false });
    expect(await page.locator(".su-head .su-icon.is-blank").allTextContents()).toEqual(["K"]);
    await expect.poll(() => windowState(host)).toMatchObject({ visible: 1, title: "Kestrune Setup" });
    await page.keyboard.press("Enter");
    await expect.poll(() => exitCode(host)).toBe(0);
  });
});

describe("the window's chrome and guards", () => {
  test("Minimize and Close only, each reaching the window; no context menu, no browser keys, no drop", async () => {
    const { host, page } = await openSetup(setupProgram);
    await expect.poll(() => lead(page)).toMatch(/^Kestrune Reader 1\.0\.1 is /);
    expect(await page.locator(".su-bar button").evaluateAll((all) => all.map((b) => b.getAttribute("aria-label")))).toEqual([
      "Minimize",
      "Close",
    ]);
    const guarded = await page.evaluate(() => {
      const files = new DataTransfer();
      files.items.add(new File(["x"], "copy.proof"));
      const refused = (type: string, target: Element) =>
        !target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: files }));
      const sheet = document.querySelector(".su-sheet")!;
      return {
        spine: document.getElementById("spine") === null,
        menu: !sheet.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })),
        drops: [refused("dragover", sheet), refused("drop", sheet), refused("drop", document.body)],
      };
    });
    expect(guarded).toEqual({ spine: true, menu: true, drops: [true, true, true] });
    await page.evaluate(() => ((window as unknown as { __marker: number }).__marker = 7));
    for (const key of ["F5", "Control+r", "F12", "Control+Shift+I", "Control+u"]) await page.keyboard.press(key);
    expect(await page.evaluate(() => (window as unknown as { __marker: number }).__marker)).toBe(7);

    await expect.poll(() => windowState(host)).toMatchObject({ visible: 1, minimized: 0 });
    await page.locator(".su-bar .bar-minimise").click();
    await expect.poll(() => windowState(host)).toMatchObject({ minimized: 1 });
    await page.locator(".su-bar .bar-close").click();
    await expect.poll(() => exitCode(host)).toBe(0);
    expect(page.watched.errors).toEqual([]);
    expect(await page.watched.violations()).toEqual([]);
  });
});
