import { describe as group, expect, it } from "vitest";
import {
  PROOF,
  anchor,
  contextOf,
  describe,
  editFor,
  isBlank,
  isWhiteSpace,
  splitFor,
  trimWhiteSpace,
  whyNot,
  type MarkShape,
} from "../../core/model/proof";

// A mark made over [from, to) of `text`, remembering its words and context
// the way the session does.
function made(text: string, from: number, to: number, kind: string, words = ""): MarkShape {
  return { kind, from, to, quote: text.slice(from, to), text: words, ...contextOf(text, from, to) };
}

// A mark made over the first occurrence of `words` in `text`.
function over(text: string, words: string, kind: string, typed = ""): MarkShape {
  const from = text.indexOf(words);
  if (from < 0) throw new Error(`fixture: ${words} not in ${text}`);
  return made(text, from, from + words.length, kind, typed);
}

group("the table of kinds", () => {
  it("lists the nine kinds in order with their flags", () => {
    const rows = Object.entries(PROOF).map(([kind, r]) => [kind, r.label, r.applies, r.needsText, r.point]);
    expect(rows).toEqual([
      ["note", "Note", false, false, false],
      ["strike", "Take out", true, false, false],
      ["insert", "Insert", true, true, true],
      ["replace", "Replace", true, true, false],
      ["transpose", "Transpose", true, false, false],
      ["closeup", "Close up", true, false, false],
      ["caps", "Capitals", true, false, false],
      ["lower", "Lowercase", true, false, false],
      ["para", "New paragraph", false, false, true],
    ]);
  });
});

group("white space", () => {
  const white = [
    "\t", "\n", "\v", "\f", "\r", " ", "\u00a0", "\u1680", "\u2000", "\u2005", "\u200a",
    "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff",
  ];
  const notWhite = ["\u0008", "\u000e", "\u001f", "\u0085", "\u180e", "\u200b", "\u200d", "\u2060", "x", "\u007f", "\ud83d"];

  it.each(white.map((u) => [u.charCodeAt(0).toString(16), u]))("U+%s is white space", (_, unit) => {
    expect(isWhiteSpace(unit)).toBe(true);
    expect(trimWhiteSpace(`${unit}${unit}a b${unit}`)).toBe("a b");
    expect(isBlank(`${unit} ${unit}`)).toBe(true);
  });

  it.each(notWhite.map((u) => [u.charCodeAt(0).toString(16), u]))("U+%s is not white space", (_, unit) => {
    expect(isWhiteSpace(unit)).toBe(false);
    expect(trimWhiteSpace(`${unit}a${unit}`)).toBe(`${unit}a${unit}`);
    expect(isBlank(` ${unit} `)).toBe(false);
  });

  it("trims text that is nothing but white space to nothing", () => {
    expect(trimWhiteSpace(" \u3000\n\ufeff")).toBe("");
    expect(isBlank("")).toBe(true);
  });
});

