/// <reference types="node" />
// What the Wine suites written in TypeScript share: the prefix, and Windows'
// own programs run in it through wine-run.

import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { expect } from "vitest";
import { need } from "../e2e/harness";

export { need };

export const prefix = need("WINEPREFIX");
export const wineRun = need("KESTRUNE_WINE_RUN");

export const uninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune Reader";

/** Where the setup puts the reader by default, as this machine sees it. */
export const readerFolder = join(prefix, "drive_c", "Program Files", "Kestrune Reader");

export function wine(args: string[]): { status: number | null; stdout: string; stderr: string } {
  const run = spawnSync(wineRun, args, { env: { ...process.env, WINEPREFIX: prefix }, encoding: "utf8" });
  return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

/** The programs Windows lists in the prefix, in lower case. */
export const tasks = () => wine(["tasklist"]).stdout.toLowerCase();

/**
 * Windows' `reg` in the 64-bit view. `reg` says what it did on every run,
 * done or refused; a run that fails without a word never got as far as `reg`
 * (on a loaded machine Wine now and then loses a process while it is being
 * set up), and is tried once more. So is a run that a signal ended (wine-run
 * ends 128 and more then): Wine has been seen to end a `reg` that had said
 * it was done; and so is one whose start Wine's launcher says failed. Every
 * `reg` these suites run may be run twice.
 */
function runReg(args: string[]): { status: number | null; stdout: string; stderr: string } {
  const run = wine(["reg", ...args, "/reg:64"]);
  const silent = run.stdout.trim() === "" && run.stderr.trim() === "";
  const killed = run.status === null || run.status >= 128;
  // Wine's own launcher says this when the new process died while it was
  // set up ("Internal error", 1359): `reg` never ran.
  const lost = /ShellExecuteEx failed/.test(run.stdout + run.stderr);
  if (run.status === 0 || (!silent && !killed && !lost)) return run;
  process.stderr.write(`reg ${args.join(" ")} ended with ${run.status}${silent ? " without a word" : ""}; once more\n`);
  return wine(["reg", ...args, "/reg:64"]);
}

/** Runs `reg` and expects it to succeed. */
export function reg(...args: string[]): void {
  const run = runReg(args);
  expect(run.status, `reg ${args.join(" ")}: ${run.stdout}${run.stderr}`).toBe(0);
}

/** Whether Windows lists the reader: its Uninstall entry is there. */
export function listed(): boolean {
  const run = runReg(["query", uninstallKey]);
  expect(run.stdout.trim(), `reg query said nothing: ${run.stderr}`).not.toBe("");
  return run.status === 0;
}

/** Takes the reader's Uninstall entry away, whether or not it is there. */
export function unlist(): void {
  wine(["reg", "delete", uninstallKey, "/f", "/reg:64"]);
}
