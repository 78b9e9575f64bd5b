// The marking half of the reading screen, in the part that needs no window:
// which marks a paragraph shows, where they cut its words and what they draw
// there, what the gesture bar offers and says, where the bar and the panel
// stand, and the proposed mark that the rules judge before anything is
// recorded. The screen (marks.ts) draws and listens; these decide.
//
// Offsets are model offsets: UTF-16 units of the paragraph's own text, never
// offsets into what the page draws.

import type { ReadMark } from "../../../core/model/marking";
import { anchor, contextOf, proofOf, type MarkShape } from "../../../core/model/proof";

/** One button of the gesture bar: the kind it places, its label, the
 * question it asks when the mark needs words, and whether it places its mark
 * at one spot between two characters. */
export interface Gesture {
  readonly kind: string;
  readonly label: string;
  readonly asks: string | null;
  readonly point: boolean;
}

const gesture = (kind: string, label: string, asks: string | null = null, point = false): Gesture =>
  Object.freeze({ kind, label, asks, point });

/** The bar's buttons, in the order offered. */
export const GESTURES: readonly Gesture[] = Object.freeze([
  gesture("strike", "Take out"),
  gesture("replace", "Replace\u2026", "Replace with:"),
  gesture("insert", "Insert\u2026", "Insert:", true),
  gesture("transpose", "Swap"),
  gesture("closeup", "Close up"),
  gesture("caps", "Caps"),
  gesture("lower", "Lower"),
  gesture("para", "\u00b6", null, true),
  gesture("note", "Note\u2026", "Note:"),
]);

/** How far below the middle of the line box the pointer caret hangs, as a
 * share of the paragraph's font size. */
export const FOOT = 0.37;
/** The font size that stands in when a paragraph's cannot be read. */
export const FOOT_SIZE = 18;
/** The most units of the selected words the bar's caption quotes. */
export const QUOTE_UNITS = 40;
/** How far the bar and the panel keep from the window's edges, in px. */
export const EDGE = 6;
/** How far above their spot the bar and the panel stand, in px. */
export const ABOVE = 8;

/** The pointer caret's drawing. */
export const CARET =
  '<svg viewBox="0 0 20 11" width="20" height="11" aria-hidden="true"><path d="M3 9 L10 3 L17 9" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/></svg>';

/** The caption of a bar at one spot. */
export const AT_SPOT = "At this spot.";

/** The gestures the bar offers: only the point gestures at a spot, all nine
 * over a range. */
export function gesturesFor(from: number, to: number): readonly Gesture[] {
  return from === to ? GESTURES.filter((g) => g.point) : GESTURES;
}

/** The bar's quiet caption: the place at a spot, else the selected words
 * between quotation marks, cut after `QUOTE_UNITS` units. */
export function quietCaption(from: number, to: number, quote: string): string {
  if (from === to) return AT_SPOT;
  if (quote === "") return "";
  const shown = quote.length > QUOTE_UNITS ? `${quote.slice(0, QUOTE_UNITS)}\u2026` : quote;
  return `\u201c${shown}\u201d`;
}

/** Every mark to draw in Proof, filed under its paragraph in the session's
 * order: grouped once per pack, so drawing costs the marks plus the
 * paragraphs, never their product. Read files nothing here. */
export function gather(placed: readonly ReadMark[], proofing: boolean): Map<string, ReadMark[]> {
  const by = new Map<string, ReadMark[]>();
  if (!proofing) return by;
  for (const mark of placed) {
    const list = by.get(mark.paragraphId);
    if (list) list.push(mark);
    else by.set(mark.paragraphId, [mark]);
  }
  return by;
}

/** A mark drawn over words: the stretch it covers now. */
export interface Cover {
  readonly mark: ReadMark;
  readonly from: number;
  readonly to: number;
}

/** A mark drawn between two characters, at `at`. */
export interface Point {
  readonly mark: ReadMark;
  readonly at: number;
}

/** What a paragraph's marks draw over its words, in the marks' order, and
 * the offsets at which they cut its text. */
export interface Drawing {
  readonly covers: readonly Cover[];
  readonly points: readonly Point[];
  readonly cuts: readonly number[];
}

/** Places each mark in the paragraph's model text. A mark about the whole
 * paragraph, or whose words are gone, draws nothing over the words (its note
 * still hangs under the paragraph); a point kind is a point; every other
 * mark, a kind no row names included, covers its stretch. */
export function drawingOf(marks: readonly ReadMark[], text: string): Drawing {
  const covers: Cover[] = [];
  const points: Point[] = [];
  const cuts = new Set<number>();
  for (const mark of marks) {
    const at = anchor(mark, text);
    if (at.state === "whole" || at.state === "lost") continue;
    if (proofOf(mark.kind)?.point) {
      points.push({ mark, at: at.from });
      cuts.add(at.from);
    } else {
      covers.push({ mark, from: at.from, to: at.to });
      cuts.add(at.from);
      cuts.add(at.to);
    }
  }
  return { covers, points, cuts: [...cuts].sort((a, b) => a - b) };
}

