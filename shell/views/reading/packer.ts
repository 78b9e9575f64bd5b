// The packer: how the book falls into pages. Each block is set into a ruler
// (a hidden page of the current size, built and measured by the page: the
// `Ruler` handed in) until the page is full. A paragraph taller than a
// whole page is shared out between pages at line ends, wherever it starts;
// one shorter than a page that does not fit in the room left moves whole to
// the next page, unless a heading or a break stands over it (neither may end
// a page): it then starts under them and runs on. There is no widow or
// orphan control: a page may end on one line of a paragraph and the next
// begin with its last. The pages are packed
// in runs: the run from the heading of the chapter that holds the place a
// pack starts at (a chapter always opens a page, so its pages are those a
// pack from the book's start makes), packed up to the place's page in
// moments of bounded length (the first at once), the view landing there as
// soon as that page is packed, then on to the chapter's end; and, where
// that place lies deep in the book, the run in front of that heading,
// packed in idle moments after, which gives the pages their numbers; then
// the rest of the book. The chapter in front of the first page packed is
// packed as a run of its own, in moments, when a turn back wants it, and
// first of all when the place lies on the first pages of its chapter.
//
// Its state is one object in the open (`createPacker`): the pages, the first
// page of each block, the runs, the chunk asked for. The view reads the
// pages and asks for more; it never reaches inside.

import type { Spot } from "./place";
import { lastFitting, wholeCharacterCut, type Block, type Page, type ParagraphBlock, type Slice } from "./rules";

/** The page's measure, in average characters of the reading face. */
export const MEASURE = 58;
/** Pages packed in one idle moment. */
export const CHUNK_PAGES = 12;
/** The most of an idle moment a background chunk takes, in ms: the last
 * page of a chunk may run past it, and the page is to answer within a frame
 * or two. */
const CHUNK_MS = 30;
/** The length of a moment while a move waits for the pages, in ms: longer
 * than an idle one, since the reader is waiting anyway, yet short enough that
 * a key pressed meanwhile (Escape, a turn to count) is taken within a frame
 * or three. */
const WAITING_MS = 45;
/** Pages packed per step while looking for a block's page. */
export const GO_STEP = 24;
/** How much text, in characters, may stand in front of the place a pack
 * starts from for the pages in front to be packed at once, as the book
 * falls: about sixteen pages, a few ms of measuring. Further in, the pack
 * starts at the heading of the place's chapter and the chapters in front
 * follow in idle moments. A jump as far past the pages packed so far packs
 * on to it. */
const NEAR_CHARS = 16_000;
/** How often a held packer looks again whether it is let go, in ms. */
const HELD_LOOK_MS = 50;
/** The most elements of finished pages left standing in the ruler's column. */
const GONE_KEPT = 32;
/** How much of a long paragraph is set into the ruler at once, in pages of
 * text in characters of the measure, until a page of it has been measured
 * (and at most after that): measuring the whole rest of a paragraph for
 * every page it fills would cost a book pasted as one paragraph time in the
 * square of its length. A window widens where it turns out to hold less
 * than a page. */
const WINDOW_PAGES = 3;
/** How many lines a window must reach below the page's foot before a page
 * is cut in it: the lines above the foot then break exactly as they do in
 * the whole paragraph, whose text goes on past them. */
const WINDOW_DEPTH_LINES = 3;
/** Lines more than that depth set into a window sized by the characters the
 * last page of a paragraph took, for a page that takes a little more. */
const WINDOW_SPARE_LINES = 1;

/** Where a block's element stands in the ruler's column. */
export interface Box {
  readonly top: number;
  readonly bottom: number;
  readonly height: number;
}

/**
 * A hidden page of the current size that blocks are set into and measured
 * against, one per run; `E` is its element. Its elements are built exactly
 * as they are drawn. Out of the page its elements lose their layout: the
 * packer takes it out empty.
 */
export interface Ruler<E> {
  /** Puts the ruler into the page, takes it out, and tells whether it is in. */
  attach(): void;
  detach(): void;
  attached(): boolean;
  /** The height of the page's column, and of a line of its text. */
  room(): number;
  line(): number;
  /** A slice's element, built as drawn; `open`, a window onto the start of
   * the rest of its paragraph from `slice.from`. */
  build(slice: Slice, open: boolean): E;
  append(element: E): void;
  remove(element: E): void;
  replace(old: E, element: E): void;
  insertBefore(element: E, before: E): void;
  after(before: E, element: E): void;
  /** The top of the column, and an element's box, in the same frame. */
  top(): number;
  box(element: E): Box;
  /** The foot of an element's box, or lower where the words hung under its
   * last line reach below it: where a block must end to fit above a foot. */
  foot(element: E): number;
  marginTop(element: E): number;
  paddingTop(element: E): number;
  /**
   * Where the part of a paragraph drawn in `element` from offset `from`
   * stops fitting within `room` of the column's top: the offset at which its
   * first line below that foot begins (at least one character past `from`).
   * With `near`, the search starts from a guess at the cut, `step` apart.
   */
  cut(element: E, text: string, from: number, room: number, near?: { guess: number; step: number }): number;
  /** Whether the element, drawn from `from`, can be cut at `to` where it
   * stands: the letter before the cut stands in the paragraph's own text
   * (some of it in emphasis), inside no mark, so that what is left is the
   * part's element as `build` makes it. */
  trimmable(element: E, from: number, to: number): boolean;
  /** Cuts an element drawn from `from` at `to`, where `trimmable`: it is
   * then the part's element from `from` to `to`, as `build` makes it. */
  trim(element: E, from: number, to: number): void;
}

/** A background chunk's moment: `run` gets the time left in it, in ms. The
 * first chunk of a pack may ask to wait until the view has been drawn; with
 * `after`, the moment comes that many ms later instead (a held packer looks
 * again). Answers a way to cancel it. */