group("anchor", () => {
  it.each<[string, MarkShape, string | undefined, { from: number; to: number; state: string }]>([
    ["a mark without offsets covers the whole text", { kind: "strike", from: null, to: 3, quote: "x" }, "a dog", { from: 0, to: 5, state: "whole" }],
    ["an absent text is empty", { kind: "note", from: null, to: null }, undefined, { from: 0, to: 0, state: "whole" }],
    [
      "a quote at its offsets is exact though it occurs elsewhere",
      { kind: "strike", from: 12, to: 15, quote: "the" },
      "the cat and the dog",
      { from: 12, to: 15, state: "exact" },
    ],
    [
      "offsets are clamped before comparing",
      { kind: "strike", from: 10, to: 13, quote: "X" },
      "0123456789X",
      { from: 10, to: 11, state: "exact" },
    ],
    [
      "the widest needle that occurs once moves the mark",
      { kind: "strike", from: 12, to: 15, quote: "the", before: "the cat and ", after: " dog" },
      "so the cat and the dog",
      { from: 15, to: 18, state: "moved" },
    ],
    [
      "the search narrows until a needle is unique",
      { kind: "strike", from: 0, to: 3, quote: "cat", before: "zero ", after: ", two" },
      "one cat, two cats",
      { from: 4, to: 7, state: "moved" },
    ],
    [
      "words found twice and nowhere unique are lost at the clamped offsets",
      { kind: "strike", from: 4, to: 7, quote: "the" },
      "the end of the day",
      { from: 4, to: 7, state: "lost" },
    ],
    [
      "overlapping occurrences count as two",
      { kind: "strike", from: 0, to: 2, quote: "aa" },
      "xaaa",
      { from: 0, to: 2, state: "lost" },
    ],
    [
      "offsets count UTF-16 units across astral characters",
      { kind: "strike", from: 3, to: 6, quote: "big", before: "\u{1F642} ", after: " dog" },
      "\u{1F642} big dog",
      { from: 3, to: 6, state: "exact" },
    ],
    [
      "a quote that moved past an astral character",
      { kind: "strike", from: 3, to: 6, quote: "big", before: "\u{1F642} ", after: " dog" },
      "\u{1F642}\u{1F642} big dog",
      { from: 5, to: 8, state: "moved" },
    ],
    [
      "a point whose context still stands is exact",
      { kind: "insert", from: 10, to: 10, quote: "", before: "the quick ", after: "brown fox" },
      "the quick brown fox",
      { from: 10, to: 10, state: "exact" },
    ],
    [
      "a point is found again by its after-context alone",
      { kind: "insert", from: 10, to: 10, quote: "", before: "the quick ", after: "brown fox" },
      "a quick brown fox",
      { from: 8, to: 8, state: "moved" },
    ],
    [
      "a point found by its before-context sits after it",
      { kind: "para", from: 9, to: 9, quote: "", before: "One. ", after: "Zzz" },
      "Well. One. Two.",
      { from: 11, to: 11, state: "moved" },
    ],
    [
      "a point stored without context stands at its clamped offset",
      { kind: "para", from: 50, to: 50 },
      "abc",
      { from: 3, to: 3, state: "exact" },
    ],
    [
      "a point whose context is gone is lost",
      { kind: "para", from: 2, to: 2, quote: "", before: "zz", after: "yy" },
      "abcabc",
      { from: 2, to: 2, state: "lost" },
    ],
  ])("%s", (_, mark, text, expected) => {
    expect(anchor(mark, text)).toEqual(expected);
  });
});

group("contextOf", () => {
  const long = "abcdefghijklmnopqrstuvwxyz0123456789";

  it.each<[string, string, number, number, string, string]>([
    ["takes 24 units each side", long, 30, 31, "ghijklmnopqrstuvwxyz0123", "56789"],
    ["stops at the start", long, 3, 5, "abc", "fghijklmnopqrstuvwxyz012"],
    ["is empty at both ends", "whole", 0, 5, "", ""],
    [
      "never begins inside an astral character",
      "\u{1F642}" + "b".repeat(23) + "Q",
      25,
      26,
      "b".repeat(23),
      "",
    ],
    [
      "never ends inside an astral character",
      "Q" + "b".repeat(23) + "\u{1F642}",
      0,
      1,
      "",
      "b".repeat(23),
    ],
    ["keeps a whole astral character at its edge", "\u{1F642}" + "b".repeat(22) + "Q", 24, 25, "\u{1F642}" + "b".repeat(22), ""],
  ])("%s", (_, text, from, to, before, after) => {
    expect(contextOf(text, from, to)).toEqual({ before, after });
  });

  it("a point whose context was narrowed is still found where it was made", () => {
    const text = "\u{1F642}" + "b".repeat(23) + "Q" + "b".repeat(23) + "\u{1F642}";
    const mark = made(text, 25, 25, "insert", "x");
    expect(anchor(mark, text)).toEqual({ from: 25, to: 25, state: "exact" });
  });
});

