import { describe, expect, it, vi } from "vitest";
import {
  FORMAT,
  LIBRARY_KIND,
  cleanName,
  cleanTokens,
  isColour,
  mintPaletteId,
  nameNotTaken,
  readLibrary,
  writeLibrary,
  type Library,
} from "../../core/theme/palettes";
import { PARTS } from "../../shell/theme/themes";

const NAMES = PARTS.map((p) => p.token);

function file(palettes: unknown[], head: Record<string, unknown> = {}): string {
  return JSON.stringify({ kind: LIBRARY_KIND, format: FORMAT, palettes, ...head });
}

const MINTED = /^own-[0-9a-z]{8}$/;

describe("isColour", () => {
  it.each([
    ["#abc", true],
    ["#A1B2C3", true],
    ["#a1b2c3d4", true],
    ["  #26221d\n", true],
    ["#abcd", false],
    ["#a1b2c", false],
    ["#ggg", false],
    ["abc", false],
    ["rgb(0, 0, 0)", true],
    ["RGBA(1,2,3)", true],
    ["rgba( 30 , 45 , 70 , .22 )", true],
    ["rgba(0, 0, 0, 0.5)", true],
    ["rgba(0, 0, 0, 0)", true],
    ["rgba(0, 0, 0, 1)", true],
    ["rgb(0, 0, 0, .5)", true], // the word and the number of parts are not tied
    ["rgba(999, 0, 0)", true], // a number may pass 255
    ["rgba(0, 0, 0, 1.0)", false],
    ["rgba(0, 0, 0, 0.)", false],
    ["rgba(0, 0, 0, 50%)", false],
    ["rgb(1000, 0, 0)", false],
    ["rgb(0, 0)", false],
    ["rgb(0, 0, 0, 0, 0)", false],
    ["rgb(0.5, 0, 0)", false],
    ["rgb (0, 0, 0)", false],
    ["hsl(0, 0%, 0%)", false],
    ["red", false],
    ["", false],
    ["#abc; background: url(x)", false],
  ])("%j: %s", (text, ok) => {
    expect(isColour(text)).toBe(ok);
  });

  it("refuses what is not text", () => {
    for (const value of [null, undefined, 0xabc, ["#abc"], { colour: "#abc" }]) expect(isColour(value)).toBe(false);
  });
});

describe("cleanName", () => {
  it.each([
    ["Cool  linen", "Cool linen"],
    ["\t Dusk\r\n\u000b\fat sea \u00a0", "Dusk at sea"],
    ["Line\u2028break\u2029here\ufeff", "Line break here"],
    ["bell\u0007 and nul\u0000", "bell\u0007 and nul\u0000"], // not white space: kept, and shown as text
    ["", "Untitled palette"],
    [" \n\t ", "Untitled palette"],
    ["x".repeat(61), "x".repeat(60)],
    // Cut after trimming: the leading space does not count.
    [` ${"y".repeat(60)}z`, "y".repeat(60)],
    // A character outside the basic plane is two units: one straddling the
    // 60th unit goes whole, one ending on it stays whole.
    [`${"a".repeat(59)}\u{1F3A8}b`, "a".repeat(59)],
    [`${"a".repeat(58)}\u{1F3A8}b`, `${"a".repeat(58)}\u{1F3A8}`],
    ["\u{1F3A8}".repeat(31), "\u{1F3A8}".repeat(30)],
  ])("%j gives %j", (name, cleaned) => {
    expect(cleanName(name)).toBe(cleaned);
  });

  it("calls a name that is no text untitled", () => {
    expect(cleanName(7)).toBe("Untitled palette");
    expect(cleanName(null)).toBe("Untitled palette");
  });
});

