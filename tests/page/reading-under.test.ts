import { describe, expect, it } from "vitest";
import { placeHung, type HungWord } from "../../shell/views/reading/under";

// A column from x = 100 to x = 500; words 13 px high, hung at y = 40 (one
// line) or y = 80 (the next); a gap of 4 px between words on one line.
const COLUMN = { left: 100, right: 500 };
const GAP = 4;
const word = (left: number, width: number, top = 40): HungWord => ({ left, width, top, height: 13 });

/** Whether any two words hung at one height overlap or stand closer than the gap. */
function crowded(words: readonly HungWord[], placed: readonly { left: number; width: number }[]): boolean {
  for (let a = 0; a < placed.length; a += 1) {
    for (let b = a + 1; b < placed.length; b += 1) {
      if ((words[a] as HungWord).top !== (words[b] as HungWord).top) continue;
      const [x, y] = [placed[a]!, placed[b]!];
      if (x.left < y.left + y.width + GAP - 1e-9 && y.left < x.left + x.width + GAP - 1e-9) return true;
    }
  }
  return false;
}

describe("words hung under the line", () => {
  it.each<[string, HungWord[], { left: number; width: number }[]]>([
    ["words well apart stay where their marks put them", [word(120, 50), word(300, 40)], [{ left: 120, width: 50 }, { left: 300, width: 40 }]],
    [
      "a replacement's words running into an insertion's push the insertion clear",
      [word(200, 90), word(240, 30)],
      [{ left: 200, width: 90 }, { left: 294, width: 30 }],
    ],
    [
      "a chain of three is pushed along one after the other",
      [word(200, 60), word(210, 60), word(220, 60)],
      [{ left: 200, width: 60 }, { left: 264, width: 60 }, { left: 328, width: 60 }],
    ],
    [
      "the order along the line is the marks', whatever the page's order",
      [word(240, 30), word(200, 90)],
      [{ left: 294, width: 30 }, { left: 200, width: 90 }],
    ],
    [
      "two words at one spot keep the page's order",
      [word(300, 40), word(300, 20)],
      [{ left: 300, width: 40 }, { left: 344, width: 20 }],
    ],
    [
      "words pushed past the column's edge are pulled back inside, still apart",
      [word(420, 50), word(440, 40)],
      [{ left: 406, width: 50 }, { left: 460, width: 40 }],
    ],
    ["a word at a line's end is pulled back to end inside the column", [word(470, 60)], [{ left: 440, width: 60 }]],
    ["a word starting before the column is moved inside it", [word(90, 30)], [{ left: 100, width: 30 }]],
    [
      "words on different lines never push each other",
      [word(200, 90, 40), word(240, 30, 80)],
      [{ left: 200, width: 90 }, { left: 240, width: 30 }],
    ],
    [
      "words too wide together are narrowed, the widest first, to fit the column",
      [word(100, 300), word(150, 200), word(200, 40)],
      [{ left: 100, width: 176 }, { left: 280, width: 176 }, { left: 460, width: 40 }],
    ],
  ])("%s", (_name, words, expected) => {
    const placed = placeHung(words, COLUMN, GAP);
    placed.forEach((p, i) => {
      expect(p.left, `word ${i}`).toBeCloseTo(expected[i]!.left, 6);
      expect(p.width, `word ${i}`).toBeCloseTo(expected[i]!.width, 6);
    });
  });

  it("words of one line a pixel apart in height are one line", () => {
    const words = [word(200, 90, 40), word(240, 30, 40.6)];
    expect(placeHung(words, COLUMN, GAP)[1]!.left).toBe(294);
  });

  it("right to left, a word is pushed leftwards, clear of the one before it on its right", () => {
    // An insertion's words hung at the left edge of its point, under the
    // end of a replacement's longer words.
    const words = [word(300, 90), word(280, 30)];
    const placed = placeHung(words, COLUMN, GAP, true);
    expect(placed[0]).toEqual({ left: 300, width: 90 });
    expect(placed[1]).toEqual({ left: 266, width: 30 });
    // And pulled back inside the column at its left edge.
    expect(placeHung([word(90, 30)], COLUMN, GAP, true)[0]).toEqual({ left: 100, width: 30 });
  });

  it("crowds no words and keeps every one inside the column, over many lines of random words", () => {
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const wrong: string[] = [];
    for (let round = 0; round < 300; round += 1) {
      const words = Array.from({ length: 1 + Math.floor(random() * 9) }, () =>
        word(80 + random() * 420, 10 + random() * 200, 40 * (1 + Math.floor(random() * 3))),
      );
      for (const rtl of [false, true]) {
        const placed = placeHung(words, COLUMN, GAP, rtl);
        const outside = placed.some((p) => p.left < COLUMN.left - 1e-9 || p.left + p.width > COLUMN.right + 1e-9 || p.width <= 0);
        if (crowded(words, placed) || outside) wrong.push(JSON.stringify({ rtl, words, placed }));
      }
    }
    expect(wrong).toEqual([]);
  });
});
