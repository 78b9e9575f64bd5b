// The interface scale: one factor, `--ui-scale`, that the title bar, menus,
// sheets and panels size by. The reader reads it from storage and applies it
// once at start; it shows no control for it and never stores one.

import { storedText } from "./storage";

export const SCALE_KEY = "kestrune.ui.scale";

/** The steps, smallest first. */
export const SIZES: readonly { value: number; label: string }[] = [
  { value: 0.9, label: "90%" },
  { value: 1, label: "100%" },
  { value: 1.1, label: "110%" },
  { value: 1.25, label: "125%" },
  { value: 1.5, label: "150%" },
];

export const NORMAL = 1;

/** The step nearest to `scale`, compared from 1 on through the steps in
 * order; a tie keeps the step met first. */
export function nearest(scale: number): number {
  let best = NORMAL;
  for (const { value } of SIZES) {
    if (Math.abs(scale - value) < Math.abs(scale - best)) best = value;
  }
  return best;
}

// A decimal number: sign, digits, fraction and exponent; no hex, no words.
const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/i;

/** The step a stored text stands for: 1 for no text, for text that is no
 * decimal number and for a number that is not finite. */
export function scaleFromText(text: string | null | undefined): number {
  const trimmed = (text ?? "").trim();
  if (trimmed === "" || !DECIMAL.test(trimmed)) return NORMAL;
  const scale = Number(trimmed);
  return Number.isFinite(scale) ? nearest(scale) : NORMAL;
}

/** The step in force. */
export function uiScale(): number {
  return scaleFromText(storedText(SCALE_KEY));
}

/** Sets `--ui-scale` on the root element to the step nearest `scale` (the
 * stored one when left out); answers that step. */
export function applyScale(scale: number = uiScale()): number {
  const step = Number.isFinite(scale) ? nearest(scale) : NORMAL;
  document.documentElement.style.setProperty("--ui-scale", String(step));
  return step;
}
