import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NOT_HOSTED } from "../../framework/page/invoke";
import { createMarking, throughBridge, type MarkingOptions, type NewMark, type ReadMark } from "../../core/model/marking";
import { installBridge, settle, type FakeBridge } from "./fake-bridge";

const NOON = Date.UTC(2024, 2, 5, 12, 30, 15, 7);
const NOON_TEXT = "2024-03-05T12:30:15.007Z";

// Marks as the copy brought them, in the copy's order.
const stored: ReadMark[] = [
  {
    id: "aaaaaaaa-0000-4000-8000-000000000001",
    paragraphId: "p2",
    note: "odd word",
    by: "Ann",
    pass: "first read",
    done: false,
    at: "2023-11-02T08:00:00.000Z",
    atSeq: 3,
    kind: "strike",
    from: 4,
    to: 7,
    quote: "odd",
    text: "",
    before: "the ",
    after: " word",
  },
  {
    id: "aaaaaaaa-0000-4000-8000-000000000002",
    paragraphId: "p1",
    note: "",
    by: "Ann",
    pass: "first read",
    done: false,
    at: "2023-11-02T08:01:00.000Z",
    atSeq: 3,
    kind: "note",
    from: null,
    to: null,
    quote: "",
    text: "",
    before: "",
    after: "",
  },
];

let bridge: FakeBridge;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  bridge = installBridge();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// A store that writes through the bridge, with ids 1, 2, 3... and the clock
// standing at NOON.
function store(extra: MarkingOptions = {}) {
  let n = 0;
  return createMarking({
    ...throughBridge,
    newId: () => `bbbbbbbb-0000-4000-8000-00000000000${++n}`,
    now: () => NOON,
    load: async () => stored,
    ...extra,
  });
}

describe("a new mark", () => {
  it("is written through copy_save_mark with all fifteen keys in the record's order", () => {
    const marking = store();
    marking.mark({
      after: " dog",
      before: "a ",
      text: "small",
      quote: "big",
      to: 5,
      from: 2,
      kind: "replace",
      atSeq: 7,
      pass: "second read",
      by: "Ann",
      note: " too plain \n",
      paragraphId: "p1",
    });
    expect(bridge.calls.map((c) => [c.command, c.json])).toEqual([
      [
        "copy_save_mark",
        '{"mark":{"id":"bbbbbbbb-0000-4000-8000-000000000001","paragraphId":"p1","note":"too plain","by":"Ann",' +
          '"pass":"second read","done":false,"at":"2024-03-05T12:30:15.007Z","atSeq":7,"kind":"replace",' +
          '"from":2,"to":5,"quote":"big","text":"small","before":"a ","after":" dog"}}',
      ],
    ]);
  });

  const blank: Omit<ReadMark, "id"> = {
    paragraphId: "",
    note: "",
    by: "",
    pass: "",
    done: false,
    at: NOON_TEXT,
    atSeq: 0,
    kind: "note",
    from: null,
    to: null,
    quote: "",
    text: "",
    before: "",
    after: "",
  };

  it.each<[string, NewMark, Partial<ReadMark>]>([
    ["absent fields become empty, a note kind, null offsets and sequence 0", {}, {}],
    [
      "null fields do the same",
      { paragraphId: null, note: null, by: null, pass: null, atSeq: null, kind: null, from: null, to: null, quote: null, text: null, before: null, after: null },
      {},
    ],
    ["an empty kind becomes a note", { kind: "" }, {}],
    ["a named kind is kept, even one not in the table", { kind: "bogus" }, { kind: "bogus" }],
    ["offsets of 0 stay 0", { from: 0, to: 0 }, { from: 0, to: 0 }],
    ["the note loses white space at both ends", { note: "\u3000\u2028 two words \ufeff\t" }, { note: "two words" }],
    ["a zero-width space is not white space", { note: "\u200b hi" }, { note: "\u200b hi" }],
    ["the words are kept exactly", { text: "  as typed  " }, { text: "  as typed  " }],
    ["the sequence is taken unchanged", { atSeq: -4 }, { atSeq: -4 }],
  ])("%s", (_, fields, expected) => {
    const made = store().mark(fields);
    expect(made).toEqual({ id: "bbbbbbbb-0000-4000-8000-000000000001", ...blank, ...expected });
  });

  it("is not made, added or written when no id can be made", async () => {
    const marking = store({
      newId: () => {
        throw new Error("Kestrune needs a working crypto.getRandomValues to make paragraph ids");
      },
    });
    await marking.open();
    expect(() => marking.mark({ paragraphId: "p1" })).toThrow("Kestrune needs a working crypto.getRandomValues");
    expect(marking.all()).toEqual(stored);
    expect(bridge.calls).toEqual([]);
  });
});

