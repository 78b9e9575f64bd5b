/// <reference types="node" />
// kestrune-reader.exe as built, under Wine with the stand-in web-view
// runtime (a prefix made with --web-view), this test as the stand-in's relay
// peer: the reader's window gets its web view locked down before it shows,
// opens reader.html from the reader's own page service, answers the page's
// copy_wanted and copy_open for a real reading copy, and a second start
// hands its copy to the running reader, which opens a window for it; a
// renderer that ends reloads the page, a browser process that ends gets a
// new web view in the same window, and a second failure soon after ends
// the reader with its failed-start sentence; then
// the real install: the setup's engine on kestrune-setup's own payload puts
// the reader into the prefix, and a reading copy started through the .proof
// association opens in the installed reader.

import { spawn } from "node:child_process";
import { closeSync, copyFileSync, mkdtempSync, openSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, test } from "vitest";
import { need } from "../../e2e/harness";
import { call, record, type RelayRecord, RelayPeer } from "../webview/relay-peer";

const wineRun = need("KESTRUNE_WINE_RUN");
const reader = need("KESTRUNE_READER_EXE");
const sample = need("KESTRUNE_SAMPLE_COPY");
const engineProbe = need("KESTRUNE_PROBE_SETUP");
const prefix = need("WINEPREFIX");

// A Linux path as the Windows programs see it.
const windowsPath = (path: string): string => "Z:" + path.replaceAll("/", "\\");

const work = mkdtempSync(join(tmpdir(), "kestrune-reader-exe-"));
const tale = join(work, "Harbour Light.proof");
const other = join(work, "other.PROOF");
copyFileSync(sample, tale);
copyFileSync(sample, other);

afterAll(() => rmSync(work, { recursive: true, force: true }));

// A Windows program under Wine; resolves with its exit code. Output goes to
// nothing: Wine's helpers would hold a pipe open.
// `errors`, when given, is a file that gets the program's error stream.
function run(program: string, args: string[], env: Record<string, string> = {}, errors?: string): Promise<number | null> {
  const fd = errors === undefined ? undefined : openSync(errors, "w");
  const child = spawn(wineRun, [program, ...args], {
    stdio: ["ignore", "ignore", fd ?? "ignore"],
    env: { ...process.env, ...env },
  });
  return new Promise((resolve) =>
    child.on("exit", (code) => {
      if (fd !== undefined) closeSync(fd);
      resolve(code);
    }),
  );
}

// The page's side of the command bridge in one web view: the key the host
// put into its bridge script (as only the page could read it), and commands
// sent as the page sends them, their replies read from what the host posted.
class Page {
  private next = 0;
  constructor(
    private readonly peer: RelayPeer,
    private readonly view: number,
    private readonly key: string,
  ) {}

  static async of(peer: RelayPeer, view: number): Promise<Page> {
    const added = await peer.waitFor(`view ${view}'s bridge script`, (r) =>
      call("AddScriptToExecuteOnDocumentCreated", view)(r) && String((r["args"] as unknown[])[0]).includes("var key ="),
    );
    const script = String((added["args"] as unknown[])[0]);
    const key = /var key = "([^"]+)";/.exec(script)?.[1];
    if (!key) throw new Error("the bridge script holds no key");
    return new Page(peer, view, key);
  }

  async command(command: string, args: Record<string, unknown> = {}): Promise<{ ok: boolean; value: unknown }> {
    const id = `v${this.view}-${++this.next}`;
    this.peer.send({ page: "message", view: this.view, message: { key: this.key, id, command, args: JSON.stringify(args) } });
    const posted = await this.peer.waitFor(`the reply to ${command} (${id})`, (r) => {
      if (!call("PostWebMessageAsJson", this.view)(r)) return false;
      const message = JSON.parse(String((r["args"] as unknown[])[0])) as RelayRecord;
      return message["kind"] === "reply" && message["id"] === id;
    });
    const reply = JSON.parse(String((posted["args"] as unknown[])[0])) as { ok: boolean; value: unknown };
    return { ok: reply.ok, value: reply.value };
  }
}

const navigatedToReader = (view: number) =>
  record("NavigationStarting", { view, uri: "http://kestrune.localhost/reader.html", by: "host", cancelled: 0 });

// Developer tools, the browser's context menu and its accelerator keys off,
// before the page is opened: the runtime applies a setting changed after a
// navigation has started only from the next one, and the reader's windows
// never navigate again.
async function expectLockedDown(peer: RelayPeer, view: number): Promise<void> {
  const opened = peer.records.indexOf(await peer.waitFor(`the page opened in view ${view}`, call("Navigate", view)));
  for (const member of ["put_AreDevToolsEnabled", "put_AreDefaultContextMenusEnabled", "put_AreBrowserAcceleratorKeysEnabled"]) {
    const set = peer.records.findIndex(call(member, view));
    expect(set, `${member} on view ${view} before its page`).toBeGreaterThanOrEqual(0);
    expect(set, `${member} on view ${view} before its page`).toBeLessThan(opened);
    expect(peer.records[set]?.["args"]).toEqual([0]);
  }
}

