// The quill's markup: its frame, its size in proportion and how it is filled.
import { describe, expect, test } from "vitest";
import { MARK_RATIO, mark } from "../../shell/views/mark";

const attribute = (markup: string, name: string) => new RegExp(`<svg[^>]* ${name}="([^"]*)"`).exec(markup)?.[1];

describe("mark", () => {
  test.each([
    [230, "246.01"],
    [16, "17.11"],
    [100, "106.96"],
  ])("at %i px high it is %s px wide", (height, width) => {
    const markup = mark(height);
    expect(attribute(markup, "height")).toBe(String(height));
    expect(attribute(markup, "width")).toBe(width);
  });

  test("16 px high when no height is given, in its fixed frame, filled even-odd in the text colour and hidden from assistive technology", () => {
    const markup = mark();
    expect(MARK_RATIO).toBe(1.0696);
    expect(attribute(markup, "height")).toBe("16");
    expect(attribute(markup, "class")).toBe("mark");
    expect(attribute(markup, "viewBox")).toBe("92 154 2396 2240");
    expect(attribute(markup, "fill")).toBe("currentColor");
    expect(attribute(markup, "fill-rule")).toBe("evenodd");
    expect(attribute(markup, "clip-rule")).toBe("evenodd");
    expect(attribute(markup, "aria-hidden")).toBe("true");
    expect(markup.match(/<path /g)).toHaveLength(2);
  });
});
