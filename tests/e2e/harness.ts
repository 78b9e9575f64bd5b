/// <reference types="node" />
// What the browser tests stand on: the test host program with its control
// paths, Debian's Chromium with an empty profile, one page per window label
// with the host's bridge installed before the page's scripts, and a second
// server on another origin for the page to be refused.
//
// The reader's suites run against one of two native sides. By default it is
// the Linux reader's application on the recorded window system
// (reader-test-host). With KESTRUNE_WINDOWS_READER naming kestrune-reader.exe
// and WINEPREFIX a prefix made with `scripts/wine-prefix DIR --web-view`, it
// is the Windows reader as built, under Wine, its pages carried to Chromium
// by the relay bridge (`reader-test-host --windows EXE --prefix DIR`). The
// same test bodies serve both where they make sense: paths are given as the
// reader's own (`readerPath`), the palettes file lies where the reader reads
// it (`palettesFile`), window `main` is web view 0 and `copy-N` web view N, a
// window closes through /__host/close as before, and the open dialog is the
// system's own, answered by a person's stand-in (dialog-user.exe) with the
// answer given to /__host/dialog. What only the recorded window system shows
// (its windows, their state, refusals of window operations, its log) has no
// Windows form: such tests run on Linux only (`onWindows`).

import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, statSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir, userInfo } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium, type BrowserContext, type Page, type Route } from "playwright-core";
import { expect } from "vitest";

/** One window as the recorded window system holds it. */
export interface RecordedWindow {
  label: string;
  page: string;
  title: string;
  visible: boolean;
  focused: boolean;
  minimized: boolean;
  maximized: boolean;
  events: { event: string; payload: unknown }[];
}

export interface Host {
  /** "http://127.0.0.1:PORT" */
  origin: string;
  get<T = unknown>(path: string): Promise<T>;
  /** A control path's answer: its `ok` value; a refusal throws its text. */
  post<T = unknown>(path: string, body?: unknown): Promise<T>;
  windows(): Promise<Record<string, RecordedWindow>>;
  log(): Promise<string[]>;
  /** Ends the host; answers its exit code. */
  stop(): Promise<number | null>;
}

const WINDOWS_READER = process.env.KESTRUNE_WINDOWS_READER;
/** Whether the reader's suites run against the Windows reader under Wine. */
export const onWindows = Boolean(WINDOWS_READER);

export function need(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (ctest of the windows preset sets it)`);
  return value;
}

/** A Linux path as the reader names it: itself on Linux; under Wine, on the
 * drive that shows the Linux file system (/tmp/a.proof is Z:\\tmp\\a.proof). */
export function readerPath(path: string): string {
  return onWindows && path.startsWith("/") ? "Z:" + path.replaceAll("/", "\\") : path;
}

function linuxPath(path: string): string {
  return /^Z:\\/i.test(path) ? path.slice(2).replaceAll("\\", "/") : path;
}

/** The palettes file the reader's `themes_read` reads, its folder made: on
 * Linux XDG_CONFIG_HOME/Kestrune/palettes.json, with XDG_CONFIG_HOME set to
 * `work`/config for the hosts started from now on; under Wine Kestrune\\
 * palettes.json in the prefix user's roaming application-data folder. */
export function palettesFile(work: string): string {
  let folder: string;
  if (onWindows) {
    folder = join(need("WINEPREFIX"), "drive_c", "users", userInfo().username, "AppData", "Roaming", "Kestrune");
  } else {
    process.env.XDG_CONFIG_HOME = join(work, "config");
    folder = join(work, "config", "Kestrune");
  }
  mkdirSync(folder, { recursive: true });
  return join(folder, "palettes.json");
}

// What the harness keeps of a host that runs the Windows reader: the open
// dialog's next answer, the options the page last asked it with, how many
// dialogs each window asked for, and the answers under way (one dialog at a
// time, as the reader's dialogs are modal and come one after another).
interface WindowsReader {
  armed: string[] | null;
  last: Record<string, unknown> | null;
  asked: Map<string, number>;
  answering: Promise<void>;
}
const windowsReaders = new WeakMap<Host, WindowsReader>();

function viewOf(label: string): number {
  if (label === "main") return 0;
  const n = /^copy-([1-9]\d*)$/.exec(label)?.[1];
  if (!n) throw new Error(`the reader has no window label ${label}`);
  // The Windows reader makes copy-N as its web view N: one a window, in order.
  return Number(n);
}

// Under Wine the open dialog is the system's own: it takes only a file that
// is there, one at a time here.
function dialogAnswer(body: unknown): string[] | null {
  if (body === null) return null;
  if (!Array.isArray(body) || body.length !== 1 || typeof body[0] !== "string") {
    throw new Error("the Windows reader's open dialog is answered with one path, or null");
  }
  const path = readerPath(body[0]);
  const there = linuxPath(path);
  if (!existsSync(there) || statSync(there).isDirectory()) {
    throw new Error(`the system's open dialog takes only a file that is there, not ${path}`);
  }
  return [path];
}