describe("kestrune-reader.exe under Wine", () => {
  test("a start whose window cannot get a web view fails with 101 and says so on the error stream only", async () => {
    const errors = join(work, "failed-start.txt");
    expect(await run(reader, [windowsPath(tale)], { KESTRUNE_WEBVIEW_FAIL: "0x80004005" }, errors)).toBe(101);
    expect(readFileSync(errors, "utf8")).toMatch(/^Kestrune Reader failed to start: .*0x80004005/m);
  });

  test("starts on a reading copy, locked down; answers the page; a second start opens a second window", async () => {
    const peer = await RelayPeer.listen();
    try {
      const exited = run(reader, [windowsPath(tale)], { KESTRUNE_WEBVIEW_RELAY: peer.address });

      const environment = await peer.waitFor("the environment", record("EnvironmentCompleted"));
      expect(environment["result"]).toBe("0x00000000");
      // The web view's storage is the reader's own, in the local application data.
      expect(String(environment["folder"])).toMatch(/\\AppData\\Local\\app\.kestrune\.reader\\webview$/);

      await peer.waitFor("reader.html in main", navigatedToReader(0));
      await expectLockedDown(peer, 0);

      // The page asks for the copy it was started on and opens it.
      const main = await Page.of(peer, 0);
      expect(await main.command("copy_wanted")).toEqual({ ok: true, value: windowsPath(tale) });
      const opened = await main.command("copy_open", { path: windowsPath(tale) });
      expect(opened.ok).toBe(true);
      const copy = opened.value as Record<string, unknown>;
      expect(Object.keys(copy)).toEqual(["book", "reader", "delivery", "atSeq", "draft", "byline", "made", "path", "marks"]);
      expect(copy).toMatchObject({ reader: "Sample Reader", delivery: "sample-1", byline: "Ada Marlow", path: windowsPath(tale) });
      expect((copy["book"] as { title: string }).title).toBe("The Harbour Light");
      // A file that is not there is the store's own sentence.
      const missing = windowsPath(join(work, "missing.proof"));
      expect(await main.command("copy_open", { path: missing })).toEqual({ ok: false, value: `${missing} not found.` });

      // A second start naming the same file in another letter case hands it
      // over and ends; main has it, so no window opens.
      expect(await run(reader, [windowsPath(tale).toUpperCase()])).toBe(0);
      // A second start with another copy: the running reader opens copy-1 for it.
      expect(await run(reader, [windowsPath(other)])).toBe(0);
      await peer.waitFor("reader.html in a second window", navigatedToReader(1));
      await expectLockedDown(peer, 1);
      const copy1 = await Page.of(peer, 1);
      expect(await copy1.command("copy_wanted")).toEqual({ ok: true, value: windowsPath(other) });
      expect((await copy1.command("copy_open", { path: windowsPath(other) })).ok).toBe(true);
      // Exactly two windows came: the hand-over of the same file made none.
      expect(peer.records.filter((r) => record("NavigationStarting", { by: "host" })(r)).length).toBe(2);

      // Closing both windows ends the reader with 0.
      peer.send({ page: "close", view: 1 });
      peer.send({ page: "close", view: 0 });
      expect(await exited).toBe(0);
    } finally {
      await peer.stop();
    }
  });

  test("a renderer that ends reloads the page, and a second failure soon after ends the reader as a failed start", async () => {
    const peer = await RelayPeer.listen();
    const errors = join(work, "renderer-ended.txt");
    try {
      const exited = run(reader, [windowsPath(tale)], { KESTRUNE_WEBVIEW_RELAY: peer.address }, errors);
      await peer.waitFor("reader.html in main", navigatedToReader(0));
      const main = await Page.of(peer, 0);
      expect(await main.command("copy_wanted")).toEqual({ ok: true, value: windowsPath(tale) });

      peer.send({ page: "crash", view: 0, kind: 1 });
      await peer.waitFor("the page reloaded", call("Reload", 0));
      // The reloaded page runs the same bridge in the same view, and the copy is still main's.
      await peer.waitFor("the reloaded page", (r) => navigatedToReader(0)(r) && peer.records.filter(navigatedToReader(0)).length >= 2);
      expect(await main.command("copy_wanted")).toEqual({ ok: true, value: windowsPath(tale) });
      expect(peer.records.filter(call("AddScriptToExecuteOnDocumentCreated", 0))).toHaveLength(1);

      // Its browser process ends within the minute: no second try, the reader ends.
      peer.send({ page: "crash", view: 0, kind: 0 });
      expect(await exited).toBe(101);
      expect(readFileSync(errors, "utf8")).toMatch(
        /^Kestrune Reader failed to start: the window main lost its web view: the WebView2 runtime's browser process ended again within a minute$/m,
      );
      expect(peer.records.filter(record("EnvironmentCompleted"))).toHaveLength(1);
    } finally {
      await peer.stop();
    }
  });

  test("a browser process that ends gives each window a new web view in the same native window, locked down, with its page anew", async () => {
    const peer = await RelayPeer.listen();
    try {
      const exited = run(reader, [windowsPath(tale)], { KESTRUNE_WEBVIEW_RELAY: peer.address });
      await peer.waitFor("reader.html in main", navigatedToReader(0));
      await Page.of(peer, 0);
      // A second window, copy-1, on the same browser process.
      expect(await run(reader, [windowsPath(other)])).toBe(0);
      await peer.waitFor("reader.html in copy-1", navigatedToReader(1));

      // The browser process ends under both: each window gets a new web view
      // (views 2 and 3) in its own native window, from a new environment.
      peer.send({ page: "crash", view: 0, kind: 0 });
      await peer.waitFor("reader.html in a new web view", navigatedToReader(2));
      await peer.waitFor("reader.html in the other new web view", navigatedToReader(3));
      expect(peer.records.filter(record("ProcessFailed", { kind: 0 }))).toHaveLength(2);
      const made = peer.records.filter(record("EnvironmentCompleted")).length;
      expect(made).toBeGreaterThanOrEqual(2);
      const parents = peer.records.filter(call("CreateCoreWebView2Controller", null)).map((r) => (r["args"] as unknown[])[0]);
      expect(parents).toHaveLength(4);
      expect(new Set(parents.slice(2))).toEqual(new Set(parents.slice(0, 2)));
      await expectLockedDown(peer, 2);
      await expectLockedDown(peer, 3);
      // The new pages run the bridge, and each window still wants its own copy.
      const wanted: unknown[] = [];
      for (const view of [2, 3]) {
        const page = await Page.of(peer, view);
        const answer = await page.command("copy_wanted");
        expect(answer.ok).toBe(true);
        wanted.push(answer.value);
        expect((await page.command("copy_open", { path: answer.value })).ok).toBe(true);
      }
      expect(wanted.sort()).toEqual([windowsPath(tale), windowsPath(other)].sort());

      peer.send({ page: "close", view: 2 });
      peer.send({ page: "close", view: 3 });
      expect(await exited).toBe(0);
    } finally {
      await peer.stop();
    }
  });

  test("installed by the setup's engine from kestrune-setup's own payload, it opens a copy started through .proof", async () => {
    // The windowless install, as the setup's start-up runs it.
    expect(await run(engineProbe, ["install", "reader"])).toBe(0);
    const installed = join(prefix, "drive_c", "Program Files", "Kestrune Reader", "kestrune-reader.exe");
    expect(readFileSync(installed).equals(readFileSync(reader))).toBe(true);

    const peer = await RelayPeer.listen();
    const log = join(work, "webview.log");
    try {
      // "Double-clicked": the shell starts what the .proof file type names.
      expect(await run("start", ["/unix", tale], { KESTRUNE_WEBVIEW_RELAY: peer.address, KESTRUNE_WEBVIEW_LOG: windowsPath(log) })).toBe(0);
      await peer.waitFor("reader.html in main", navigatedToReader(0));
      await expectLockedDown(peer, 0);
      const main = await Page.of(peer, 0);
      const wanted = await main.command("copy_wanted");
      expect(wanted.ok).toBe(true);
      expect(String(wanted.value).toLowerCase()).toBe(windowsPath(tale).toLowerCase());
      const opened = await main.command("copy_open", { path: wanted.value });
      expect(opened.ok).toBe(true);
      expect(((opened.value as Record<string, unknown>)["book"] as { title: string }).title).toBe("The Harbour Light");

      peer.send({ page: "close", view: 0 });
      await peer.waitForClose();
    } finally {
      await peer.stop();
    }
    // The stand-in's own record of the run: the page loaded, copy_open answered.
    const lines = readFileSync(log, "utf8").split("\n");
    expect(lines).toContain("Navigate http://kestrune.localhost/reader.html");
    expect(lines.some((line) => line.startsWith("PostWebMessageAsJson ") && line.includes('"kind":"reply"') && line.includes('"title":"The Harbour Light"'))).toBe(true);
  });
});
