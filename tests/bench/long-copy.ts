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
 * ends them after. `name` names the working folder. With `novel`, the copy
 * reads like a manuscript (`kestrune-make-copy --novel`: paragraphs of 1 to
 * 500 words and one of 12,000, verse, scene breaks, a chapter right to
 * left, marks of all nine kinds) in thirty chapters, whatever `chapters`
 * says; else its paragraphs are all of 60 words. */
export function onLongCopy(name: string, words: number, chapters: number, marks: number, novel = false): LongCopy {
  let work = "";
  let host: Host | null = null;
  let browser: Browser | null = null;
  beforeAll(async () => {
    work = mkdtempSync(join(tmpdir(), `kestrune-${name}-bench-`));
    const copy = join(work, "long.proof");
    const how = novel ? ["--novel", String(words), String(marks)] : ["--synthetic", String(words), String(chapters), String(marks)];
    execFileSync(process.env.KESTRUNE_MAKE_COPY!, [...how, copy]);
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
