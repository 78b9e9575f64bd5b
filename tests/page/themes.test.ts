// The themes' rules that need no window: dark or light, filling a palette
// out, the scale's steps, and where menus, flyouts and a held sheet go.
import { describe, expect, it } from "vitest";
import { PARTS, THEMES, filledOut, isDark } from "../../shell/theme/themes";
import { NORMAL, SIZES, nearest, scaleFromText } from "../../shell/theme/scale";
import { flyoutPlace, menuPlace } from "../../shell/views/mini-menu";
import { EDGE, heldPlace } from "../../shell/views/sheet";
import { isBrowserKey } from "../../shell/views/native";
import { factRows } from "../../shell/views/about";
import { READER_MARK_RATIO, readerMark } from "../../shell/views/reader-mark";

describe("the named themes", () => {
  it("set all 22 tokens, and their dark flags agree with the luminance rule", () => {
    expect(PARTS.map((p) => p.token)).toHaveLength(22);
    for (const theme of Object.values(THEMES)) {
      expect(Object.keys(theme.tokens)).toEqual(PARTS.map((p) => p.token));
      expect(isDark(theme.tokens["--chrome"])).toBe(theme.dark);
    }
    expect(Object.entries(THEMES).map(([id, t]) => [id, t.name])).toEqual([
      ["graphite", "Warm graphite"],
      ["slate", "Paper and slate"],
      ["linen", "Cool linen"],
    ]);
  });
});

describe("isDark", () => {
  it.each<[unknown, boolean]>([
    ["#8b8b8b", true], // 139 in each part
    ["#8c8c8c", false], // 140
    ["  #FFFFFF ", false],
    ["ffffff", false], // the "#" is optional
    ["#000000", true],
    ["#26221d", true],
    ["#eaeff5", false],
    ["#fff", true], // three digits: not read, dark
    ["#ffffffff", true], // eight digits
    ["rgb(255, 255, 255)", true],
    ["rgba(255, 255, 255, 1)", true],
    ["#gggggg", true],
    ["", true],
    [undefined, true],
    // Only the green part is heavy enough on its own: 0.587 × 255 = 149.7.
    ["#00ff00", false],
    ["#ff0000", true],
  ])("%j: %s", (colour, dark) => {
    expect(isDark(colour)).toBe(dark);
  });
});

describe("filledOut", () => {
  it("fills a dark palette, or one without a Background, from graphite", () => {
    const dark = filledOut({ "--chrome": "#101010", "--accent": "#ff0000" });
    expect(Object.keys(dark)).toHaveLength(22);
    expect(dark["--chrome"]).toBe("#101010");
    expect(dark["--accent"]).toBe("#ff0000");
    expect(dark["--paper"]).toBe(THEMES.graphite.tokens["--paper"]);
    const shadeOnly = filledOut({ "--shade": "rgba(0, 0, 0, .3)" });
    expect(shadeOnly["--shade"]).toBe("rgba(0, 0, 0, .3)");
    expect(shadeOnly["--chrome"]).toBe(THEMES.graphite.tokens["--chrome"]);
  });

  it("fills a light palette from slate", () => {
    const light = filledOut({ "--chrome": "#fefefe" });
    expect(light["--paper-ink"]).toBe(THEMES.slate.tokens["--paper-ink"]);
    expect(Object.keys(light)).toHaveLength(22);
  });
});

