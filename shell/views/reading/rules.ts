// The reading screen's rules that need no window: the blocks a book is laid
// out in, the pieces a paragraph's text is cut into for drawing, the footer's
// readout, and how a paragraph too tall for a page is shared out between
// pages. The screen (index.ts) measures and draws; these decide.

import { dropLines, shownTitle, type Book, type Chapter, type Paragraph } from "../../../core/model/book";
import { runsOf, type Run } from "../../../core/model/marks";
import { isBlank } from "../../../core/model/proof";

/** A chapter's heading. `title` is empty when the chapter has none, or only
 * white space. */
export interface HeadingBlock {
  readonly kind: "chapter";
  readonly n: number;
  readonly title: string;
  readonly chapter: Chapter;
}

/** The break between two scenes of a chapter. */
export interface BreakBlock {
  readonly kind: "break";
  readonly n: number;
  readonly chapter: Chapter;
}

/** A paragraph with words; `drop` is its drop cap's depth in lines (0: none). */
export interface ParagraphBlock {
  readonly kind: "paragraph";
  readonly n: number;
  readonly paragraph: Paragraph;
  readonly chapter: Chapter;
  readonly drop: number;
}

/** One unit of the book as laid out. `n`, its place in the book's block list,
 * is its identity across re-packs. */
export type Block = HeadingBlock | BreakBlock | ParagraphBlock;

/** What a page holds of one block: the whole of a heading or a break, and of a
 * paragraph the stretch [from, to) of its text (UTF-16 units). A paragraph
 * taller than a page is held by several pages, one stretch each. */
export interface Slice {
  readonly block: Block;
  readonly from: number;
  readonly to: number;
}

export type Page = readonly Slice[];

function listOf<T>(value: unknown): readonly T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

/** The book's blocks, in reading order. Each chapter opens with its heading;
 * a break stands between every two of its scenes, words or none; paragraphs
 * without words are left out; the chapter's drop cap falls on its first
 * paragraph with words, in whichever scene that lies. */
export function blocksOf(book: Book | null | undefined): Block[] {
  const blocks: Block[] = [];
  for (const chapter of listOf<Chapter>(book?.chapters)) {
    blocks.push({ kind: "chapter", n: blocks.length, title: shownTitle(chapter.title), chapter });
    let depth = dropLines(chapter.dropCap);
    listOf<Chapter["scenes"][number]>(chapter.scenes).forEach((scene, index) => {
      if (index > 0) blocks.push({ kind: "break", n: blocks.length, chapter });
      for (const paragraph of listOf<Paragraph>(scene?.paragraphs)) {
        const text = paragraph?.text;
        if (typeof text !== "string" || isBlank(text)) continue;
        blocks.push({ kind: "paragraph", n: blocks.length, paragraph, chapter, drop: depth });
        depth = 0;
      }
    });
  }
  return blocks;
}

/** The text a paragraph block draws. */
export function textOf(block: Block): string {
  return block.kind === "paragraph" ? block.paragraph.text : "";
}

/** What a chapter heading shows. */
export function headingWords(title: string): string {
  return title === "" ? "Chapter" : title;
}

/** The chapter button's name for a chapter (none: an empty page). */
export function chapterWords(chapter: Chapter | null | undefined): string {
  return shownTitle(chapter?.title) || "Chapters";
}

/**
 * A stretch of a paragraph's text as its text node on the page holds it: the
 * same units, with each line separator (U+2028) drawn as a line feed. The
 * page keeps the line feeds of verse or an address (white-space: pre-line),
 * and Chromium breaks no line at U+2028 whatever the white-space; one unit
 * for another keeps every offset counted from the page's text nodes true.
 */
export function drawnText(text: string): string {
  return text.replace(/\u2028/g, "\n");
}

// The scripts written right to left: the letters of bidirectional class R or
// AL, with the right-to-left mark (U+200F) and the Arabic letter mark (U+061C).
const RIGHT_TO_LEFT =
  /[\u061c\u200f\p{Script=Hebrew}\p{Script=Arabic}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Samaritan}\p{Script=Mandaic}\p{Script=Adlam}\p{Script=Hanifi_Rohingya}\p{Script=Yezidi}\p{Script=Mende_Kikakui}\p{Script=Phoenician}\p{Script=Imperial_Aramaic}\p{Script=Nabataean}\p{Script=Palmyrene}\p{Script=Old_South_Arabian}\p{Script=Avestan}\p{Script=Kharoshthi}]/u;
// A letter of any other script, or the left-to-right mark (U+200E).
const LETTER = /[\u200e\u200f\u061c\p{L}]/u;

/**
 * The direction a text from the copy is laid out in: that of its first
 * strong character (a letter, or a directional mark), as the web view's
 * dir="auto" finds it, and left to right without one. Worked out from the
 * whole paragraph, so every page's part of a long paragraph runs the same
 * way whatever its own first word, and never from what the marks draw.
 */
