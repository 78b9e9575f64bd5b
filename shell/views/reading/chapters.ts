// The chapter list behind the footer's chapter button: one row per chapter
// heading in book order, the chapter of the first page shown marked current.
// Picking a row goes to the heading's block, so the view lands on the page
// the chapter opens.

import { chapterName } from "./find";

/** What the list needs of a block of the reading screen. */
export interface ChapterBlock {
  readonly kind: string;
  readonly n: number;
  readonly chapter: { readonly title?: string | null };
}

export interface ChapterRow {
  /** The heading's block, to go to. */
  readonly block: number;
  readonly title: string;
  readonly current: boolean;
}

/** The rows of the chapter list; `current` is the chapter of the first page
 * shown, or null when that page is empty. A chapter without paragraphs is
 * listed like any other. */
export function chapterRows(blocks: readonly ChapterBlock[], current: ChapterBlock["chapter"] | null): ChapterRow[] {
  return blocks
    .filter((block) => block.kind === "chapter")
    .map((block) => ({ block: block.n, title: chapterName(block.chapter.title), current: current !== null && block.chapter === current }));
}
