/// <reference types="node" />
// The reader's page as the page service serves it: its module scripts run
// under the content-security policy, and nothing from another origin gets in.

import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import {
  launchBrowser,
  openWindow,
  startElsewhere,
  startHost,
  type Browser,
  type Elsewhere,
  type Host,
  type Watched,
} from "./harness";

const READER_POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'";

let host: Host;
let browser: Browser;
let elsewhere: Elsewhere;
let main: Page & { watched: Watched };

beforeAll(async () => {
  host = await startHost();
  browser = await launchBrowser();
  elsewhere = await startElsewhere();
  main = await openWindow(browser, host, "main");
});

afterAll(async () => {
  await browser?.close();
  await elsewhere?.close();
  // A clean end: under the sanitizers, a leak or a fault shows here.
  expect(await host?.stop()).toBe(0);
});

describe("the reader's page", () => {
  test("is served with the reader's policy and draws its title bar from its module scripts", async () => {
    const response = await fetch(`${host.origin}/reader.html`);
    expect(response.headers.get("content-type")).toBe("text/html; charset=utf-8");
    const policy = response.headers.get("content-security-policy") ?? "";
    // The configured policy, extended only by the scripts the page may run.
    expect(policy.startsWith(`${READER_POLICY}; script-src 'self'`)).toBe(true);

    // The title bar exists only once build/reader.js has run as a module.
    await expect.poll(() => main.locator("#titlebar .bar-title").textContent()).toBe("Kestrune Reader");
    await expect(main.locator("#titlebar button.bar-minimise").count()).resolves.toBe(1);
    expect(await main.evaluate(() => document.querySelector('script[src="build/reader.js"]')?.getAttribute("type"))).toBe(
      "module",
    );
    // Nothing the page does by itself is refused.
    expect(await main.watched.violations()).toEqual([]);
    expect(main.watched.errors).toEqual([]);
  });

  test("serves its entry module as a script", async () => {
    const response = await fetch(`${host.origin}/build/reader.js`);
    expect(response.status).toBe(200);
    expect(response.headers.get("content-type")).toBe("text/javascript; charset=utf-8");
    expect(response.headers.get("content-security-policy")).toBeNull();
  });
});

describe("another origin", () => {
  // A page that is not under the policy loads all of it: the server and the
  // browser's way to it work, so a refusal below is the policy's.
  test("is reachable from a page without the policy", async () => {
    const page = await browser.context.newPage();
    try {
      await page.goto(`${elsewhere.origin}/index.html`);
      await expect
        .poll(() => page.evaluate(() => (document.getElementById("pixel") as HTMLImageElement).naturalWidth))
        .toBe(1);
      expect(await page.evaluate(() => (window as unknown as { __elsewhereRan?: boolean }).__elsewhereRan)).toBe(true);
    } finally {
      await page.close();
    }
  });

  test.each([
    { what: "an image", path: "/pixel.png", directive: "img-src" },
    { what: "a script", path: "/script.js", directive: "script-src-elem" },
    { what: "a style sheet", path: "/style.css", directive: "style-src-elem" },
  ])("refuses $what", async ({ path, directive }) => {
    const url = elsewhere.origin + path;
    const before = elsewhere.requests.length;
    const outcome = await main.evaluate(
      ({ url, path }) =>
        new Promise<string>((resolve) => {
          const element =
            path === "/pixel.png"
              ? Object.assign(document.createElement("img"), { src: url })
              : path === "/script.js"
                ? Object.assign(document.createElement("script"), { src: url })
                : Object.assign(document.createElement("link"), { rel: "stylesheet", href: url });
          element.addEventListener("load", () => resolve("loaded"));
          element.addEventListener("error", () => resolve("refused"));
          document.body.append(element);
        }),
      { url, path },
    );
    expect(outcome).toBe("refused");
    await expect.poll(() => main.watched.violations()).toContainEqual({ directive, blocked: url });
    // Refused before it was asked for: the other server never heard of it.
    expect(elsewhere.requests.slice(before)).toEqual([]);
    expect(await main.evaluate(() => (window as unknown as { __elsewhereRan?: boolean }).__elsewhereRan)).toBeUndefined();
    expect(await main.evaluate(() => getComputedStyle(document.documentElement).outlineWidth)).not.toBe("7px");
  });

  // Any page open in the same browser can send the test host a request; only
  // the host's own pages may drive the program through it.
  test("cannot drive the program through the test host", async () => {
    const page = await browser.context.newPage();
    try {
      await page.goto(`${elsewhere.origin}/index.html`);
      const request = JSON.stringify({ window: "main", command: "fw:window|minimize", args: {} });
      const outcome = await page.evaluate(
        async ({ origin, request }) => ({
          // Sent without asking first, as plain text; its answer is hidden from the page.
          plain: await fetch(origin + "/invoke", { method: "POST", mode: "no-cors", body: request }).then(
            (r) => r.type,
            (e) => "failed: " + String(e),
          ),
          // As JSON, the browser asks the host first, and the host says no.
          json: await fetch(origin + "/invoke", {
            method: "POST",
            headers: { "Content-Type": "application/json" },
            body: request,
          }).then(
            (r) => "answered " + r.status,
            () => "refused",
          ),
        }),
        { origin: host.origin, request },
      );
      expect(outcome).toEqual({ plain: "opaque", json: "refused" });
      expect((await host.windows()).main?.minimized).toBe(false);
    } finally {
      await page.close();
    }
  });

  test("refuses a fetch, while the page's own origin and data: images are allowed", async () => {
    const url = `${elsewhere.origin}/data.json`;
    const before = elsewhere.requests.length;
    const outcome = await main.evaluate(async (url) => {
      const foreign = await fetch(url).then(
        (r) => `answered ${r.status}`,
        (e: unknown) => `refused: ${String(e)}`,
      );
      const own = await fetch("/reader.html").then((r) => r.status);
      const pixel =
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
      const data = await new Promise<number>((resolve) => {
        const img = new Image();
        img.onload = () => resolve(img.naturalWidth);
        img.onerror = () => resolve(-1);
        img.src = pixel;
      });
      return { foreign, own, data };
    }, url);
    expect(outcome.foreign).toMatch(/^refused: TypeError/);
    expect(outcome.own).toBe(200);
    expect(outcome.data).toBe(1);
    await expect.poll(() => main.watched.violations()).toContainEqual({ directive: "connect-src", blocked: url });
    expect(elsewhere.requests.slice(before)).toEqual([]);
  });
});
