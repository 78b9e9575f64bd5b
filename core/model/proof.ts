// The nine proofreader's marks: what each one means, where a stored mark sits
// in its paragraph now, whether a mark may be made at a place (and, when not,
// why, in a sentence the proofreader can act on), and how a mark reads in
// words. Nothing here changes a paragraph's text: a mark is drawn and judged,
// never carried out.
//
// Every offset, length and slice counts UTF-16 code units, which is exactly
// what JavaScript strings index by; comparisons go unit by unit, with no
// normalisation.

/** One row of the table of kinds. */
export interface ProofKind {
  readonly label: string;
  /** A mechanical change of the words that needs no judgement. */
  readonly applies: boolean;
  /** The mark needs words typed. */
  readonly needsText: boolean;
  /** The mark sits between two characters rather than over a stretch. */
  readonly point: boolean;
  readonly hint: string;
}

/** The nine kinds of mark, in the order they are offered. */
export const PROOF = Object.freeze({
  note: Object.freeze({
    label: "Note",
    applies: false,
    needsText: false,
    point: false,
    hint: "Leave a note about these words. Nothing in the writing changes.",
  }),
  strike: Object.freeze({
    label: "Take out",
    applies: true,
    needsText: false,
    point: false,
    hint: "Take the selected words out, and the space in front of them.",
  }),
  insert: Object.freeze({
    label: "Insert",
    applies: true,
    needsText: true,
    point: true,
    hint: "New words go in at the start of what you selected. Nothing is taken out.",
  }),
  replace: Object.freeze({
    label: "Replace",
    applies: true,
    needsText: true,
    point: false,
    hint: "Swap the selected words for the ones you type.",
  }),
  transpose: Object.freeze({
    label: "Transpose",
    applies: true,
    needsText: false,
    point: false,
    hint: "Select the two words that are the wrong way round, and they change places.",
  }),
  closeup: Object.freeze({
    label: "Close up",
    applies: true,
    needsText: false,
    point: false,
    hint: "Take the space out of the middle: \u201Ccup board\u201D becomes \u201Ccupboard\u201D.",
  }),
  caps: Object.freeze({
    label: "Capitals",
    applies: true,
    needsText: false,
    point: false,
    hint: "Set the selected words in capitals.",
  }),
  lower: Object.freeze({
    label: "Lowercase",
    applies: true,
    needsText: false,
    point: false,
    hint: "Set the selected words in lower case.",
  }),
  para: Object.freeze({
    label: "New paragraph",
    applies: false,
    needsText: false,
    point: true,
    hint: "Mark where a new paragraph should start.",
  }),
} satisfies Record<string, ProofKind>);

export type Kind = keyof typeof PROOF;

/** The units of text remembered on each side of a mark. */
export const CONTEXT = 24;

/** The row of a kind, looked up among the nine rows only: a stored mark keeps
 * whatever kind it came with, and names such as "toString" are no kind. */
export function proofOf(kind: unknown): ProofKind | null {
  return typeof kind === "string" && Object.hasOwn(PROOF, kind) ? PROOF[kind as Kind] : null;
}

/** A mark as these rules read it; an absent text field reads as empty. */
export interface MarkShape {
  readonly kind?: unknown;
  /** Offsets into the text as it stood when the mark was made; both null for
   * a mark about the whole paragraph. */
  readonly from?: number | null;
  readonly to?: number | null;
  readonly quote?: string | null;
  readonly before?: string | null;
  readonly after?: string | null;
  readonly text?: string | null;
}

export type AnchorState = "whole" | "exact" | "moved" | "lost";

/** Where a mark sits in the text now. For "lost" the offsets are the old ones,
 * clamped, and point at nothing meaningful. */
export interface Anchor {
  readonly from: number;
  readonly to: number;
  readonly state: AnchorState;
}

/** The slice [from, to) is to be replaced by `insert`. */
export interface Edit {
  readonly from: number;
  readonly to: number;
  readonly insert: string;
}

/** The offset at which a new paragraph would begin. */
export interface Split {
  readonly at: number;
}

// White space for trimming and for the mark rules, as ranges of UTF-16 units.
// Spelled out rather than taken from the engine's \s so that the rules cannot
// drift with the engine's Unicode version.
const SPACES: ReadonlyArray<readonly [number, number]> = [
  [0x09, 0x0d],
  [0x20, 0x20],
  [0xa0, 0xa0],
  [0x1680, 0x1680],
  [0x2000, 0x200a],
  [0x2028, 0x2029],
  [0x202f, 0x202f],
  [0x205f, 0x205f],
  [0x3000, 0x3000],
  [0xfeff, 0xfeff],
];

function isSpaceCode(code: number): boolean {
  // Most text is ASCII, and at start-up every paragraph of the book is
  // tested: a lookup in the list would cost a book of thousands of
  // paragraphs a good part of a frame before the engine has warmed up.
  if (code < 0x80) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  return SPACES.some(([low, high]) => code >= low && code <= high);
}

