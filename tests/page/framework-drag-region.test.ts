// Drag regions: which presses pick the window up, which toggle maximising,
// and which stay with the controls inside the region.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dragActionFor, installDragRegions } from "../../framework/page/drag-region";
import { type FakeHost, installHost, settle } from "./framework-host";

interface FakeElement {
  tagName: string;
  parentElement: FakeElement | null;
  isContentEditable: boolean;
  getAttribute(name: string): string | null;
}

function el(tag: string, attrs: Record<string, string> = {}, children: FakeElement[] = []): FakeElement {
  const node: FakeElement = {
    tagName: tag.toUpperCase(),
    parentElement: null,
    isContentEditable: attrs.contenteditable === "true",
    getAttribute: (name) => attrs[name] ?? null,
  };
  for (const child of children) child.parentElement = node;
  return node;
}

// A title bar like the reader's, a plain (not deep) band, and the page below.
const title = el("span");
const glyph = el("svg");
const menuWord = el("span");
const field = el("input");
const link = el("a");
const editable = el("div", { contenteditable: "true" });
const cell = el("div", {}, [title, el("button", {}, [glyph]), el("button", {}, [menuWord]), field, link, editable]);
const bar = el("div", { "data-drag-region": "deep" }, [cell]);
const bandChild = el("span");
const band = el("div", { "data-drag-region": "" }, [bandChild]);
const elsewhere = el("p");
el("body", {}, [bar, band, el("main", {}, [elsewhere])]);

const asElement = (node: FakeElement) => node as unknown as Element;

describe("what a press does", () => {
  const cases: [string, FakeElement, number, number, string | undefined][] = [
    ["on the deep region itself", bar, 0, 1, "drag"],
    ["on text inside the deep region", title, 0, 1, "drag"],
    ["on a cell inside the deep region", cell, 0, 1, "drag"],
    ["a double click inside the deep region", title, 0, 2, "toggle-maximize"],
    ["a third click inside the deep region", title, 0, 3, "drag"],
    ["with the secondary button", title, 2, 1, undefined],
    ["with the middle button", bar, 1, 1, undefined],
    ["on a button's glyph", glyph, 0, 1, undefined],
    ["on a word inside a button", menuWord, 0, 2, undefined],
    ["on a field", field, 0, 1, undefined],
    ["on a link", link, 0, 1, undefined],
    ["on editable text", editable, 0, 1, undefined],
    ["on a plain region itself", band, 0, 1, "drag"],
    ["a double click on a plain region", band, 0, 2, "toggle-maximize"],
    ["inside a plain region", bandChild, 0, 1, undefined],
    ["outside every region", elsewhere, 0, 1, undefined],
  ];

  it.each(cases)("%s", (_name, target, button, clicks, action) => {
    expect(dragActionFor(asElement(target), button, clicks)).toBe(action);
  });
});

describe("the installed listener", () => {
  let host: FakeHost;
  let listeners: ((event: MouseEvent) => void)[];
  let doc: Document;

  beforeEach(() => {
    host = installHost();
    listeners = [];
    doc = {
      addEventListener: (type: string, listener: (event: MouseEvent) => void) => {
        if (type === "mousedown") listeners.push(listener);
      },
    } as unknown as Document;
  });

  afterEach(() => {
    vi.unstubAllGlobals();
  });

  function press(target: FakeElement, detail = 1, button = 0): { prevented: boolean } {
    const seen = { prevented: false };
    const event = { target, button, detail, preventDefault: () => (seen.prevented = true) };
    for (const listener of listeners) listener(event as unknown as MouseEvent);
    return seen;
  }

  it("asks the host to drag on a press and to toggle maximising on a double click", async () => {
    installDragRegions(doc);
    expect(press(title, 1).prevented).toBe(true);
    expect(press(title, 2).prevented).toBe(true);
    await settle();
    expect(host.calls.map((c) => c.command)).toEqual([
      "fw:window|start_dragging",
      "fw:window|internal_toggle_maximize",
    ]);
  });

  it("leaves presses on controls and outside regions alone", async () => {
    installDragRegions(doc);
    expect(press(glyph).prevented).toBe(false);
    expect(press(elsewhere).prevented).toBe(false);
    expect(press(title, 1, 2).prevented).toBe(false);
    await settle();
    expect(host.calls).toEqual([]);
  });

  it("installs once per document however often it is asked", async () => {
    installDragRegions(doc);
    installDragRegions(doc);
    press(bar);
    await settle();
    expect(host.calls).toHaveLength(1);
  });

  it("swallows a refused drag instead of leaving it unhandled", async () => {
    host.answer("fw:window|start_dragging", { error: "window|start_dragging is not allowed for the window other" });
    installDragRegions(doc);
    press(bar);
    await settle();
    expect(host.calls.map((c) => c.command)).toEqual(["fw:window|start_dragging"]);
  });
});
