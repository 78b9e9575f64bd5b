// The reading place: where the reader is in the book, kept in the web view's
// storage so that the book opens there again. It is a chapter, a count of
// that chapter's blocks before the top of the view, and where in that block's
// text the view starts, not a page number: pages move with the window's size
// and the Read/Proof choice, blocks and offsets do not. The offset matters
// for a paragraph that runs on over several pages: without it a place deep in
// a long paragraph would reopen at the paragraph's first page. There is one
// place for the whole program, so opening another book starts at its
// beginning (its chapters have other ids).

/** The web-storage key of the reading place. */
export const PLACE = "kestrune.reading.place";

/** What the place needs of a block of the reading screen. */
export interface PlaceBlock {
  readonly chapter: { readonly id: string };
  /** A paragraph's words; other blocks have none, and start at 0. */
  readonly paragraph?: { readonly text?: string | null };
}

/** The stored place: the chapter's id, the count of that chapter's blocks
 * before the block at the top of the view (0 is the chapter's heading), and
 * the offset in that block's text (UTF-16 units) where the view starts. */
export interface Place {
  readonly chapter: string;
  readonly n: number;
  readonly from: number;
}

/** Where the view stands: a block of the list, and the offset in its text
 * where the first page shown starts (past 0 only inside a paragraph that
 * runs on from an earlier page). */
export interface Spot {
  readonly n: number;
  readonly from: number;
}

/** The place of the view starting at offset `from` of block `first`, or null
 * when there is no such block. */
export function placeOf(blocks: readonly PlaceBlock[], first: number, from = 0): Place | null {
  const block = blocks[first];
  if (!block) return null;
  let n = 0;
  while (first - n - 1 >= 0 && (blocks[first - n - 1] as PlaceBlock).chapter === block.chapter) n += 1;
  return { chapter: block.chapter.id, n, from: offsetWithin(block, from) };
}

/** A whole offset inside the block's text: 0 for anything else, and for a
 * block without words. */
function offsetWithin(block: PlaceBlock, from: unknown): number {
  const length = typeof block.paragraph?.text === "string" ? block.paragraph.text.length : 0;
  const at = Math.floor(Number(from));
  if (Number.isNaN(at) || at <= 0 || length === 0) return 0;
  return Math.min(at, length - 1);
}

/** The spot a stored text names over this block list: block 0 unless it
 * names a chapter of this book; never past the end of that chapter's run of
 * blocks. A place stored without an offset (or with one that is not a whole
 * offset in the block's text) starts at the block's start. */
export function spotOfPlace(blocks: readonly PlaceBlock[], stored: string | null): Spot {
  const start = { n: 0, from: 0 };
  if (stored === null) return start;
  let place: unknown;
  try {
    place = JSON.parse(stored);
  } catch {
    return start;
  }
  if (typeof place !== "object" || place === null || !("chapter" in place)) return start;
  const { chapter, n, from } = place as { chapter: unknown; n?: unknown; from?: unknown };
  const first = blocks.findIndex((block) => block.chapter.id === chapter);
  if (first < 0) return start;
  const own = (blocks[first] as PlaceBlock).chapter;
  let last = first;
  while (last + 1 < blocks.length && (blocks[last + 1] as PlaceBlock).chapter === own) last += 1;
  const count = Math.floor(Number(n));
  const wanted = first + (Number.isNaN(count) || count < 0 ? 0 : count);
  // A count past the chapter's end lands on its last block, at its start:
  // the offset was into another block.
  if (wanted > last) return { n: last, from: 0 };
  return { n: wanted, from: offsetWithin(blocks[wanted] as PlaceBlock, from) };
}

/** The storage the place lives in; reaching it may itself fail. */
export type StorageSource = () => Pick<Storage, "getItem" | "setItem">;

const webStorage: StorageSource = () => window.localStorage;

/** Stores the place of the view starting at `first`. A storage failure is
 * dropped: the screen goes on without a stored place. */
export function rememberPlace(blocks: readonly PlaceBlock[], first: Spot, storage: StorageSource = webStorage): void {
  const place = placeOf(blocks, first.n, first.from);
  if (!place) return;
  try {
    storage().setItem(PLACE, JSON.stringify({ chapter: place.chapter, n: place.n, from: place.from }));
  } catch {
    // Nothing is said: the reader is not asked to mend web storage.
  }
}

/** Where to open the book: the stored place over this block list, or the
 * start of block 0 when nothing usable is stored or storage cannot be read. */
export function placeRemembered(blocks: readonly PlaceBlock[], storage: StorageSource = webStorage): Spot {
  let stored: string | null;
  try {
    stored = storage().getItem(PLACE);
  } catch {
    return { n: 0, from: 0 };
  }
  return spotOfPlace(blocks, stored);
}