// A person at the dialog: dialog-user.exe waits for it, types the path or
// presses Cancel, and ends once the dialog has gone.
function answerDialog(reader: WindowsReader, answer: string[] | null): void {
  reader.answering = reader.answering.then(
    () =>
      new Promise<void>((resolve) => {
        runUnderWine([need("KESTRUNE_DIALOG_USER"), answer?.[0] ?? "--cancel"]).then(
          (code) => {
            if (code !== 0) console.error(`dialog-user ended with ${code}`);
            resolve();
          },
          (error: unknown) => {
            console.error(`dialog-user: ${String(error)}`);
            resolve();
          },
        );
      }),
  );
}

// The page's calls of the open dialog, as the relay bridge carries them.
function watchDialogs(page: Page, reader: WindowsReader, label: string): void {
  onCommand(page, (command, args) => {
    if (command !== "fw:dialog|open") return;
    reader.asked.set(label, (reader.asked.get(label) ?? 0) + 1);
    reader.last = args;
    const answer = reader.armed;
    reader.armed = null;
    answerDialog(reader, answer);
  });
}

/** Calls `listener` with every command a page sends to the native side, in
 * the order sent, its arguments as an object: through /invoke to the test
 * host, or as a message through the relay bridge to the Windows reader. */
export function onCommand(page: Page, listener: (command: string, args: Record<string, unknown>) => void): void {
  page.on("request", (request) => {
    if (request.method() !== "POST") return;
    // A call the test host asked for again was seen the first time.
    if (request.headers()["x-kestrune-again"]) return;
    const url = new URL(request.url());
    let body: { command?: unknown; args?: unknown };
    try {
      body = JSON.parse(request.postData() ?? "{}") as typeof body;
    } catch {
      return;
    }
    if (typeof body.command !== "string") return;
    if (url.pathname === "/invoke") {
      listener(body.command, (body.args ?? {}) as Record<string, unknown>);
    } else if (url.pathname === "/__relay/message" && typeof body.args === "string") {
      listener(body.command, JSON.parse(body.args) as Record<string, unknown>);
    }
  });
}

/** How many open dialogs window `label` asked for so far. */
export async function dialogsAsked(host: Host, label = "main"): Promise<number> {
  const reader = windowsReaders.get(host);
  if (reader) return reader.asked.get(label) ?? 0;
  return (await host.log()).filter((entry) => entry === `dialog ${label}`).length;
}

/** Under Wine: kestrune-reader.exe started once more in the prefix with
 * `args` (the reader's own paths), as the file manager starts it; it hands
 * them to the running reader and ends. Answers its exit code. */
export function laterStart(args: string[]): Promise<number | null> {
  if (!onWindows) throw new Error("a later start of the reader is a Windows reader's test");
  return runUnderWine([WINDOWS_READER!, ...args]);
}

/** Runs a Windows program in the prefix through wine-run, its error stream
 * passed on, and answers its exit code. The reader and dialog-user say on
 * the error stream why they fail, and neither ends with 1 without a word;
 * such an end means Wine lost the process while setting it up (it does now
 * and then on a loaded machine), before the program ran, and the start is
 * tried once more. */
