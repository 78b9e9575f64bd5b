// The book of a reading copy as the page receives it when the copy opens, how
// deep a chapter's drop cap sinks, and where a paragraph sits in the book.
// The page only reads the book; nothing here changes it.

import { isBlank } from "./proof";

export interface Paragraph {
  readonly id: string;
  /** The paragraph's plain text. */
  readonly text: string;
  /** The ids of the paragraphs it descends from. */
  readonly parents: readonly string[];
  /** The paragraph's emphasis ranges as stored; absent when it has none. */
  readonly marks?: unknown;
}

export interface Scene {
  readonly id: string;
  readonly title: string;
  readonly paragraphs: readonly Paragraph[];
}

export interface Chapter {
  readonly id: string;
  readonly title: string;
  /** The drop-cap setting as stored; `dropLines` turns it into lines. */
  readonly dropCap: unknown;
  readonly wordTarget: number;
  readonly scenes: readonly Scene[];
}

export interface Book {
  readonly id: string;
  readonly title: string;
  readonly chapters: readonly Chapter[];
}

/** Where a paragraph sits: its chapter, its scene, its position among the
 * scene's paragraphs (from 0) and the paragraph itself. */
export interface Place {
  readonly chapter: Chapter;
  readonly scene: Scene;
  readonly index: number;
  readonly paragraph: Paragraph;
}

/** A book's or a chapter's title as the page shows it: empty when it is
 * missing, not text, or white space alone, so that each place falls back to
 * its own words for a book or chapter without a title. */
export function shownTitle(title: unknown): string {
  return typeof title === "string" && !isBlank(title) ? title : "";
}

/** The depths, in lines, to which a chapter's first letter may sink; 0 is
 * none, and there is no 1. */
export const DROP_LINES = Object.freeze([2, 3, 4] as const);

/** How many lines a chapter's drop cap sinks: 0, 2, 3 or 4. */
export function dropLines(dropCap: unknown): number {
  // An earlier form of the column stored a plain yes.
  if (dropCap === true) return 3;
  if (typeof dropCap !== "number") return 0;
  const lines = Math.trunc(dropCap);
  return (DROP_LINES as readonly number[]).includes(lines) ? lines : 0;
}

/** The place of the first paragraph with this id, searching chapters in
 * order, each chapter's scenes in order; null when the book has none. */
export function locate(book: Book, paragraphId: string): Place | null {
  for (const chapter of book.chapters) {
    for (const scene of chapter.scenes) {
      const index = scene.paragraphs.findIndex((p) => p.id === paragraphId);
      const paragraph = scene.paragraphs[index];
      if (paragraph) return { chapter, scene, index, paragraph };
    }
  }
  return null;
}
