/// <reference types="node" />
// What the setup page's browser suites share: the prefix and its machine
// (the reader's uninstall key and folder, a drive D:), and what the page
// shows.

import { mkdirSync, rmSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { prefix, readerFolder, unlist, wine } from "../wine-kit";

export { listed, need, prefix, readerFolder, reg, tasks, uninstallKey, wine, wineRun } from "../wine-kit";

// The prefix's drive D:, a folder of its own.
export const driveD = join(prefix, "drive_d");
export const PACKED = ["kestrune-reader.exe", "ThirdPartyNotices.txt", "kestrune-proof.ico", "uninstall.exe", "setup.exe", "setup.json"];

/** Takes the reader off the machine as if it had never been installed. */
export function forgetReader(): void {
  unlist();
  rmSync(readerFolder, { recursive: true, force: true });
}

/** A fresh drive D: and no reader. */
export function freshMachine(): void {
  forgetReader();
  rmSync(driveD, { recursive: true, force: true });
  mkdirSync(driveD);
  rmSync(join(prefix, "dosdevices", "d:"), { force: true });
  symlinkSync(driveD, join(prefix, "dosdevices", "d:"));
}

export const lead = (page: Page) =>
  page.locator(".su-sheet .su-lead").first().textContent({ timeout: 1000 }).catch(() => null);

export async function screenText(page: Page) {
  return page.evaluate(() => ({
    title: document.querySelector(".su-head .su-title")?.textContent,
    sub: document.querySelector(".su-head .su-sub")?.textContent,
    lines: [...document.querySelectorAll(".su-sheet .su-lead, .su-sheet .su-quiet")].map((e) => e.textContent),
    buttons: [...document.querySelectorAll(".su-foot .su-btn")].map((b) => b.textContent),
    closeHidden: document.querySelector<HTMLElement>(".bar-close")?.hidden,
  }));
}