describe("cleanTokens", () => {
  it("keeps the known tokens with plain colours, trimmed, in the object's order", () => {
    const kept = cleanTokens(
      {
        "--paper": " #ffffff ",
        "--nonsense": "#000000",
        "--chrome": "rgba(0, 0, 0, .5)",
        "--accent": "orange",
        "--desk": 12,
        "--mark": "#ff8a2b; color: red",
        "--shade": "rgba(0,0,0,1.0)",
      },
      NAMES,
    );
    expect(Object.entries(kept)).toEqual([
      ["--paper", "#ffffff"],
      ["--chrome", "rgba(0, 0, 0, .5)"],
    ]);
  });

  it("gives nothing for what is not an object", () => {
    for (const value of [null, "#fff", ["--paper", "#fff"], 3]) expect(cleanTokens(value, NAMES)).toEqual({});
  });
});

describe("readLibrary", () => {
  it.each([
    ["no text", ""],
    ["not JSON", "{kind"],
    ["a byte-order mark before JSON", "\ufeff" + file([{ id: "own-a", name: "A", tokens: { "--paper": "#fff" } }])],
    ["an array", "[]"],
    ["another kind", file([], { kind: "kestrune-themes" })],
    ["another format", file([], { format: 2 })],
    ["a format as text", file([], { format: "1" })],
    ["palettes that are no list", file([], { palettes: { a: 1 } })],
    ["no palettes", JSON.stringify({ kind: LIBRARY_KIND, format: FORMAT })],
  ])("gives the empty library for %s", (_, text) => {
    expect(readLibrary(text, NAMES)).toEqual([]);
  });

  it("gives the empty library for what is not text", () => {
    expect(readLibrary(null, NAMES)).toEqual([]);
    expect(readLibrary(undefined, NAMES)).toEqual([]);
  });

  it("cleans each palette and leaves out those with no usable token", () => {
    const library = readLibrary(
      file([
        { id: " OWN-Dusk-2 ", name: "  Dusk\n at  sea ", tokens: { "--chrome": "#102030", "--bogus": "#fff" } },
        "not a palette",
        null,
        ["own-array"],
        { id: "own-empty", name: "No colours", tokens: { "--chrome": "blue" } },
        { id: "own-none", name: "No tokens" },
        { id: "own-shade", name: "", tokens: { "--shade": "rgba(0, 0, 0, .3)" } },
      ]),
      NAMES,
    );
    expect(library).toEqual([
      { id: "own-dusk-2", name: "Dusk at sea", tokens: { "--chrome": "#102030" } },
      { id: "own-shade", name: "Untitled palette", tokens: { "--shade": "rgba(0, 0, 0, .3)" } },
    ]);
  });

  it("mints an id for a missing, malformed or repeated one, and keeps ids unique", () => {
    const tokens = { "--paper": "#fff" };
    const library = readLibrary(
      file([
        { id: "own-a", name: "First", tokens },
        { id: "OWN-A", name: "Repeats the first", tokens },
        { name: "No id", tokens },
        { id: "own-", name: "Empty tail", tokens },
        { id: `own-${"a".repeat(33)}`, name: "Too long", tokens },
        { id: "own-a_b", name: "Underscore", tokens },
        { id: "mine-a", name: "Other prefix", tokens },
        { id: 5, name: "Number", tokens },
        { id: `own-${"b".repeat(32)}`, name: "Longest", tokens },
      ]),
      NAMES,
    );
    expect(library.map((p) => p.name)).toEqual([
      "First",
      "Repeats the first",
      "No id",
      "Empty tail",
      "Too long",
      "Underscore",
      "Other prefix",
      "Number",
      "Longest",
    ]);
    expect(library[0]!.id).toBe("own-a");
    expect(library[8]!.id).toBe(`own-${"b".repeat(32)}`);
    for (const p of library.slice(1, 8)) expect(p.id).toMatch(MINTED);
    expect(new Set(library.map((p) => p.id)).size).toBe(library.length);
  });

  it("reads its own written form back to the same library", () => {
    const library: Library = [
      { id: "own-one", name: "One", tokens: { "--paper": "#fafbfc", "--chrome": "#26221d" } },
      { id: "own-two", name: "Two \u201cquoted\u201d </script>", tokens: { "--shade": "rgba(30, 45, 70, .22)" } },
    ];
    const text = writeLibrary(library);
    expect(readLibrary(text, NAMES)).toEqual(library);
    expect(writeLibrary(readLibrary(text, NAMES))).toBe(text);
  });
});

