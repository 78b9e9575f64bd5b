import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Book } from "../../core/model/book";
import { createMarking, throughBridge, type ReadMark } from "../../core/model/marking";
import { readingCopy, type How, type Says } from "../../core/model/reading-copy";
import { installBridge, type FakeBridge } from "./fake-bridge";

const LONG = "It was a bright cold day in April, and the clocks were striking thirteen.";
const STAR = "\u{1F31F} star \u{1F31F} bright";

const book: Book = {
  id: "book-1",
  title: "The Book",
  chapters: [
    {
      id: "c1",
      title: "One",
      dropCap: 3,
      wordTarget: 0,
      scenes: [
        {
          id: "s1",
          title: "",
          paragraphs: [
            { id: "p1", text: "a big dog", parents: [] },
            { id: "long", text: LONG, parents: [] },
            { id: "star", text: STAR, parents: [] },
          ],
        },
      ],
    },
  ],
};

const says: Says = { reader: "Ann Example", delivery: "second read", atSeq: 12 };

const copyMark: ReadMark = {
  id: "aaaaaaaa-0000-4000-8000-000000000001",
  paragraphId: "p1",
  note: "from the copy",
  by: "Bea",
  pass: "first read",
  done: false,
  at: "2023-11-02T08:00:00.000Z",
  atSeq: 3,
  kind: "note",
  from: null,
  to: null,
  quote: "",
  text: "",
  before: "",
  after: "",
};

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installBridge();
});

afterEach(() => {
  vi.unstubAllGlobals();
});

async function session(header: Says | undefined) {
  const marking = createMarking({
    ...throughBridge,
    load: async () => [copyMark],
    newId: () => "bbbbbbbb-0000-4000-8000-000000000001",
    now: () => Date.UTC(2024, 2, 5, 12, 30, 15, 7),
  });
  await marking.open();
  return readingCopy({ book, says: header, marking });
}

