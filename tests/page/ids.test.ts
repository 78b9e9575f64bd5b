import { afterEach, describe, expect, it, vi } from "vitest";
import { newId } from "../../core/model/ids";

const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const NO_SOURCE = "Kestrune needs a working crypto.getRandomValues to make paragraph ids";

// A random source that fills every draw with the given bytes.
function source(bytes: number[], withUUID = false) {
  return {
    getRandomValues<T extends ArrayBufferView | null>(array: T): T {
      if (array instanceof Uint8Array) array.set(bytes.slice(0, array.length));
      return array;
    },
    ...(withUUID ? { randomUUID: () => "0f0e0d0c-0b0a-4908-8706-050403020100" } : {}),
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("newId", () => {
  it("makes distinct lower-case version-4 UUIDs from the platform", () => {
    const ids = new Set(Array.from({ length: 50 }, () => newId()));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(V4);
  });

  it("takes the platform's own UUID when it has one", () => {
    vi.stubGlobal("crypto", source([], true));
    expect(newId()).toBe("0f0e0d0c-0b0a-4908-8706-050403020100");
  });

  it.each<[string, number[], string]>([
    ["sets the version and variant bits on zeros", new Array(16).fill(0), "00000000-0000-4000-8000-000000000000"],
    ["clears the bits above them on ones", new Array(16).fill(0xff), "ffffffff-ffff-4fff-bfff-ffffffffffff"],
    ["writes the bytes in order, two digits each", [...Array(16).keys()], "00010203-0405-4607-8809-0a0b0c0d0e0f"],
  ])("draws 16 bytes without a UUID generator: %s", (_, bytes, expected) => {
    vi.stubGlobal("crypto", source(bytes));
    const id = newId();
    expect(id).toBe(expected);
    expect(id).toMatch(V4);
  });

  it.each<[string, unknown]>([
    ["no crypto at all", undefined],
    ["a crypto without getRandomValues", { randomUUID: () => "0f0e0d0c-0b0a-4908-8706-050403020100" }],
  ])("fails without a cryptographic random source: %s", (_, crypto) => {
    vi.stubGlobal("crypto", crypto);
    expect(() => newId()).toThrow(new Error(NO_SOURCE));
  });
});
