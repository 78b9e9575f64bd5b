/// <reference types="node" />
// The command bridge from a real page: answers and rejections word for word,
// answers from a worker, the capability's grants and refusals by window
// label, and events from the program to the page.

import { afterAll, beforeAll, describe, expect, test } from "vitest";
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


describe("the bridge", () => {
  test("knows its window's label and hands every call to the program", async () => {
    expect(await main.evaluate(() => window.__kestrune?.label)).toBe("main");
    // The reader's own commands are not this program's: the core refuses them.
    expect(await call(main, "copy_wanted")).toEqual({ error: "Command copy_wanted not found" });
  });

  test("is there before the page's scripts run, and the page's own modules use it", async () => {
    // The page asks whether its window is maximised as soon as it starts;
    // only a bridge installed before its scripts can answer that first call.
    await host.post("/__host/open?window=copy-2");
    await host.post("/__host/set?window=copy-2", { maximized: true });
    const page = await openWindow(browser, host, "copy-2");
    try {
      const button = page.locator("#titlebar button.bar-maximise");
      await expect.poll(() => button.getAttribute("title")).toBe("Restore");
      // The page listens for its window's resizing through its event module;
      // the program's event makes it ask again. Sent until the page listens.
      await host.post("/__host/set?window=copy-2", { maximized: false });
      await expect
        .poll(async () => {
          await host.post("/__host/emit?event=fw:window-resized&window=copy-2", { width: 900, height: 700 });
          return button.getAttribute("title");
        })
        .toBe("Maximize");
    } finally {
      await page.close();
    }
  });

  test("carries a text there and back unchanged", async () => {
    const text = 'a "quoted" line\nwith \\ backslash, é, 😀, \u2028 and </script>';
    expect(await call(main, "echo", { text })).toEqual({ ok: text });
  });

  test.each([
    { why: "a missing key", command: "echo", args: {}, said: "command echo missing required key text" },
    {
      why: "a key of the wrong type",
      command: "echo",
      args: { text: 5 },
      said: "invalid args `text` for command `echo`: invalid type: integer `5`, expected a string",
    },
    { why: "an unknown command", command: "no_such_command", args: {}, said: "Command no_such_command not found" },
    { why: "the handler's own rejection", command: "fail", args: {}, said: "it failed" },
  ])("rejects $why with its sentence", async ({ command, args, said }) => {
    expect(await call(main, command, args)).toEqual({ error: said });
  });

  test("brings answers back from a worker, each to its own call", async () => {
    const texts = ["one", "two", "three", "four", "five"];
    const answers = await main.evaluate(
      (texts) => Promise.all([...texts.map((text) => window.__kestrune!.invoke("slow_echo", { text })), window.__kestrune!.invoke("echo", { text: "quick" })]),
      texts,
    );
    expect(answers).toEqual([...texts, "quick"]);
    expect(await call(main, "slow_echo", { text: 7 })).toEqual({
      error: "invalid args `text` for command `slow_echo`: invalid type: integer `7`, expected a string",
    });
  });
});

describe("the capability", () => {
  test.each([
    { label: "main", operation: "window|minimize", granted: true, recorded: "minimize main" },
    { label: "main", operation: "window|toggle_maximize", granted: true, recorded: "toggle_maximize main" },
    { label: "copy-3", operation: "window|minimize", granted: true, recorded: "minimize copy-3" },
    // The reader's windows do not show themselves: that stays with the program.
    { label: "main", operation: "window|show", granted: false, recorded: "show main" },
    // A window outside `main` and `copy-*` holds none of the operations.
    { label: "other", operation: "window|minimize", granted: false, recorded: "minimize other" },
    { label: "other", operation: "window|is_maximized", granted: false, recorded: "" },
  ])("$label asking $operation: granted $granted", async ({ label, operation, granted, recorded }) => {
    const page = label === "main" ? main : await openWindow(browser, host, label);
    try {
      const outcome = await call(page, `fw:${operation}`);
      if (granted) {
        expect(outcome).toEqual({ ok: null });
        expect(await host.log()).toContain(recorded);
      } else {
        expect(outcome).toEqual({ error: `${operation} is not allowed for the window ${label}` });
        if (recorded) expect(await host.log()).not.toContain(recorded);
      }
    } finally {
      if (page !== main) await page.close();
    }
  });

  test("the page's own Minimize button works in main and is refused in another window", async () => {
    await host.post("/__host/set?window=main", { minimized: false });
    await main.click("#titlebar button.bar-minimise");
    await expect.poll(async () => (await host.windows())["main"]?.minimized).toBe(true);

    const other = await openWindow(browser, host, "stranger");
    try {
      const button = other.locator("#titlebar button.bar-minimise");
      await button.click();
      // The page says the refusal where the press was made.
      await expect
        .poll(() => button.getAttribute("title"))
        .toBe("Minimize failed \u2014 window|minimize is not allowed for the window stranger");
      expect((await host.windows())["stranger"]?.minimized).toBe(false);
    } finally {
      await other.close();
    }
  });
});

describe("events", () => {
  test("reach the listeners of the window they are sent to, and only those", async () => {
    const side = await openWindow(browser, host, "copy-1");
    try {
      const listen = (page: Page) =>
        page.evaluate(() => {
          const got: unknown[] = [];
          (window as unknown as { __got: unknown[] }).__got = got;
          const off = window.__kestrune!.listen!("greeting", (payload) => got.push(payload));
          (window as unknown as { __off: () => void }).__off = off;
        });
      const received = (page: Page) => page.evaluate(() => (window as unknown as { __got: unknown[] }).__got);
      await listen(main);
      await listen(side);

      await host.post("/__host/emit?event=greeting&window=copy-1", { to: "copy-1", text: "é\n" });
      await host.post("/__host/emit?event=greeting", { to: "all" });
      await expect.poll(() => received(side)).toEqual([{ to: "copy-1", text: "é\n" }, { to: "all" }]);
      await expect.poll(() => received(main)).toEqual([{ to: "all" }]);

      // After unlistening, a later event reaches only the window still listening.
      await main.evaluate(() => (window as unknown as { __off: () => void }).__off());
      await host.post("/__host/emit?event=greeting", { to: "all", again: true });
      await expect.poll(() => received(side)).toHaveLength(3);
      expect(await received(main)).toEqual([{ to: "all" }]);
      // Every delivery is in the record too.
      expect((await host.windows())["copy-1"]?.events).toContainEqual({ event: "greeting", payload: { to: "copy-1", text: "é\n" } });
    } finally {
      await side.close();
    }
  });
});