describe("markWhileReading", () => {
  it("sends the mark made from the paragraph and the header, keys in the record's order", async () => {
    const copy = await session(says);
    copy.markWhileReading("p1", "\tlouder ", { kind: "replace", from: 2, to: 5, text: "huge" });
    expect(bridge.calls.map((c) => [c.command, c.json])).toEqual([
      [
        "copy_save_mark",
        '{"mark":{"id":"bbbbbbbb-0000-4000-8000-000000000001","paragraphId":"p1","note":"louder","by":"Ann Example",' +
          '"pass":"second read","done":false,"at":"2024-03-05T12:30:15.007Z","atSeq":12,"kind":"replace",' +
          '"from":2,"to":5,"quote":"big","text":"huge","before":"a ","after":" dog"}}',
      ],
    ]);
  });

  type Taken = Pick<ReadMark, "kind" | "from" | "to" | "quote" | "before" | "after"> & { text?: string };
  it.each<[string, string, How | undefined, Taken]>([
    [
      "a range takes its words and their surroundings",
      "long",
      { from: LONG.indexOf("clocks"), to: LONG.indexOf("clocks") + 6 },
      {
        kind: "strike",
        from: LONG.indexOf("clocks"),
        to: LONG.indexOf("clocks") + 6,
        quote: "clocks",
        before: "d day in April, and the ",
        after: " were striking thirteen.",
      },
    ],
    [
      "a range at the start has no before-context",
      "long",
      { kind: "caps", from: 0, to: 2 },
      { kind: "caps", from: 0, to: 2, quote: "It", before: "", after: " was a bright cold day i" },
    ],
    [
      "a range at the end has no after-context",
      "p1",
      { from: 6, to: 9 },
      { kind: "strike", from: 6, to: 9, quote: "dog", before: "a big ", after: "" },
    ],
    [
      "a point quotes nothing and remembers both sides",
      "p1",
      { kind: "insert", from: 2, to: 2, text: "very " },
      { kind: "insert", from: 2, to: 2, quote: "", before: "a ", after: "big dog", text: "very " },
    ],
    [
      "offsets count UTF-16 units past astral characters",
      "star",
      { from: 3, to: 7 },
      { kind: "strike", from: 3, to: 7, quote: "star", before: "\u{1F31F} ", after: " \u{1F31F} bright" },
    ],
    [
      "a range whose start is not below its end quotes nothing",
      "p1",
      { kind: "note", from: 5, to: 2 },
      { kind: "note", from: 5, to: 2, quote: "", before: "a big", after: "big dog" },
    ],
    [
      "no offsets make a whole-paragraph note",
      "p1",
      undefined,
      { kind: "note", from: null, to: null, quote: "", before: "", after: "", text: "" },
    ],
    [
      "a start alone makes a strike that is about the whole paragraph",
      "p1",
      { from: 2 },
      { kind: "strike", from: 2, to: null, quote: "", before: "", after: "" },
    ],
    [
      "a named kind without offsets is kept",
      "p1",
      { kind: "caps", text: "ignored but kept" },
      { kind: "caps", from: null, to: null, quote: "", before: "", after: "", text: "ignored but kept" },
    ],
  ])("%s", async (_, paragraphId, how, expected) => {
    const copy = await session(says);
    const made = copy.markWhileReading(paragraphId, undefined, how);
    expect(made).toMatchObject({ text: "", note: "", paragraphId, ...expected });
    expect(copy.readingMarks().at(-1)).toEqual(made);
  });

  it("answers null for a paragraph not in the book, adding and writing nothing", async () => {
    const copy = await session(says);
    expect(copy.markWhileReading("nowhere", "n", { from: 0, to: 1 })).toBeNull();
    expect(copy.readingMarks()).toEqual([copyMark]);
    expect(bridge.calls).toEqual([]);
  });

  it.each<[string, Says | undefined, Pick<ReadMark, "by" | "pass" | "atSeq">]>([
    ["the header's values", says, { by: "Ann Example", pass: "second read", atSeq: 12 }],
    ["no header values", {}, { by: "", pass: "", atSeq: 0 }],
    ["no header at all", undefined, { by: "", pass: "", atSeq: 0 }],
    ["a sequence that is not a number", { reader: "Ann", delivery: "d", atSeq: "12" }, { by: "Ann", pass: "d", atSeq: 0 }],
    ["a sequence that is no number at all", { atSeq: Number.NaN }, { by: "", pass: "", atSeq: 0 }],
    ["a negative sequence", { atSeq: -2 }, { by: "", pass: "", atSeq: -2 }],
  ])("stamps new marks from %s", async (_, header, stamp) => {
    const copy = await session(header);
    expect(copy.markWhileReading("p1", "", {})).toMatchObject(stamp);
  });
});

describe("the session", () => {
  it("lists the copy's marks untouched, then marks made here with this copy's stamps", async () => {
    const copy = await session(says);
    const made = copy.markWhileReading("p1", "mine", { from: 2, to: 5 });
    expect(copy.readingMarks()).toEqual([copyMark, made]);
    expect(copy.placedMarks()).toEqual(copy.readingMarks());
    expect(made).toMatchObject({ by: "Ann Example", pass: "second read", atSeq: 12, at: "2024-03-05T12:30:15.007Z" });
  });

  it("changes and takes off marks through the store, writing each change", async () => {
    const copy = await session(says);
    expect(copy.noteMark(copyMark.id, "reworded")).toBe(true);
    expect(copy.retypeMark(copyMark.id, "words")).toBe(true);
    expect(copy.clearMark(copyMark.id)).toBe(true);
    expect(copy.clearMark(copyMark.id)).toBe(false);
    expect(bridge.calls.map((c) => c.command)).toEqual(["copy_save_mark", "copy_save_mark", "copy_clear_mark"]);
    expect(copy.readingMarks()).toEqual([]);
  });

  it("keeps the book, the header values and no log", async () => {
    const copy = await session(says);
    expect(copy.book).toBe(book);
    expect(copy.says).toBe(says);
    expect(copy.log).toBeNull();
  });

  it("works in memory when made with nothing", () => {
    const copy = readingCopy();
    expect(copy.markWhileReading("p1")).toBeNull();
    const alone = readingCopy({ book });
    const made = alone.markWhileReading("p1", " n ");
    expect(made).toMatchObject({ paragraphId: "p1", note: "n", by: "", pass: "", atSeq: 0, kind: "note" });
    expect(alone.readingMarks()).toEqual([made]);
    expect(bridge.calls).toEqual([]);
  });
});
