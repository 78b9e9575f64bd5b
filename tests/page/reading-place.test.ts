import { describe, expect, it } from "vitest";
import { PLACE, blockOfPlace, placeOf, placeRemembered, rememberPlace } from "../../shell/views/reading-place";
import { chapterRows } from "../../shell/views/reading-chapters";

// Chapters c1 (blocks 0-2), c2 (3-7), c3 (8, a heading alone): a block list
// shares one chapter object per chapter, as the screen builds it.
const c1 = { id: "c1", title: "One" };
const c2 = { id: "c2", title: "" };
const c3 = { id: "c3", title: "Three" };
const runs: [typeof c1, string[]][] = [
  [c1, ["chapter", "paragraph", "paragraph"]],
  [c2, ["chapter", "paragraph", "break", "paragraph", "paragraph"]],
  [c3, ["chapter"]],
];
const blocks = runs.flatMap(([chapter, kinds]) => kinds.map((kind) => ({ kind, chapter }))).map((b, n) => ({ ...b, n }));

// Web storage in memory; `fails` makes every call throw, as a storage the
// web view refuses does.
function storage(initial: Record<string, string> = {}, fails = false) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    source: () => {
      if (fails) throw new Error("SecurityError");
      return {
        getItem: (key: string) => items.get(key) ?? null,
        setItem: (key: string, value: string) => void items.set(key, value),
      };
    },
  };
}

describe("the place of a block", () => {
  it.each<[number, object | null]>([
    [0, { chapter: "c1", n: 0 }],
    [2, { chapter: "c1", n: 2 }],
    [3, { chapter: "c2", n: 0 }],
    [6, { chapter: "c2", n: 3 }],
    [8, { chapter: "c3", n: 0 }],
    [9, null],
    [-1, null],
  ])("block %i is %j", (n, place) => {
    expect(placeOf(blocks, n)).toEqual(place);
  });

  it("is written as exactly the chapter and the count, in that order", () => {
    const store = storage();
    rememberPlace(blocks, 6, store.source);
    expect(store.items.get(PLACE)).toBe('{"chapter":"c2","n":3}');
  });

  it("writes nothing without a first block, and drops a storage failure", () => {
    const store = storage({ [PLACE]: "kept" });
    rememberPlace([], 0, store.source);
    expect(store.items.get(PLACE)).toBe("kept");
    expect(() => rememberPlace(blocks, 6, storage({}, true).source)).not.toThrow();
  });
});

describe("reading the place back", () => {
  it.each<[string, string | null, number]>([
    ["the stored chapter and count", '{"chapter":"c2","n":3}', 6],
    ["a chapter's heading", '{"chapter":"c3","n":0}', 8],
    ["an n past the chapter's end lands on its last block", '{"chapter":"c2","n":40}', 7],
    ["a heading alone is its own last block", '{"chapter":"c3","n":2}', 8],
    ["nothing stored", null, 0],
    ["text that is not JSON", "{chapter:c2}", 0],
    ["JSON that is not an object", '"c2"', 0],
    ["JSON null", "null", 0],
    ["no chapter", '{"n":3}', 0],
    ["a chapter of another book", '{"chapter":"other","n":3}', 0],
    ["a chapter id of another type", '{"chapter":2,"n":1}', 0],
    ["no n", '{"chapter":"c2"}', 3],
    ["a negative n", '{"chapter":"c2","n":-4}', 3],
    ["an n that is not a number", '{"chapter":"c2","n":"x"}', 3],
    ["an n written as text", '{"chapter":"c2","n":"2"}', 5],
    ["a fractional n", '{"chapter":"c2","n":2.7}', 5],
  ])("%s", (_, stored, block) => {
    expect(blockOfPlace(blocks, stored)).toBe(block);
    expect(placeRemembered(blocks, storage(stored === null ? {} : { [PLACE]: stored }).source)).toBe(block);
  });

  it("opens at the start when storage cannot be read", () => {
    expect(placeRemembered(blocks, storage({}, true).source)).toBe(0);
  });

  it("comes back to the block it was stored from", () => {
    const store = storage();
    for (const block of blocks) {
      rememberPlace(blocks, block.n, store.source);
      expect(placeRemembered(blocks, store.source)).toBe(block.n);
    }
  });
});

describe("the chapter list", () => {
  it("lists every heading in book order, names untitled ones and marks the current chapter", () => {
    expect(chapterRows(blocks, c2)).toEqual([
      { block: 0, title: "One", current: false },
      { block: 3, title: "Untitled chapter", current: true },
      { block: 8, title: "Three", current: false },
    ]);
    expect(chapterRows(blocks, null).some((row) => row.current)).toBe(false);
    expect(chapterRows([], null)).toEqual([]);
  });
});
