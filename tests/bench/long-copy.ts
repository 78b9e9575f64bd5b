/// <reference types="node" />
// What every page benchmark stands on: a synthetic copy of a long book, the
// reader's test host with that copy on its command line, and Chromium.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll } from "vitest";
import { launchBrowser, startHost, type Browser, type Host } from "../e2e/harness";

export interface LongCopy {
  readonly host: Host;
  readonly browser: Browser;
}

/** Makes the copy (`words` words in `chapters` chapters, with `marks`
 * marks) and starts the host and the browser before the file's benchmarks;
 * ends them after. `name` names the working folder. */
export function onLongCopy(name: string, words: number, chapters: number, marks: number): LongCopy {
  let work = "";
  let host: Host | null = null;
  let browser: Browser | null = null;
  beforeAll(async () => {
    work = mkdtempSync(join(tmpdir(), `kestrune-${name}-bench-`));
    const copy = join(work, "long.proof");
    execFileSync(process.env.KESTRUNE_MAKE_COPY!, ["--synthetic", String(words), String(chapters), String(marks), copy]);
    host = await startHost([copy], process.env.KESTRUNE_READER_TEST_HOST);
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await host?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });
  return {
    get host(): Host {
      if (!host) throw new Error("the benchmark's host has not started");
      return host;
    },
    get browser(): Browser {
      if (!browser) throw new Error("the benchmark's browser has not started");
      return browser;
    },
  };
}
