/// <reference types="node" />
// The setup's five commands as its page calls them: through setup-test-host,
// into the setup's real command handler under Wine, against real installs in
// the prefix that WINEPREFIX names. The tests share that prefix and run in
// order: the first looks at a machine with nothing installed, the second
// installs, opens and removes the reader.

import { existsSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, test } from "vitest";
import { startHost, type Host, type RecordedWindow } from "../e2e/harness";
import { need, prefix, readerFolder, reg, uninstallKey, unlist } from "./wine-kit";

const hostProgram = need("KESTRUNE_SETUP_TEST_HOST");
const setupServer = need("KESTRUNE_SETUP_SERVER");
const removerServer = need("KESTRUNE_REMOVER_SERVER");
const packedFiles = need("KESTRUNE_PACKED_FILES").split("|");
const readerPackage = need("KESTRUNE_READER_PACKAGE");

let hosts: Host[] = [];
afterEach(async () => {
  for (const host of hosts) await host.stop();
  hosts = [];
});

async function setupHost(program: string, args: string[] = []): Promise<Host> {
  const host = await startHost(args, hostProgram, undefined, ["--prefix", prefix, "--setup", program]);
  hosts.push(host);
  return host;
}

/** A call as the page makes it: the envelope's text exactly as the host sent it. */
async function callText(host: Host, command: string, args: Record<string, unknown> = {}): Promise<string> {
  const response = await fetch(host.origin + "/invoke", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ window: "main", command, args }),
  });
  expect(response.status).toBe(200);
  return response.text();
}

async function call(host: Host, command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return JSON.parse(await callText(host, command, args));
}

function failed(said: string): string {
  return JSON.stringify({ error: { app: "", kind: "failed", said } });
}

interface Progress {
  app: string;
  step: string;
  done: number;
  total: number;
  files: { path: string; bytes: number; done: number }[];
}

/** The `setup-progress` events as the page's stream delivers them, from now on. */
// `ready` settles once the host answered the request: it listens from
// before its answer, so no event sent after that is missed.
function listen(host: Host): { events: Progress[]; stop(): void; ready: Promise<void> } {
  const events: Progress[] = [];
  const controller = new AbortController();
  let answered!: () => void;
  const ready = new Promise<void>((resolve) => (answered = resolve));
  void (async () => {
    try {
      const response = await fetch(host.origin + "/__host/events?window=main", { signal: controller.signal });
      answered();
      const decoder = new TextDecoder();
      let pending = "";
      for await (const chunk of response.body as unknown as AsyncIterable<Uint8Array>) {
        pending += decoder.decode(chunk, { stream: true });
        let end: number;
        while ((end = pending.indexOf("\n\n")) >= 0) {
          const frame = pending.slice(0, end);
          pending = pending.slice(end + 2);
          const data = frame
            .split("\n")
            .filter((line) => line.startsWith("data: "))
            .map((line) => line.slice(6))
            .join("\n");
          if (!data) continue;
          const message = JSON.parse(data) as { event: string; payload: Progress };
          if (message.event === "setup-progress") events.push(message.payload);
        }
      }
    } catch {
      // Stopped.
    }
    answered();
  })();
  return { events, stop: () => controller.abort(), ready };
}

