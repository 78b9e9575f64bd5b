/// <reference types="node" />
// The relay bridge (framework/test-host/relay_bridge.hpp) between real
// Windows programs under Wine, with the stand-in web-view runtime in the
// prefix WINEPREFIX names, and real pages in Chromium: webview-probe with two
// web views (its page service, its added script, its echo of every message,
// its ExecuteScript, its close; a child it starts that would inherit the
// relay's socket), and the setup as built, whose page draws its
// first screen through its own commands and then closes its window.

import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { spawnSync } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, openView, startHost, waitForView, type Browser, type Host, type RelayProgram, type RelayView } from "../../e2e/harness";
import { need, prefix, tasks, wine } from "../wine-kit";

const hostProgram = need("KESTRUNE_SETUP_TEST_HOST");
const probe = need("KESTRUNE_WEBVIEW_PROBE");
const setup = need("KESTRUNE_SETUP");

let browser: Browser;
let hosts: Host[] = [];

beforeAll(async () => {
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

async function bridge(program: string, args: string[] = []): Promise<Host> {
  const host = await startHost(args, hostProgram, undefined, ["--prefix", prefix, "--windowed", program]);
  hosts.push(host);
  return host;
}

const program = (host: Host) => host.get<RelayProgram>("/__host/app");

// Every message the page's chrome.webview hears, from before the page's own scripts.
const HEAR = `window.__heard = []; window.chrome.webview.addEventListener("message", (e) => window.__heard.push(e.data));`;
type WithWebView = { chrome: { webview: { postMessage(value: unknown): void } } };
const heard = (page: Page) => page.evaluate(() => (window as unknown as { __heard: unknown[] }).__heard);

describe("a program with two web views", () => {
  test("each page is served by the program, runs its added script, and talks to its own web view only", async () => {
    const host = await bridge(probe, ["C:\\users\\Public\\bridge-data", "--windows", "2"]);
    await waitForView(host, 1);
    const views = await host.get<RelayView[]>("/__relay/views");
    expect(views).toEqual([0, 1].map((view) => ({ view, uri: "kestrune://app/index.html", page: `/view/${view}/index.html`, navigations: 1, closed: false })));
    expect(await host.get("/__relay/scripts?view=1")).toEqual(["window.probe = 1;\n"]);

    const pages = [await openView(browser, host, 0, { before: [HEAR] }), await openView(browser, host, 1, { before: [HEAR] })];
    for (const page of pages) {
      // The program's own document, with the program's own policy header.
      expect(await page.locator("p").textContent()).toBe("probe");
      expect(await page.evaluate(() => (window as unknown as { probe: number }).probe)).toBe(1);
    }
    const served = await fetch(`${host.origin}/view/0/index.html`);
    expect(served.status).toBe(200);
    expect(served.headers.get("content-security-policy")).toBe("default-src 'self'");

    // The program's ExecuteScript, asked before any page was open, ran in the
    // view's page once it came, and the program posted its result.
    await expect.poll(() => heard(pages[0]!)).toEqual([{ executed: "" }]);

    // Messages go to the program in the order posted, from their own web
    // view's document, and its answers come back to that page alone.
    await pages[0]!.evaluate(() => {
      const { webview } = (window as unknown as WithWebView).chrome;
      for (let n = 0; n < 30; ++n) webview.postMessage({ n, text: "é\n\"" });
    });
    await pages[1]!.evaluate(() => (window as unknown as WithWebView).chrome.webview.postMessage("from one"));
    const echoes = Array.from({ length: 30 }, (_, n) => ({ source: "kestrune://app/index.html", message: { n, text: "é\n\"" } }));
    await expect.poll(() => heard(pages[0]!)).toEqual([{ executed: "" }, ...echoes]);
    await expect.poll(() => heard(pages[1]!)).toEqual([{ executed: "" }, { source: "kestrune://app/index.html", message: "from one" }]);

    // The program navigates its view: the open page follows, with the view's
    // bridge on the new document.
    await pages[1]!.evaluate(() => (window as unknown as WithWebView).chrome.webview.postMessage({ navigate: "kestrune://app/index.html?again" }));
    await expect.poll(() => pages[1]!.url()).toBe(`${host.origin}/view/1/index.html?again`);
    expect((await host.get<RelayView[]>("/__relay/views"))[1]).toMatchObject({ uri: "kestrune://app/index.html?again", navigations: 2 });
    await expect.poll(() => pages[1]!.evaluate(() => (window as unknown as { probe?: number }).probe)).toBe(1);
    expect(pages[0]!.url()).toBe(`${host.origin}/view/0/index.html`);

    // A resource answered later through a deferral, one the program does not
    // have, and a request from a page of another site.
    const fetched = await pages[1]!.evaluate(async () => {
      const slow = await fetch("slow.js");
      const missing = await fetch("missing.txt");
      return { slow: [slow.status, await slow.text()], missing: [missing.status, await missing.text()] };
    });
    expect(fetched).toEqual({ slow: [200, "slow();"], missing: [404, "not found"] });
    const foreign = await fetch(`${host.origin}/view/0/index.html`, { headers: { Origin: "http://127.0.0.1:1" } });
    expect(foreign.status).toBe(403);
    expect((await fetch(`${host.origin}/view/7/index.html`)).status).toBe(404);

    // Any other page event goes to the program as it is, answered by the stand-in's record.
    expect(await host.post("/__relay/page", { page: "open", view: 1, uri: "kestrune://app/other.html" })).toMatchObject({
      record: "NewWindowRequested",
      view: 1,
      handlers: 1,
      handled: 1,
      newWindow: 0,
    });
    expect(await host.post("/__relay/page", { page: "crash", view: 5 })).toMatchObject({ record: "RelayError", error: "no web view 5" });

    // The user closes each window; the program closes its web views and ends.
    await host.post("/__host/close?view=0");
    await expect.poll(() => host.get<RelayView[]>("/__relay/views").then((v) => v.map((view) => view.closed))).toEqual([true, false]);
    expect((await program(host)).running).toBe(true);
    await host.post("/__host/close?view=1");
    await expect.poll(() => program(host).then((p) => [p.exitCode, p.relay]), { timeout: 30_000 }).toEqual([0, "closed"]);
    expect(pages[0]!.watched.errors).toEqual([]);
  });
});

describe("a program that starts another", () => {
  test("the relay ends with the program, though the program it started lives on with its handles", async () => {
    const host = await bridge(probe, ["C:\\users\\Public\\bridge-data", "--child", "120"]);
    await waitForView(host, 0);
    try {
      await expect.poll(tasks).toContain("ping.exe");
      await host.post("/__host/close?view=0");
      await expect.poll(() => program(host).then((p) => p.exitCode)).toBe(0);
      // Well before the child ends.
      await expect.poll(() => program(host).then((p) => p.relay), { timeout: 20_000 }).toBe("closed");
      expect(tasks()).toContain("ping.exe");
    } finally {
      wine(["taskkill", "/f", "/im", "ping.exe"]);
    }
  });
});

describe("a start Wine loses", () => {
  // A wine that loses the program's first LOSE starts (ends 1 and says
  // nothing, as Wine does now and then on a busy machine) and counts every
  // start of it; Wine's own helpers and programs pass straight through.
  async function losingWine(lose: number): Promise<{ folder: string; starts: () => number }> {
    const folder = await mkdtemp(join(tmpdir(), "kestrune-losing-wine-"));
    const realWine = spawnSync("sh", ["-c", "command -v wine || command -v wine64 || echo /usr/lib/wine/wine64"], { encoding: "utf8" }).stdout.trim();
    const counter = join(folder, "starts");
    await writeFile(
      join(folder, "wine"),
      `#!/bin/sh
if [ "$1" = "${probe}" ]; then
  n=$(( $(cat "${counter}" 2>/dev/null || echo 0) + 1 ))
  echo "$n" >"${counter}"
  [ "$n" -le ${lose} ] && exit 1
fi
exec "${realWine}" "$@"
`,
      { mode: 0o755 },
    );
    const starts = () => {
      const text = spawnSync("cat", [counter], { encoding: "utf8" }).stdout.trim();
      return text === "" ? 0 : Number(text);
    };
    return { folder, starts };
  }

  async function bridgeThrough(wineFolder: string, args: string[], env: Record<string, string> = {}): Promise<Host> {
    const saved = { ...process.env };
    process.env.PATH = `${wineFolder}:${process.env.PATH}`;
    Object.assign(process.env, env);
    try {
      return await bridge(probe, args);
    } finally {
      process.env = saved;
    }
  }

  test("a program that never reached its wmain is started once more, and says so", async () => {
    const wine = await losingWine(1);
    try {
      const host = await bridgeThrough(wine.folder, ["C:\\users\\Public\\bridge-data"]);
      await waitForView(host, 0);
      expect(wine.starts()).toBe(2);
      expect((await program(host)).output).toContain("Wine lost its start; it is made once more");
      await host.post("/__host/close?view=0");
      await expect.poll(() => program(host).then((p) => p.exitCode)).toBe(0);
    } finally {
      await rm(wine.folder, { recursive: true, force: true });
    }
  });

  test("a program that ran and failed is not started again", async () => {
    const wine = await losingWine(0);
    try {
      const host = await bridgeThrough(wine.folder, ["C:\\users\\Public\\bridge-data"], { KESTRUNE_WEBVIEW_FAIL: "0x80004005" });
      await expect.poll(() => program(host).then((p) => p.exitCode), { timeout: 180_000 }).not.toBe(null);
      const ended = await program(host);
      expect(ended.exitCode).not.toBe(0);
      expect(wine.starts()).toBe(1);
      expect(ended.output).not.toContain("Wine lost its start");
    } finally {
      await rm(wine.folder, { recursive: true, force: true });
    }
  });
});

describe("the setup as built", () => {
  test("its page draws the first screen through its commands, shows the window, and closes it", async () => {
    const host = await bridge(setup);
    const page = await openView(browser, host, 0, { viewport: { width: 640, height: 500 } });
    await expect
      .poll(() => page.locator(".su-sheet .su-lead").first().textContent(), { timeout: 60_000 })
      .toMatch(/^Kestrune Reader 1\.0\.1 is /);
    // Shown by the page's own show(), through the program's window host.
    await expect.poll(() => host.get<{ visible: number; title: string }>("/__host/window?view=0")).toMatchObject({ visible: 1, title: "Kestrune Reader Setup" });
    // The program's refusal of an operation its window may not ask comes back as the window host words it.
    expect(
      await page.evaluate(() => window.__kestrune!.invoke("fw:window|toggle_maximize", {}).then(() => "allowed", (e: unknown) => e)),
    ).toBe("window|toggle_maximize is not allowed for the window main");
    await page.locator(".su-bar .bar-close").click();
    await expect.poll(() => program(host).then((p) => p.exitCode), { timeout: 30_000 }).toBe(0);
    expect(page.watched.errors).toEqual([]);
    expect(await page.watched.violations()).toEqual([]);
  });
});
