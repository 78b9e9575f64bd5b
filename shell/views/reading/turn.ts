// The page turn as numbers: how long a leaf takes, how far each of its strips
// has turned at a moment of the turn, how dark each face is, where each face's
// copy of its page sits, the shadows cast on the pages beneath, and how leaves
// share the air when turns come fast (a riffle). The screen builds the
// elements and writes these values into their styles; everything here is a
// pure function of time and progress, so the motion can be checked without a
// browser.

/** Duration of a single turn, ms. */
export const TURN_MS = 780;
/** Duration of a turn in a run (a held key, or a turn while a leaf is up), ms. */
export const RIFFLE_MS = 330;
/** Strips a leaf is cut into on a single turn. */
export const STRIPS = 8;
/** Strips of a leaf in a run: each strip lays out two copies of a page. */
export const RIFFLE_STRIPS = 4;
/** How far, as a share of the turn, the outer edge runs ahead of the fold. */
export const CURL = 0.32;
/** Most leaves in the air at once. */
export const IN_AIR = 5;
/** Darkest shade (black alpha) of a strip standing edge-on. */
export const SHADE = 0.26;
/** The turn is ended by timer at the latest this long after the newest leaf's span. */
export const GUARD_MS = 600;
/** Depth between successive leaves in the air, px. */
export const LIFT_PX = 0.6;
/** Viewing distance of the turn's layer. */
export const PERSPECTIVE = "3600px";

/** +1 turns forward (towards the end of the book), −1 back. */
export type Direction = 1 | -1;

/** A leaf's clock: when it started on the high-resolution clock and how long it takes. */
export interface LeafTime {
  readonly start: number;
  readonly span: number;
}

/** The quintic smoothstep: starts and ends at rest, with no jerk. */
export function smooth(x: number): number {
  return x * x * x * (x * (6 * x - 15) + 10);
}

export function clamp01(x: number): number {
  if (!(x > 0)) return 0; // also NaN
  return x < 1 ? x : 1;
}

// Numbers in styles are written with a fixed count of decimals; a value that
// rounds to zero is written without a sign, so "-0.000" never reaches a style.
function fixed(value: number, digits: number): string {
  const text = value.toFixed(digits);
  return Number(text) === 0 ? (0).toFixed(digits) : text;
}

/** How far over a leaf is at `now`: 0 where it began, 1 where it lands. */
export function progressAt(leaf: LeafTime, now: number): number {
  return leaf.span > 0 ? clamp01((now - leaf.start) / leaf.span) : 1;
}

/** The angles, in degrees from the page left, of the strips of a leaf of
 * `strips` strips at progress `d`; strip 0 lies at the fold. The outer edge
 * lifts first and lands first, so the paper arcs between. */
export function stripAngles(d: number, strips: number): number[] {
  const angles: number[] = [];
  for (let i = 0; i < strips; i += 1) {
    const lead = strips === 1 ? 1 : i / (strips - 1);
    angles.push(180 * smooth(clamp01(d * (1 + CURL) - CURL * (1 - lead))));
  }
  return angles;
}

/** Black alpha of a strip face standing at angle `a` degrees. */
export function darkOf(a: number): number {
  return Math.sin((a * Math.PI) / 180) * SHADE;
}

/** One strip's pose: its turn about its hinge (relative to the strip it sits
 * in, signed for the direction) and the shade of each face from its left end
 * to its right end, all as written into styles. */
export interface StripPose {
  /** Degrees about the vertical axis, three decimals. */
  readonly turn: string;
  readonly over: readonly [string, string];
  readonly under: readonly [string, string];
}

/** The pose of every strip of a leaf at progress `d`. The leaf rises towards
 * the viewer: the rotation is negative going forward and positive going back. */
export function poseLeaf(d: number, strips: number, dir: Direction): StripPose[] {
  const angles = stripAngles(d, strips);
  const sign = dir === 1 ? -1 : 1;
  return angles.map((angle, i) => {
    const before = i === 0 ? angle : (angles[i - 1] as number);
    const after = i === strips - 1 ? angle : (angles[i + 1] as number);
    const inner = fixed(darkOf((angle + before) / 2), 3);
    const outer = fixed(darkOf((angle + after) / 2), 3);
    // Going forward the fold is on the strip's left; the under face is seen
    // from the other side, so its shade runs the other way.
    const over: [string, string] = dir === 1 ? [inner, outer] : [outer, inner];
    const under: [string, string] = dir === 1 ? [outer, inner] : [inner, outer];
    // Each strip sits inside the one before it, so it turns by the difference.
    const parent = i === 0 ? 0 : (angles[i - 1] as number);
    return { turn: fixed(sign * (angle - parent), 3), over, under };
  });
}

/** A face's shade as a style: one horizontal sweep of black. */
export function shadeGradient([left, right]: readonly [string, string]): string {
  return `linear-gradient(to right, rgba(0, 0, 0, ${left}), rgba(0, 0, 0, ${right}))`;
}

/** Where the page copy of each face of strip `i` of `strips` sits, px from
 * the face's left edge, so that the clipping face shows the right slice.
 * `wide` is the width of a page. */
