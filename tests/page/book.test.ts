import { describe, expect, it } from "vitest";
import { dropLines, locate, type Book } from "../../core/model/book";

describe("dropLines", () => {
  it.each<[unknown, number]>([
    [true, 3],
    [false, 0],
    [null, 0],
    [undefined, 0],
    [0, 0],
    [1, 0],
    [2, 2],
    [3, 3],
    [4, 4],
    [4.9, 4],
    [5, 0],
    [-3, 0],
    [Number.NaN, 0],
    ["3", 0],
  ])("%j sinks %i lines", (value, lines) => {
    expect(dropLines(value)).toBe(lines);
  });
});

describe("locate", () => {
  const para = (id: string, text = id) => ({ id, text, parents: [] });
  const book: Book = {
    id: "b",
    title: "T",
    chapters: [
      { id: "c1", title: "One", dropCap: 3, wordTarget: 0, scenes: [{ id: "s1", title: "", paragraphs: [para("p1"), para("p2")] }] },
      {
        id: "c2",
        title: "Two",
        dropCap: 0,
        wordTarget: 0,
        scenes: [
          { id: "s2", title: "", paragraphs: [] },
          { id: "s3", title: "", paragraphs: [para("p3"), para("twin", "first"), para("twin", "second")] },
        ],
      },
      { id: "c3", title: "Three", dropCap: 0, wordTarget: 0, scenes: [{ id: "s4", title: "", paragraphs: [para("twin", "later")] }] },
    ],
  };

  it.each<[string, string, string, number, string]>([
    ["p1", "c1", "s1", 0, "p1"],
    ["p2", "c1", "s1", 1, "p2"],
    ["p3", "c2", "s3", 0, "p3"],
    ["twin", "c2", "s3", 1, "first"],
  ])("finds %s in chapter %s, scene %s, at %i", (id, chapter, scene, index, text) => {
    const place = locate(book, id);
    expect(place && [place.chapter.id, place.scene.id, place.index, place.paragraph.text]).toEqual([chapter, scene, index, text]);
  });

  it("answers null for a paragraph the book does not hold", () => {
    expect(locate(book, "nowhere")).toBeNull();
    expect(locate({ id: "", title: "", chapters: [] }, "p1")).toBeNull();
  });
});
