// The reading place: where the reader is in the book, kept in the web view's
// storage so that the book opens there again. It is a chapter and a count of
// that chapter's blocks before the top of the view, not a page number: pages
// move with the window's size and the Read/Proof choice, blocks do not. There
// is one place for the whole program, so opening another book starts at its
// beginning (its chapters have other ids).

/** The web-storage key of the reading place. */
export const PLACE = "kestrune.reading.place";

/** What the place needs of a block of the reading screen. */
export interface PlaceBlock {
  readonly chapter: { readonly id: string };
}

/** The stored place: the chapter's id and the count of that chapter's blocks
 * before the block at the top of the view (0 is the chapter's heading). */
export interface Place {
  readonly chapter: string;
  readonly n: number;
}

/** The place of block `first`, or null when there is no such block. */
export function placeOf(blocks: readonly PlaceBlock[], first: number): Place | null {
  const block = blocks[first];
  if (!block) return null;
  let n = 0;
  while (first - n - 1 >= 0 && (blocks[first - n - 1] as PlaceBlock).chapter === block.chapter) n += 1;
  return { chapter: block.chapter.id, n };
}

/** The block a stored text names over this block list: 0 unless it names a
 * chapter of this book; never past the end of that chapter's run of blocks. */
export function blockOfPlace(blocks: readonly PlaceBlock[], stored: string | null): number {
  if (stored === null) return 0;
  let place: unknown;
  try {
    place = JSON.parse(stored);
  } catch {
    return 0;
  }
  if (typeof place !== "object" || place === null || !("chapter" in place)) return 0;
  const { chapter, n } = place as { chapter: unknown; n?: unknown };
  const first = blocks.findIndex((block) => block.chapter.id === chapter);
  if (first < 0) return 0;
  const own = (blocks[first] as PlaceBlock).chapter;
  let last = first;
  while (last + 1 < blocks.length && (blocks[last + 1] as PlaceBlock).chapter === own) last += 1;
  const count = Math.floor(Number(n));
  return Math.min(first + (Number.isNaN(count) || count < 0 ? 0 : count), last);
}

/** The storage the place lives in; reaching it may itself fail. */
export type StorageSource = () => Pick<Storage, "getItem" | "setItem">;

const webStorage: StorageSource = () => window.localStorage;

/** Stores the place of block `first`. A storage failure is dropped: the
 * screen goes on without a stored place. */
export function rememberPlace(blocks: readonly PlaceBlock[], first: number, storage: StorageSource = webStorage): void {
  const place = placeOf(blocks, first);
  if (!place) return;
  try {
    storage().setItem(PLACE, JSON.stringify({ chapter: place.chapter, n: place.n }));
  } catch {
    // Nothing is said: the reader is not asked to mend web storage.
  }
}

/** The block to open the book at: the stored place over this block list, or
 * block 0 when nothing usable is stored or storage cannot be read. */
export function placeRemembered(blocks: readonly PlaceBlock[], storage: StorageSource = webStorage): number {
  let stored: string | null;
  try {
    stored = storage().getItem(PLACE);
  } catch {
    return 0;
  }
  return blockOfPlace(blocks, stored);
}
