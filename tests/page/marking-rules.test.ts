import { describe, expect, it } from "vitest";
import type { ReadMark } from "../../core/model/marking";
import { whyNot } from "../../core/model/proof";
import {
  drawingOf,
  footOf,
  gather,
  GESTURES,
  gesturesFor,
  noteLine,
  placeOver,
  pointsAt,
  pointWords,
  proposal,
  quietCaption,
  shownStretch,
  wrapperOf,
} from "../../shell/views/reading/marking-rules";

function mark(id: string, fields: Partial<ReadMark> = {}): ReadMark {
  return {
    id,
    paragraphId: "p1",
    note: "",
    by: "",
    pass: "",
    done: false,
    at: "2026-01-01T00:00:00.000Z",
    atSeq: 0,
    kind: "strike",
    from: null,
    to: null,
    quote: "",
    text: "",
    before: "",
    after: "",
    ...fields,
  };
}

/** A mark made over [from, to) of `text`, with its quote and context. */
function over(id: string, text: string, kind: string, from: number, to: number, extra: Partial<ReadMark> = {}): ReadMark {
  const p = proposal(text, from, to, kind, extra.text ?? "");
  return mark(id, { kind, from: p.from, to: p.to, quote: p.quote, before: p.before, after: p.after, ...extra });
}

describe("the gesture bar's offer and caption", () => {
  it("offers the nine gestures over a range and only the two point gestures at a spot", () => {
    expect(GESTURES.map((g) => g.label)).toEqual([
      "Take out",
      "Replace\u2026",
      "Insert\u2026",
      "Swap",
      "Close up",
      "Caps",
      "Lower",
      "\u00b6",
      "Note\u2026",
    ]);
    expect(GESTURES.filter((g) => g.asks).map((g) => [g.kind, g.asks])).toEqual([
      ["replace", "Replace with:"],
      ["insert", "Insert:"],
      ["note", "Note:"],
    ]);
    expect(gesturesFor(3, 3).map((g) => g.label)).toEqual(["Insert\u2026", "\u00b6"]);
    expect(gesturesFor(3, 4)).toHaveLength(9);
  });

  const forty = "a".repeat(40);
  it.each<[string, number, number, string, string]>([
    ["a spot", 5, 5, "", "At this spot."],
    ["a range with no quote", 0, 3, "", ""],
    ["a short quote", 0, 3, "big", "\u201cbig\u201d"],
    ["forty units stand whole", 0, 40, forty, `\u201c${forty}\u201d`],
    ["forty-one units are cut to forty", 0, 41, `${forty}b`, `\u201c${forty}\u2026\u201d`],
  ])("%s", (_name, from, to, quote, caption) => {
    expect(quietCaption(from, to, quote)).toBe(caption);
  });
});

describe("which marks are gathered", () => {
  const marks = [mark("a", { paragraphId: "p1" }), mark("b", { paragraphId: "p2" }), mark("c", { paragraphId: "p1" })];

  it("files every mark under its paragraph in the session's order in Proof", () => {
    const by = gather(marks, true);
    expect([...by.keys()]).toEqual(["p1", "p2"]);
    expect(by.get("p1")!.map((m) => m.id)).toEqual(["a", "c"]);
    expect(by.get("p2")!.map((m) => m.id)).toEqual(["b"]);
  });

  it("files nothing in Read", () => {
    expect(gather(marks, false).size).toBe(0);
  });
});

describe("what marks draw over a paragraph", () => {
  const text = "a big dog ran home";

  it("places points and covers, cuts at both ends of a cover and at every point, and skips whole and lost marks", () => {
    const marks = [
      over("s", text, "strike", 2, 5),
      over("i", text, "insert", 6, 9, { text: "red" }),
      over("n", text, "para", 10, 13),
      mark("w", { kind: "note", note: "all of it" }),
      mark("l", { kind: "strike", from: 2, to: 5, quote: "cat" }),
      over("u", text, "squiggle", 14, 18),
    ];
    const drawing = drawingOf(marks, text);
    expect(drawing.covers.map((c) => [c.mark.id, c.from, c.to])).toEqual([
      ["s", 2, 5],
      ["u", 14, 18],
    ]);
    expect(drawing.points.map((p) => [p.mark.id, p.at])).toEqual([
      ["i", 6],
      ["n", 10],
    ]);
    expect(drawing.cuts).toEqual([2, 5, 6, 10, 14, 18]);
    expect(pointsAt(drawing, 6).map((p) => p.mark.id)).toEqual(["i"]);
    expect(pointsAt(drawing, 7)).toEqual([]);
  });

  it("wraps a piece the marks cover whole, with their kinds once each and every id", () => {
    const marks = [
      over("a", text, "strike", 2, 9),
      over("b", text, "caps", 2, 5),
      over("c", text, "replace", 2, 5, { text: "small" }),
      over("d", text, "replace", 2, 9, { text: "tiny cat" }),
      over("e", text, "strike", 2, 5),
    ];
    const drawing = drawingOf(marks, text);
    expect(wrapperOf(drawing, 2, 5)).toEqual({ kinds: "strike caps replace", ids: "a b c d e", marks: ["a", "b", "c", "d", "e"], added: "small" });
    expect(wrapperOf(drawing, 5, 9)).toEqual({ kinds: "strike replace", ids: "a d", marks: ["a", "d"], added: "tiny cat" });
    expect(wrapperOf(drawing, 0, 2)).toBeNull();
    // A replacement with no words draws none under the line.
    expect(wrapperOf(drawingOf([over("r", text, "replace", 2, 5)], text), 2, 5)).toEqual({ kinds: "replace", ids: "r", marks: ["r"], added: null });
  });

  it("keeps each id whole, whatever it holds", () => {
    const drawing = drawingOf([over("a b", text, "strike", 2, 9), over(" c ", text, "caps", 2, 5)], text);
    expect(wrapperOf(drawing, 2, 5)?.marks).toEqual(["a b", " c "]);
  });

  it.each<[string, Partial<ReadMark>, string]>([
    ["a new paragraph", { kind: "para", text: "" }, "\u00b6"],
    ["an insert with words", { kind: "insert", text: "very" }, "very"],
    ["an insert without words", { kind: "insert", text: "" }, "^"],
  ])("a point for %s draws %j under the line", (_name, fields, words) => {
    expect(pointWords(mark("x", fields))).toBe(words);
  });

  it.each<[string, string, string]>([
    ["Ada", "check this", "Ada: check this"],
    ["", "check this", "check this"],
  ])("a note by %j reads %j", (by, note, line) => {
    expect(noteLine({ by, note })).toBe(line);
  });
});