export type Schedule = (run: (left: () => number) => void, afterDrawing: boolean, after?: number) => () => void;

/** What the packer tells the view, and asks it. */
export interface PackerHooks {
  /** The run from the place has ended: the pages on show are finished. */
  finished(): void;
  /** `count` pages went in front of those packed before: the pages in
   * front of the place, which gives every page its number, or the chapter
   * in front of the first page packed. */
  prepended(count: number): void;
  /** The reader pressed to turn `by` pages (a sum, negative for back) while
   * a move was awaited; that move has just been made. */
  pressed(by: number): void;
  /** A background chunk has run; `front`, on the run from the place. */
  chunked(front: boolean): void;
  /** While true, background packing waits (a test's switch). */
  held(): boolean;
  /** While true (a leaf in the air), background chunks wait their turn. */
  busy(): boolean;
}

export interface PackerOptions<E> {
  readonly blocks: readonly Block[];
  /** A fresh ruler for a run. */
  ruler(): Ruler<E>;
  schedule: Schedule;
  hooks: PackerHooks;
  /** A benchmark's switch: every paragraph measured whole and every part
   * built afresh, as the packer did before it measured in windows. */
  whole?: () => boolean;
  /** The clock the moments are reckoned by, in ms; the page's own unless a
   * test gives one, so that what a chunk packs does not hang on how fast the
   * machine is. */
  now?: () => number;
}

export interface Packer {
  /** The finished pages, in order: from the book's start once numbered,
   * else from the place the last pack started at. */
  readonly pages: readonly Page[];
  /** Whether the pages count from the book's start. */
  readonly numbered: boolean;
  /** Whether the run from the place has reached the book's end. */
  readonly done: boolean;
  /** Forgets every page and packs afresh from `spot`, kept within the book,
   * as a fresh opening at this size would: from its chapter's heading (from
   * the book's start near it) up to the page that holds it, a moment's
   * worth at once and the rest in moments that follow at once, each of
   * bounded length; `land` gets that page as soon as it is packed (within
   * this call when the first moment reaches it). Until then presses to turn
   * are counted (`count`) and made after it. The rest of the chapter
   * follows, then, in idle moments, the chapters in front, which give the
   * pages their numbers. Answers the spot. */
  packFrom(spot: Spot, land: (page: number) => void): Spot;
  /** Whether a pack waits to land on its place's page. */
  readonly landing: boolean;
  /** While the pages are not numbered, packs the chapter in front of the
   * first page packed (or, where the background has packed that far, the
   * rest of the pages in front) and puts its pages in front: a moment's
   * worth at once, and the rest in moments that follow at once, each of
   * bounded length, so that a long chapter never holds the page. Answers
   * how many pages went in front at once; when none did, they go in front
   * later (`PackerHooks.prepended`), and a move awaited meanwhile
   * (`whenPacked`) is made then. */
  packBack(): number;
  /** After a change to a paragraph's marks, forgets the pages from the one
   * before the first that holds it (with `from`, the one that holds that
   * place) and packs on from there; false when nothing is kept. */
  packFromChange(pid: string, from?: number): boolean;
  /** Packs until `want` pages are finished or the book is; with `enough`,
   * also as soon as that holds after a page. */
  packTo(want: number, until?: number, enough?: () => boolean): void;
  /** Packs on until `held`, with the ruler in throughout. */
  packOn(held: () => boolean): void;
  /** Packs on at once, a step at a time, until the pages place offset
   * `from` of block `n`: answers the page that holds it, or the last page. */
  packToPlace(n: number, from: number): number;
  /** Goes on packing in the background, in idle moments. */
  packMore(): void;
  /** The first finished page that holds offset `from` of block `n`. */
  pageHolding(n: number, from: number): number | undefined;
  /** Whether the pages packed so far tell which page holds it. */
  placed(n: number, from: number): boolean;
  /** Whether the pages packed so far hold it, or could by packing on. */
  inRun(n: number, from: number): boolean;
  /** Whether it lies a little way past what the pages packed so far hold. */
  justAhead(n: number, from: number): boolean;
  /** Where a pack that starts at offset `from` of block `n` starts its
   * first page: at the start of the word that holds the offset. */
  startOf(n: number, from: number): Spot;
  /** Where page `page` (from 1) falls by the length of the text packed so
   * far: a block near its start. */
  guessBlock(page: number): number;
  /** Stops every run and every chunk, and forgets an awaited move and a
   * landing still to come; the pages stay. */
  stop(): void;
  /** Makes `then` once `ready` holds, at once or once the background has
   * packed so far; the background packs in longer moments meanwhile. One
   * move is awaited at a time: a later one takes its place. Made, it takes
   * the place of a landing still to come. */
  whenPacked(ready: () => boolean, then: () => void): void;
  /** Forgets the move awaited, a landing still to come, and the presses
   * counted while they were. */
  forget(): void;
  /** While a move or a landing is awaited, counts a press to turn `by`
   * pages and answers true: the presses are made after it. */
  count(by: number): boolean;
}

/** A block (or the part of one) standing in the ruler's column, built and
 * decorated exactly as it will be drawn, waiting for its page. */
interface Entry<E> {
  slice: Slice;
  element: E;
  /** The element holds only a window onto its paragraph: the text goes on
   * past `slice.to`, and the block's end is not in the column. */
  open: boolean;
}