describe("writeLibrary", () => {
  it("writes keys in their fixed order, tokens as stored, two spaces a level", () => {
    const text = writeLibrary([{ id: "own-x", name: "X", tokens: { "--paper": "#fff", "--chrome": "#000" } }]);
    expect(text).toBe(
      [
        "{",
        '  "kind": "kestrune-palettes",',
        '  "format": 1,',
        '  "palettes": [',
        "    {",
        '      "id": "own-x",',
        '      "name": "X",',
        '      "tokens": {',
        '        "--paper": "#fff",',
        '        "--chrome": "#000"',
        "      }",
        "    }",
        "  ]",
        "}",
      ].join("\n"),
    );
    expect(writeLibrary([])).toBe('{\n  "kind": "kestrune-palettes",\n  "format": 1,\n  "palettes": []\n}');
  });
});

describe("nameNotTaken", () => {
  it.each<[string, string[], string]>([
    ["My palette", [], "My palette"],
    ["My palette", ["Dusk"], "My palette"],
    ["My palette", ["my  PALETTE"], "My palette 2"],
    ["My palette", ["My palette", "My palette 2", "my palette 3"], "My palette 4"],
    ["  My \n palette ", ["My palette"], "My palette 2"],
    ["", ["Untitled palette"], "Untitled palette 2"],
    // Cut so that " 2" fits within 60, then trailing white space removed.
    ["x".repeat(60), ["x".repeat(60)], `${"x".repeat(58)} 2`],
    [`${"x".repeat(57)} yy`, [`${"x".repeat(57)} yy`], `${"x".repeat(57)} 2`],
    // The cut for the number never splits a character either.
    [`${"x".repeat(57)}\u{1F3A8}`, [`${"x".repeat(57)}\u{1F3A8}`], `${"x".repeat(57)} 2`],
    [`${"x".repeat(56)}\u{1F3A8}x`, [`${"x".repeat(56)}\u{1F3A8}x`], `${"x".repeat(56)}\u{1F3A8} 2`],
  ])("%j among %j is %j", (wanted, taken, free) => {
    expect(nameNotTaken(wanted, taken)).toBe(free);
  });

  it("counts on past 9 within the limit", () => {
    const wanted = "z".repeat(60);
    const taken = [wanted, ...Array.from({ length: 8 }, (_, i) => `${"z".repeat(58)} ${i + 2}`)];
    expect(nameNotTaken(wanted, taken)).toBe(`${"z".repeat(57)} 10`);
  });
});

describe("mintPaletteId", () => {
  it("gives own- and eight digits or lower-case letters", () => {
    const ids = Array.from({ length: 200 }, () => mintPaletteId());
    for (const id of ids) expect(id).toMatch(MINTED);
    expect(new Set(ids).size).toBeGreaterThan(190);
  });

  it("draws again while the id is taken, and draws a byte again that would favour some letters", () => {
    // Each draw takes one random byte: 0 to 251 pick a letter by their rest
    // over 36; 252 to 255 are drawn again.
    const bytes = [0, 0, 0, 0, 0, 0, 0, 0, 252, 255, 37, 1, 1, 1, 1, 1, 1, 35];
    const spy = vi.spyOn(crypto, "getRandomValues").mockImplementation(<T extends ArrayBufferView | null>(array: T): T => {
      (array as unknown as Uint8Array)[0] = bytes.shift()!;
      return array;
    });
    try {
      expect(mintPaletteId(["own-00000000"])).toBe("own-1111111z");
      expect(bytes).toEqual([]);
    } finally {
      spy.mockRestore();
    }
  });
});