async function runUnderWine(args: string[]): Promise<number | null> {
  const once = (): Promise<{ code: number | null; said: string }> => {
    const child = spawn(need("KESTRUNE_WINE_RUN"), args, { stdio: ["ignore", "ignore", "pipe"] });
    let said = "";
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk: string) => {
      said += chunk;
      process.stderr.write(chunk);
    });
    return new Promise((resolve, reject) => {
      child.once("error", reject);
      child.once("close", (code) => resolve({ code, said }));
    });
  };
  const first = await once();
  if (first.code !== 1 || first.said.trim() !== "") return first.code;
  return (await once()).code;
}

const LISTENING = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/;
// Only against hangs: a host that has not said where it listens by then is stuck.
// (The setup's host first starts a Wine program, which may take a while.)
const START_LIMIT_MS = 180_000;
const STOP_LIMIT_MS = 30_000;

/** Starts a test host program on a free port; `args` are the program's own.
 * `program` defaults to the host layer's own test host. `as` runs it as
 * another user (the tests run as root, to whom no file is read-only).
 * `options` are further options of the host itself (setup-test-host's
 * --prefix and --setup). */
export async function startHost(
  args: string[] = [],
  program = process.env.KESTRUNE_TEST_HOST,
  as?: { uid: number; gid: number },
  options: string[] = [],
): Promise<Host> {
  if (!program) throw new Error("no test host program is named (ctest sets KESTRUNE_TEST_HOST and KESTRUNE_READER_TEST_HOST)");
  const windows = onWindows && program === process.env.KESTRUNE_READER_TEST_HOST;
  if (windows) {
    if (as) throw new Error("the Windows reader runs as the prefix's own user only");
    options = ["--windows", WINDOWS_READER!, "--prefix", need("WINEPREFIX"), ...options];
  }
  const reader: WindowsReader | undefined = windows ? { armed: null, last: null, asked: new Map(), answering: Promise.resolve() } : undefined;
  const hostArgs = ["--port", "0", "--exit-with-stdin", ...options];
  if (args.length > 0) hostArgs.push("--", ...args);
  const child = spawn(program, hostArgs, { stdio: ["pipe", "pipe", "inherit"], ...as });
  const exited = new Promise<number | null>((resolve) => child.once("exit", (code) => resolve(code)));
  const origin = await firstLine(child, exited);
  async function get<T>(path: string): Promise<T> {
    if (reader && path === "/__host/dialog") {
      // The options as the page gave them, filled out as the test host's are.
      return { title: "", filters: [], directory: false, multiple: false, defaultPath: "", ...reader.last } as T;
    }
    if (reader && path === "/__host/windows") throw new Error("the Windows reader's windows are its own: no recorded windows");
    const response = await fetch(origin + path);
    if (!response.ok) throw new Error(`GET ${path}: ${response.status} ${await response.text()}`);
    return (await response.json()) as T;
  }
  async function post<T>(path: string, body?: unknown): Promise<T> {
    if (reader && path === "/__host/dialog") {
      const answer = dialogAnswer(body);
      // The dialogs asked for so far are answered and gone first, so that
      // this answer goes to the next one and to no dialog still showing.
      await reader.answering;
      reader.armed = answer;
      return true as T;
    }
    const close = reader ? /^\/__host\/close\?window=([^&]+)$/.exec(path) : null;
    if (close?.[1]) path = `/__host/close?view=${viewOf(decodeURIComponent(close[1]))}`;
    const response = await fetch(origin + path, {
      method: "POST",
      body: body === undefined ? "" : JSON.stringify(body),
      headers: { "Content-Type": "application/json" },
    });
    const answer = (await response.json()) as { ok?: T; error?: unknown };
    if (!response.ok || !("ok" in answer)) throw new Error(`POST ${path}: ${response.status} ${JSON.stringify(answer)}`);
    return answer.ok as T;
  }
  const host: Host = {
    origin,
    get,
    post,
    windows: () => get<Record<string, RecordedWindow>>("/__host/windows"),
    log: () => get<string[]>("/__host/log"),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const limit = setTimeout(() => child.kill("SIGKILL"), STOP_LIMIT_MS);
        const code = await exited;
        clearTimeout(limit);
        return code;
      }
      return exited;
    },
  };
  if (reader) windowsReaders.set(host, reader);
  return host;
}