const hex = (code: number) => `\\u${code.toString(16).padStart(4, "0")}`;
const SPACE = SPACES.map(([low, high]) => (low === high ? hex(low) : `${hex(low)}-${hex(high)}`)).join("");
const SPACE_RUNS = new RegExp(`[${SPACE}]+`, "g");
const SPACE_RUN = new RegExp(`([${SPACE}]+)`);

/** Whether one UTF-16 unit is white space. */
export function isWhiteSpace(unit: string): boolean {
  return unit.length === 1 && isSpaceCode(unit.charCodeAt(0));
}

function leadLength(text: string): number {
  let n = 0;
  while (n < text.length && isSpaceCode(text.charCodeAt(n))) n += 1;
  return n;
}

function trimEnd(text: string): string {
  let end = text.length;
  while (end > 0 && isSpaceCode(text.charCodeAt(end - 1))) end -= 1;
  return text.slice(0, end);
}

/** The text with white space taken off both ends. */
export function trimWhiteSpace(text: string): string {
  return trimEnd(text).slice(leadLength(text));
}

/** Whether the text is empty or white space only; stops at the first
 * character that is not. */
export function isBlank(text: string): boolean {
  return leadLength(text) === text.length;
}

// The slice [a, b): bounds stop at the text's ends (JavaScript's own slice
// would count a negative bound from the end).
function cut(text: string, a: number, b: number): string {
  const start = Math.max(0, a);
  const end = Math.max(0, b);
  return start < end ? text.slice(start, end) : "";
}

// The position of the one occurrence of `needle` in `text`, or -1 when it
// occurs never or more than once. The second search starts one unit after the
// first hit, so overlapping occurrences count as two.
function onlyPlace(text: string, needle: string): number {
  const first = text.indexOf(needle);
  if (first < 0) return -1;
  return text.indexOf(needle, first + 1) < 0 ? first : -1;
}

/** Where a stored mark sits in the paragraph's text as that text stands now. */
export function anchor(mark: MarkShape, text?: string | null): Anchor {
  const t = text ?? "";
  const length = t.length;
  if (mark.from == null || mark.to == null) return { from: 0, to: length, state: "whole" };
  const from = Math.max(0, Math.min(mark.from, length));
  const to = Math.max(from, Math.min(mark.to, length));
  const quote = mark.quote ?? "";
  const before = mark.before ?? "";
  const after = mark.after ?? "";

  if (quote === "") {
    if (cut(t, from - before.length, from) === before && cut(t, from, from + after.length) === after) {
      return { from, to: from, state: "exact" };
    }
    const needles: Array<[string, number]> = [
      [before + after, before.length],
      [before, before.length],
      [after, 0],
    ];
    for (const [needle, shift] of needles) {
      if (needle === "") continue;
      const place = onlyPlace(t, needle);
      if (place >= 0) return { from: place + shift, to: place + shift, state: "moved" };
    }
    return { from, to: from, state: "lost" };
  }

  if (cut(t, from, to) === quote) return { from, to, state: "exact" };
  // The widest context first, narrowing until a needle is unique; a needle
  // found twice is passed over, never settled by nearness to the old offset.
  const needles: Array<[string, number]> = [
    [before + quote + after, before.length],
    [before + quote, before.length],
    [quote + after, 0],
    [quote, 0],
  ];
  for (const [needle, shift] of needles) {
    const place = onlyPlace(t, needle);
    if (place >= 0) return { from: place + shift, to: place + shift + quote.length, state: "moved" };
  }
  return { from, to, state: "lost" };
}

// Whether the unit at `index` is the second half of a surrogate pair, or the
// unit before `index` the first half: a window edge there would split a
// character.
function splitsPair(text: string, index: number): boolean {
  if (index <= 0 || index >= text.length) return false;
  const previous = text.charCodeAt(index - 1);
  const next = text.charCodeAt(index);
  return previous >= 0xd800 && previous <= 0xdbff && next >= 0xdc00 && next <= 0xdfff;
}

/** The text remembered on each side of a new mark: up to `CONTEXT` units just
 * before `from` and just after `to`. A window edge that would fall inside a
 * character outside the Basic Multilingual Plane is moved inwards, so that the
 * file never receives half a character. */
export function contextOf(text: string, from: number, to: number): { before: string; after: string } {
  let start = Math.max(0, from - CONTEXT);
  if (start < from && splitsPair(text, start)) start += 1;
  let end = Math.min(text.length, to + CONTEXT);
  if (end > to && splitsPair(text, end)) end -= 1;
  return { before: cut(text, start, from), after: cut(text, to, end) };
}

// The covered words of a transpose as leading white space, two words and the
// separator between them, trailing white space; null unless there are exactly
// two words.
function twoWords(covered: string): [string, string, string, string, string] | null {
  const lead = covered.slice(0, leadLength(covered));
  const core = trimWhiteSpace(covered);
  if (core === "") return null;
  const trail = covered.slice(lead.length + core.length);
  const parts = core.split(SPACE_RUN);
  if (parts.length !== 3) return null;
  const [first, separator, second] = parts as [string, string, string];
  return [lead, first, separator, second, trail];
}