group("editFor", () => {
  it.each<[string, string, MarkShape, { from: number; to: number; insert: string } | null]>([
    ["a strike takes the space in front", "a big dog", over("a big dog", "big", "strike"), { from: 1, to: 5, insert: "" }],
    ["a strike at the start takes the space behind", "a big dog", over("a big dog", "a", "strike"), { from: 0, to: 2, insert: "" }],
    ["a strike counts only a plain space", "a\tbig\u00a0dog", over("a\tbig\u00a0dog", "big", "strike"), { from: 2, to: 5, insert: "" }],
    ["an insert puts its words in at the start", "a dog", made("a dog", 2, 2, "insert", "big "), { from: 2, to: 2, insert: "big " }],
    ["an insert without words has no edit", "a dog", made("a dog", 2, 2, "insert", ""), null],
    ["a replace swaps the words", "a big dog", over("a big dog", "big", "replace", "small"), { from: 2, to: 5, insert: "small" }],
    ["a transpose keeps the trailing space at the end", "window the door", over("window the door", "window the ", "transpose"), { from: 0, to: 11, insert: "the window " }],
    ["a transpose keeps its separator and leading space", "x b\u00a0\u00a0a", over("x b\u00a0\u00a0a", " b\u00a0\u00a0a", "transpose"), { from: 1, to: 6, insert: " a\u00a0\u00a0b" }],
    ["a transpose of three words has no edit", "one two three", over("one two three", "one two three", "transpose"), null],
    ["a close-up takes out every kind of white space", "cup \u3000board", over("cup \u3000board", "cup \u3000board", "closeup"), { from: 0, to: 10, insert: "cupboard" }],
    ["capitals use the full mapping", "in der straße", over("in der straße", "straße", "caps"), { from: 7, to: 13, insert: "STRASSE" }],
    ["lowercase follows the final-sigma rule", "ΟΔΟΣ", over("ΟΔΟΣ", "ΟΔΟΣ", "lower"), { from: 0, to: 4, insert: "οδος" }],
    ["capitals that change nothing have no edit", "ABC", over("ABC", "ABC", "caps"), null],
    ["a note is never carried out", "a dog", over("a dog", "dog", "note"), null],
    ["a new paragraph is never an edit", "a dog", made("a dog", 2, 2, "para"), null],
    ["a lost mark has no edit", "a cat", { kind: "strike", from: 2, to: 5, quote: "dog" }, null],
    ["a whole-paragraph mark has no edit", "a dog", { kind: "caps", from: null, to: null }, null],
  ])("%s", (_, text, mark, expected) => {
    expect(editFor(text, mark)).toEqual(expected);
  });
});

group("splitFor", () => {
  it.each<[string, string, number, { at: number } | null]>([
    ["breaks between sentences, before the space", "One. Two.", 5, { at: 4 }],
    ["breaks mid-text", "One. Two.", 4, { at: 4 }],
    ["divides nothing at the start", "One. Two.", 0, null],
    ["divides nothing after leading white space", "\u3000 One. Two.", 2, null],
    ["divides nothing at the end", "One. Two.", 9, null],
    ["divides nothing before trailing white space", "One. Two.\u00a0\n", 9, null],
  ])("%s", (_, text, at, expected) => {
    expect(splitFor(text, made(text, at, at, "para"))).toEqual(expected);
  });

  it("gives no split for any other kind", () => {
    expect(splitFor("One. Two.", made("One. Two.", 5, 5, "insert", "x"))).toBeNull();
  });
});

