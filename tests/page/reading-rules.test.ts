import { describe, expect, it } from "vitest";
import type { Book, Chapter } from "../../core/model/book";
import {
  blocksOf,
  chapterWords,
  directionOf,
  drawnText,
  headingWords,
  lastFitting,
  lastFittingNear,
  piecesOf,
  whereWords,
  wholeCharacterCut,
  type Block,
} from "../../shell/views/reading/rules";

const para = (id: string, text: unknown = `Words of ${id}.`) => ({ id, text, parents: [] }) as never;
const scene = (id: string, ...paragraphs: never[]) => ({ id, title: "", paragraphs });
const chapter = (id: string, title: unknown, dropCap: unknown, ...scenes: ReturnType<typeof scene>[]) =>
  ({ id, title, dropCap, wordTarget: 0, scenes }) as unknown as Chapter;
const book = (...chapters: Chapter[]): Book => ({ id: "b", title: "T", chapters });

/** A block as one short word: "h:Title", "b", "p:id@drop". */
function shape(block: Block): string {
  if (block.kind === "chapter") return `h:${block.title}`;
  if (block.kind === "break") return "b";
  return `p:${block.paragraph.id}@${block.drop}`;
}

describe("the blocks a book makes", () => {
  it.each<[string, Book | null, string[]]>([
    ["no book", null, []],
    ["no chapters", book(), []],
    ["one chapter, one scene", book(chapter("c1", "One", 3, scene("s1", para("p1"), para("p2")))), ["h:One", "p:p1@3", "p:p2@0"]],
    [
      "a break between every two scenes, words or none",
      book(chapter("c1", "One", 0, scene("s1", para("p1")), scene("s2"), scene("s3", para("p2")))),
      ["h:One", "p:p1@0", "b", "b", "p:p2@0"],
    ],
    [
      "an empty first scene: the break stands under the heading and the drop cap waits for words",
      book(chapter("c1", "One", 2, scene("s1", para("blank", " \t\u00a0\n")), scene("s2", para("p1"), para("p2")))),
      ["h:One", "b", "p:p1@2", "p:p2@0"],
    ],
    [
      "paragraphs without words are left out; each chapter has its own drop cap",
      book(
        chapter("c1", "", 4, scene("s1", para("none", null), para("empty", ""), para("p1"))),
        chapter("c2", "Two", true, scene("s2", para("p2"))),
        chapter("c3", "Three", 5, scene("s3", para("p3"))),
      ),
      ["h:", "p:p1@4", "h:Two", "p:p2@3", "h:Three", "p:p3@0"],
    ],
    [
      "missing titles, scenes and paragraph lists count as empty",
      book(
        { id: "c1", dropCap: 3 } as unknown as Chapter,
        chapter("c2", 7, 1, { id: "s", title: "" } as never, scene("s2", para("p1"))),
      ),
      ["h:", "h:", "b", "p:p1@0"],
    ],
    [
      "a title of white space alone is no title; one with words keeps its spaces",
      book(chapter("c1", " \u2003\n", 0, scene("s1", para("p1"))), chapter("c2", " Two ", 0, scene("s2", para("p2")))),
      ["h:", "p:p1@0", "h: Two ", "p:p2@0"],
    ],
  ])("%s", (_name, given, blocks) => {
    const made = blocksOf(given);
    expect(made.map(shape)).toEqual(blocks);
    expect(made.map((b) => b.n)).toEqual(blocks.map((_, i) => i));
  });

  it("every block names the chapter it belongs to", () => {
    const one = chapter("c1", "One", 0, scene("s1", para("p1")), scene("s2", para("p2")));
    const two = chapter("c2", "Two", 0, scene("s3", para("p3")));
    expect(blocksOf(book(one, two)).map((b) => b.chapter.id)).toEqual(["c1", "c1", "c1", "c1", "c2", "c2"]);
  });
});

