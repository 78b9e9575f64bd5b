// A paragraph's emphasis: the ranges a file stores, put in order and made
// minimal, and the text cut into runs of even emphasis. A file is somebody
// else's writing, so any entry that is not understood is dropped rather than
// trusted.

/** The only two emphasis types that survive: italic and bold. */
export const KINDS = Object.freeze(["em", "strong"] as const);

export type EmphasisType = (typeof KINDS)[number];

/** One tidied emphasis range: offsets in UTF-16 units, `to` exclusive. */
export interface Emphasis {
  readonly from: number;
  readonly to: number;
  readonly type: EmphasisType;
}

/** A stretch of text with one emphasis throughout. */
export interface Run {
  readonly text: string;
  readonly em: boolean;
  readonly strong: boolean;
}

function isType(value: unknown): value is EmphasisType {
  return (KINDS as readonly unknown[]).includes(value);
}

function byFromThenType(a: Emphasis, b: Emphasis): number {
  return a.from - b.from || KINDS.indexOf(a.type) - KINDS.indexOf(b.type);
}

/** True when the list is absent or empty. */
export function noMarks(list: readonly unknown[] | null | undefined): boolean {
  return list == null || list.length === 0;
}

/** A paragraph's emphasis put in order and made minimal: touching or
 * overlapping ranges of one type become one. A value that is not a list holds
 * nothing this page understands, and reads as no emphasis. */
export function tidyMarks(ranges: unknown): Emphasis[] {
  if (!Array.isArray(ranges)) return [];
  const kept: Emphasis[] = [];
  for (const entry of ranges as unknown[]) {
    if (entry === null || typeof entry !== "object") continue;
    const { from, to, type } = entry as { from?: unknown; to?: unknown; type?: unknown };
    if (!isType(type) || typeof from !== "number" || typeof to !== "number") continue;
    if (!Number.isFinite(from) || !Number.isFinite(to) || !(to > from)) continue;
    kept.push({ from: Math.max(0, Math.trunc(from)), to: Math.trunc(to), type });
  }
  kept.sort((a, b) => a.from - b.from || a.to - b.to || KINDS.indexOf(a.type) - KINDS.indexOf(b.type));

  const taken: Array<{ from: number; to: number; type: EmphasisType }> = [];
  const last = new Map<EmphasisType, { from: number; to: number; type: EmphasisType }>();
  for (const range of kept) {
    const open = last.get(range.type);
    if (open && range.from <= open.to) {
      open.to = Math.max(open.to, range.to);
    } else {
      const fresh = { ...range };
      taken.push(fresh);
      last.set(range.type, fresh);
    }
  }
  return taken.sort(byFromThenType);
}

/** The text cut into runs of even emphasis, in text order; the runs spell out
 * the whole text. */
export function runsOf(text: string | null | undefined, ranges: unknown): Run[] {
  const t = text ?? "";
  if (t === "") return [];
  const tidy = tidyMarks(ranges);
  if (noMarks(tidy)) return [{ text: t, em: false, strong: false }];

  const length = t.length;
  const edges = new Set<number>([0, length]);
  for (const range of tidy) {
    edges.add(range.from);
    edges.add(Math.min(range.to, length));
  }
  const sorted = [...edges].filter((edge) => edge >= 0 && edge <= length).sort((a, b) => a - b);

  const runs: Run[] = [];
  for (let i = 0; i + 1 < sorted.length; i += 1) {
    const a = sorted[i] as number;
    const b = sorted[i + 1] as number;
    if (a >= b) continue;
    const covers = (type: EmphasisType) => tidy.some((r) => r.type === type && r.from <= a && r.to >= b);
    runs.push({ text: t.slice(a, b), em: covers("em"), strong: covers("strong") });
  }
  return runs;
}
