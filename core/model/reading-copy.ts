// The reading-copy session: what the reading screen talks to. It carries the
// book, which nothing can change, and the marks, which the reader can make,
// reword and take off. Who made a mark, in which delivery and at which point
// of the book's history come from the copy's own header, and the quoted words
// and their surroundings from the paragraph itself, so the page cannot choose
// them.

import { locate, type Book } from "./book";
import { createMarking, type Marking, type ReadMark } from "./marking";
import { contextOf } from "./proof";

/** The copy header's values that stamp every new mark. */
export interface Says {
  readonly reader?: unknown;
  readonly delivery?: unknown;
  readonly atSeq?: unknown;
}

/** How a new mark is made: its kind, its range and the words it puts in. */
export interface How {
  readonly kind?: string | null;
  readonly from?: number | null;
  readonly to?: number | null;
  readonly text?: string | null;
}

export interface ReadingCopy {
  readonly book: Book;
  readonly says: Says;
  readingMarks(): ReadMark[];
  /** The same as `readingMarks`: a reading copy's text cannot change, so a
   * mark sits where it was made. */
  placedMarks(): ReadMark[];
  /** The new mark, or null when the paragraph is not in the book. */
  markWhileReading(paragraphId: string, note?: string | null, how?: How | null): ReadMark | null;
  retypeMark(id: string, words?: string | null): boolean;
  noteMark(id: string, words?: string | null): boolean;
  clearMark(id: string): boolean;
  /** A reading copy keeps no history. */
  readonly log: null;
}

export interface ReadingCopyOptions {
  readonly book?: Book;
  readonly says?: Says;
  readonly marking?: Marking;
}

const NO_BOOK: Book = Object.freeze({ id: "", title: "", chapters: Object.freeze([]) });

function asText(value: unknown): string {
  return value == null ? "" : String(value);
}

/** A session over one opened copy. */
export function readingCopy(options: ReadingCopyOptions = {}): ReadingCopy {
  const book = options.book ?? NO_BOOK;
  const says = options.says ?? {};
  const marking = options.marking ?? createMarking();
  const by = asText(says.reader);
  const pass = asText(says.delivery);
  const atSeq = typeof says.atSeq === "number" && Number.isFinite(says.atSeq) ? says.atSeq : 0;

  return {
    book,
    says,
    readingMarks: () => marking.all(),
    placedMarks: () => marking.all(),

    markWhileReading(paragraphId, note, how) {
      const place = locate(book, paragraphId);
      if (!place) return null;
      const text = place.paragraph.text ?? "";
      const from = how?.from ?? null;
      const to = how?.to ?? null;
      let quote = "";
      let before = "";
      let after = "";
      if (from !== null && to !== null) {
        quote = from < to ? text.slice(Math.max(0, from), Math.max(0, to)) : "";
        ({ before, after } = contextOf(text, from, to));
      }
      return marking.mark({
        paragraphId,
        note: note ?? "",
        by,
        pass,
        atSeq,
        quote,
        before,
        after,
        kind: how?.kind ?? (from !== null ? "strike" : "note"),
        from,
        to,
        text: how?.text ?? "",
      });
    },

    retypeMark: (id, words) => marking.retype(id, words),
    noteMark: (id, words) => marking.note(id, words),
    clearMark: (id) => marking.clear(id),
    log: null,
  };
}