describe("the list", () => {
  it("holds the copy's marks first, then new ones in the order made, and changes keep places", async () => {
    const marking = store();
    await marking.open();
    const one = marking.mark({ paragraphId: "p1", note: "one" });
    const two = marking.mark({ paragraphId: "p2", note: "two" });
    const first = stored[0] as ReadMark;
    const second = stored[1] as ReadMark;
    marking.note(first.id, "changed");
    marking.retype(one.id, "new words");
    expect(marking.all().map((m) => [m.id, m.note, m.text])).toEqual([
      [first.id, "changed", ""],
      [second.id, "", ""],
      [one.id, "one", "new words"],
      [two.id, "two", ""],
    ]);
    expect(marking.on("p1").map((m) => m.id)).toEqual([second.id, one.id]);
    expect(marking.on("p").map((m) => m.id)).toEqual([]);
    marking.clear(second.id);
    expect(marking.all().map((m) => m.id)).toEqual([first.id, one.id, two.id]);
  });

  it("answers copies: changing an answer changes nothing held or sent", async () => {
    const marking = store();
    await marking.open();
    const made = marking.mark({ paragraphId: "p1", note: "kept" });
    made.note = "meddled";
    (marking.all()[0] as ReadMark).note = "meddled";
    (marking.on("p1")[1] as ReadMark).text = "meddled";
    marking.note(made.id, "later");
    marking.retype(made.id, "typed");
    expect(marking.all().map((m) => [m.note, m.text])).toEqual([
      ["odd word", ""],
      ["", ""],
      ["later", "typed"],
    ]);
    // Each write carries the mark as it stood when the write started.
    expect(bridge.calls.map((c) => JSON.stringify(c.args))).toEqual(bridge.calls.map((c) => c.json));
    expect(stored[0]?.note).toBe("odd word");
  });
});

describe("opening", () => {
  it.each<[string, MarkingOptions["load"] | undefined]>([
    ["without load", undefined],
    ["with an absent answer", async () => undefined],
    ["with a null answer", async () => null],
  ])("opens empty %s", async (_, load) => {
    const marking = store({ load });
    await marking.open();
    expect(marking.all()).toEqual([]);
  });

  it("replaces whatever the store held, asking load once", async () => {
    const load = vi.fn(async () => stored);
    const marking = store({ load });
    marking.mark({ paragraphId: "p9" });
    await marking.open();
    expect(load).toHaveBeenCalledTimes(1);
    expect(marking.all()).toEqual(stored);
  });

  it("fails with load's error and leaves the list as it was", async () => {
    let fail = false;
    const marking = store({
      load: async () => {
        if (fail) throw "the copy could not be read";
        return stored;
      },
    });
    await marking.open();
    fail = true;
    await expect(marking.open()).rejects.toBe("the copy could not be read");
    expect(marking.all()).toEqual(stored);
  });
});

describe("changing and taking off", () => {
  const first = stored[0] as ReadMark;

  it("sends the whole stored mark, its stored time included, when its note changes", async () => {
    const marking = store();
    await marking.open();
    expect(marking.note(first.id, "  a better note\n")).toBe(true);
    expect(bridge.calls.map((c) => [c.command, c.json])).toEqual([
      [
        "copy_save_mark",
        '{"mark":{"id":"aaaaaaaa-0000-4000-8000-000000000001","paragraphId":"p2","note":"a better note","by":"Ann",' +
          '"pass":"first read","done":false,"at":"2023-11-02T08:00:00.000Z","atSeq":3,"kind":"strike",' +
          '"from":4,"to":7,"quote":"odd","text":"","before":"the ","after":" word"}}',
      ],
    ]);
  });

  it("deletes through copy_clear_mark with the mark's id", async () => {
    const marking = store();
    await marking.open();
    expect(marking.clear(first.id)).toBe(true);
    expect(bridge.calls.map((c) => [c.command, c.json])).toEqual([
      ["copy_clear_mark", '{"id":"aaaaaaaa-0000-4000-8000-000000000001"}'],
    ]);
  });

  type Step = (m: ReturnType<typeof store>) => boolean;
  // Each case: what is done, what the last operation answers, how many writes
  // were made in all, and what the stored mark holds afterwards (null: gone).
  it.each<[string, Step, boolean, number, Partial<ReadMark> | null]>([
    ["a note equal once trimmed", (m) => m.note(first.id, " odd word\u3000"), false, 0, { note: "odd word" }],
    ["a blank note empties the note", (m) => m.note(first.id, " \n "), true, 1, { note: "" }],
    ["a note left out empties the note", (m) => m.note(first.id), true, 1, { note: "" }],
    ["a note for an id the store does not hold", (m) => m.note("nobody", "x"), false, 0, { note: "odd word" }],
    ["blank words", (m) => m.retype(first.id, " \u00a0"), false, 0, { text: "" }],
    ["words equal to the mark's once trimmed", (m) => (m.retype(first.id, "x"), m.retype(first.id, " x ")), false, 1, { text: "x" }],
    ["new words, trimmed", (m) => m.retype(first.id, "  new words\n"), true, 1, { text: "new words" }],
    ["words for an id the store does not hold", (m) => m.retype("nobody", "x"), false, 0, { text: "" }],
    ["taking off an id the store does not hold", (m) => m.clear("nobody"), false, 0, { note: "odd word" }],
    ["taking off a mark already taken off", (m) => (m.clear(first.id), m.clear(first.id)), false, 1, null],
  ])("%s", async (_, step, answer, writes, after) => {
    const marking = store();
    await marking.open();
    expect(step(marking)).toBe(answer);
    expect(bridge.calls).toHaveLength(writes);
    const held = marking.all().find((m) => m.id === first.id);
    if (after) expect(held).toMatchObject(after);
    else expect(held).toBeUndefined();
  });

  it("keeps every change in memory when nothing writes to a file", async () => {
    const marking = createMarking({ load: async () => stored });
    await marking.open();
    const made = marking.mark({ paragraphId: "p1", note: "n" });
    expect(marking.note(made.id, "m")).toBe(true);
    expect(marking.retype(made.id, "w")).toBe(true);
    expect(marking.clear(first.id)).toBe(true);
    await settle();
    expect(marking.all().map((m) => [m.id, m.note, m.text])).toEqual([
      [(stored[1] as ReadMark).id, "", ""],
      [made.id, "m", "w"],
    ]);
    expect(bridge.calls).toEqual([]);
    expect(consoleError).not.toHaveBeenCalled();
  });
});