/** The points standing at an offset, in the order of the marks. */
export function pointsAt(drawing: Drawing, offset: number): Point[] {
  return drawing.points.filter((p) => p.at === offset);
}

/** What a wrapper over the piece [a, b) says: the distinct kinds of the marks
 * covering it whole, in order of first appearance, their ids (as the
 * attribute lists them, and each exactly: an id from a file may hold a
 * space), and the words of the first replacement among them. Null when no
 * mark covers it whole. */
export interface Wrapper {
  readonly kinds: string;
  readonly ids: string;
  readonly marks: readonly string[];
  readonly added: string | null;
}

export function wrapperOf(drawing: Drawing, a: number, b: number): Wrapper | null {
  const over = drawing.covers.filter((c) => c.from <= a && c.to >= b);
  if (over.length === 0) return null;
  const kinds: string[] = [];
  for (const { mark } of over) if (!kinds.includes(mark.kind)) kinds.push(mark.kind);
  const replacing = over.find(({ mark }) => mark.kind === "replace" && mark.text !== "");
  const marks = over.map(({ mark }) => mark.id);
  return { kinds: kinds.join(" "), ids: marks.join(" "), marks, added: replacing?.mark.text ?? null };
}

/** The words a point draws under the line. */
export function pointWords(mark: Pick<ReadMark, "kind" | "text">): string {
  if (mark.kind === "para") return "\u00b6";
  return mark.text !== "" ? mark.text : "^";
}

/** The line a note hangs under its paragraph. */
export function noteLine(mark: Pick<ReadMark, "by" | "note">): string {
  return mark.by !== "" ? `${mark.by}: ${mark.note}` : mark.note;
}

/** Where a bar or a panel of this size stands over its spot, in CSS pixels
 * against the window: above the spot, kept off the window's edges. */
export function placeOver(
  spot: { readonly top: number; readonly left: number },
  width: number,
  height: number,
  windowWidth: number,
): { top: number; left: number } {
  return {
    top: Math.max(EDGE, Math.round(spot.top - height - ABOVE)),
    left: Math.round(Math.min(Math.max(EDGE, spot.left), windowWidth - width - EDGE)),
  };
}

/** Where the pointer caret hangs: just below the letters' foot. A collapsed
 * range measures the whole line box, and at the page's line height the
 * letters stand in its middle. */
export function footOf(box: { readonly top: number; readonly height: number }, fontSize: number): number {
  const size = Number.isFinite(fontSize) && fontSize > 0 ? fontSize : FOOT_SIZE;
  return box.top + box.height / 2 + size * FOOT;
}

/** A proposed mark, as the rules judge it. */
export interface Proposal extends MarkShape {
  readonly kind: string;
  readonly from: number;
  readonly to: number;
  readonly quote: string;
  readonly before: string;
  readonly after: string;
  readonly text: string;
}

/** The mark a gesture proposes over [from, to) of the text, as the rules
 * judge it: a point gesture places its mark at the selection's start; a note
 * keeps the range or the spot it was made on. */
export function proposal(text: string, from: number, to: number, kind: string, words: string): Proposal {
  const end = proofOf(kind)?.point ? from : to;
  const { before, after } = contextOf(text, from, end);
  return {
    kind,
    from,
    to: end,
    quote: from < end ? text.slice(from, end) : "",
    before,
    after,
    text: kind === "note" ? "" : words,
  };
}

/** The stretch of a paragraph's text that one of its parts on view holds:
 * [from, to) in the whole paragraph's offsets. */
export interface PartSpan {
  readonly from: number;
  readonly to: number;
}

/** The part of [from, to) of a paragraph's text that stands on view, given
 * the stretches its parts on view hold (in reading order): where it starts
 * and ends, and which parts hold those two ends. A stretch that runs on past
 * a page's foot, or comes from the page before, is on view in part; null
 * when none of it is. A spot (from = to) is on view where a part holds it. */
export function shownStretch(
  parts: readonly PartSpan[],
  from: number,
  to: number,
): { from: number; to: number; first: number; last: number } | null {
  if (from === to) {
    const at = parts.findIndex((part) => part.from <= from && from <= part.to);
    return at < 0 ? null : { from, to, first: at, last: at };
  }
  let first = -1;
  let last = -1;
  parts.forEach((part, i) => {
    if (Math.max(from, part.from) >= Math.min(to, part.to)) return;
    if (first < 0) first = i;
    last = i;
  });
  if (first < 0) return null;
  return {
    from: Math.max(from, (parts[first] as PartSpan).from),
    to: Math.min(to, (parts[last] as PartSpan).to),
    first,
    last,
  };
}