describe("the words the screen shows", () => {
  it.each<[number, number, number, boolean, string]>([
    [0, 1, 5, false, "page 1"],
    [0, 1, 5, true, "page 1 of 5"],
    [4, 1, 5, true, "page 5 of 5"],
    [0, 2, 6, false, "pages 1\u20132"],
    [2, 2, 6, true, "pages 3\u20134 of 6"],
    [4, 2, 5, true, "page 5 of 5"], // an odd book's last spread: one page and a blank
    [0, 2, 1, false, "page 1"], // while packing, even a book that may have one page says where
    [0, 1, 1, true, ""],
    [0, 2, 1, true, ""],
    [0, 1, 0, true, ""],
  ])("at %i showing %i of %i pages (done: %s) reads %j", (at, perView, count, done, words) => {
    expect(whereWords(at, perView, count, done)).toBe(words);
  });

  it.each<[string, string]>([
    ["", "Chapter"],
    ["The Keeper", "The Keeper"],
    ["<b>&amp;</b>", "<b>&amp;</b>"],
  ])("a heading titled %j reads %j", (title, words) => {
    expect(headingWords(title)).toBe(words);
  });

  it.each<[unknown, string]>([
    [null, "Chapters"],
    [{ title: "" }, "Chapters"],
    [{ title: undefined }, "Chapters"],
    [{ title: " \u3000\n\u00a0" }, "Chapters"],
    [{ title: " One " }, " One "],
    [{ title: "One" }, "One"],
  ])("the chapter button for %j reads %j", (given, words) => {
    expect(chapterWords(given as Chapter | null)).toBe(words);
  });
});

describe("how a paragraph's text is drawn", () => {
  it("draws a line separator as a line feed, unit for unit, and leaves every other character", () => {
    const verse = "Roses are red,\u2028violets blue;\nthe rest\u2029\r\n\u0085 stays.\u2028";
    const drawn = drawnText(verse);
    expect(drawn).toBe("Roses are red,\nviolets blue;\nthe rest\u2029\r\n\u0085 stays.\n");
    expect(drawn.length).toBe(verse.length);
    for (let i = 0; i < verse.length; i += 1) if (verse[i] !== "\u2028") expect(drawn[i]).toBe(verse[i]);
  });

  it.each<[string, string, "ltr" | "rtl"]>([
    ["Hebrew", "\u05d1\u05e8\u05d0\u05e9\u05d9\u05ea \u05d1\u05e8\u05d0", "rtl"],
    ["Arabic", "\u0641\u064a \u0627\u0644\u0628\u062f\u0621", "rtl"],
    ["Arabic presentation forms", "\ufefb\ufe8d", "rtl"],
    ["Syriac", "\u0710\u0712", "rtl"],
    ["Latin", "In the beginning", "ltr"],
    ["Greek", "\u0395\u03bd \u03b1\u03c1\u03c7\u03ae", "ltr"],
    ["digits and marks, then Hebrew", "1948 \u2014 \u00ab\u05d0\u05de\u05df\u00bb", "rtl"],
    ["punctuation, then Latin, then Hebrew", "\u201c(Amen) \u05d0\u05de\u05df", "ltr"],
    ["Hebrew, then Latin", "\u05e9\u05dc\u05d5\u05dd world", "rtl"],
    ["a right-to-left mark first", "\u200f123 abc", "rtl"],
    ["a left-to-right mark first", "\u200e\u05e9\u05dc\u05d5\u05dd", "ltr"],
    ["no letter at all", "1, 2, 3 \u2014 !", "ltr"],
    ["nothing", "", "ltr"],
    ["a character beyond the basic plane first", "\u{1D400} \u05d0", "ltr"],
    ["a combining mark before the letter", "\u0301\u05d0", "rtl"],
  ])("%s runs %s", (_, text, direction) => {
    expect(directionOf(text)).toBe(direction);
  });
});