describe("the setup with nothing installed", () => {
  test("looks, tells statuses apart, checks folders and refuses what it must", async () => {
    unlist();
    const host = await setupHost(setupServer);

    // The look, byte for byte, with the sizes of what is packed.
    const look = (await call(host, "setup_look")) as { ok: { apps: { icon: string }[] } };
    const icon = look.ok.apps[0]!.icon;
    expect(icon.startsWith("data:image/png;base64,")).toBe(true);
    const bytes = packedFiles.reduce((sum, file) => sum + statSync(file).size, 0) + statSync(removerServer).size;
    const fresh = {
      mode: "install",
      package: { id: "reader", name: "Kestrune Reader" },
      apps: [
        {
          id: "reader",
          name: "Kestrune Reader",
          product: "Kestrune Reader",
          version: "1.0.1",
          bytes,
          package: statSync(readerPackage).size,
          icon,
          about: "Read a copy and mark it.",
          installed: null,
          status: "new",
          folder: "C:\\Program Files\\Kestrune Reader",
        },
      ],
      folder: "C:\\Program Files",
      margin: 4 * 1024 * 1024,
    };
    expect(await callText(host, "setup_look")).toBe(JSON.stringify({ ok: fresh }));

    // What Windows lists decides the status; a folder counts only with a version,
    // and only where it can be used: one on a missing drive, or Windows' own
    // folder, leaves the app to go anew, and the look tells which folder it was.
    const statuses: [string, string | null, string | null, string, string, string | undefined][] = [
      ["1.0.0", null, "1.0.0", "update", "C:\\Program Files\\Kestrune Reader", undefined],
      ["1.0.1.0", "C:\\Program Files\\Common Files", "1.0.1.0", "same", "C:\\Program Files\\Common Files", undefined],
      ["1.0.1.0", "Q:\\Kept\\Reader", null, "new", "C:\\Program Files\\Kestrune Reader", "Q:\\Kept\\Reader"],
      ["1.0.0", "C:\\windows", null, "new", "C:\\Program Files\\Kestrune Reader", "C:\\windows"],
      ["1.2.0", null, "1.2.0", "newer", "C:\\Program Files\\Kestrune Reader", undefined],
    ];
    for (const [version, location, installed, status, folder, gone] of statuses) {
      unlist();
      reg("add", uninstallKey, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", version, "/f");
      if (location) reg("add", uninstallKey, "/v", "InstallLocation", "/t", "REG_SZ", "/d", location, "/f");
      const app = ((await call(host, "setup_look")) as { ok: { apps: Record<string, unknown>[] } }).ok.apps[0]!;
      expect([app.installed, app.status, app.folder, app.gone]).toEqual([installed, status, folder, gone]);
    }
    // Listed with a version but no folder: nothing to start.
    expect(await call(host, "setup_open", { app: "reader" })).toEqual({
      error: "Windows does not list it as installed.",
    });
    unlist();
    expect(await call(host, "setup_open", { app: "reader" })).toEqual({
      error: "Windows does not list it as installed.",
    });
    expect(await call(host, "setup_open", { app: "Reader" })).toEqual({ error: "That app is not in this setup." });

    // Names are exact; arguments are read in order, in the bridge's words.
    for (const name of ["Setup_look", "setup_look ", "setup_loo", "setup_lookx"]) {
      expect(await call(host, name)).toEqual({ error: `Command ${name} not found` });
    }
    const refusals: [string, Record<string, unknown>, string][] = [
      ["setup_check_folder", {}, "invalid args `folder` for command `setup_check_folder`: command setup_check_folder missing required key folder"],
      ["setup_install", { apps: ["reader"], desktop: true }, "invalid args `startMenu` for command `setup_install`: command setup_install missing required key startMenu"],
      ["setup_install", { desktop: true }, "invalid args `apps` for command `setup_install`: command setup_install missing required key apps"],
      ["setup_install", { apps: ["reader"], desktop: "yes", startMenu: true }, "invalid args `desktop` for command `setup_install`: invalid type: string \"yes\", expected a boolean"],
      ["setup_open", { app: 3 }, "invalid args `app` for command `setup_open`: invalid type: integer `3`, expected a string"],
    ];
    for (const [command, args, said] of refusals) {
      expect(await call(host, command, args)).toEqual({ error: said });
    }

    // The folder check's sentences, and the folder it accepts.
    const folders: [string, unknown][] = [
      ["\\\\server\\share\\Apps", { error: "Choose a folder on this computer, not on the network." }],
      ["Apps\\Reader", { error: "Choose a whole folder path, such as C:\\Program Files." }],
      // A drive's root loses its backslash to the cleaning and is no whole path.
      ["D:\\", { error: "Choose a whole folder path, such as C:\\Program Files." }],
      ["C:\\Windows\\Apps", { error: "Windows' own folder is not a place for apps." }],
      ["D:\\Apps\\Reader", { ok: "D:\\Apps\\Reader" }],
      // A name Windows would not keep as written; separators as Windows reads them.
      ["C:\\Windows.", { error: "Choose a whole folder path, such as C:\\Program Files." }],
      ["C:\\Apps.\\Reader", { error: "Choose a whole folder path, such as C:\\Program Files." }],
      ["C:\\Windows::$INDEX_ALLOCATION", { error: "Choose a whole folder path, such as C:\\Program Files." }],
      ["D:/Apps//Reader/", { ok: "D:\\Apps\\Reader" }],
    ];
    for (const [folder, answer] of folders) {
      expect(await call(host, "setup_check_folder", { folder })).toEqual(answer);
    }

    // The page's folder picker stays with the host, where a test answers it.
    await host.post("/__host/dialog", ["E:\\Chosen"]);
    expect(await call(host, "fw:dialog|open", { directory: true, title: "Choose a folder" })).toEqual({ ok: "E:\\Chosen" });
    expect(await host.get("/__host/dialog")).toMatchObject({ directory: true, title: "Choose a folder" });

    // A refused folder and the wrong mode answer with an outcome, in its key
    // order, and leave the busy flag as it was: the next test's install runs.
    expect(
      await callText(host, "setup_install", { apps: ["reader"], desktop: false, startMenu: false, folder: "\\\\nas\\apps" }),
    ).toBe(failed("Choose a folder on this computer, not on the network."));
    expect(await callText(host, "setup_remove")).toBe(failed("This setup has nothing to remove."));
    expect(await host.post("/__host/close?window=main")).toBe(true);
  });
});

describe("an install, an open and a removal", () => {
  test("installs with progress, refuses a second run, and the remover removes itself", async () => {
    const host = await setupHost(setupServer);
    const stream = listen(host);
    await stream.ready;

    const install = call(host, "setup_install", { apps: ["reader"], desktop: false, startMenu: true, folder: null });
    // While it runs: one run at a time, the mode check first, the window
    // stays open, and a look answers at once.
    await expect.poll(() => stream.events.length).toBeGreaterThan(0);
    expect(await callText(host, "setup_install", { apps: ["reader"], desktop: true, startMenu: true })).toBe(
      failed("Setup is already working."),
    );
    expect(await callText(host, "setup_remove")).toBe(failed("This setup has nothing to remove."));
    expect(await host.post("/__host/close?window=main")).toBe(false);
    expect(((await call(host, "setup_look")) as { ok: { mode: string } }).ok.mode).toBe("install");
    expect(await install).toEqual({ ok: null });

    // The events, in the order the engine sent them: the reader's steps, the
    // count never going back, and the run's closing event last.
    await expect.poll(() => stream.events.at(-1)?.app).toBe("");
    stream.stop();
    const events = stream.events;
    const recorded = (await host.windows())["main"] as RecordedWindow;
    expect(recorded.events.filter((e) => e.event === "setup-progress").map((e) => e.payload)).toEqual(events);
    const steps = events.slice(0, -1).map((e) => e.step);
    expect(events.slice(0, -1).every((e) => e.app === "reader")).toBe(true);
    expect(steps[0]).toBe("unpack");
    expect(steps.slice(-2)).toEqual(["finish", "done"]);
    expect(steps.slice(1, -2).every((s) => s === "files" || s === "windows")).toBe(true);
    const order = ["unpack", "files", "windows", "finish", "done"];
    for (let i = 1; i < events.length - 1; ++i) {
      expect(order.indexOf(steps[i]!)).toBeGreaterThanOrEqual(order.indexOf(steps[i - 1]!));
      expect(events[i]!.done).toBeGreaterThanOrEqual(events[i - 1]!.done);
    }
    const last = events.at(-1)!;
    expect(last).toEqual({ app: "", step: "done", done: last.total, total: last.total, files: [] });
    expect(events.at(-2)!.files.map((f) => f.path)).toEqual([
      "kestrune-reader.exe",
      "ThirdPartyNotices.txt",
      "kestrune-proof.ico",
    ]);

    // Installed: the look says so, and the app starts through explorer.
    const look = (await call(host, "setup_look")) as { ok: { apps: Record<string, unknown>[] } };
    expect(look.ok.apps[0]).toMatchObject({ installed: "1.0.1", status: "same", folder: "C:\\Program Files\\Kestrune Reader" });
    expect(await call(host, "setup_open", { app: "reader" })).toEqual({ ok: null });
    expect(await host.post("/__host/close?window=main")).toBe(true);
    await host.stop();
    expect(existsSync(join(readerFolder, "setup.exe"))).toBe(true);

    // The remover that install wrote, started from the reader's folder.
    const remover = await setupHost("C:\\Program Files\\Kestrune Reader\\setup.exe", ["--remove"]);
    expect(await callText(remover, "setup_look")).toBe(
      JSON.stringify({
        ok: {
          mode: "remove",
          app: {
            id: "reader",
            name: "Kestrune Reader",
            product: "Kestrune Reader",
            exe: "kestrune-reader.exe",
            version: "1.0.1",
            icon: look.ok.apps[0]!.icon,
            keeps: "Reading copies stay where you saved them. Only the program is removed.",
          },
        },
      }),
    );
    expect((await remover.windows())["main"]!.title).toBe("Remove Kestrune Reader");
    expect(await callText(remover, "setup_install", { apps: ["reader"], desktop: false, startMenu: false })).toBe(
      failed("This setup has nothing to install."),
    );
    expect(await call(remover, "setup_open", { app: "reader" })).toEqual({ error: "This setup installed nothing." });
    const removal = listen(remover);
    await removal.ready;
    expect(await call(remover, "setup_remove")).toEqual({ ok: null });
    removal.stop();
    expect(removal.events.length).toBeGreaterThan(0);
    expect(removal.events.every((e) => e.app === "reader")).toBe(true);
    expect(removal.events.at(-1)!.step).toBe("done");
    expect(existsSync(join(readerFolder, "kestrune-reader.exe"))).toBe(false);
    // The remover deletes itself, and its folder, once the program has ended.
    expect(existsSync(join(readerFolder, "setup.exe"))).toBe(true);
    expect(await remover.post("/__host/close?window=main")).toBe(true);
    await expect.poll(() => existsSync(readerFolder), { timeout: 120_000, interval: 500 }).toBe(false);

    // The remover's own build, started without "--remove": nothing to do.
    const empty = await setupHost(removerServer);
    expect(await callText(empty, "setup_look")).toBe(JSON.stringify({ ok: { mode: "empty" } }));
    expect(await call(empty, "setup_open", { app: "reader" })).toEqual({ error: "This setup installed nothing." });
  });
});