describe("a write that fails", () => {
  it("is told once per failed change, and every change stays in memory", async () => {
    bridge.answer({ error: "no reading copy is open" });
    const onTrouble = vi.fn();
    const marking = store({ onTrouble });
    await marking.open();
    const first = stored[0] as ReadMark;
    const made = marking.mark({ paragraphId: "p1", note: "kept" });
    marking.note(first.id, "still changed");
    marking.retype(made.id, "still typed");
    marking.clear((stored[1] as ReadMark).id);
    await settle();

    expect(bridge.calls.map((c) => c.command)).toEqual(["copy_save_mark", "copy_save_mark", "copy_save_mark", "copy_clear_mark"]);
    expect(onTrouble.mock.calls).toEqual(Array(4).fill(["no reading copy is open"]));
    expect(consoleError.mock.calls).toEqual(Array(4).fill(["a mark did not reach the file", "no reading copy is open"]));
    expect(marking.all().map((m) => [m.id, m.note, m.text])).toEqual([
      [first.id, "still changed", ""],
      [made.id, "kept", "still typed"],
    ]);
  });

  it("is not retried, and a later write that succeeds reports nothing", async () => {
    bridge.answer({ error: "disk I/O error" });
    const onTrouble = vi.fn();
    const marking = store({ onTrouble });
    marking.mark({ paragraphId: "p1" });
    await settle();
    bridge.answer({ ok: null });
    marking.mark({ paragraphId: "p1" });
    await settle();
    expect(bridge.calls).toHaveLength(2);
    expect(onTrouble.mock.calls).toEqual([["disk I/O error"]]);
  });

  it("is only written to the console when nobody is told of trouble", async () => {
    bridge.answer({ error: "no reading copy is open" });
    const marking = store({ onTrouble: undefined });
    marking.mark({ paragraphId: "p1" });
    await settle();
    expect(consoleError.mock.calls).toEqual([["a mark did not reach the file", "no reading copy is open"]]);
  });

  it("is reported when the page has no host to write through", async () => {
    vi.unstubAllGlobals();
    const onTrouble = vi.fn();
    const marking = store({ onTrouble });
    marking.mark({ paragraphId: "p1" });
    await settle();
    expect(onTrouble.mock.calls).toEqual([[NOT_HOSTED]]);
  });

  it("is reported when the writer throws before it starts", async () => {
    const onTrouble = vi.fn();
    const trouble = new Error("no bridge yet");
    const marking = store({
      onTrouble,
      put: () => {
        throw trouble;
      },
    });
    const made = marking.mark({ paragraphId: "p1" });
    await settle();
    expect(onTrouble.mock.calls).toEqual([[trouble]]);
    expect(marking.all()).toEqual([made]);
  });

  it("holds nothing up when it never answers", async () => {
    bridge.answer("never");
    const onTrouble = vi.fn();
    const marking = store({ onTrouble });
    await marking.open();
    const made = marking.mark({ paragraphId: "p1", note: "a" });
    expect(marking.note(made.id, "b")).toBe(true);
    expect(marking.clear(made.id)).toBe(true);
    await settle();
    expect(bridge.calls).toHaveLength(3);
    expect(marking.all()).toEqual(stored);
    expect(onTrouble).not.toHaveBeenCalled();
  });
});
