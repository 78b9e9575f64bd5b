/// <reference types="node" />
// What the setup page's browser suites share: the prefix and its machine
// (the reader's uninstall key and folder, a drive D:), and what the page
// shows.

import { spawnSync } from "node:child_process";
import { mkdirSync, rmSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { expect } from "vitest";

export function need(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (ctest of the windows preset sets it)`);
  return value;
}

export const prefix = need("WINEPREFIX");
export const wineRun = need("KESTRUNE_WINE_RUN");

export const uninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune Reader";
export const readerFolder = join(prefix, "drive_c", "Program Files", "Kestrune Reader");
// The prefix's drive D:, a folder of its own.
export const driveD = join(prefix, "drive_d");
export const PACKED = ["kestrune-reader.exe", "ThirdPartyNotices.txt", "kestrune-proof.ico", "uninstall.exe", "setup.exe", "setup.json"];

export function wine(args: string[]): { status: number | null; stdout: string; stderr: string } {
  const run = spawnSync(wineRun, args, { env: { ...process.env, WINEPREFIX: prefix }, encoding: "utf8" });
  return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

export function reg(...args: string[]): void {
  const run = wine(["reg", ...args, "/reg:64"]);
  expect(run.status, `reg ${args.join(" ")}: ${run.stderr}`).toBe(0);
}

/** The programs Windows lists in the prefix, in lower case. */
export const tasks = () => wine(["tasklist"]).stdout.toLowerCase();

/** Takes the reader off the machine as if it had never been installed. */
export function forgetReader(): void {
  wine(["reg", "delete", uninstallKey, "/f", "/reg:64"]);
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