export function faceOffsets(i: number, strips: number, wide: number, dir: Direction): { over: number; under: number } {
  const w = wide / strips;
  // Written as differences from 0 so that the strip at either end sits at 0, not -0.
  const fromFold = 0 - i * w;
  const fromOuter = (i + 1) * w - wide;
  return dir === 1 ? { over: fromFold, under: fromOuter } : { over: fromOuter, under: fromFold };
}

/** The opacities of the near cast (on the page the leaves lift off) and the
 * far cast (on the page they land on), given the progress of each leaf in the air. */
export function castsAt(progresses: readonly number[]): { near: string; far: string } {
  let near = 0;
  let far = 0;
  for (const p of progresses) {
    near = Math.max(near, 1 - p / 0.6);
    far = Math.max(far, (p - 0.4) / 0.6);
  }
  return { near: fixed(clamp01(near), 3), far: fixed(clamp01(far), 3) };
}

/** The depth of the faces of the leaf at `place` among those in the air
 * (0 for the oldest), px with one decimal. */
export function liftOf(place: number): string {
  return fixed(-LIFT_PX * place, 1);
}

/** A leaf's clock moved onto the run's: the same progress now, over at most
 * `RIFFLE_MS`, so that a fast leaf cannot overtake a slower one ahead of it. */
export function onRunClock(leaf: LeafTime, now: number): LeafTime {
  const progress = progressAt(leaf, now);
  const span = Math.min(leaf.span, RIFFLE_MS);
  return { start: now - progress * span, span };
}

/** The shape of a new leaf: cut finer and slower on a single turn. */
export function leafShape(run: boolean): { strips: number; span: number } {
  return run ? { strips: RIFFLE_STRIPS, span: RIFFLE_MS } : { strips: STRIPS, span: TURN_MS };
}

/** What sending one more leaf over does to the leaves in the air. */
export interface Launch {
  /** The leaves going the other way are put down first; the new one starts from rest. */
  readonly endFirst: boolean;
  /** The leaves left in the air, oldest first, their clocks moved onto the
   * run's when a turn was already in the air; the new leaf is the last. */
  readonly leaves: LeafTime[];
  /** How many of the oldest leaves land at once to keep `IN_AIR`. */
  readonly landNow: number;
  /** The new leaf's strips. */
  readonly strips: number;
  /** Ms until the guard ends the turn if no frame lands its leaves. */
  readonly guardMs: number;
}

/** Plans the next leaf of a turn in direction `dir` at `now`. `inAir` are
 * the leaves up now, oldest first, all going `airDir`; `run` is whether the
 * turn is part of a run (a repeating key, or a leaf already up). */
export function launch(inAir: readonly LeafTime[], airDir: Direction | null, dir: Direction, now: number, run: boolean): Launch {
  const endFirst = inAir.length > 0 && airDir !== dir;
  const kept = endFirst ? [] : inAir.map((leaf) => onRunClock(leaf, now));
  const shape = leafShape(run);
  const leaves = [...kept, { start: now, span: shape.span }];
  const landNow = Math.max(0, leaves.length - IN_AIR);
  return { endFirst, leaves: leaves.slice(landNow), landNow, strips: shape.strips, guardMs: shape.span + GUARD_MS };
}

/** One animation frame: which leaves land (by index, oldest first) and the
 * progress of each leaf still in the air. */
export function frameAt(inAir: readonly LeafTime[], now: number): { landed: number[]; flying: { index: number; progress: number }[] } {
  const landed: number[] = [];
  const flying: { index: number; progress: number }[] = [];
  inAir.forEach((leaf, index) => {
    const progress = progressAt(leaf, now);
    if (progress >= 1) landed.push(index);
    else flying.push({ index, progress });
  });
  return { landed, flying };
}

/** The next view's first page, or null before the book's start. A spread
 * left paired from an odd page (numbering puts pages in front of the view
 * without moving it) lands on the pairing a fresh window has, each spread
 * from an even page: forward on the one that holds the page after the
 * view's first, back on the one that holds the page before its last, so that
 * no page is passed over. */
export function nextStart(at: number, by: number, perView: number): number | null {
  let next = at + by * perView;
  const off = ((next % perView) + perView) % perView;
  if (off !== 0) next = by > 0 ? next - off : next + perView - off;
  if (next < 0) return null;
  return next;
}

/** Whether a turn sends a leaf over: on a spread, unless motion is reduced. */
export function turnsALeaf(perView: number, reducedMotion: boolean): boolean {
  return perView === 2 && !reducedMotion;
}

/** How the new page's content arrives when no leaf is drawn: a fade under
 * reduced motion, else a short slide from the side the reader is heading
 * to; in a run (a held key) the pages change at once. */
export function arrivalClass(by: number, reducedMotion: boolean, run: boolean): "is-fading" | "is-from-right" | "is-from-left" | null {
  if (run) return null;
  if (reducedMotion) return "is-fading";
  return by > 0 ? "is-from-right" : "is-from-left";
}