describe("the pieces a paragraph is drawn in", () => {
  const text = "plain italic both bold end";
  // "italic" [6, 12) em; "both" [13, 17) em and strong; "bold" [18, 22) strong
  const emphasis = [
    { from: 6, to: 17, type: "em" },
    { from: 13, to: 22, type: "strong" },
    { from: 0, to: 3, type: "underline" }, // not understood: dropped
  ];
  const flags = (p: { em: boolean; strong: boolean }) => (p.strong ? (p.em ? "SE" : "S") : p.em ? "E" : "-");

  it("cuts at every emphasis edge and spells the whole text", () => {
    const pieces = piecesOf(text, emphasis);
    expect(pieces.map((p) => [p.text, flags(p)])).toEqual([
      ["plain ", "-"],
      ["italic ", "E"],
      ["both", "SE"],
      [" bold", "S"],
      [" end", "-"],
    ]);
    expect(pieces.map((p) => p.text).join("")).toBe(text);
    for (const p of pieces) expect(text.slice(p.from, p.to)).toBe(p.text);
  });

  it.each<[string, number[], number, number, string[]]>([
    ["further cuts keep the emphasis of the run they fall in", [8, 8, -4, 99], 0, text.length, ["plain ", "it", "alic ", "both", " bold", " end"]],
    ["a stretch from the middle of a run", [], 9, 20, ["lic ", "both", " bo"]],
    ["a stretch that starts on an edge", [], 13, 26, ["both", " bold", " end"]],
    ["an empty stretch draws nothing", [], 10, 10, []],
    ["a stretch past the end stops at the end", [], 22, 400, [" end"]],
  ])("%s", (_name, cuts, from, to, texts) => {
    const pieces = piecesOf(text, emphasis, cuts, from, to);
    expect(pieces.map((p) => p.text)).toEqual(texts);
    expect(pieces.map((p) => p.text).join("")).toBe(text.slice(Math.min(from, text.length), Math.min(to, text.length)));
    for (const p of pieces) expect(flags(p)).toBe(flags(piecesOf(text, emphasis).find((q) => q.from <= p.from && q.to > p.from)!));
  });

  it("the stretches of a paragraph shared out between pages spell it exactly once", () => {
    const cuts = [0, 5, 11, 16, text.length];
    const parts = cuts.slice(1).map((to, i) => piecesOf(text, emphasis, [], cuts[i], to));
    expect(parts.flat().map((p) => p.text).join("")).toBe(text);
    // The part that starts inside "both" is still bold and italic.
    expect(flags(parts[3]![0]!)).toBe("SE");
  });

  it("text without emphasis is one plain piece; no text is none", () => {
    expect(piecesOf("Only words.", undefined)).toEqual([{ from: 0, to: 11, text: "Only words.", em: false, strong: false }]);
    expect(piecesOf("", [{ from: 0, to: 3, type: "em" }])).toEqual([]);
  });
});

describe("sharing a tall paragraph out at line ends", () => {
  // Ten lines of ten units: the text up to k ends on line ceil(k / 10).
  const endsOnLine = (k: number) => Math.ceil(k / 10);

  it.each<[string, number, number, number, number]>([
    ["four whole lines fit", 1, 100, 4, 40],
    ["every line fits", 1, 100, 10, 100],
    ["not even the first line fits", 1, 100, 0, 0],
    ["the search starts past a cut already made", 41, 100, 6, 60],
  ])("%s", (_name, lo, hi, lines, cut) => {
    expect(lastFitting(lo, hi, (k) => endsOnLine(k) <= lines)).toBe(cut);
  });

  it("finds from any guess what the whole search finds, the guess and the stretch anywhere", () => {
    for (const [lo, hi] of [
      [1, 1],
      [1, 2],
      [1, 100],
      [41, 100],
    ] as const) {
      for (let answer = lo - 1; answer <= hi; answer += 1) {
        for (let guess = lo - 2; guess <= hi + 2; guess += 1) {
          for (const step of [0, 1, 3, 10, 250]) {
            const found = lastFittingNear(lo, hi, guess, step, (k) => k <= answer);
            expect(found, `[${lo}, ${hi}] answer ${answer} guess ${guess} step ${step}`).toBe(answer);
          }
        }
      }
    }
  });

  it("asks fewer measures from a guess a line off than the whole search", () => {
    let near = 0;
    let whole = 0;
    const fits = (count: () => void) => (k: number) => {
      count();
      return k <= 12_345;
    };
    expect(lastFittingNear(1, 20_000, 12_345 + 40, 60, fits(() => (near += 1)))).toBe(12_345);
    expect(lastFitting(1, 20_000, fits(() => (whole += 1)))).toBe(12_345);
    expect(near).toBeLessThanOrEqual(8);
    expect(near).toBeLessThan(whole);
  });

  it("asks only a handful of measures of a long paragraph", () => {
    let asked = 0;
    const cut = lastFitting(1, 20_000, (k) => {
      asked += 1;
      return k <= 12_345;
    });
    expect(cut).toBe(12_345);
    expect(asked).toBeLessThanOrEqual(16);
  });

  it.each<[string, number, number]>([
    ["ab\ud83d\ude00cd", 3, 2], // between the halves of one character: back one
    ["ab\ud83d\ude00cd", 4, 4],
    ["ab\ud83d\ude00cd", 2, 2],
    ["abc", 0, 0],
    ["abc", 3, 3],
  ])("a cut in %j at %i is made at %i", (text, cut, made) => {
    expect(wholeCharacterCut(text, cut)).toBe(made);
  });
});
