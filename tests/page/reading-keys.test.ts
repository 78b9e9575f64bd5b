import { describe, expect, it } from "vitest";
import { keyAction, type KeyPress } from "../../shell/views/reading/keys";

const press = (key: string, more: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: false,
  metaKey: false,
  repeat: false,
  inField: false,
  owned: false,
  menuOpen: false,
  ...more,
});

const leave = { kind: "leave" };
const forward = (quick = false) => ({ kind: "turn", by: 1, quick });
const back = (quick = false) => ({ kind: "turn", by: -1, quick });

describe("the reading screen's keys", () => {
  it.each<[string, KeyPress, object]>([
    ["ArrowRight turns forward", press("ArrowRight"), forward()],
    ["ArrowDown turns forward", press("ArrowDown"), forward()],
    ["PageDown turns forward", press("PageDown"), forward()],
    ["Space turns forward", press(" "), forward()],
    ["ArrowLeft turns back", press("ArrowLeft"), back()],
    ["ArrowUp turns back", press("ArrowUp"), back()],
    ["PageUp turns back", press("PageUp"), back()],
    ["a held key riffles", press("ArrowRight", { repeat: true }), forward(true)],
    ["a held key back riffles", press("PageUp", { repeat: true }), back(true)],
    ["Escape shuts the bar and the panel", press("Escape"), { kind: "escape" }],
    ["Tab is swallowed", press("Tab"), { kind: "swallow" }],
    ["Tab with the marking bar up goes to its first gesture", press("Tab", { barUp: true }), { kind: "bar", last: false }],
    ["Shift+Tab with the marking bar up goes to its last", press("Tab", { barUp: true, shiftKey: true }), { kind: "bar", last: true }],
    ["Shift+ArrowRight extends the selection, not a turn", press("ArrowRight", { shiftKey: true }), leave],
    ["Shift+ArrowLeft extends the selection, not a turn", press("ArrowLeft", { shiftKey: true }), leave],
    ["Shift+ArrowDown extends the selection, not a turn", press("ArrowDown", { shiftKey: true }), leave],
    ["Shift+ArrowUp held extends the selection, not a riffle", press("ArrowUp", { shiftKey: true, repeat: true }), leave],
    ["Shift+PageDown still turns", press("PageDown", { shiftKey: true }), forward()],
    ["Ctrl+F goes to find", press("f", { ctrlKey: true }), { kind: "find" }],
    ["Ctrl+Shift+F (a capital F) goes to find", press("F", { ctrlKey: true }), { kind: "find" }],
    ["the meta key counts as Ctrl", press("f", { metaKey: true }), { kind: "find" }],
    ["F alone is just a letter", press("f"), leave],
    ["Home is left alone", press("Home"), leave],
    ["Enter is left alone", press("Enter"), leave],
  ])("%s", (_, key, expected) => {
    expect(keyAction(key)).toEqual(expected);
  });

  it.each<[string, Partial<KeyPress>]>([
    ["in a text field", { inField: true }],
    ["in a text field of the bar or the panel (its own Escape shuts it)", { inField: true, owned: true, inMarking: true }],
    ["with the focus in a menu or sheet", { owned: true }],
  ])("leaves every key alone %s", (_, where) => {
    for (const key of ["ArrowRight", "PageUp", " ", "Escape", "Tab", "f"]) {
      expect(keyAction(press(key, { ctrlKey: key === "f", ...where }))).toEqual(leave);
    }
  });

  it("with the focus on a gesture or a panel's button, Escape shuts them and every other key stays theirs", () => {
    const there = { owned: true, inMarking: true, barUp: true, panelUp: true };
    expect(keyAction(press("Escape", there))).toEqual({ kind: "escape" });
    for (const key of ["ArrowRight", "PageUp", " ", "Enter", "Tab", "f"]) {
      expect(keyAction(press(key, { ctrlKey: key === "f", ...there })), key).toEqual(leave);
    }
    expect(keyAction(press("Tab", { ...there, shiftKey: true }))).toEqual(leave);
    // An open menu keeps its Escape even then.
    expect(keyAction(press("Escape", { ...there, menuOpen: true }))).toEqual(leave);
  });

  it.each<[string, Partial<KeyPress>, object]>([
    ["Tab with the open-mark panel up goes to its first box or button", { panelUp: true }, { kind: "panel", last: false }],
    ["Shift+Tab with the panel up goes to its last", { panelUp: true, shiftKey: true }, { kind: "panel", last: true }],
    ["the bar comes before the panel", { panelUp: true, barUp: true }, { kind: "bar", last: false }],
    ["under an open menu Tab stays the menu's", { panelUp: true, menuOpen: true }, leave],
  ])("%s", (_, more, expected) => {
    expect(keyAction(press("Tab", more))).toEqual(expected);
  });

  it("turns no page under an open menu, and leaves its Escape to it", () => {
    for (const key of ["ArrowRight", "ArrowLeft", "PageDown", " ", "Escape", "Tab"]) {
      expect(keyAction(press(key, { menuOpen: true }))).toEqual(leave);
    }
  });
});
