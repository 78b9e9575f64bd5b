import { describe, expect, it } from "vitest";
import {
  MOST,
  around,
  askedBy,
  chapterName,
  findListLeft,
  countWords,
  nextHit,
  search,
  type FindBlock,
} from "../../shell/views/reading/find";

// A block list as the reading screen builds it: a heading, then paragraphs
// and breaks, numbered in order.
function book(...chapters: { id: string; title: string; items: (string | null)[] }[]): FindBlock[] {
  const blocks: FindBlock[] = [];
  for (const { id, title, items } of chapters) {
    const chapter = { id, title };
    blocks.push({ kind: "chapter", n: blocks.length, chapter });
    items.forEach((text, i) => {
      if (text === null) blocks.push({ kind: "break", n: blocks.length, chapter });
      else blocks.push({ kind: "paragraph", n: blocks.length, chapter, paragraph: { id: `${id}p${i}`, text } });
    });
  }
  return blocks;
}

// What a hit's row would show of its paragraph.
const shown = (text: string, at: number, length: number) => text.slice(at, at + length);

describe("what the box asks for", () => {
  it.each<[string, object]>([
    ["007", { kind: "page", page: 7, label: "Go to page 7" }],
    ["12", { kind: "page", page: 12, label: "Go to page 12" }],
    ["  12\u00a0", { kind: "page", page: 12, label: "Go to page 12" }],
    ["0", { kind: "page", page: 1, label: "Go to page 1" }],
    ["000", { kind: "page", page: 1, label: "Go to page 1" }],
    ["99999999999999999999", { kind: "page", page: 1e20, label: "Go to page 99999999999999999999" }],
    ["12a", { kind: "words", words: "12a" }],
    ["1 2", { kind: "words", words: "1 2" }],
    ["-3", { kind: "words", words: "-3" }],
    ["\u0661\u0662", { kind: "words", words: "\u0661\u0662" }],
    ["  the  ", { kind: "words", words: "the" }],
    ["", { kind: "nothing" }],
    [" \t ", { kind: "nothing" }],
  ])("%j", (text, expected) => {
    expect(askedBy(text)).toEqual(expected);
  });
});

describe("searching the paragraphs", () => {
  const blocks = book(
    { id: "c1", title: "India", items: ["Tea from India, please.", null, "INDIA again, and india, and India."] },
    { id: "c2", title: "", items: ["Nothing here.", "a (bracketed) aside", "abc and a.c"] },
  );

  it("is blind to case, finds the first match of each paragraph, and counts paragraphs", () => {
    const found = search(blocks, "india");
    expect(found.count).toBe(2);
    expect(found.hits.map((h) => [h.block.n, h.at, shown(h.text, h.at, h.length)])).toEqual([
      [1, 9, "India"],
      [3, 0, "INDIA"],
    ]);
  });

  it("looks only in paragraphs, never in headings", () => {
    // "India" is also the first chapter's title; the heading is not a hit.
    expect(search(blocks, "India").hits.every((h) => h.block.kind === "paragraph")).toBe(true);
    expect(search(blocks, "Nothing").count).toBe(1);
  });

  it.each<[string, number]>([
    ["(", 1],
    ["(bracketed)", 1],
    ["a.c", 1],
    [".", 4],
    ["[", 0],
    ["a*", 0],
    ["\\", 0],
  ])("takes %j literally: %i paragraphs", (words, count) => {
    expect(search(blocks, words).count).toBe(count);
  });

  it("holds at most 200 hits and counts every paragraph", () => {
    const many = book({ id: "c", title: "Many", items: Array.from({ length: 201 }, (_, i) => `Line ${i} has the word.`) });
    const found = search(many, "WORD");
    expect(found.count).toBe(201);
    expect(found.hits).toHaveLength(MOST);
    expect(found.hits[199]?.block.n).toBe(200);
    expect(countWords(found.count)).toBe("201 paragraphs. First 200 shown.");
  });

  it.each<[string, string, string, [number, number]]>([
    // text, asked, what the hit covers in the paragraph's own text, [at, length]
    ["a match after a capital I with a dot", "\u0130stanbul and India", "india", [13, 5]],
    ["a match of the whole dotted capital", "Go to \u0130stanbul now", "i\u0307stanbul", [6, 8]],
    ["a match of half of what the capital lower-cases to", "x\u0130y", "i", [1, 1]],
    ["a match ending inside it", "ab\u0130", "bi", [1, 2]],
    ["several capitals before the match", "\u0130\u0130\u0130 dog", "dog", [4, 3]],
    ["a match after a character beyond the basic plane", "\u{1D400} Dog", "dog", [3, 3]],
    ["a capital beyond the basic plane", "\u{10400}x", "\u{10428}x", [0, 3]],
  ])("%s covers exactly the matched words", (_, text, asked, [at, length]) => {
    const [hit] = search(book({ id: "c", title: "", items: [text] }), asked).hits;
    expect(hit && [hit.at, hit.length]).toEqual([at, length]);
  });

  it("finds nothing for nothing", () => {
    expect(search(blocks, "")).toEqual({ count: 0, hits: [] });
    expect(search(blocks, "zebra")).toEqual({ count: 0, hits: [] });
  });

  it("passes over a paragraph with no text", () => {
    const chapter = { id: "c", title: "" };
    const odd: FindBlock[] = [
      { kind: "paragraph", n: 0, chapter, paragraph: { id: "a", text: null } },
      { kind: "paragraph", n: 1, chapter, paragraph: { id: "b" } },
      { kind: "paragraph", n: 2, chapter },
      { kind: "paragraph", n: 3, chapter, paragraph: { id: "d", text: "null" } },
    ];
    expect(search(odd, "null").hits.map((h) => h.block.n)).toEqual([3]);
  });
});