/** The mark as a local change of the words, or null when it cannot be carried
 * out here. */
export function editFor(text: string | null | undefined, mark: MarkShape): Edit | null {
  const row = proofOf(mark.kind);
  if (!row || !row.applies) return null;
  const t = text ?? "";
  const at = anchor(mark, t);
  if (at.state === "lost" || at.state === "whole") return null;
  const covered = cut(t, at.from, at.to);
  const want = mark.text ?? "";

  let changed: string;
  switch (mark.kind as Kind) {
    case "strike":
      // The space in front wins over the one behind; only a plain space counts.
      if (at.from > 0 && t[at.from - 1] === " ") return { from: at.from - 1, to: at.to, insert: "" };
      if (t[at.to] === " ") return { from: at.from, to: at.to + 1, insert: "" };
      return { from: at.from, to: at.to, insert: "" };
    case "insert":
    case "replace":
      return want === "" ? null : { from: at.from, to: at.to, insert: want };
    case "transpose": {
      const words = twoWords(covered);
      if (!words) return null;
      const [lead, first, separator, second, trail] = words;
      return { from: at.from, to: at.to, insert: lead + second + separator + first + trail };
    }
    case "closeup":
      changed = covered.replace(SPACE_RUNS, "");
      break;
    case "caps":
      // Unicode's full, locale-independent mapping: ß becomes SS.
      changed = covered.toUpperCase();
      break;
    case "lower":
      changed = covered.toLowerCase();
      break;
    default:
      return null;
  }
  // A mark that would change nothing is refused, not carried out.
  return changed === covered ? null : { from: at.from, to: at.to, insert: changed };
}

/** Where a new-paragraph mark would break the paragraph, or null. */
export function splitFor(text: string | null | undefined, mark: MarkShape): Split | null {
  if (mark.kind !== "para") return null;
  const t = text ?? "";
  const at = anchor(mark, t);
  if (at.state === "lost" || at.state === "whole") return null;
  const place = trimEnd(cut(t, 0, at.from)).length;
  // A break at either end of the words divides nothing.
  if (place === 0 || place >= trimEnd(t).length) return null;
  return { at: place };
}

/** Why this mark cannot be made here, or null when it can. */
export function whyNot(text: string | null | undefined, mark: MarkShape): string | null {
  const row = proofOf(mark.kind);
  if (!row) return "Not a mark.";
  const t = text ?? "";
  const at = anchor(mark, t);
  if (mark.kind === "para") {
    if (at.state === "lost") return "Words changed since marked.";
    if (at.state === "whole") return "No place marked.";
    return splitFor(t, mark) ? null : "Already a paragraph break here.";
  }
  if (!row.applies) return null;
  if (at.state === "lost") return "Words changed since marked.";
  if (at.state === "whole") return "Select words first.";
  if (row.needsText && isBlank(mark.text ?? "")) return "Type words first.";
  if (editFor(t, mark)) return null;
  const covered = cut(t, at.from, at.to);
  switch (mark.kind as Kind) {
    case "transpose":
      return "Select both words to swap.";
    case "closeup":
      return "No space to close up.";
    case "caps":
      return covered !== "" ? "Already capitals." : "Select words first.";
    case "lower":
      return covered !== "" ? "Already lowercase." : "Select words first.";
    default:
      // A strike always has an edit, and so has an insert or a replace whose
      // words were typed; nothing else reaches this point.
      return null;
  }
}

/** The mark in words, for the open-mark panel. */
export function describe(mark: MarkShape, text?: string | null): string {
  const row = proofOf(mark.kind) ?? PROOF.note;
  const at = anchor(mark, text);
  if (at.state === "whole") return row.label;
  const quote = mark.quote ?? "";
  if (at.state === "lost") {
    // The stored quote, never what now stands at the old offsets.
    return quote !== "" ? `${row.label}: \u201C${quote}\u201D \u2014 words changed` : row.label;
  }
  const covered = cut(text ?? "", at.from, at.to) || quote;
  const words = mark.text ?? "";
  switch (proofOf(mark.kind) ? (mark.kind as Kind) : "note") {
    case "strike":
      return `Take out \u201C${covered}\u201D`;
    case "insert":
      return `Insert \u201C${words}\u201D`;
    case "replace":
      return `\u201C${covered}\u201D \u2192 \u201C${words}\u201D`;
    case "transpose":
      return `Swap \u201C${covered}\u201D`;
    case "closeup":
      return `Close up \u201C${covered}\u201D`;
    case "caps":
      return `Capitals: \u201C${covered}\u201D`;
    case "lower":
      return `Lowercase: \u201C${covered}\u201D`;
    case "para":
      return "New paragraph here";
    case "note":
      return PROOF.note.label;
  }
}