group("whyNot", () => {
  const refusals: Array<[string, string, MarkShape, string | null]> = [
    ["a kind not in the table", "a dog", over("a dog", "dog", "bogus"), "Not a mark."],
    ["a kind named like an object's own property", "a dog", over("a dog", "dog", "toString"), "Not a mark."],
    ["a mark without a kind", "a dog", { from: 0, to: 1, quote: "a" }, "Not a mark."],
    ["a new paragraph whose words changed", "abcabc", { kind: "para", from: 2, to: 2, before: "zz", after: "yy" }, "Words changed since marked."],
    ["a new paragraph without a place", "One. Two.", { kind: "para", from: null, to: null }, "No place marked."],
    ["a new paragraph at the start", "One. Two.", made("One. Two.", 0, 0, "para"), "Already a paragraph break here."],
    ["a new paragraph before trailing white space", "One. Two. ", made("One. Two. ", 9, 9, "para"), "Already a paragraph break here."],
    ["a new paragraph that divides the text", "One. Two.", made("One. Two.", 5, 5, "para"), null],
    ["a note over the whole paragraph", "a dog", { kind: "note", from: null, to: null }, null],
    ["a note whose words are gone", "a cat", { kind: "note", from: 2, to: 5, quote: "dog" }, null],
    ["a strike whose words are gone", "the end of the day", { kind: "strike", from: 4, to: 7, quote: "the" }, "Words changed since marked."],
    ["a strike without a range", "a dog", { kind: "strike", from: null, to: 2 }, "Select words first."],
    ["a strike", "a big dog", over("a big dog", "big", "strike"), null],
    ["an insert of white space only", "a dog", made("a dog", 2, 2, "insert", " \u3000\n"), "Type words first."],
    ["a replace without words", "a dog", over("a dog", "dog", "replace"), "Type words first."],
    ["an insert of a zero-width space, which is not white space", "a dog", made("a dog", 2, 2, "insert", "\u200b"), null],
    ["a transpose of one word", "a big dog", over("a big dog", "big", "transpose"), "Select both words to swap."],
    ["a transpose of three words", "a big dog", over("a big dog", "a big dog", "transpose"), "Select both words to swap."],
    ["a close-up without space", "a cupboard", over("a cupboard", "cupboard", "closeup"), "No space to close up."],
    ["a close-up over a zero-width space", "cup\u200bboard", over("cup\u200bboard", "cup\u200bboard", "closeup"), "No space to close up."],
    ["a close-up over a no-break space", "cup\u00a0board", over("cup\u00a0board", "cup\u00a0board", "closeup"), null],
    ["capitals over capitals", "ABC", over("ABC", "ABC", "caps"), "Already capitals."],
    ["capitals over figures", "123", over("123", "123", "caps"), "Already capitals."],
    ["capitals over nothing", "abc", made("abc", 1, 1, "caps"), "Select words first."],
    ["capitals over straße", "straße", over("straße", "straße", "caps"), null],
    ["lowercase over lowercase", "abc", over("abc", "abc", "lower"), "Already lowercase."],
    ["lowercase over nothing", "abc", made("abc", 1, 1, "lower"), "Select words first."],
  ];

  it.each(refusals)("%s", (_, text, mark, expected) => {
    expect(whyNot(text, mark)).toBe(expected);
  });
});

group("describe", () => {
  it.each<[string, MarkShape, string, string]>([
    ["a whole-paragraph strike is its label", { kind: "strike", from: null, to: null }, "a dog", "Take out"],
    ["a whole-paragraph note is its label", { kind: "note", from: null, to: null }, "a dog", "Note"],
    ["a lost mark shows its stored quote", { kind: "strike", from: 4, to: 7, quote: "the" }, "the end of the day", "Take out: \u201Cthe\u201D \u2014 words changed"],
    ["a lost point is its label", { kind: "para", from: 2, to: 2, before: "zz", after: "yy" }, "abcabc", "New paragraph"],
    ["a strike", over("a big dog", "big", "strike"), "a big dog", "Take out \u201Cbig\u201D"],
    ["an insert", made("a dog", 2, 2, "insert", "big "), "a dog", "Insert \u201Cbig \u201D"],
    ["a replace", over("a big dog", "big", "replace", "small"), "a big dog", "\u201Cbig\u201D \u2192 \u201Csmall\u201D"],
    ["a transpose", over("a big dog", "big dog", "transpose"), "a big dog", "Swap \u201Cbig dog\u201D"],
    ["a close-up", over("cup board", "cup board", "closeup"), "cup board", "Close up \u201Ccup board\u201D"],
    ["capitals", over("a dog", "dog", "caps"), "a dog", "Capitals: \u201Cdog\u201D"],
    ["lowercase", over("a DOG", "DOG", "lower"), "a DOG", "Lowercase: \u201CDOG\u201D"],
    ["a new paragraph", made("One. Two.", 5, 5, "para"), "One. Two.", "New paragraph here"],
    ["a note", over("a dog", "dog", "note"), "a dog", "Note"],
    ["a kind not in the table reads as a note", over("a dog", "dog", "bogus"), "a dog", "Note"],
    [
      "a moved mark shows the words where they stand now",
      { kind: "strike", from: 0, to: 3, quote: "big", before: "", after: " dog" },
      "a big dog",
      "Take out \u201Cbig\u201D",
    ],
  ])("%s", (_, mark, text, expected) => {
    expect(describe(mark, text)).toBe(expected);
  });
});
