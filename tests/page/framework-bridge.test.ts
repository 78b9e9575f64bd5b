// The page-side modules of the host layer: each call sends the operation and
// arguments the host expects, answers come back as they are, and a refusal
// reaches the caller unchanged.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as dialog from "../../framework/page/dialog";
import { listen } from "../../framework/page/event";
import { NOT_HOSTED, invoke } from "../../framework/page/invoke";
import * as win from "../../framework/page/window";
import { type FakeHost, installHost, settle } from "./framework-host";

let host: FakeHost;

beforeEach(() => {
  host = installHost("copy-2");
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the page's own window", () => {
  const operations: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ["minimize", () => win.minimize(), "fw:window|minimize", {}],
    ["toggleMaximize", () => win.toggleMaximize(), "fw:window|toggle_maximize", {}],
    ["close", () => win.close(), "fw:window|close", {}],
    ["show", () => win.show(), "fw:window|show", {}],
    ["isMaximized", () => win.isMaximized(), "fw:window|is_maximized", {}],
    ["startDragging", () => win.startDragging(), "fw:window|start_dragging", {}],
    ["setProgressBar normal", () => win.setProgressBar({ state: "normal", progress: 40 }), "fw:window|set_progress", { state: "normal", progress: 40 }],
    ["setProgressBar none", () => win.setProgressBar({ state: "none" }), "fw:window|set_progress", { state: "none" }],
    ["setProgressBar at 0", () => win.setProgressBar({ state: "error", progress: 0 }), "fw:window|set_progress", { state: "error", progress: 0 }],
  ];

  it.each(operations)("%s sends exactly its operation", async (_name, call, command, args) => {
    await call();
    expect(host.calls).toEqual([{ command, args }]);
  });

  it.each(operations)("%s passes the host's refusal to the caller", async (_name, call, command) => {
    const refusal = `${command.slice(3)} is not allowed for the window other`;
    host.answer(command, { error: refusal });
    await expect(call()).rejects.toBe(refusal);
  });

  it("answers the maximised question with the host's answer", async () => {
    host.answer("fw:window|is_maximized", { ok: true });
    await expect(win.isMaximized()).resolves.toBe(true);
    host.answer("fw:window|is_maximized", { ok: false });
    await expect(win.isMaximized()).resolves.toBe(false);
  });

  it("knows its label from the bridge", () => {
    expect(win.windowLabel()).toBe("copy-2");
  });

  it("hears of its resizes through the resize event", async () => {
    let resizes = 0;
    const off = await win.onResized(() => resizes++);
    expect(host.calls).toEqual([{ command: "fw:event|listen", args: { event: "fw:window-resized" } }]);
    host.deliver("fw:window-resized", null);
    host.deliver("fw:window-resized", null);
    host.deliver("fw:something-else", null);
    off();
    host.deliver("fw:window-resized", null);
    expect(resizes).toBe(2);
  });
});

describe("listening to events", () => {
  it("asks the host first and registers only once it agrees", async () => {
    host.answer("fw:event|listen", "never");
    void listen("setup-progress", () => undefined);
    await settle();
    expect(host.calls).toEqual([{ command: "fw:event|listen", args: { event: "setup-progress" } }]);
    expect(host.listening()).toEqual([]);
  });

  it("a refused listen rejects with the refusal and registers nothing", async () => {
    host.answer("fw:event|listen", { error: "event|listen is not allowed for the window other" });
    const heard: unknown[] = [];
    await expect(listen("setup-progress", (p) => heard.push(p))).rejects.toBe(
      "event|listen is not allowed for the window other",
    );
    host.deliver("setup-progress", { step: 1 });
    expect(heard).toEqual([]);
    expect(host.listening()).toEqual([]);
  });

  it("delivers each payload until the handler is taken off, and unlisten twice is harmless", async () => {
    const first: unknown[] = [];
    const second: unknown[] = [];
    const offFirst = await listen("setup-progress", (p) => first.push(p));
    await listen("setup-progress", (p) => second.push(p));
    host.deliver("setup-progress", { done: 1 });
    offFirst();
    offFirst();
    host.deliver("setup-progress", { done: 2 });
    expect(first).toEqual([{ done: 1 }]);
    expect(second).toEqual([{ done: 1 }, { done: 2 }]);
    expect(host.listening()).toEqual(["setup-progress"]);
  });
});

describe("the open dialog", () => {
  it("sends the options it is given and nothing else", async () => {
    await dialog.open({
      title: "Open a copy",
      filters: [{ name: "Kestrune reading copy", extensions: ["proof"] }],
      directory: false,
      multiple: false,
      defaultPath: "/home/ann",
    });
    await dialog.open({ directory: true, title: undefined });
    // Plain script may spell "none" as null; the host would refuse it.
    await dialog.open({ defaultPath: null, title: null, multiple: true } as unknown as dialog.OpenDialogOptions);
    await dialog.open();
    expect(host.calls).toEqual([
      {
        command: "fw:dialog|open",
        args: {
          title: "Open a copy",
          filters: [{ name: "Kestrune reading copy", extensions: ["proof"] }],
          directory: false,
          multiple: false,
          defaultPath: "/home/ann",
        },
      },
      { command: "fw:dialog|open", args: { directory: true } },
      { command: "fw:dialog|open", args: { multiple: true } },
      { command: "fw:dialog|open", args: {} },
    ]);
  });

  it.each([
    ["a cancelled dialog", null],
    ["one chosen file", "/home/ann/book.proof"],
    ["several chosen files", ["/a.proof", "/b.proof"]],
  ])("gives back %s as the host answers it", async (_name, answer) => {
    host.answer("fw:dialog|open", { ok: answer });
    await expect(dialog.open({ multiple: Array.isArray(answer) })).resolves.toEqual(answer);
  });

  it("passes the host's refusal to the caller", async () => {
    host.answer("fw:dialog|open", { error: "dialog|open is not allowed for the window other" });
    await expect(dialog.open({})).rejects.toBe("dialog|open is not allowed for the window other");
  });
});

describe("outside a Kestrune window", () => {
  it("every call rejects with one sentence instead of throwing", async () => {
    vi.stubGlobal("window", {});
    await expect(invoke("copy_wanted")).rejects.toBe(NOT_HOSTED);
    await expect(win.minimize()).rejects.toBe(NOT_HOSTED);
    await expect(dialog.open()).rejects.toBe(NOT_HOSTED);
    await expect(listen("x", () => undefined)).rejects.toBe(NOT_HOSTED);
    expect(win.windowLabel()).toBeUndefined();
  });
});
