/// <reference types="node" />
// Windows going away: a test closes one as its user would, and the page's
// own Close button ends the program when the last window goes.

import { afterAll, beforeAll, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launchBrowser, openWindow, startHost, type Browser, type Host, call } from "./harness";

let host: Host;
let browser: Browser;
let main: Page;

beforeAll(async () => {
  host = await startHost();
  browser = await launchBrowser();
  main = await openWindow(browser, host, "main");
});

afterAll(async () => {
  await browser?.close();
  expect(await host?.stop()).toBe(0);
});


test("a window closed by its user is gone for its page too", async () => {
  const copy = await openWindow(browser, host, "copy-1");
  expect(await call(copy, "fw:window|minimize")).toEqual({ ok: null });

  expect(await host.post("/__host/close?window=copy-1")).toBe(true);
  expect(Object.keys(await host.windows())).toEqual(["main"]);
  expect(await host.log()).toContain("destroyed copy-1");
  expect(await call(copy, "fw:window|minimize")).toEqual({ error: "the window copy-1 is gone" });
  // The program itself goes on.
  expect(await host.get("/__host/app")).toEqual({ running: true, exitCode: null });
  await copy.close();
});

test("the Close button of the last window ends the program", async () => {
  await main.click("#titlebar button.bar-close");
  await expect.poll(() => host.get("/__host/app")).toEqual({ running: false, exitCode: 0 });
  const log = await host.log();
  expect(log.slice(log.indexOf("close main"))).toEqual(["close main", "destroyed main"]);
  // A page still open after its program ended is told so.
  expect(await call(main, "echo", { text: "anyone?" })).toEqual({ error: "the application has ended" });
});