describe("the interface scale", () => {
  it("has five steps, 1 normal", () => {
    expect(SIZES.map((s) => [s.value, s.label])).toEqual([
      [0.9, "90%"],
      [1, "100%"],
      [1.1, "110%"],
      [1.25, "125%"],
      [1.5, "150%"],
    ]);
    expect(NORMAL).toBe(1);
  });

  it.each<[string | null, number]>([
    [null, 1],
    ["", 1],
    ["  \t", 1],
    ["abc", 1],
    ["2", 1.5],
    ["0", 0.9],
    ["-3", 0.9],
    ["1.175", 1.1], // a tie in double precision keeps the step met first
    ["1.3", 1.25],
    [" 1.25 ", 1.25],
    ["+1.1", 1.1],
    ["1.1e0", 1.1],
    ["12e-1", 1.25],
    [".95", 0.9],
    ["1.", 1],
    ["0x10", 1], // not decimal
    ["Infinity", 1],
    ["1e999", 1], // not finite
    ["1,25", 1],
    ["1.2.3", 1],
  ])("stored %j gives %s", (text, step) => {
    expect(scaleFromText(text)).toBe(step);
  });

  it("snaps numbers to the nearest step", () => {
    expect([0.5, 0.949, 1.04, 1.2, 1.4, 9].map(nearest)).toEqual([0.9, 0.9, 1, 1.25, 1.5, 1.5]);
    expect(nearest(Number.NaN)).toBe(1);
  });
});

describe("placing a menu", () => {
  const view = { width: 800, height: 600 };
  const menu = { width: 200, height: 100 };
  it.each([
    ["hangs below its button", { left: 50, top: 10, bottom: 30 }, { left: 50, top: 32 }],
    ["keeps 4 px from the left edge", { left: 0, top: 10, bottom: 30 }, { left: 4, top: 32 }],
    ["is pulled left to end 4 px inside the right edge", { left: 700, top: 10, bottom: 30 }, { left: 596, top: 32 }],
    ["opens upwards near the bottom when it fits above", { left: 50, top: 520, bottom: 540 }, { left: 50, top: 418 }],
    // Exactly 4 px to spare above still fits.
    ["opens upwards with exactly 4 px above", { left: 50, top: 106, bottom: 500 }, { left: 50, top: 4 }],
    // Fitting on neither side, it takes the side with more room, cut to it.
    ["is cut to the room below when it fits on neither side and more room is below", { left: 50, top: 60, bottom: 500 }, { left: 50, top: 502, height: 94 }],
    ["is cut to the room above when it fits on neither side and more room is above", { left: 50, top: 105, bottom: 520 }, { left: 50, top: 4, height: 99 }],
    ["is pulled right when wider than the room left of the right edge", { left: -30, top: 10, bottom: 30 }, { left: 4, top: 32 }],
    // Ending exactly 4 px above the bottom does not pass the line.
    ["stays below when it just fits", { left: 50, top: 474, bottom: 494 }, { left: 50, top: 496 }],
  ])("%s", (_, anchor, place) => {
    expect(menuPlace(anchor, menu, view)).toEqual(place);
  });

  it.each([
    ["starts .4rem inside the menu's right edge", { left: 100, right: 300 }, { top: 50 }, { width: 150, height: 90 }, { left: 294.4, top: 50 }],
    ["goes to the menu's left when there is no room on the right", { left: 500, right: 700 }, { top: 50 }, { width: 150, height: 90 }, { left: 356, top: 50 }],
    ["moves up when taller than the room below its row", { left: 100, right: 300 }, { top: 500 }, { width: 150, height: 200 }, { left: 294.4, top: 396 }],
    // A small window at a large scale: the menu's left has no room either.
    ["never passes the window's left edge", { left: 20, right: 700 }, { top: 50 }, { width: 300, height: 90 }, { left: 4, top: 50 }],
    // Thirty palettes: taller than the window, it would reach above its top.
    ["never passes the window's top: cut to the window's height, it scrolls", { left: 100, right: 300 }, { top: 300 }, { width: 150, height: 900 }, { left: 294.4, top: 4, height: 592 }],
  ])("a flyout %s", (_, menuBox, row, flyout, place) => {
    const got = flyoutPlace(menuBox, row, flyout, view, 14);
    expect(got.left).toBeCloseTo(place.left, 6);
    expect(got.top).toBe(place.top);
    expect(got.height).toBe((place as { height?: number }).height);
  });
});

