import { describe, expect, it } from "vitest";
import { exactly } from "../../core/model/when";

describe("exactly", () => {
  it.each<[string, unknown]>([
    ["a date text that names no date", "not a date"],
    ["a number that is no moment", Number.NaN],
    ["an invalid date", new Date(Number.NaN)],
    ["null", null],
    ["nothing", undefined],
  ])("gives empty text for %s", (_, moment) => {
    expect(exactly(moment as Date)).toBe("");
  });

  it("reads a date, its milliseconds and its text as the same moment", () => {
    // Five past the hour in UTC is five, thirty-five or fifty past in any
    // time zone, and mid-month, mid-year keeps the date's year.
    const ms = Date.UTC(2024, 5, 15, 12, 5);
    const stamp = exactly(ms);
    expect(stamp).toContain("2024");
    expect(stamp).toMatch(/\b(05|35|50)\b/);
    expect(exactly(new Date(ms))).toBe(stamp);
    expect(exactly(new Date(ms).toISOString())).toBe(stamp);
  });
});