/** One run of pages being packed. */
interface Run<E> {
  /** Where this run of pages ends, before the block and offset given, or at
   * the book's end when null: the pages in front of the chapter that holds
   * the reader's place are packed as a run of their own that ends at its
   * heading (and moves back a chapter when a turn back packs one). */
  stop: Spot | null;
  /** Where its finished pages go, and the first page that holds each block,
   * by block number. */
  readonly out: Page[];
  readonly index: number[];
  /** The next block to set into the ruler, and where in its text to start
   * (past 0 only for the rest of a paragraph shared out between pages). */
  next: number;
  from: number;
  /** What stands in the ruler's column, in order: the page being filled and
   * what follows it. The page being filled is never shown or counted. */
  readonly set: Entry<E>[];
  /** The elements of finished pages, still standing above `set`, each with
   * whether it is a paragraph's. */
  gone: { element: E; paragraph: boolean }[];
  readonly ruler: Ruler<E>;
  /** The page's line height, read once per pack. */
  line?: number;
  /** The characters the last page of a paragraph shared out took: the next
   * window is sized by them, a page and a few lines, where the estimate in
   * characters of the measure may be pages too many for a narrow page. */
  pageChars?: number;
  /** About the longest a page of a paragraph shared out in the background
   * has taken lately, in ms: a chunk stops that much before its time is up. */
  slowest: number;
  /** Whether a background chunk has been asked for since the pack began. */
  started?: boolean;
  done: boolean;
}