function firstLine(child: ChildProcess, exited: Promise<number | null>): Promise<string> {
  return new Promise<string>((resolve, reject) => {
    const limit = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("the test host did not say where it listens"));
    }, START_LIMIT_MS);
    const lines = createInterface({ input: child.stdout! });
    lines.once("line", (line) => {
      clearTimeout(limit);
      const match = LISTENING.exec(line);
      if (match?.[1]) resolve(match[1]);
      else reject(new Error(`the test host's first line was ${JSON.stringify(line)}`));
    });
    child.once("error", (error) => {
      clearTimeout(limit);
      reject(error);
    });
    void exited.then((code) => {
      clearTimeout(limit);
      reject(new Error(`the test host ended with ${code} before it listened`));
    });
  });
}

export interface Browser {
  /** One profile for every window, as a program's web views share storage. */
  context: BrowserContext;
  close(): Promise<void>;
}

/** Debian's Chromium, headless, on a new empty profile. The flags keep it
 * from reaching for the network, which this machine refuses. */
export async function launchBrowser(): Promise<Browser> {
  const profile = await mkdtemp(join(tmpdir(), "kestrune-e2e-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** What a page of a window noticed: policy violations, uncaught errors, and
 * requests that failed or were refused (an address and why), so that a page
 * that looks wrong can say whether one of its files never came. */
export interface Watched {
  violations(): Promise<{ directive: string; blocked: string }[]>;
  errors: string[];
  failed: string[];
}

function watchRequests(page: Page): string[] {
  const failed: string[] = [];
  // How long a failed request waited says whether it failed on sending or
  // after a long wait for its answer.
  const began = new WeakMap<object, number>();
  page.on("request", (request) => began.set(request, Date.now()));
  page.on("requestfailed", (request) => {
    // A page that goes (a reload, a navigation) ends its own requests still
    // under way: that is no failure of theirs.
    const why = request.failure()?.errorText ?? "failed";
    const waited = Date.now() - (began.get(request) ?? Date.now());
    if (why !== "net::ERR_ABORTED") failed.push(`${request.url()}: ${why} after ${waited} ms`);
  });
  page.on("response", (response) => {
    if (response.status() >= 400) failed.push(`${response.url()}: ${response.status()}`);
  });
  return failed;
}

// Put on the page before any of its scripts, like the bridge: it records every
// refusal of the page's policy, whoever caused it.
const WATCH_VIOLATIONS = `
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
  });
`;

/** Opens the page of the window `label` (made first when the program has no
 * such window) with the host's bridge for that label. `before` are scripts
 * put on the page, after the bridge, before any of the page's own. */
export async function openWindow(
  browser: Browser,
  host: Host,
  label: string,
  options: {
    before?: string[];
    viewport?: { width: number; height: number };
    /** Runs on the new page before it loads (routes, say). */
    prepare?: (page: Page) => Promise<void>;
  } = {},
): Promise<Page & { watched: Watched }> {
  const reader = windowsReaders.get(host);
  if (reader) {
    const view = viewOf(label);
    return openView(browser, host, view, {
      ...options,
      prepare: async (page) => {
        watchDialogs(page, reader, label);
        await options.prepare?.(page);
      },
    });
  }
  let windows = await host.windows();
  if (!windows[label]) {
    await host.post(`/__host/open?window=${encodeURIComponent(label)}`);
    windows = await host.windows();
  }
  const recorded = windows[label];
  if (!recorded) throw new Error(`the host has no window ${label}`);
  const bridge = await (await fetch(`${host.origin}/__host/bridge.js?window=${encodeURIComponent(label)}`)).text();
  const page = await browser.context.newPage();
  if (options.viewport) await page.setViewportSize(options.viewport);
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  const failed = watchRequests(page);
  await page.addInitScript({ content: WATCH_VIOLATIONS });
  await page.addInitScript({ content: bridge });
  for (const content of options.before ?? []) await page.addInitScript({ content });
  await options.prepare?.(page);
  await page.goto(`${host.origin}/${recorded.page}`);
  const watched: Watched = {
    violations: () => page.evaluate(() => (window as unknown as { __violations: { directive: string; blocked: string }[] }).__violations),
    errors,
    failed,
  };
  return Object.assign(page, { watched });
}

/** What to change in an origin's web storage: cleared first when `clear`,
 * then the keys of `remove` taken away and those of `set` written. */
export interface StorageChange {
  clear?: boolean;
  remove?: string[];
  set?: Record<string, string>;
}

/** Changes the web storage of `page`'s origin while none of the page's own
 * scripts runs, then loads the page afresh. A live page may still be waiting
 * for an answer that makes it read and write its storage (the palettes'
 * mirror, the reading place); staged inside it, the change can be read and
 * overwritten before the reload. So the page first leaves for a blank
 * document of its own origin, which the browser answers itself. */
export async function loadWithStorage(page: Page, change: StorageChange): Promise<void> {
  const target = page.url();
  const blank = new URL("/__blank-for-storage", target).href;
  const answer = (route: Route) => route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title></title>" });
  await page.route(blank, answer);
  try {
    await page.goto(blank);
    await page.evaluate(({ clear, remove, set }) => {
      if (clear) localStorage.clear();
      for (const key of remove ?? []) localStorage.removeItem(key);
      for (const [key, value] of Object.entries(set ?? {})) localStorage.setItem(key, value);
    }, change);
  } finally {
    await page.unroute(blank, answer);
  }
  await page.goto(target);
}

/** One web view of a Windows program behind the relay bridge
 * (framework/test-host/relay_bridge.hpp): the address the program last
 * navigated it to, and the browser's path for it. */
export interface RelayView {
  view: number;
  uri: string | null;
  page: string | null;
  navigations: number;
  closed: boolean;
}

/** The program behind a relay bridge: whether it still runs, its exit code,
 * and what it wrote to its standard output and error. */
export interface RelayProgram {
  running: boolean;
  exitCode: number | null;
  relay: "waiting" | "open" | "closed";
  output: string;
}

// A Windows program's first start in a prefix can take a while under Wine.
const VIEW_LIMIT_MS = 180_000;

/** Waits until the program behind `host` has navigated web view `view`
 * (at least `navigations` times); fails at once when the program ends first. */
export async function waitForView(host: Host, view = 0, navigations = 1): Promise<RelayView> {
  const deadline = Date.now() + VIEW_LIMIT_MS;
  for (;;) {
    const found = (await host.get<RelayView[]>("/__relay/views")).find((v) => v.view === view);
    if (found?.page && found.navigations >= navigations) return found;
    const program = await host.get<RelayProgram>("/__host/app");
    if (!program.running) {
      throw new Error(`the program ended with ${program.exitCode} before it showed web view ${view}: ${program.output}`);
    }
    if (Date.now() > deadline) throw new Error(`the program showed no web view ${view} in time`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Opens web view `view` of the Windows program behind the relay bridge
 * `host` in the browser, once the program has navigated it: the bridge's
 * init script for that view (chrome.webview and the program's own added
 * scripts) goes on the page before anything else, then `before`. Scripts the
 * program executes in the page run through the browser's own evaluation, so
 * that the page's policy never sees them, as in the web view. */
export async function openView(
  browser: Browser,
  host: Host,
  view = 0,
  options: {
    before?: string[];
    viewport?: { width: number; height: number };
    prepare?: (page: Page) => Promise<void>;
    /** Waits for this many navigations of the view by the program (default 1). */
    navigations?: number;
  } = {},
): Promise<Page & { watched: Watched }> {
  const shown = await waitForView(host, view, options.navigations ?? 1);
  const init = await fetch(`${host.origin}/__relay/init.js?view=${view}`);
  if (!init.ok) throw new Error(`the bridge's init script: ${init.status} ${await init.text()}`);
  const script = await init.text();
  const page = await browser.context.newPage();
  if (options.viewport) await page.setViewportSize(options.viewport);
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  const failed = watchRequests(page);
  await page.exposeFunction("__relayExecute", (source: string) => page.evaluate(source));
  await page.addInitScript({ content: WATCH_VIOLATIONS });
  await page.addInitScript({ content: script });
  for (const content of options.before ?? []) await page.addInitScript({ content });
  await options.prepare?.(page);
  await page.goto(host.origin + shown.page!);
  const watched: Watched = {
    violations: () => page.evaluate(() => (window as unknown as { __violations: { directive: string; blocked: string }[] }).__violations),
    errors,
    failed,
  };
  return Object.assign(page, { watched });
}

/** A server on another origin, with an image, a script, a style sheet and
 * JSON that any origin may read: whatever keeps them from a page is the
 * page's own policy. */
export interface Elsewhere {
  origin: string;
  /** The paths asked for so far, but the browser's own icon requests. */
  requests: string[];
  close(): Promise<void>;
}

// A 1×1 PNG.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==",
  "base64",
);

const ELSEWHERE_FILES: Record<string, { type: string; body: string | Buffer }> = {
  "/pixel.png": { type: "image/png", body: PIXEL },
  "/script.js": { type: "text/javascript", body: "window.__elsewhereRan = true;" },
  "/style.css": { type: "text/css", body: "html { outline: 7px solid red; }" },
  "/data.json": { type: "application/json", body: '{"from":"elsewhere"}' },
  "/index.html": {
    type: "text/html",
    body: '<!doctype html><img id="pixel" src="/pixel.png"><script src="/script.js"></script>',
  },
};

export async function startElsewhere(): Promise<Elsewhere> {
  const requests: string[] = [];
  const server: Server = createServer((req, res) => {
    const path = (req.url ?? "/").split("?")[0] ?? "/";
    // The browser asks for the icon of any page of this origin it shows, in
    // its own time and sometimes long after: that is no request of a page.
    if (path !== "/favicon.ico") requests.push(path);
    const file = ELSEWHERE_FILES[path];
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": file.type, "Access-Control-Allow-Origin": "*", "Cache-Control": "no-store" });
    res.end(file.body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** What a call through a page's bridge came to: its answer, or its rejection. */
export type Outcome = { ok: unknown } | { error: unknown };

/** Calls a command through the page's own bridge; the outcome as data. */
export function call(page: Page, command: string, args: Record<string, unknown> = {}): Promise<Outcome> {
  return page.evaluate(
    ({ command, args }) =>
      window.__kestrune!.invoke(command, args).then(
        (ok) => ({ ok }),
        (error: unknown) => ({ error }),
      ),
    { command, args },
  );
}

/** Opens `path` in the page's window through the open flow (the host's
 * dialog answers with the path, Ctrl+O asks for it) and waits until a new
 * reading screen shows its first view. */
export async function openByDialog(page: Page, host: Host, path: string): Promise<void> {
  await page.evaluate(() => {
    (window as unknown as { __old: unknown }).__old = document.getElementById("reading");
  });
  await host.post("/__host/dialog", [path]);
  await page.keyboard.press("Control+o");
  // Until the copy shows, what the window shows instead: a wait that runs
  // out then says whether the copy never came or came without its pages.
  await expect
    .poll(() =>
      page.evaluate(() => {
        const screen = document.getElementById("reading");
        const old = screen !== null && screen === (window as unknown as { __old: unknown }).__old;
        if (screen && !old && screen.querySelector(".rd-spread > .rd-page .rd-folio")) return "shown";
        const showing = screen === null ? "no reading screen" : old ? "the screen from before" : `a new screen with ${screen.querySelectorAll(".rd-page").length} pages`;
        const trouble = document.querySelector(".first-run .trouble")?.textContent;
        return `${showing}, titled "${document.querySelector(".bar-title")?.textContent}"${trouble ? `, saying "${trouble}"` : ""}`;
      }),
    )
    .toBe("shown");
}

/** Marks the sheets the reading screen shows, so that a wait on
 * `sheetsRedrawn` passes only once the screen has drawn them afresh: until a
 * re-pack lands, the sheets of the last one stand, and what they show, the
 * spread's class or the readout can still be the old size's. */
export async function markSheets(page: Page): Promise<void> {
  await page.evaluate(() => {
    for (const sheet of document.querySelectorAll(".rd-spread > .rd-page")) sheet.setAttribute("data-seen", "");
  });
}

/** Whether no sheet marked by `markSheets` is still shown. */
export function sheetsRedrawn(page: Page): Promise<boolean> {
  return page.evaluate(() => document.querySelector(".rd-spread > .rd-page[data-seen]") === null);
}
