// The mouse wheel as page turns. Wheels and touchpads report very different
// deltas: one notch of a mouse wheel is about 100 to 120 CSS pixels, while a
// touchpad sends a stream of small ones and keeps sending after the fingers
// lift (momentum). Deltas are banked until they make a turn; the bank never
// holds more than one turn, and turns are at least a gate apart, so a spin of
// the wheel or a flick of the pad turns one page at a time.

/** Banked delta that makes one turn, CSS pixels. */
export const NOTCH = 90;
/** Least time between two wheel turns, ms. */
export const GATE = 55;

export interface WheelBank {
  /** Signed delta banked so far. */
  readonly bank: number;
  /** When the last wheel turn happened (the high-resolution clock), or -Infinity. */
  readonly last: number;
}

export const EMPTY_BANK: WheelBank = Object.freeze({ bank: 0, last: -Infinity });

/** Banks one wheel event's vertical delta at `now`: the new bank and the
 * turn it makes (+1 forward, −1 back, 0 none). */
export function bankWheel(state: WheelBank, deltaY: number, now: number): { state: WheelBank; turn: -1 | 0 | 1 } {
  const delta = Number.isFinite(deltaY) ? deltaY : 0;
  let bank = state.bank + delta;
  // A change of direction, or an event that does not move up or down,
  // starts the bank afresh.
  if (Math.sign(bank) !== Math.sign(delta)) bank = delta;
  bank = Math.sign(bank) * Math.min(Math.abs(bank), NOTCH);
  if (Math.abs(bank) < NOTCH) return { state: { bank, last: state.last }, turn: 0 };
  // Within the gate the full bank waits for the next event after it opens.
  if (now - state.last < GATE) return { state: { bank, last: state.last }, turn: 0 };
  return { state: { bank: 0, last: now }, turn: bank > 0 ? 1 : -1 };
}