export function directionOf(text: string): "ltr" | "rtl" {
  const first = LETTER.exec(text);
  return first !== null && RIGHT_TO_LEFT.test(first[0]) ? "rtl" : "ltr";
}

/**
 * The footer's readout: "page N" or "pages N–M" for the pages shown, with
 * " of T" once every page is packed. `at` is the first page shown (from 0),
 * `count` the pages packed so far; a finished book of one page or none says
 * nothing, since there is nowhere else to be.
 */
export function whereWords(at: number, perView: number, count: number, done: boolean): string {
  if (done && count <= 1) return "";
  const first = at + 1;
  const last = Math.min(at + perView, count);
  const shown = last > first ? `pages ${first}\u2013${last}` : `page ${first}`;
  return done ? `${shown} of ${count}` : shown;
}

/** One stretch of a paragraph's text with one emphasis throughout, as drawn:
 * [from, to) in the paragraph's own offsets. */
export interface Piece {
  readonly from: number;
  readonly to: number;
  readonly text: string;
  readonly em: boolean;
  readonly strong: boolean;
}

/**
 * Cuts a paragraph's text into the pieces it is drawn in, over the stretch
 * [from, to): at the edges of its emphasis runs and at any further points
 * given (the edges of the marks drawn on it). A piece takes the emphasis of
 * the run that holds its first character. Points outside the stretch are
 * dropped, so a paragraph shared out between pages draws each page's stretch
 * with the offsets of the whole paragraph.
 */
export function piecesOf(
  text: string,
  emphasis: unknown,
  cuts: readonly number[] = [],
  from = 0,
  to = text.length,
): Piece[] {
  const start = Math.max(0, Math.min(from, text.length));
  const end = Math.max(start, Math.min(to, text.length));
  const runs: Run[] = runsOf(text, emphasis);
  const runStarts: number[] = [];
  let at = 0;
  for (const run of runs) {
    runStarts.push(at);
    at += run.text.length;
  }
  const points = new Set<number>([start, end]);
  for (const edge of runStarts) points.add(edge);
  for (const cut of cuts) points.add(cut);
  const sorted = [...points].filter((p) => p >= start && p <= end).sort((a, b) => a - b);

  const pieces: Piece[] = [];
  let r = 0;
  for (let i = 0; i + 1 < sorted.length; i += 1) {
    const a = sorted[i] as number;
    const b = sorted[i + 1] as number;
    if (a === b) continue;
    while (r + 1 < runs.length && (runStarts[r + 1] as number) <= a) r += 1;
    const run = runs[r];
    pieces.push({ from: a, to: b, text: text.slice(a, b), em: run?.em ?? false, strong: run?.strong ?? false });
  }
  return pieces;
}

/**
 * The largest `k` in [lo, hi] for which `fits(k)` holds, given that `fits`
 * holds up to some point and not after it; `lo - 1` when it holds nowhere.
 * The screen asks, by measuring, whether the text up to `k` ends above the
 * page's foot, and cuts there: about fourteen measures for a paragraph of
 * ten thousand units.
 */
export function lastFitting(lo: number, hi: number, fits: (k: number) => boolean): number {
  let found = lo - 1;
  let a = lo;
  let b = hi;
  while (a <= b) {
    const mid = a + Math.floor((b - a) / 2);
    if (fits(mid)) {
      found = mid;
      a = mid + 1;
    } else {
      b = mid - 1;
    }
  }
  return found;
}

/**
 * What `lastFitting` answers, found from a guess near the answer: the guess
 * is asked first, then points `step`, twice `step`, four times `step` away
 * from it until the answer lies between two that were asked, and only that
 * stretch is halved. A page of a long paragraph usually takes about as many
 * characters as the page before it, so a few measures find its cut.
 */
export function lastFittingNear(lo: number, hi: number, guess: number, step: number, fits: (k: number) => boolean): number {
  if (guess < lo || guess > hi || step < 1) return lastFitting(lo, hi, fits);
  let stride = Math.ceil(step);
  if (fits(guess)) {
    for (let a = guess; ; stride *= 2) {
      const b = a + stride;
      if (b >= hi) return lastFitting(a + 1, hi, fits);
      if (!fits(b)) return lastFitting(a + 1, b - 1, fits);
      a = b;
    }
  }
  for (let b = guess; ; stride *= 2) {
    const a = b - stride;
    if (a <= lo) return lastFitting(lo, b - 1, fits);
    if (fits(a)) return lastFitting(a + 1, b - 1, fits);
    b = a;
  }
}

/** Never cuts between the two halves of a character outside the basic
 * plane: a cut there moves back one unit. */
export function wholeCharacterCut(text: string, cut: number): number {
  if (cut <= 0 || cut >= text.length) return cut;
  const before = text.charCodeAt(cut - 1);
  const after = text.charCodeAt(cut);
  const splitsPair = before >= 0xd800 && before <= 0xdbff && after >= 0xdc00 && after <= 0xdfff;
  return splitsPair ? cut - 1 : cut;
}
