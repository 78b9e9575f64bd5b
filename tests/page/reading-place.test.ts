import { describe, expect, it } from "vitest";
import { PLACE, placeOf, placeRemembered, rememberPlace, spotOfPlace } from "../../shell/views/reading/place";
import { chapterRows } from "../../shell/views/reading/chapters";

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
// Paragraphs carry words (block 4, "c2p1", has 40 units), the others none.
const blocks = runs
  .flatMap(([chapter, kinds]) => kinds.map((kind) => ({ kind, chapter })))
  .map((b, n) => ({ ...b, n, ...(b.kind === "paragraph" ? { paragraph: { text: `${b.chapter.id}p${n}`.padEnd(40, ".") } } : {}) }));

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
  it.each<[number, number, object | null]>([
    [0, 0, { chapter: "c1", n: 0, from: 0 }],
    [2, 0, { chapter: "c1", n: 2, from: 0 }],
    [3, 0, { chapter: "c2", n: 0, from: 0 }],
    [6, 0, { chapter: "c2", n: 3, from: 0 }],
    [8, 0, { chapter: "c3", n: 0, from: 0 }],
    [4, 17, { chapter: "c2", n: 1, from: 17 }],
    [3, 17, { chapter: "c2", n: 0, from: 0 }], // a heading has no words
    [9, 0, null],
    [-1, 0, null],
  ])("block %i from %i is %j", (n, from, place) => {
    expect(placeOf(blocks, n, from)).toEqual(place);
  });

  it("is written as exactly the chapter, the count and the offset, in that order", () => {
    const store = storage();
    rememberPlace(blocks, { n: 6, from: 0 }, store.source);
    expect(store.items.get(PLACE)).toBe('{"chapter":"c2","n":3,"from":0}');
    rememberPlace(blocks, { n: 4, from: 23 }, store.source);
    expect(store.items.get(PLACE)).toBe('{"chapter":"c2","n":1,"from":23}');
  });

  it("writes nothing without a first block, and drops a storage failure", () => {
    const store = storage({ [PLACE]: "kept" });
    rememberPlace([], { n: 0, from: 0 }, store.source);
    expect(store.items.get(PLACE)).toBe("kept");
    expect(() => rememberPlace(blocks, { n: 6, from: 0 }, storage({}, true).source)).not.toThrow();
  });
});

describe("reading the place back", () => {
  it.each<[string, string | null, number, number?]>([
    ["the stored chapter and count", '{"chapter":"c2","n":3}', 6],
    ["the stored offset", '{"chapter":"c2","n":1,"from":23}', 4, 23],
    ["a place stored without an offset starts at the block's start", '{"chapter":"c2","n":1}', 4, 0],
    ["an offset that is not a number", '{"chapter":"c2","n":1,"from":"x"}', 4, 0],
    ["an offset written as text", '{"chapter":"c2","n":1,"from":"23"}', 4, 23],
    ["a negative offset", '{"chapter":"c2","n":1,"from":-5}', 4, 0],
    ["a fractional offset", '{"chapter":"c2","n":1,"from":23.9}', 4, 23],
    ["an offset past the paragraph's end keeps to its last unit", '{"chapter":"c2","n":1,"from":900}', 4, 39],
    ["an offset into a heading", '{"chapter":"c2","n":0,"from":12}', 3, 0],
    ["an offset with an n past the chapter's end", '{"chapter":"c2","n":40,"from":12}', 7, 0],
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
  ])("%s", (_, stored, block, from = 0) => {
    expect(spotOfPlace(blocks, stored)).toEqual({ n: block, from });
    expect(placeRemembered(blocks, storage(stored === null ? {} : { [PLACE]: stored }).source)).toEqual({ n: block, from });
  });

  it("opens at the start when storage cannot be read", () => {
    expect(placeRemembered(blocks, storage({}, true).source)).toEqual({ n: 0, from: 0 });
  });

  it("comes back to the block and offset it was stored from", () => {
    const store = storage();
    for (const block of blocks) {
      for (const from of block.kind === "paragraph" ? [0, 1, 39] : [0]) {
        rememberPlace(blocks, { n: block.n, from }, store.source);
        expect(placeRemembered(blocks, store.source)).toEqual({ n: block.n, from });
      }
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