describe("where the bar, the panel and the caret stand", () => {
  it.each<[string, { top: number; left: number }, { top: number; left: number }]>([
    ["above its spot", { top: 300, left: 200.4 }, { top: 252, left: 200 }],
    ["never above the window's top", { top: 20, left: 200 }, { top: 6, left: 200 }],
    ["never past the left edge", { top: 300, left: -40 }, { top: 252, left: 6 }],
    ["never past the right edge", { top: 300, left: 950 }, { top: 252, left: 794 }],
  ])("%s", (_name, spot, place) => {
    expect(placeOver(spot, 200, 40, 1000)).toEqual(place);
  });

  it("hangs the caret just below the letters' foot, with 18px standing in for an unreadable size", () => {
    expect(footOf({ top: 100, height: 40 }, 20)).toBeCloseTo(127.4);
    expect(footOf({ top: 100, height: 40 }, Number.NaN)).toBeCloseTo(126.66);
  });
});

describe("the mark a gesture proposes", () => {
  const text = "a big dog";

  it.each<[string, string, number, number, string, object]>([
    ["a range keeps its span", "strike", 2, 5, "", { from: 2, to: 5, quote: "big", before: "a ", after: " dog", text: "" }],
    ["an insert collapses to the selection's start", "insert", 2, 5, "very", { from: 2, to: 2, quote: "", after: "big dog", text: "very" }],
    ["a new paragraph likewise", "para", 6, 9, "", { from: 6, to: 6, quote: "" }],
    ["a note keeps its range and carries no words", "note", 2, 5, "check", { from: 2, to: 5, quote: "big", text: "" }],
    ["a note at a spot keeps the spot", "note", 4, 4, "check", { from: 4, to: 4, quote: "" }],
  ])("%s", (_name, kind, from, to, words, expected) => {
    expect(proposal(text, from, to, kind, words)).toMatchObject({ kind, ...expected });
  });

  it.each<[string, string, number, number, string | null]>([
    ["¶ at the paragraph's start", "para", 0, 0, "Already a paragraph break here."],
    ["¶ over a selected word places it at the word's start", "para", 2, 5, null],
    ["Swap over one word", "transpose", 2, 5, "Select both words to swap."],
    ["Swap over two words", "transpose", 2, 9, null],
    ["Caps over a lower-case word", "caps", 0, 1, null],
  ])("%s", (_name, kind, from, to, refusal) => {
    expect(whyNot(text, proposal(text, from, to, kind, ""))).toBe(refusal);
  });
});

describe("the stretch of a paragraph on view", () => {
  // A paragraph shared out over three pages: [0, 400), [400, 900), [900, 1200).
  const left = { from: 400, to: 900 };
  const right = { from: 900, to: 1200 };

  it.each<[string, { from: number; to: number }[], number, number, object | null]>([
    ["wholly inside one part", [left], 500, 520, { from: 500, to: 520, first: 0, last: 0 }],
    ["running on past the page's foot: the part before the cut", [left], 880, 920, { from: 880, to: 900, first: 0, last: 0 }],
    ["coming from the page before: the part after the cut", [right], 880, 920, { from: 900, to: 920, first: 0, last: 0 }],
    ["across the two pages of a spread, whole", [left, right], 880, 920, { from: 880, to: 920, first: 0, last: 1 }],
    ["over a whole page and on past both its ends", [left], 300, 1000, { from: 400, to: 900, first: 0, last: 0 }],
    ["ending just where the part starts: none of it", [left], 380, 400, null],
    ["starting just where the part ends: none of it", [left], 900, 950, null],
    ["on a page further on", [left], 1000, 1010, null],
    ["a spot at a part's end is on view", [left, right], 900, 900, { from: 900, to: 900, first: 0, last: 0 }],
    ["a spot on no part", [right], 100, 100, null],
    ["no parts on view", [], 1, 2, null],
  ])("%s", (_name, parts, from, to, expected) => {
    expect(shownStretch(parts, from, to)).toEqual(expected);
  });
});
