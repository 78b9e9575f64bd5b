// Find on the reading screen: one box for a page number or words. The box's
// text is either digits, which offer a page, or words, looked for as they
// stand (no patterns, no word boundaries) and without regard to case in the
// text of every paragraph drawn on the pages. Nothing is indexed: a search
// walks the paragraphs held in memory, after a pause in typing.
//
// Offsets count UTF-16 units of the paragraph's own text. Lower-casing can
// lengthen a text (capital I with a dot, U+0130, becomes two units), so a
// match is found in the lower-cased text and carried back to the units of
// the paragraph's own text that it covers.

import { shownTitle } from "../../../core/model/book";
import { isWhiteSpace, trimWhiteSpace } from "../../../core/model/proof";

/** Most find rows listed. */
export const MOST = 200;
/** Quiet time after the last keystroke before a search runs, ms. */
export const FIND_PAUSE = 160;
/** Units of paragraph text shown before a match. */
export const CONTEXT_BEFORE = 34;
/** Units of paragraph text shown after a match. */
export const CONTEXT_AFTER = 64;

const ELLIPSIS = "\u2026";

/** What find needs of a block of the reading screen. */
export interface FindBlock {
  readonly kind: string;
  readonly n: number;
  readonly chapter: { readonly id: string; readonly title?: string | null };
  readonly paragraph?: { readonly id: string; readonly text?: string | null };
}

/** One paragraph that holds the asked words: where its first match lies in
 * the paragraph's own text, [at, at + length). */
export interface Hit<B extends FindBlock = FindBlock> {
  readonly block: B;
  readonly at: number;
  readonly length: number;
  readonly text: string;
}

/** The outcome of one search: how many paragraphs match, and the first `MOST` of them. */
export interface Found<B extends FindBlock = FindBlock> {
  readonly count: number;
  readonly hits: Hit<B>[];
}

/** What the box asks for once trimmed: nothing, a page, or words. */
export type Asked =
  | { readonly kind: "nothing" }
  | { readonly kind: "page"; readonly page: number; readonly label: string }
  | { readonly kind: "words"; readonly words: string };

const DIGITS = /^[0-9]+$/;

/** Reads the find box's text. ASCII digits alone ask for a page: its number
 * without leading zeros, at least page 1, since there is no page 0. */
export function askedBy(boxText: string): Asked {
  const text = trimWhiteSpace(boxText);
  if (text === "") return { kind: "nothing" };
  if (DIGITS.test(text)) {
    // The label keeps the digits themselves so that a number too long for a
    // double still reads as typed; going there clamps to the last page.
    const digits = text.replace(/^0+/, "");
    const shown = digits === "" ? "1" : digits;
    return { kind: "page", page: Math.max(1, Number(shown)), label: `Go to page ${shown}` };
  }
  return { kind: "words", words: text };
}

/** The units of `text` covered by the match [from, to) of its lower-cased
 * form `lower`. A match that begins or ends inside what one character
 * lower-cases to covers that whole character. */
export function originalSpan(text: string, lower: string, from: number, to: number): { at: number; length: number } {
  // No character lower-cases to fewer units, so a text whose lower-cased
  // form is as long as itself was mapped unit for unit.
  if (lower.length === text.length) return { at: from, length: to - from };
  let origin = 0;
  let lowered = 0;
  let at = -1;
  while (origin < text.length) {
    const code = text.codePointAt(origin) as number;
    const width = code > 0xffff ? 2 : 1;
    const grown = String.fromCodePoint(code).toLowerCase().length;
    if (at < 0 && from < lowered + grown) at = origin;
    if (to <= lowered + grown) return { at, length: origin + width - at };
    origin += width;
    lowered += grown;
  }
  return { at: Math.max(0, at), length: text.length - Math.max(0, at) };
}

/** Looks for `words` in the text of every paragraph block, in book order:
 * the first match in each paragraph, counted by paragraph. */
export function search<B extends FindBlock>(blocks: readonly B[], words: string): Found<B> {
  const asked = words.toLowerCase();
  const hits: Hit<B>[] = [];
  let count = 0;
  if (asked === "") return { count, hits };
  for (const block of blocks) {
    if (block.kind !== "paragraph") continue;
    const text = block.paragraph?.text;
    if (typeof text !== "string" || text === "") continue;
    const lower = text.toLowerCase();
    const found = lower.indexOf(asked);
    if (found < 0) continue;
    count += 1;
    if (hits.length < MOST) hits.push({ block, ...originalSpan(text, lower, found, found + asked.length), text });
  }
  return { count, hits };
}

/** The count line over the rows: paragraphs, not occurrences. */
export function countWords(count: number): string {
  if (count === 0) return "Nothing found";
  if (count === 1) return "1 paragraph";
  if (count <= MOST) return `${count} paragraphs`;
  return `${count} paragraphs. First ${MOST} shown.`;
}

/** Where the find list's left edge stands within the screen: under the find
 * box, but pulled left so that the whole list stays `edge` inside the
 * screen's right edge (a large interface scale makes the list wide), and
 * never less than `edge` from its left edge. */
export function findListLeft(boxLeft: number, listWidth: number, screenWidth: number, edge: number): number {
  return Math.round(Math.max(edge, Math.min(boxLeft, screenWidth - listWidth - edge)));
}

/** A row's chapter. */
export function chapterName(title: string | null | undefined): string {
  return shownTitle(title) || "Untitled chapter";
}

/** The words shown around a match [at, at + length) of `text`: up to 34
 * units before and 64 after, cut at white space rather than in a word where
 * white space allows, with "…" where the paragraph goes on. */
export function around(text: string, at: number, length: number): { before: string; match: string; after: string } {
  const end = at + length;
  const start = Math.max(0, at - CONTEXT_BEFORE);
  const stop = Math.min(text.length, end + CONTEXT_AFTER);
  let before = text.slice(start, at);
  let after = text.slice(end, stop);
  if (start > 0) {
    let cut = 0;
    while (cut < before.length && !isWhiteSpace(before.charAt(cut))) cut += 1;
    if (cut < before.length) before = before.slice(cut + 1);
    before = ELLIPSIS + before;
  }
  if (stop < text.length) {
    let cut = after.length - 1;
    while (cut >= 0 && !isWhiteSpace(after.charAt(cut))) cut -= 1;
    if (cut >= 0) after = after.slice(0, cut);
    after += ELLIPSIS;
  }
  return { before, match: text.slice(at, end), after };
}

/** The hit Enter goes to after hit `last` (−1 before any): the next one,
 * wrapping from the last to the first; −1 when there are none. */
export function nextHit(last: number, count: number): number {
  if (count <= 0) return -1;
  return last < 0 || last + 1 >= count ? 0 : last + 1;
}
