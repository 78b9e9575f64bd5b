import { describe, expect, it } from "vitest";
import { noMarks, runsOf, tidyMarks } from "../../core/model/marks";

describe("tidyMarks", () => {
  it.each<[string, unknown, unknown[]]>([
    ["joins touching ranges of one type", [{ from: 3, to: 5, type: "em" }, { from: 0, to: 3, type: "em" }], [{ from: 0, to: 5, type: "em" }]],
    ["joins overlapping ranges, keeping the larger end", [{ from: 0, to: 8, type: "em" }, { from: 2, to: 4, type: "em" }], [{ from: 0, to: 8, type: "em" }]],
    ["keeps ranges of different types apart", [{ from: 2, to: 4, type: "strong" }, { from: 0, to: 5, type: "em" }], [{ from: 0, to: 5, type: "em" }, { from: 2, to: 4, type: "strong" }]],
    ["keeps apart ranges with a gap", [{ from: 4, to: 6, type: "em" }, { from: 0, to: 3, type: "em" }], [{ from: 0, to: 3, type: "em" }, { from: 4, to: 6, type: "em" }]],
    ["puts em before strong at one start", [{ from: 1, to: 2, type: "strong" }, { from: 1, to: 9, type: "em" }], [{ from: 1, to: 9, type: "em" }, { from: 1, to: 2, type: "strong" }]],
    [
      "drops what it does not understand",
      [
        { from: 0, to: 3, type: "u" },
        { from: 3, to: 3, type: "em" },
        { from: 4, type: "em" },
        { from: "0", to: 2, type: "em" },
        { from: 0, to: Infinity, type: "em" },
        null,
        "em",
        { from: 1, to: 2, type: "strong", extra: true },
      ],
      [{ from: 1, to: 2, type: "strong" }],
    ],
    ["truncates toward zero and lifts a negative start to 0", [{ from: -2.5, to: 3.9, type: "em" }], [{ from: 0, to: 3, type: "em" }]],
    ["reads no list as no emphasis", null, []],
    ["reads a value that is not a list as no emphasis", { from: 0, to: 2, type: "em" }, []],
  ])("%s", (_, ranges, expected) => {
    expect(tidyMarks(ranges)).toEqual(expected);
  });
});

describe("noMarks", () => {
  it.each<[unknown[] | null | undefined, boolean]>([
    [undefined, true],
    [null, true],
    [[], true],
    [[{ from: 0, to: 1, type: "em" }], false],
  ])("%j gives %s", (list, expected) => {
    expect(noMarks(list)).toBe(expected);
  });
});

describe("runsOf", () => {
  const plain = (text: string) => ({ text, em: false, strong: false });

  it.each<[string, string, unknown, unknown[]]>([
    ["an empty text has no runs", "", [{ from: 0, to: 1, type: "em" }], []],
    ["no ranges give one plain run", "abc", undefined, [plain("abc")]],
    ["a range cuts the text in three", "abc", [{ from: 1, to: 2, type: "em" }], [plain("a"), { text: "b", em: true, strong: false }, plain("c")]],
    ["a range beyond the end stops at the end", "abc", [{ from: 1, to: 99, type: "em" }], [plain("a"), { text: "bc", em: true, strong: false }]],
    ["a range wholly beyond the end is passed over", "abc", [{ from: 5, to: 9, type: "em" }], [plain("abc")]],
    [
      "overlapping types combine",
      "abcde",
      [{ from: 0, to: 3, type: "em" }, { from: 2, to: 5, type: "strong" }],
      [
        { text: "ab", em: true, strong: false },
        { text: "c", em: true, strong: true },
        { text: "de", em: false, strong: true },
      ],
    ],
    [
      "offsets count UTF-16 units, so an astral character stays whole",
      "a\u{1D11E}b",
      [{ from: 1, to: 3, type: "strong" }],
      [plain("a"), { text: "\u{1D11E}", em: false, strong: true }, plain("b")],
    ],
    ["ranges of nothing understood give one plain run", "abc", [{ from: 0, to: 2, type: "u" }], [plain("abc")]],
  ])("%s", (_, text, ranges, expected) => {
    const runs = runsOf(text, ranges);
    expect(runs).toEqual(expected);
    expect(runs.map((r) => r.text).join("")).toBe(text);
  });
});