describe("a held sheet", () => {
  const view = { width: 1000, height: 700 };
  it.each([
    ["follows the pointer less its offset", { x: 500, y: 300 }, { left: 480, top: 290 }],
    ["keeps a strip at the left", { x: -900, y: 300 }, { left: EDGE - 344, top: 290 }],
    ["keeps a strip at the right", { x: 5000, y: 300 }, { left: 1000 - EDGE, top: 290 }],
    ["stops at the top", { x: 500, y: -50 }, { left: 480, top: 0 }],
    ["keeps a strip at the bottom", { x: 500, y: 5000 }, { left: 480, top: 700 - EDGE }],
  ])("%s", (_, pointer, place) => {
    expect(heldPlace(pointer, { x: 20, y: 10 }, 344, view)).toEqual(place);
  });
});

describe("the browser's own keys", () => {
  const key = (k: string, mods: { ctrl?: boolean; shift?: boolean } = {}) => ({
    key: k,
    ctrlKey: mods.ctrl ?? false,
    shiftKey: mods.shift ?? false,
  });
  it.each([
    ["F12", key("F12"), true],
    ["Shift+F12", key("F12", { shift: true }), true],
    ["F5", key("F5"), true],
    ["Ctrl+F5", key("F5", { ctrl: true }), true],
    ["Ctrl+R", key("r", { ctrl: true }), true],
    ["Ctrl+Shift+R", key("R", { ctrl: true, shift: true }), true],
    ["Ctrl+U", key("u", { ctrl: true }), true],
    ["Ctrl+Shift+I", key("I", { ctrl: true, shift: true }), true],
    ["Ctrl+Shift+J", key("J", { ctrl: true, shift: true }), true],
    ["Ctrl+Shift+C", key("C", { ctrl: true, shift: true }), true],
    ["Ctrl+I", key("i", { ctrl: true }), false],
    ["Ctrl+C", key("c", { ctrl: true }), false],
    ["R", key("r"), false],
    ["Ctrl+O", key("o", { ctrl: true }), false],
    ["Ctrl+F", key("f", { ctrl: true }), false],
    ["Escape", key("Escape"), false],
    ["Enter", key("Enter"), false],
    ["F1", key("F1"), false],
  ])("%s: %s", (_, event, browsers) => {
    expect(isBrowserKey(event)).toBe(browsers);
  });
});

describe("the About facts", () => {
  it.each([
    ["no answer", null, ["the browser harness", "no exe, so there is no build date"]],
    ["a development build without a build time", { version: "1.0.1", built: 0, dev: true }, ["1.0.1 \u00b7 development build", "Unknown"]],
    ["no version and a null build time", { built: null, dev: false }, ["\u2014", "Unknown"]],
  ])("%s", (_, answer, values) => {
    expect(factRows(answer)).toEqual([
      ["Version", values[0]],
      ["Built", values[1]],
    ]);
  });

  it("gives a build time as the full local date and time", () => {
    const [, built] = factRows({ version: "1.0.1", built: Date.UTC(2026, 5, 15, 12, 5), dev: false });
    expect(built![1]).toContain("2026");
  });
});

describe("the reader's mark", () => {
  it("is as wide as the ratio says, rounded to two decimals", () => {
    expect(READER_MARK_RATIO).toBe(1.1012);
    expect(readerMark()).toContain('width="17.62" height="16"');
    expect(readerMark(44)).toContain('width="48.45" height="44"');
  });

  it("gives each drawing a mask of its own, and draws the letter through it", () => {
    const drawings = [readerMark(), readerMark(44)];
    const ids = drawings.map((m) => /<mask id="([^"]+)"/.exec(m)![1]!);
    expect(ids[0]).not.toBe(ids[1]);
    drawings.forEach((m, i) => {
      expect(ids[i]).toMatch(/^reader-mark-r/);
      expect(m).toContain(`mask="url(#${ids[i]})"`);
      expect(m).toContain("mask-type:alpha");
    });
  });
});
