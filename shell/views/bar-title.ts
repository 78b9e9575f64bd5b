// What the title bar's title shows, and how failures come and go in it. A
// reason why a copy did not open stands for 6000 ms; when the last reason
// still standing ends, the title gets back exactly what it showed before the
// first of them (words, failure colour and tooltip), so a lasting not-saved
// line is never weakened to a plain title. The not-saved line stays until the
// bar is drawn again.

/** The words the title shows while a mark cannot be written. */
export const NOT_SAVED =
  "Your marks are NOT being saved. Save this copy to your own Documents folder, open it from there, and mark it again.";

/** How long a reason stands in the title, in ms. */
export const REASON_MS = 6000;

/** What the title shows: its words, whether they tell a failure, and its
 * tooltip (none: no tooltip). */
export interface TitleShown {
  readonly text: string;
  readonly trouble: boolean;
  readonly tip: string | null;
}

export interface BarTitle {
  readonly shown: TitleShown;
  /** What to give back when the last standing reason ends. */
  readonly before: TitleShown | null;
  /** Reasons whose time has not run out. */
  readonly standing: number;
  /** Whether the title shows a reason (rather than the not-saved line). */
  readonly reason: boolean;
}

/** A freshly drawn bar with this title. */
export function titled(text: string): BarTitle {
  return { shown: { text, trouble: false, tip: null }, before: null, standing: 0, reason: false };
}

/** A reason put into the title. */
export function withReason(bar: BarTitle, text: string): BarTitle {
  return {
    shown: { text, trouble: true, tip: text },
    before: bar.standing === 0 ? bar.shown : bar.before,
    standing: bar.standing + 1,
    reason: true,
  };
}

/** A reason has stood its time. When it was the last one standing and the
 * title still shows a reason, what the reasons covered comes back. */
export function reasonEnded(bar: BarTitle): BarTitle {
  if (bar.standing === 0) return bar;
  const standing = bar.standing - 1;
  if (standing > 0) return { ...bar, standing };
  const giveBack = bar.reason && bar.before !== null;
  return { shown: giveBack ? (bar.before as TitleShown) : bar.shown, before: null, standing: 0, reason: false };
}

/** A mark could not be written: the lasting not-saved line, with the error
 * in its tooltip. A reason that ends later gives this line back. */
export function withNotSaved(bar: BarTitle, error: string): BarTitle {
  const shown = { text: NOT_SAVED, trouble: true, tip: `${NOT_SAVED} (${error})` };
  return { shown, before: bar.standing > 0 ? shown : null, standing: bar.standing, reason: false };
}
