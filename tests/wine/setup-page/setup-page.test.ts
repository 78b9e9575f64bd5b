/// <reference types="node" />
// The setup page in Chromium against the setup's real command handler under
// Wine, through setup-test-host: real installs and a real removal in the
// prefix that WINEPREFIX names, the folder dialog answered by the host, a
// reader really running, and the test builds whose blocks are damaged or
// list no app. The tests share the prefix and run in order.

import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, rmSync, statSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launchBrowser, openWindow, startHost, type Browser, type Host, type Watched } from "../../e2e/harness";

const prefix = need("WINEPREFIX");
const hostProgram = need("KESTRUNE_SETUP_TEST_HOST");
const setupServer = need("KESTRUNE_SETUP_SERVER");
const removerServer = need("KESTRUNE_REMOVER_SERVER");
const noAppsServer = need("KESTRUNE_NO_APPS_SERVER");
const damagedServer = need("KESTRUNE_DAMAGED_SERVER");
const wineRun = need("KESTRUNE_WINE_RUN");
const lingeringReader = need("KESTRUNE_READER_STANDIN");

const uninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune Reader";
const readerFolder = join(prefix, "drive_c", "Program Files", "Kestrune Reader");
// The prefix's drive D:, a folder of its own.
const driveD = join(prefix, "drive_d");
const PACKED = ["kestrune-reader.exe", "ThirdPartyNotices.txt", "kestrune-proof.ico", "uninstall.exe", "setup.exe", "setup.json"];

