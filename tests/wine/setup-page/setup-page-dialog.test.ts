/// <reference types="node" />
// The one part of the setup page that still runs against the setup's command
// server (setup-test-host --setup, the page's framework operations on the
// recorded window system) rather than against the real windowed program:
// the folder dialog. Under Wine the program's dialog is the system's own
// modal file dialog, which neither the stand-in runtime nor the browser can
// answer; here the host answers it and shows the options it was opened with.
// The install into the chosen folder is real.

import { existsSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launchBrowser, openWindow, startHost, type Browser, type Host } from "../../e2e/harness";
import { PACKED, driveD, forgetReader, freshMachine, lead, need, prefix, screenText } from "./setup-page-kit";

const hostProgram = need("KESTRUNE_SETUP_TEST_HOST");
const setupServer = need("KESTRUNE_SETUP_SERVER");

let browser: Browser;
let host: Host | undefined;

beforeAll(async () => {
  freshMachine();
  browser = await launchBrowser();
});

afterEach(async () => {
  for (const page of browser.context.pages()) await page.close();
  await host?.stop();
  host = undefined;
});

afterAll(async () => {
  forgetReader();
  await browser?.close();
});

describe("a folder of the user's choice", () => {
  test("the dialog asks for a folder under Program Files; D:\\Apps gets the reader's own folder, and the install goes there", async () => {
    host = await startHost([], hostProgram, undefined, ["--prefix", prefix, "--setup", setupServer]);
    const sent: { command: string; args: Record<string, unknown> }[] = [];
    const page: Page = await openWindow(browser, host, "main", {
      viewport: { width: 640, height: 500 },
      prepare: async (page) => {
        page.on("request", (request) => {
          if (!request.url().endsWith("/invoke")) return;
          const body = JSON.parse(request.postData() ?? "{}") as { command: string; args: Record<string, unknown> };
          sent.push({ command: body.command, args: body.args });
        });
      },
    });
    await expect.poll(() => lead(page)).toBe("Kestrune Reader 1.0.1 is ready to install.");
    await page.getByRole("button", { name: "Custom setup" }).click();

    // D:\Apps, then the answer's own folder again.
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
  });
});