describe("the count line", () => {
  it.each<[number, string]>([
    [0, "Nothing found"],
    [1, "1 paragraph"],
    [2, "2 paragraphs"],
    [200, "200 paragraphs"],
    [201, "201 paragraphs. First 200 shown."],
    [5000, "5000 paragraphs. First 200 shown."],
  ])("%i: %s", (count, words) => {
    expect(countWords(count)).toBe(words);
  });

  it.each<[string, number, number, number, number]>([
    ["under the box when the list fits", 300, 380, 1100, 300],
    ["pulled left to end inside the screen", 300, 570, 640, 57],
    ["never past the left edge when wider than the room", 300, 700, 640, 13],
    ["a fraction rounded", 100.6, 380, 1100, 101],
  ])("the find list stands %s", (_name, boxLeft, listWidth, screenWidth, left) => {
    expect(findListLeft(boxLeft, listWidth, screenWidth, 12.6)).toBe(left);
  });

  it("names an untitled chapter", () => {
    expect([chapterName("One"), chapterName(" \t\u2028\u3000"), chapterName(""), chapterName(null), chapterName(undefined)]).toEqual([
      "One",
      "Untitled chapter",
      "Untitled chapter",
      "Untitled chapter",
      "Untitled chapter",
    ]);
  });
});

describe("the words around a match", () => {
  const long =
    "one two three four five six seven eight nine ten India and then some words follow after it here to make the after part run long past its end.";

  it.each<[string, string, string, { before: string; match: string; after: string }]>([
    ["a short paragraph shows whole", "Tea from India, please.", "India", { before: "Tea from ", match: "India", after: ", please." }],
    ["a match at the start has no leading ellipsis", "India is far. " + "word ".repeat(20), "India", {
      before: "",
      match: "India",
      after: " is far. word word word word word word word word word word word\u2026",
    }],
    ["a long paragraph is cut at white space at both ends", long, "India", {
      before: "\u2026five six seven eight nine ten ",
      match: "India",
      after: " and then some words follow after it here to make the after\u2026",
    }],
    ["without white space the partial words stay", "x".repeat(50) + "india" + "y".repeat(80), "india", {
      before: "\u2026" + "x".repeat(34),
      match: "india",
      after: "y".repeat(64) + "\u2026",
    }],
    ["a cut that starts on white space drops only it", "abcde" + " " + "w".repeat(33) + "india" + "!", "india", {
      before: "\u2026" + "w".repeat(33),
      match: "india",
      after: "!",
    }],
    ["a match at the very end has nothing after", "z".repeat(10) + " the end", "end", { before: "z".repeat(10) + " the ", match: "end", after: "" }],
  ])("%s", (_, text, words, expected) => {
    const at = text.indexOf(words);
    expect(around(text, at, words.length)).toEqual(expected);
  });

  it("shows the paragraph's own characters, not the lower-cased ones", () => {
    const text = "The \u0130NDIA Gate";
    const [hit] = search(book({ id: "c", title: "", items: [text] }), "gate").hits;
    expect(hit && around(hit.text, hit.at, hit.length)).toEqual({ before: "The \u0130NDIA ", match: "Gate", after: "" });
  });
});

describe("Enter walking the hits", () => {
  it.each<[number, number, number]>([
    [-1, 3, 0],
    [0, 3, 1],
    [1, 3, 2],
    [2, 3, 0],
    [0, 1, 0],
    [-1, 0, -1],
    [4, 0, -1],
  ])("after hit %i of %i comes %i", (last, count, next) => {
    expect(nextHit(last, count)).toBe(next);
  });
});