function need(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (ctest of the windows preset sets it)`);
  return value;
}

function wine(args: string[]): { status: number | null; stderr: string } {
  const run = spawnSync(wineRun, args, { env: { ...process.env, WINEPREFIX: prefix }, encoding: "utf8" });
  return { status: run.status, stderr: run.stderr };
}

function reg(...args: string[]): void {
  const run = wine(["reg", ...args, "/reg:64"]);
  expect(run.status, `reg ${args.join(" ")}: ${run.stderr}`).toBe(0);
}

/** Takes the reader off the machine as if it had never been installed. */
function forgetReader(): void {
  wine(["reg", "delete", uninstallKey, "/f", "/reg:64"]);
  rmSync(readerFolder, { recursive: true, force: true });
}

let browser: Browser;
let hosts: Host[] = [];

beforeAll(async () => {
  forgetReader();
  rmSync(driveD, { recursive: true, force: true });
  mkdirSync(driveD);
  rmSync(join(prefix, "dosdevices", "d:"), { force: true });
  symlinkSync(driveD, join(prefix, "dosdevices", "d:"));
  browser = await launchBrowser();
});

afterEach(async () => {
  for (const page of browser.context.pages()) {
    if (page.url().startsWith("http://127.0.0.1")) await page.close();
  }
  for (const host of hosts) await host.stop();
  hosts = [];
});

afterAll(async () => {
  await browser?.close();
});

interface SetupPage {
  host: Host;
  page: Page & { watched: Watched };
  /** Every command the page called, with its arguments as sent. */
  sent: { command: string; args: Record<string, unknown> }[];
}

/** setup-test-host with one of the setup's builds, and its page open. */
async function openSetup(program: string, args: string[] = []): Promise<SetupPage> {
  const host = await startHost(args, hostProgram, undefined, ["--prefix", prefix, "--setup", program]);
  hosts.push(host);
  const sent: SetupPage["sent"] = [];
  const page = await openWindow(browser, host, "main", {
    viewport: { width: 640, height: 500 },
    prepare: async (page) => {
      page.on("request", (request) => {
        if (!request.url().endsWith("/invoke")) return;
        const body = JSON.parse(request.postData() ?? "{}") as { command: string; args: Record<string, unknown> };
        sent.push({ command: body.command, args: body.args });
      });
    },
  });
  return { host, page, sent };
}

const lead = (page: Page) => page.locator(".su-sheet .su-lead").first().textContent({ timeout: 1000 }).catch(() => null);

async function screenText(page: Page) {
  return page.evaluate(() => ({
    title: document.querySelector(".su-head .su-title")?.textContent,
    sub: document.querySelector(".su-head .su-sub")?.textContent,
    lines: [...document.querySelectorAll(".su-sheet .su-lead, .su-sheet .su-quiet")].map((e) => e.textContent),
    buttons: [...document.querySelectorAll(".su-foot .su-btn")].map((b) => b.textContent),
    closeHidden: document.querySelector<HTMLElement>(".bar-close")?.hidden,
  }));
}

/** The taskbar requests the window system received, as "state percent". */
async function taskbar(host: Host): Promise<string[]> {
  return (await host.log())
    .filter((line) => line.startsWith("set_progress "))
    .map((line) => line.replace(/^set_progress /, "").replace(/ main$/, ""));
}

async function closeRequests(host: Host): Promise<number> {
  return (await host.log()).filter((line) => /^close\b/.test(line)).length;
}

describe("installing the reader", () => {
  test("the fresh screen, the custom detour that sends no folder, the working screen with per-file progress, and done", async () => {
    const { host, page, sent } = await openSetup(setupServer);
    await expect.poll(() => lead(page)).toBe("Kestrune Reader 1.0.1 is ready to install.");
    const look = sent.find((s) => s.command === "setup_look");
    expect(look).toBeDefined();
    const packed = ["kestrune-reader.exe", "ThirdPartyNotices.txt", "kestrune-proof.ico"];
    expect(await screenText(page)).toEqual({
      title: "Kestrune Reader",
      sub: "Version 1.0.1",
      lines: ["Kestrune Reader 1.0.1 is ready to install.", "Into C:\\Program Files\\Kestrune Reader", expect.stringMatching(/^Needs .* of space\.$/)],
      buttons: ["Custom setup", "Install"],
      closeHidden: false,
    });
    expect(await page.locator(".su-mark svg").count()).toBe(0);
    // The window was shown once the first screen stood.
    expect((await host.windows())["main"]?.visible).toBe(true);

    // The custom screen: D:\Apps, then the answer's own folder again.
    await page.getByRole("button", { name: "Custom setup" }).click();
    await host.post("/__host/dialog", ["D:\\Apps"]);
    await page.getByRole("button", { name: "Change\u2026" }).click();
    await expect.poll(() => page.locator(".su-path").textContent()).toBe("D:\\Apps\\Kestrune Reader");
    expect(await page.locator(".su-note").textContent()).toBe(
      "Outside Program Files, other programs on this computer can change the app\u2019s files.",
    );
    expect(await host.get("/__host/dialog")).toMatchObject({ directory: true, title: "Choose where to install", defaultPath: "C:\\Program Files" });
    await host.post("/__host/dialog", ["C:\\Program Files"]);
    await page.getByRole("button", { name: "Change\u2026" }).click();
    await expect.poll(() => page.locator(".su-path").textContent()).toBe("C:\\Program Files\\Kestrune Reader");
    expect(await page.locator(".su-note").textContent()).toBe("");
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
    // The working screen showed the files as the package laid them down,
    // with the bar below 100 until the run was done.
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
    expect(await closeRequests(host)).toBe(0);
    for (const file of PACKED) expect(existsSync(join(readerFolder, file)), file).toBe(true);

    const install = sent.filter((s) => s.command === "setup_install");
    expect(install).toEqual([{ command: "setup_install", args: { apps: ["reader"], desktop: true, startMenu: true, folder: null } }]);
    // The taskbar: none at the start, normal while it ran, each state asked
    // once in a row, ending at 100 and then none.
    const states = await taskbar(host);
    expect(states[0]).toBe("0 -");
    expect(states.slice(-2)).toEqual(["1 100", "0 -"]);
    for (let i = 1; i < states.length; ++i) expect(states[i]).not.toBe(states[i - 1]);
    expect(states.slice(1, -1).every((s) => s.startsWith("1 "))).toBe(true);

    // Escape closes the window now.
    await page.keyboard.press("Escape");
    await expect.poll(() => closeRequests(host)).toBe(1);
  });

  test("installed at the packed version: the repair screen; a newer version: nothing to do", async () => {
    let { page } = await openSetup(setupServer);
    await expect.poll(() => lead(page)).toBe("Kestrune Reader 1.0.1 is already installed. Installing it again repairs it.");
    expect((await screenText(page)).buttons).toEqual(["Custom setup", "Repair"]);
    await page.getByRole("button", { name: "Custom setup" }).click();
    expect(await page.getByRole("button", { name: "Change\u2026" }).isDisabled()).toBe(true);
    expect(await page.locator(".su-note").textContent()).toBe("Kestrune Reader is already installed here, so it stays where it is.");
    await page.close();
    // One setup at a time: a second start would hand itself to the first.
    await hosts.pop()!.stop();

    reg("add", uninstallKey, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", "1.2.0", "/f");
    try {
      ({ page } = await openSetup(setupServer));
      await expect.poll(() => lead(page)).toBe("A newer Kestrune Reader is already installed.");
      expect(await screenText(page)).toMatchObject({
        lines: ["A newer Kestrune Reader is already installed.", "This computer has 1.2.0. This setup carries 1.0.1, so there is nothing to do."],
        buttons: ["Close", "Open Kestrune Reader"],
      });
    } finally {
      reg("add", uninstallKey, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", "1.0.1", "/f");
    }
  });

  test("a reader that is running: the running trouble screen, and Try again once it has ended", async () => {
    const { host, page } = await openSetup(setupServer);
    await expect.poll(() => lead(page)).toBe("Kestrune Reader 1.0.1 is already installed. Installing it again repairs it.");
    // The installed reader, lingering; it ends by itself at the latest then.
    // This prefix has no web-view runtime, in which the real reader would end
    // at once: a program of its name that stays open without a window stands in.
    copyFileSync(lingeringReader, join(prefix, "drive_c", "Program Files", "Kestrune Reader", "kestrune-reader.exe"));
    const reader: ChildProcess = spawn(
      wineRun,
      ["C:\\Program Files\\Kestrune Reader\\kestrune-reader.exe", "--linger", "90"],
      { env: { ...process.env, WINEPREFIX: prefix }, stdio: "ignore" },
    );
    try {
      // The reader is up once Windows lists it.
      await expect
        .poll(() => spawnSync(wineRun, ["tasklist"], { env: { ...process.env, WINEPREFIX: prefix }, encoding: "utf8" }).stdout.toLowerCase(), {
          timeout: 60_000,
        })
        .toContain("kestrune-reader.exe");
      await page.getByRole("button", { name: "Repair" }).click();
      await expect.poll(() => lead(page), { timeout: 120_000 }).toBe("Kestrune Reader is open.");
      expect(await screenText(page)).toMatchObject({
        lines: ["Kestrune Reader is open.", "Close it first, so nothing you have just written is lost. Then press Try again."],
        buttons: ["Close", "Try again"],
        closeHidden: false,
      });
      expect(await page.locator(".su-log").count()).toBe(0);
      expect((await taskbar(host)).at(-1)).toBe("4 100");
    } finally {
      wine(["taskkill", "/f", "/im", "kestrune-reader.exe"]);
    }
    await new Promise((resolve) => (reader.exitCode === null ? reader.once("exit", resolve) : resolve(null)));
    await expect
      .poll(() => spawnSync(wineRun, ["tasklist"], { env: { ...process.env, WINEPREFIX: prefix }, encoding: "utf8" }).stdout.toLowerCase(), {
        timeout: 60_000,
      })
      .not.toContain("kestrune-reader.exe");
    await page.getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => lead(page), { timeout: 300_000 }).toBe("Kestrune Reader is ready.");
    expect((await screenText(page)).lines[1]).toBe("You will find it in the Start menu and on the desktop.");
  });
});

describe("the remover", () => {
  test("asks, removes the reader's files with progress, and says so", async () => {
    const { host, page } = await openSetup("C:\\Program Files\\Kestrune Reader\\setup.exe", ["--remove"]);
    await expect.poll(() => lead(page)).toBe("Remove Kestrune Reader from this computer?");
    expect(await screenText(page)).toEqual({
      title: "Kestrune Reader",
      sub: "Version 1.0.1",
      lines: ["Remove Kestrune Reader from this computer?", "Reading copies stay where you saved them. Only the program is removed."],
      buttons: ["Keep Kestrune Reader", "Remove"],
      closeHidden: false,
    });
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
    expect(await closeRequests(host)).toBe(0);
    for (const file of ["kestrune-reader.exe", "ThirdPartyNotices.txt", "kestrune-proof.ico", "uninstall.exe", "setup.json"]) {
      expect(existsSync(join(readerFolder, file)), file).toBe(false);
    }
    expect(wine(["reg", "query", uninstallKey, "/reg:64"]).status).not.toBe(0);
    // Close ends the program, and the remover then deletes itself.
    await page.locator(".su-foot .su-btn", { hasText: "Close" }).click();
    await expect.poll(() => existsSync(readerFolder), { timeout: 120_000, interval: 500 }).toBe(false);
  });
});

describe("a folder of the user's choice", () => {
  test("D:\\Apps gets the reader's own folder, and the install goes there", async () => {
    forgetReader();
    const { page, sent } = await openSetup(setupServer);
    await expect.poll(() => lead(page)).toBe("Kestrune Reader 1.0.1 is ready to install.");
    await page.getByRole("button", { name: "Custom setup" }).click();
    const host = hosts.at(-1)!;
    await host.post("/__host/dialog", ["D:\\Apps"]);
    await page.getByRole("button", { name: "Change\u2026" }).click();
    await expect.poll(() => page.locator(".su-path").textContent()).toBe("D:\\Apps\\Kestrune Reader");
    await page.locator(".su-check", { hasText: "Start menu shortcut" }).locator("input").uncheck();
    await page.getByRole("button", { name: "Install" }).click();
    await expect.poll(() => lead(page), { timeout: 300_000 }).toBe("Kestrune Reader is ready.");
    expect((await screenText(page)).lines[1]).toBe("You will find it on the desktop.");
    expect(sent.filter((s) => s.command === "setup_install").map((s) => s.args)).toEqual([
      { apps: ["reader"], desktop: true, startMenu: false, folder: "D:\\Apps" },
    ]);
    const placed = join(driveD, "Apps", "Kestrune Reader");
    for (const file of PACKED) expect(existsSync(join(placed, file)), file).toBe(true);
    expect(statSync(join(placed, "kestrune-reader.exe")).size).toBeGreaterThan(0);
    forgetReader();
  });
});

describe("setups with nothing to install", () => {
  const cases = [
    { name: "a damaged block", program: damagedServer, args: [], lines: ["This setup file is damaged.", "This setup file is damaged. Download it again."] },
    { name: "a manifest that lists no app", program: noAppsServer, args: [], lines: ["This setup file is damaged.", "This setup file is damaged. Download it again."] },
    { name: "the remover started by itself", program: removerServer, args: [], lines: ["Nothing is packed into this setup."] },
  ];
  test.each(cases)("$name", async ({ program, args, lines }) => {
    const { host, page } = await openSetup(program, args);
    await expect.poll(() => lead(page)).toBe(lines[0]);
    expect(await screenText(page)).toEqual({ title: "Kestrune Setup", sub: "", lines, buttons: ["Close"], closeHidden: false });
    expect(await page.locator(".su-head .su-icon.is-blank").allTextContents()).toEqual(["K"]);
    await page.keyboard.press("Enter");
    await expect.poll(() => closeRequests(host)).toBe(1);
  });
});

describe("the window's chrome and guards", () => {
  test("Minimize and Close only, each reaching the window; no context menu, no browser keys, no drop", async () => {
    const { host, page } = await openSetup(setupServer);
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

    await page.locator(".su-bar .bar-minimise").click();
    await expect.poll(() => host.windows().then((w) => w["main"]?.minimized)).toBe(true);
    await page.locator(".su-bar .bar-close").click();
    await expect.poll(() => host.windows().then((w) => w["main"] === undefined)).toBe(true);
    expect(page.watched.errors).toEqual([]);
    expect(await page.watched.violations()).toEqual([]);
  });
});