/** A packer for one book, measuring with the rulers `options.ruler` makes. */
export function createPacker<E>(options: PackerOptions<E>): Packer {
  const { blocks, hooks } = options;
  const whole = options.whole ?? (() => false);
  const now = options.now ?? (() => performance.now());

  let pages: Page[] = [];
  /** The first page that holds each block, by block number, as far as packed. */
  let pageOf: number[] = [];
  /** The run of pages from the place the last pack started at to the end. */
  let front: Run<E> | null = null;
  /** The run of pages in front of that place, while it is being packed. */
  let behind: Run<E> | null = null;
  /** Where the last pack started: the first words of its first page. */
  let runStart: Spot = { n: 0, from: 0 };
  /** Whether the pages in front of that place are packed, so that pages
   * have their numbers; until then `pages` counts from the place. */
  let numbered = true;
  let cancelChunk: (() => void) | null = null;
  /** The move awaited, and the sum of the turns pressed meanwhile. */
  let waiting: { ready: () => boolean; then: () => void } | null = null;
  let presses = 0;
  /** The place the last pack lands on once its page is packed, and what
   * lands there: until then the front run packs in moments of their own,
   * one after the other, before anything else. */
  let landing: { n: number; from: number; land: (page: number) => void } | null = null;
  /** The first block past the chapter that holds the place the last pack
   * started from: the front run packs that far before the run in front. */
  let chapterEnd = 0;
  /** The chapter in front of the first page packed, while it is packed as
   * a run of its own that ends where that page starts (`head`: its
   * heading); its pages then go in front. */
  let back: { run: Run<E>; head: number } | null = null;
  /** A turn back waits for the pages in front of the first page packed:
   * they are packed in moments one after the other, as a landing is. */
  let backing = false;
  /** The chapter in front is packed right after the landing, before the
   * rest of the place's chapter: the place's page is among the first of
   * its chapter, and a turn back soon would want the pages in front. */
  let backSoon = false;

  function makeRun(start: Spot, stop: Spot | null, out: Page[], index: number[]): Run<E> {
    return { stop, out, index, next: start.n, from: start.from, set: [], gone: [], ruler: options.ruler(), slowest: 0, done: false };
  }

  // ------------------------------------------------------------ one page

  /** Makes the first `count` of what stands in the column a finished page.
   * Its elements stay in the column until more blocks are set, so that the
   * next page can often be measured on the same layout. */
  function finishPage(p: Run<E>, count: number): void {
    const number = p.out.length;
    const page = p.set.splice(0, count);
    for (const { slice, element } of page) {
      if (p.index[slice.block.n] === undefined) p.index[slice.block.n] = number;
      p.gone.push({ element, paragraph: slice.block.kind === "paragraph" });
    }
    p.out.push(page.map(({ slice }) => slice));
  }

  /** The end of a block's text in this run: where the run stops inside it,
   * or its length. */
  function textEnd(p: Run<E>, block: Block): number {
    if (block.kind !== "paragraph") return 0;
    return p.stop !== null && p.stop.from > 0 && block.n === p.stop.n ? p.stop.from : block.paragraph.text.length;
  }

  /** The number of the first block this run does not set. */
  function blocksEnd(p: Run<E>): number {
    if (p.stop === null) return blocks.length;
    return p.stop.from > 0 ? p.stop.n + 1 : p.stop.n;
  }

  /** What is set into the ruler for a block from offset `from`: the whole
   * of it, or of a paragraph longer than `span` a window onto its start. */
  function setFor(p: Run<E>, block: Block, from: number, span: number): Entry<E> {
    const length = textEnd(p, block);
    const open = block.kind === "paragraph" && length - from > span;
    const to = open ? wholeCharacterCut(block.paragraph.text, from + span) : length;
    const slice = { block, from, to };
    return { slice, element: p.ruler.build(slice, open), open };
  }

  /** Twice the window, or the whole rest of the paragraph once that is
   * less: built afresh in place of the window's element. */
  function widen(p: Run<E>, entry: Entry<E>): void {
    const block = entry.slice.block as ParagraphBlock;
    const text = block.paragraph.text;
    const end = textEnd(p, block);
    const { from, to } = entry.slice;
    const wider = Math.max(to + 1, from + 2 * (to - from));
    const open = wider < end;
    const slice = { block, from, to: open ? wholeCharacterCut(text, wider) : end };
    const element = p.ruler.build(slice, open);
    p.ruler.replace(entry.element, element);
    entry.slice = slice;
    entry.element = element;
    entry.open = open;
  }

  /** Takes the ruler out of the page. Out of the page its elements lose
   * their layout, so it comes out empty: the blocks that were waiting for a
   * page are set again, from where the first of them starts, when packing
   * goes on. */
  function takeOut(p: Run<E>): void {
    clearGone(p);
    const first = p.set[0];
    if (first) {
      p.next = first.slice.block.n;
      p.from = first.slice.from;
      for (const { element } of p.set) p.ruler.remove(element);
      p.set.length = 0;
    }
    p.ruler.detach();
  }

  /** Puts the ruler of run `p` into the page for a moment. */
  function ensureIn(p: Run<E>): void {
    if (!p.ruler.attached()) p.ruler.attach();
  }

  /** Takes the finished pages' elements out of the column. */
  function clearGone(p: Run<E>): void {
    for (const { element } of p.gone) p.ruler.remove(element);
    p.gone = [];
  }

  /**
   * Where the next page starts in the column's layout as it stands: the
   * column's top, or, while finished pages' elements still stand above it,
   * the top of the first block waiting less its own top margin (at the top of
   * a page a margin has nothing to collapse with). None when that block would
   * look different at the top of a page: a heading gains room above it, and a
   * paragraph straight after a heading or a break would get back its indent.
   */
  function pageTop(p: Run<E>): number | null {
    const first = p.set[0];
    const before = p.gone[p.gone.length - 1];
    if (!first || !before) return p.ruler.top();
    const kind = first.slice.block.kind;
    if (kind === "chapter" || (kind === "paragraph" && !before.paragraph)) return null;
    const margin = kind === "break" ? p.ruler.marginTop(first.element) : 0;
    return p.ruler.box(first.element).top - margin;
  }

  /**
   * Packs one run of pages until `want` of its pages are finished or it
   * ends; with `enough`, also as soon as that holds after a page. Blocks are
   * set into the ruler's column several pages' worth at a time, and one
   * layout then tells where pages end: the first block whose foot passes the
   * page's foot opens the next page (a block never reads ahead, so setting
   * several at once measures exactly as setting them one by one). A chapter
   * heading always opens a page; a paragraph too tall for a whole page is
   * shared out between pages at line ends, and one shorter than a page that
   * does not fit in the room left moves whole to the next, unless a heading
   * or a break stands over it (`startsHere`). The ruler goes in, is measured
   * against and comes out within this call (or the caller's), so it is never
   * painted.
   */
  function packRun(p: Run<E>, want: number, until = Infinity, enough?: () => boolean): void {
    if (p.done) return;
    const out = p.out;
    // A caller packing several chunks at once puts the ruler in around them.
    const attached = p.ruler.attached();
    if (!attached) p.ruler.attach();
    const room = p.ruler.room();
    p.line ??= p.ruler.line();
    const line = p.line;
    // About a page of text, counted in characters of the measure, and how
    // many pages of it to set at a time.
    const page = Math.max(MEASURE, (room / line) * MEASURE);
    // In the background (`until` given) fewer at a time: one layout of many
    // pages of text, marks drawn in it, can outlast the moment on its own.
    const ahead = Math.min(until === Infinity ? 16 : 6, Math.max(3.5, want - out.length + 2.5));
    const span = whole() ? Infinity : Math.ceil(page * WINDOW_PAGES);
    // In the background a chunk also ends when its time is up, after at
    // least one page; while a long paragraph is shared out, before the time
    // is up by as much as one of its pages lately took, so that the chunk
    // keeps within the moment it was given.
    const first = out.length;
    while (out.length < want && (out.length === first || (now() + p.slowest < until && !enough?.()))) {
      const began = now();
      const fits = fitting(p, room, page, ahead, span);
      if (fits === null) break; // nothing left to pack
      // A paragraph taller than a page starts under the blocks before it:
      // it is cut at a line's end wherever it starts.
      const tall = fits > 0 ? startsHere(p, fits, room, line) : false;
      if (fits > 0 && !tall) {
        // A heading or a break never ends a page: where what follows it
        // cannot start under it, it opens the next page instead.
        // (All that stands fitting, before a heading or the end, is no cut.)
        const cut = fits < p.set.length && fits > 1 && keeps(p, fits - 1);
        finishPage(p, cut ? fits - 1 : fits);
        continue;
      }
      // The first block alone is taller than the page, or a paragraph taller
      // than a page starts below the first blocks: measured again on a
      // column that holds this page alone. A paragraph at the top of the
      // page is measured where it stands instead, under the finished pages'
      // elements, from its own top: taking them out first would cost a
      // layout of its own for every page of a long paragraph. (Not more
      // than a few dozen of them: a book pasted as one paragraph would
      // otherwise stand whole in the column.)
      const entry = p.set[fits] as Entry<E>;
      const base = fits === 0 && entry.slice.block.kind === "paragraph" && p.gone.length <= GONE_KEPT ? pageTop(p) : null;
      if (base === null) clearGone(p);
      if (entry.slice.block.kind === "paragraph") {
        shareOut(p, fits, room, line, span, base ?? undefined);
        // Only the pages of a paragraph shared out, in the background, count
        // towards the margin: each of them is measured on its own, so a run
        // of them ends a chunk late by a whole page's measuring. A step far
        // slower than the rest is forgotten again over the next few.
        if (until !== Infinity) p.slowest = Math.max(now() - began, p.slowest * 0.8);
      } else {
        finishPage(p, 1); // drawn clipped at the page's foot
      }
    }
    if (!attached) takeOut(p);
    if (p.next >= blocksEnd(p) && p.set.length === 0) {
      clearGone(p);
      p.ruler.detach();
      p.done = true;
      if (p === behind) {
        back = null;
        backing = false;
        backSoon = false;
        numberPages(p);
        return;
      }
      if (back?.run === p) {
        backPacked(p);
        return;
      }
      if (p !== front) return;
      if (out.length === 0) out.push([]);
      // Before the landing the view still shows the pages of the last pack.
      if (!landing) hooks.finished();
    }
  }

  /** Whether the entry at `at` of what stands in the column must not end a
   * page: a heading, or a break between scenes. */
  function keeps(p: Run<E>, at: number): boolean {
    const kind = p.set[at]?.slice.block.kind;
    return kind === "chapter" || kind === "break";
  }

  /** Whether the block at `over`, the first that passes the page's foot
   * below blocks that fit, is a paragraph to start on this page, with room
   * left on it for its first lines (as many as its drop cap sinks): one
   * taller than a whole page, or one under a heading or a break, which must
   * not end the page. It then starts here and runs on over the next. */
  function startsHere(p: Run<E>, over: number, room: number, line: number): boolean {
    const entry = p.set[over];
    if (!entry || entry.slice.block.kind !== "paragraph" || entry.slice.from > 0) return false;
    const box = p.ruler.box(entry.element);
    if (!entry.open && box.height <= room + 0.5 && !keeps(p, over - 1)) return false;
    let top = pageTop(p);
    if (top === null) {
      clearGone(p);
      top = p.ruler.top();
    }
    const lines = Math.max(1, entry.slice.block.drop);
    const padding = p.ruler.paddingTop(entry.element);
    return top + room - p.ruler.box(entry.element).top - padding >= lines * line + 1;
  }

  /** Sets blocks into the column until it holds more than a page, a heading
   * waits for a page of its own, or the book ends; then answers how many of
   * those standing at the top fit on one page: 0 when not even the first
   * does, null when nothing is left to pack. */
  function fitting(p: Run<E>, room: number, page: number, ahead: number, span: number): number | null {
    let low = page * 1.5;
    let want = page * ahead;
    for (;;) {
      let chars = 0;
      for (const { slice } of p.set) chars += slice.to - slice.from + MEASURE;
      const headingWaits = () => blocks[p.next]?.kind === "chapter" && p.set.length > 0;
      // Nothing is set after a window: the rest of its text comes first.
      const windowLast = p.set[p.set.length - 1]?.open === true;
      // Topped up when less than a page and a half waits, and then to as
      // many pages as the caller wants, within limits: one layout then tells
      // where several pages end, and every layout has a cost of its own.
      if (p.next < blocksEnd(p) && chars < low && !headingWaits() && !windowLast) {
        // More blocks are set below what stands, and the web view lays out
        // only the new ones; the finished pages' elements go from time to
        // time, in one change with the new blocks.
        if (p.gone.length > GONE_KEPT) clearGone(p);
        while (p.next < blocksEnd(p) && chars < want && !headingWaits()) {
          const entry = setFor(p, blocks[p.next] as Block, p.from, windowSpan(p, room, span));
          p.from = 0;
          p.ruler.append(entry.element);
          p.set.push(entry);
          p.next += 1;
          chars += entry.slice.to - entry.slice.from + MEASURE;
          if (entry.open) break;
        }
      }
      if (p.set.length === 0) return null;
      let top = pageTop(p);
      if (top === null) {
        clearGone(p);
        top = p.ruler.top();
      }
      const foot = top + room + 0.5;
      const over = p.set.findIndex(({ element }) => p.ruler.foot(element) > foot);
      if (over >= 0) return over;
      // A window that fits may hold less than its paragraph's rest, which
      // may not: measured again wider.
      const last = p.set[p.set.length - 1] as Entry<E>;
      if (last.open) {
        widen(p, last);
        continue;
      }
      if (p.next >= blocksEnd(p) || blocks[p.next]?.kind === "chapter") return p.set.length;
      low = chars + page; // all of it fits: set more
      want = chars + page * ahead;
    }
  }

  /** How much of a long paragraph to set into the ruler at once: a page and
   * a few lines by what the last page shared out took, once one has, and
   * never more than `span`. */
  function windowSpan(p: Run<E>, room: number, span: number): number {
    if (p.pageChars === undefined || p.line === undefined) return span;
    const lines = Math.max(1, room / p.line);
    return Math.min(span, Math.ceil(p.pageChars * (1 + (WINDOW_DEPTH_LINES + WINDOW_SPARE_LINES) / lines)));
  }

  /** Puts the lines of a too-tall paragraph, the entry at `at` of what
   * stands in the column (below the blocks that start the page, or at its
   * top), that fit on this page, and leaves the rest standing at the top of
   * the column for the next. */
  function shareOut(p: Run<E>, at: number, room: number, line: number, span: number, base?: number): void {
    const ruler = p.ruler;
    // Where the page starts: the column's top, or, for a paragraph's rest
    // standing under finished pages' elements (`base`), its own top.
    const top = () => base ?? ruler.top();
    // The room measured from the column's top, as the ruler cuts.
    const reach = (height: number) => (base === undefined ? height : height + (base - ruler.top()));
    const first = p.set[at] as Entry<E>;
    const block = first.slice.block as ParagraphBlock;
    const text = block.paragraph.text;
    const end = textEnd(p, block);
    const from = first.slice.from;
    // A window is cut only where its text reaches lines below the foot, so
    // that no line above breaks as the window's own last line would.
    const deep = room + WINDOW_DEPTH_LINES * line;
    while (first.open && ruler.box(first.element).bottom - top() <= deep) widen(p, first);
    let piece = first;
    let shrink = 0;
    // This page's cut is first looked for about where the last page's
    // characters reach, half a line's characters at a time.
    const near =
      p.pageChars === undefined || whole() || at > 0 ? undefined : { guess: from + p.pageChars, step: (p.pageChars * line) / room / 2 };
    let cut = ruler.cut(first.element, text, from, reach(room), near);
    while (shrink < room) {
      if (cut < end && cut !== piece.slice.to) {
        const slice = { block, from, to: cut };
        // Where no mark is cut, the element is cut where it stands, and is
        // then the part's as it would be built: the web view lays out again
        // only the lines at its end, not a page of new ones.
        if (!whole() && ruler.trimmable(piece.element, from, cut)) {
          ruler.trim(piece.element, from, cut);
          piece = { slice, element: piece.element, open: false };
        } else {
          const element = ruler.build(slice, false);
          ruler.insertBefore(element, first.element);
          // (A window cut where it stands stays, to be replaced by the rest.)
          if (piece !== first && piece.element !== first.element) ruler.remove(piece.element);
          piece = { slice, element, open: false };
        }
      }
      // The part ends above the foot with the words hung under its last
      // line: the cut is measured on letters alone.
      if (ruler.foot(piece.element) - top() <= room + 0.5) break;
      // What hangs under the part, or its own last line, took more room
      // than its lines did inside the whole: one line fewer.
      shrink += line;
      cut = ruler.cut(piece.element, text, from, reach(room - shrink));
    }
    if (piece === first && first.open) {
      // No cut in the window after all: the paragraph's whole rest decides.
      while (first.open) widen(p, first);
      shareOut(p, at, room, line, span, base);
      return;
    }
    if (at > 0 && (piece === first || ruler.foot(piece.element) - top() > room + 0.5)) {
      // Below other blocks no line of it found room after all: the paragraph
      // starts the next page, as it stood.
      const again = setFor(p, block, from, windowSpan(p, room, span));
      if (piece.element !== first.element) ruler.remove(piece.element);
      ruler.replace(first.element, again.element);
      p.set.splice(at, 1, again);
      finishPage(p, at > 1 && keeps(p, at - 1) ? at - 1 : at);
      return;
    }
    if (piece === first) {
      finishPage(p, 1); // it fits after all, or cannot be cut: drawn clipped
      return;
    }
    // The rest's window: about a page and a few lines by what this page
    // took, never more than the estimate; one that falls short is widened.
    // A part that starts below other blocks says nothing about a page.
    if (at === 0) p.pageChars = piece.slice.to - from;
    const rest = setFor(p, block, piece.slice.to, windowSpan(p, room, span));
    if (piece.element === first.element) ruler.after(piece.element, rest.element);
    else ruler.replace(first.element, rest.element);
    p.set.splice(at, 1, piece, rest);
    finishPage(p, at + 1);
  }

  // ------------------------------------------------------------- the runs

  function packTo(want: number, until = Infinity, enough?: () => boolean): void {
    if (front) packRun(front, want, until, enough);
  }

  function packOn(held: () => boolean): void {
    const p = front;
    if (!p || p.done || held()) return;
    const attached = p.ruler.attached();
    if (!attached) p.ruler.attach();
    while (!p.done && front === p && !held()) packRun(p, p.out.length + 4, Infinity, held);
    if (!attached) takeOut(p);
  }

  function pageHolding(n: number, from: number): number | undefined {
    const first = pageOf[n];
    if (first === undefined || from <= 0) return first;
    for (let page = first; page < pages.length; page += 1) {
      const slice = pages[page]?.find((s) => s.block.n === n);
      if (!slice) break;
      if (from < slice.to) return page;
    }
    return first;
  }

  /** Whether the pages packed so far tell which page holds offset `from` of
   * block `n`: the page with its start is packed and, for an offset inside
   * a paragraph shared out between pages, a page with text past the offset.
   * The rest of a paragraph many pages long need not be packed first. */
  function placed(n: number, from: number): boolean {
    if (pageOf[n] === undefined) return false;
    if (from === 0 || pageOf[n + 1] !== undefined) return true;
    const slice = pages[pages.length - 1]?.find((s) => s.block.n === n);
    return slice !== undefined && from < slice.to;
  }

  function packToPlace(n: number, from: number): number {
    packToward(n, from, Infinity);
    return pageAt(n, from);
  }

  /** The page that holds offset `from` of block `n`, or the last page. */
  function pageAt(n: number, from: number): number {
    return pageHolding(n, from) ?? Math.max(0, pages.length - 1);
  }

  /**
   * Packs the front run on until the pages place offset `from` of block
   * `n`, or the moment ends at `until` (after a page at least). Up to a step
   * of pages at a time, with the ruler in throughout, but no further than
   * the page that holds the place: in a paragraph many pages long each page
   * costs a measuring of its own.
   */
  function packToward(n: number, from: number, until: number): void {
    // A step is as many pages as the text up to the place seems to fill, by
    // the pages packed so far (a page's worth before any): the text set into
    // the ruler at once follows the step, and a place a page away, such as
    // a chapter's heading, is not measured with sixteen pages of text.
    const run = front;
    const held = () => placed(n, from);
    if (!run || run.done || held()) return;
    const wanted = charsBefore(n) + from;
    const attached = run.ruler.attached();
    if (!attached) run.ruler.attach();
    while (front === run && !run.done && !held()) {
      const top = pages[0]?.[0];
      const packed = charsBefore(run.next) + run.from - (top ? charsBefore(top.block.n) + top.from : 0);
      const perPage = pages.length > 0 ? Math.max(MEASURE, packed / pages.length) : Infinity;
      const ahead = Math.ceil(Math.max(0, wanted - charsBefore(run.next) - run.from) / perPage);
      // In a moment of bounded length a page at a time, with as little text
      // set into the ruler at once as packing sets: one layout of it is the
      // most a moment can run past its end.
      const step = until === Infinity ? Math.min(GO_STEP, ahead + 1) : 1;
      packRun(run, pages.length + Math.max(1, step), until, held);
      if (now() >= until) break;
    }
    if (!attached) takeOut(run);
  }

  function inRun(n: number, from: number): boolean {
    return numbered || n > runStart.n || (n === runStart.n && from >= runStart.from);
  }

  function justAhead(n: number, from: number): boolean {
    if (!front || front.done) return false;
    return charsBefore(n) + from - (charsBefore(front.next) + front.from) <= NEAR_CHARS;
  }

  function startOf(n: number, from: number): Spot {
    const block = blocks[n];
    if (from <= 0 || block?.kind !== "paragraph") return { n, from: 0 };
    const text = block.paragraph.text;
    let start = Math.min(from, text.length - 1);
    while (start > 0 && !/\s/.test(text[start - 1] as string)) start -= 1;
    return { n, from: start };
  }

  function guessBlock(page: number): number {
    if (!front || pages.length === 0) return 0;
    const perPage = (charsBefore(front.next) + front.from) / pages.length;
    return Math.max(0, lastFitting(0, blocks.length - 1, (k) => charsBefore(k) <= (page - 1) * perPage));
  }

  function stop(): void {
    forget();
    cancelChunk?.();
    cancelChunk = null;
    front?.ruler.detach();
    behind?.ruler.detach();
    back?.run.ruler.detach();
    front = null;
    behind = null;
    back = null;
    backing = false;
    backSoon = false;
  }

  /** The heading of the chapter that holds block `n`. */
  function chapterStart(n: number): number {
    let k = Math.max(0, Math.min(n, blocks.length - 1));
    while (k > 0 && blocks[k]?.kind !== "chapter") k -= 1;
    return k;
  }

  /**
   * The start of every pack: the pages forgotten, and a run from the heading
   * of the chapter that holds `spot` (a chapter always opens a page, so its
   * pages are those a pack from the book's start makes), packed at once to
   * the page that holds the spot. Near the book's start the run starts at
   * the book's start. The pages in front of the run are packed after, in
   * idle moments, as a run that ends at its heading; until then the pages
   * have no numbers.
   */
  function packFrom(spot: Spot, land: (page: number) => void): Spot {
    stop();
    pages = [];
    pageOf = [];
    const n = Math.max(0, Math.min(spot.n, blocks.length - 1));
    const block = blocks[n];
    const from = block?.kind === "paragraph" && spot.n === n ? Math.max(0, Math.min(spot.from, block.paragraph.text.length - 1)) : 0;
    const near = charsBefore(n) + from <= NEAR_CHARS;
    runStart = { n: near ? 0 : chapterStart(n), from: 0 };
    front = makeRun(runStart, null, pages, pageOf);
    behind = runStart.n === 0 ? null : makeRun({ n: 0, from: 0 }, runStart, [], []);
    numbered = behind === null;
    chapterEnd = n + 1;
    while (chapterEnd < blocks.length && blocks[chapterEnd]?.kind !== "chapter") chapterEnd += 1;
    landing = { n, from, land };
    // The first moment at once: most places lie within a moment of their
    // chapter's heading, and land before the page is drawn again.
    packToward(n, from, now() + CHUNK_MS);
    keepWaiting();
    return { n, from };
  }

  /** Whether the front run has packed the chapter that holds the place it
   * was packed for. */
  function chapterPacked(run: Run<E>): boolean {
    return run.done || run.next > chapterEnd || (run.next === chapterEnd && run.set.length === 0);
  }

  /** The run whose last page is the one in front of the first page
   * packed: the run in front of the place, once the background has packed
   * into the chapter in front, else that chapter as a run of its own (the
   * run in front then ends at its heading). None once numbered. */
  function backRun(): Run<E> | null {
    if (numbered || !behind || behind.done || !front) return null;
    if (back) return back.run;
    const head = chapterStart(runStart.n - 1);
    if (behind.next >= head) return behind;
    back = { run: makeRun({ n: head, from: 0 }, runStart, [], []), head };
    behind.stop = { n: head, from: 0 };
    return back.run;
  }

  /** A moment of packing the pages in front of the first page packed, up
   * to `until`: answers how many went in front. */
  function packBackUntil(until: number): number {
    const run = backRun();
    if (!run) return 0;
    const before = pages.length;
    ensureIn(run);
    do packRun(run, run.out.length + GO_STEP, until);
    while (!run.done && now() < until);
    takeOut(run);
    return pages.length - before;
  }

  function packBack(): number {
    if (numbered || !behind || !front) return 0;
    // The first moment at once: a short chapter in front is packed within
    // it, and the turn is made before the page is drawn again.
    const added = packBackUntil(now() + CHUNK_MS);
    if (added > 0 || numbered) return added;
    // The rest in moments one after the other, the pages on show answering
    // meanwhile; the turn waits for them (`whenPacked`).
    backing = true;
    cancelChunk?.();
    cancelChunk = null;
    packMore();
    return 0;
  }

  /** The chapter in front of the first page packed is packed: its pages go
   * in front, and the run in front of the place ends at its heading. */
  function backPacked(run: Run<E>): void {
    if (!back || back.run !== run) return;
    runStart = { n: back.head, from: 0 };
    back = null;
    backing = false;
    backSoon = false;
    prepend(run);
    keepWaiting();
  }

  /** Puts the pages of a run that ended where the first page packed starts
   * in front of the pages. */
  function prepend(run: Run<E>): void {
    const count = run.out.length;
    pages.unshift(...run.out);
    const index = run.index.slice();
    pageOf.forEach((page, n) => {
      if (index[n] === undefined) index[n] = page + count;
    });
    pageOf.length = 0;
    index.forEach((page, n) => {
      pageOf[n] = page;
    });
    hooks.prepended(count);
  }

  function packFromChange(pid: string, from?: number): boolean {
    if (!front || !numbered || pages.length === 0) return false;
    const block = blocks.findIndex((b) => b.kind === "paragraph" && b.paragraph.id === pid);
    const holding = block < 0 ? undefined : from === undefined ? pageOf[block] : pageHolding(block, from);
    // A page that starts inside the paragraph, before the changed place,
    // stays too: the page in front of it ends at a line's end before the
    // place, and nothing drawn after that end moves its lines.
    const opens = holding === undefined || from === undefined ? undefined : pages[holding]?.[0];
    const inside = opens !== undefined && opens.block.n === block && opens.from > 0 && opens.from < (from ?? 0);
    const keep = Math.max(0, (holding ?? pages.length) - (inside ? 0 : 1));
    const start = pages[keep]?.[0];
    if (keep === 0 || !start) return false;
    stop();
    pages.length = keep;
    // A continued part starts the page: its block's first page stays known.
    pageOf.length = start.from > 0 ? start.block.n + 1 : start.block.n;
    front = makeRun({ n: start.block.n, from: start.from }, null, pages, pageOf);
    return true;
  }

  /** The characters of the blocks in front of block `n`, each block
   * counting a line's worth besides its words. */
  let charsFront: number[] | null = null;
  function charsBefore(n: number): number {
    if (!charsFront) {
      charsFront = [0];
      let sum = 0;
      for (const block of blocks) {
        sum += (block.kind === "paragraph" ? block.paragraph.text.length : 0) + MEASURE;
        charsFront.push(sum);
      }
    }
    return charsFront[Math.max(0, Math.min(n, blocks.length))] ?? 0;
  }

  /** The pages in front of the reader's place are packed: they go in front
   * of the pages from the place, and every page has its number. */
  function numberPages(run: Run<E>): void {
    behind = null;
    numbered = true;
    prepend(run);
    keepWaiting();
  }

  // ------------------------------------------------------- moves awaited

  function whenPacked(ready: () => boolean, then: () => void): void {
    forgetMove();
    if (ready()) {
      landing = null;
      then();
      return;
    }
    waiting = { ready, then };
    packMore();
  }

  function forgetMove(): void {
    waiting = null;
    presses = 0;
  }

  function forget(): void {
    forgetMove();
    landing = null;
  }

  function count(by: number): boolean {
    if (!waiting && !landing) return false;
    presses += by;
    return true;
  }

  /** Lands once the place's page is packed, and makes the move awaited once
   * it can be made, each with the presses counted meanwhile after it. */
  function keepWaiting(): void {
    const aim = landing;
    if (aim && (placed(aim.n, aim.from) || !front || front.done)) {
      landing = null;
      const page = pageAt(aim.n, aim.from);
      // On the first pages of its chapter the place is a turn or two from
      // the pages in front, which are packed next.
      if (!numbered && page < 2) backSoon = true;
      aim.land(page);
      if (!waiting && presses !== 0) {
        const by = presses;
        presses = 0;
        hooks.pressed(by);
      }
    }
    const wait = waiting;
    if (!wait || !wait.ready()) return;
    const by = presses;
    // The move made takes the place of a landing still to come: the view
    // never moves after it without the reader.
    forget();
    wait.then();
    if (by !== 0) hooks.pressed(by);
  }

  // -------------------------------------------------------- the background

  /** The run the background packs next: the place's chapter first, so that
   * the view lands and every page of that chapter is exact, then the pages
   * in front of it, so that the pages are numbered soon, then the rest. */
  function backgroundRun(): Run<E> | null {
    if (front && !front.done && landing) return front;
    // A turn back waiting, or a place among the first pages of its chapter:
    // the pages just in front of the first page packed.
    // (Once begun, that chapter is packed before the run in front of it,
    // whose pages go in front of its own.)
    if (back || backing || backSoon) {
      const run = backRun();
      if (run) return run;
      backing = false;
      backSoon = false;
    }
    if (front && !front.done && behind && !behind.done && !chapterPacked(front)) return front;
    if (behind && !behind.done) return behind;
    return front && !front.done ? front : null;
  }

  /** A moment of packing toward the place a pack lands on: as long as a
   * background chunk may take, one after the other at once, since the
   * reader is waiting for the page (the presses made meanwhile are
   * counted). */
  function landChunk(): void {
    const aim = landing;
    if (!aim) return;
    packToward(aim.n, aim.from, now() + CHUNK_MS);
    keepWaiting();
    packMore();
  }

  function packMore(): void {
    const run = backgroundRun();
    if (!run || cancelChunk) return;
    // The moments of a landing follow each other at once; the first chunk
    // after it waits until the page landed on has been drawn.
    const urgent = landing !== null || backing;
    const first = !urgent && !run.started;
    if (!urgent) run.started = true;
    cancelChunk = options.schedule((left) => {
      cancelChunk = null;
      // A test's hold and a leaf in the air hold the background only.
      if (landing) {
        landChunk();
        return;
      }
      if (backing) {
        packBackUntil(now() + CHUNK_MS);
        keepWaiting();
        packMore();
        return;
      }
      if (hooks.held()) {
        cancelChunk = options.schedule(() => {
          cancelChunk = null;
          packMore();
        }, false, HELD_LOOK_MS);
        return;
      }
      const p = backgroundRun();
      if (!p) return;
      if (hooks.busy()) {
        packMore();
        return;
      }
      // Chunks of twelve pages, as many as the moment has room for: a page
      // in the middle of a chunk is the last when the time is up, so the page
      // never stops answering for long. The moment is taken as at most
      // CHUNK_MS, since the page that ends a chunk may run past it.
      // While a move waits for the pages, the moments are as long as a
      // chunk may take, idle or not: the reader is waiting anyway, and the
      // presses made meanwhile are counted.
      const until = now() + (waiting ? WAITING_MS : Math.max(1, Math.min(CHUNK_MS, left())));
      // The place's chapter ends a chunk, and the run in front follows.
      const enough = p === front && behind && !behind.done ? () => chapterPacked(p) : undefined;
      ensureIn(p);
      do packRun(p, p.out.length + CHUNK_PAGES, until, enough);
      while (!p.done && backgroundRun() === p && now() + p.slowest < until && !hooks.busy());
      takeOut(p);
      hooks.chunked(front !== null && !front.done && p === front);
      keepWaiting();
      packMore();
    }, first && !waiting && !urgent, urgent ? 0 : undefined);
  }

  return {
    get pages() {
      return pages;
    },
    get numbered() {
      return numbered;
    },
    get done() {
      return Boolean(front?.done);
    },
    get landing() {
      return landing !== null;
    },
    packFrom,
    packBack,
    packFromChange,
    packTo,
    packOn,
    packToPlace,
    packMore,
    pageHolding,
    placed,
    inRun,
    justAhead,
    startOf,
    guessBlock,
    stop,
    whenPacked,
    forget,
    count,
  };
}
