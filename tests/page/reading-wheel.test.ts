import { describe, expect, it } from "vitest";
import { EMPTY_BANK, GATE, NOTCH, bankWheel, type WheelBank } from "../../shell/views/reading/wheel";

// Feeds wheel events [deltaY, time ms] through one bank; answers the turns made.
function spin(events: [number, number][], from: WheelBank = EMPTY_BANK): { turns: number[]; state: WheelBank } {
  let state = from;
  const turns: number[] = [];
  for (const [delta, now] of events) {
    const step = bankWheel(state, delta, now);
    state = step.state;
    if (step.turn !== 0) turns.push(step.turn);
  }
  return { turns, state };
}

describe("the wheel bank", () => {
  it.each<[string, [number, number][], number[]]>([
    ["one mouse notch is one turn", [[120, 0]], [1]],
    ["one notch up turns back", [[-100, 0]], [-1]],
    ["small deltas add up: 50 + 50", [[50, 0], [50, 10]], [1]],
    ["a delta of 90 is exactly one turn", [[90, 0]], [1]],
    ["89 is not yet a turn", [[89, 0]], []],
    ["a huge delta banks one turn only", [[600, 0]], [1]],
    ["two notches within the gate make one turn", [[120, 0], [120, 30]], [1]],
    ["two notches a gate apart make two", [[120, 0], [120, GATE]], [1, 1]],
    ["the held notch is taken by the next event after the gate", [[120, 0], [120, 30], [1, 60]], [1, 1]],
    ["a change of direction starts afresh: +60 then -60", [[60, 0], [-60, 10]], []],
    ["after a reversal the new direction banks on its own", [[60, 0], [-60, 10], [-40, 20]], [-1]],
    ["an event with no vertical movement empties the bank", [[60, 0], [0, 10], [60, 20]], []],
    ["a touchpad's many small deltas", Array.from({ length: 30 }, (_, i): [number, number] => [6, i * 16]), [1, 1]],
  ])("%s", (_, events, turns) => {
    expect(spin(events).turns).toEqual(turns);
  });

  it("never banks more than one turn, whatever momentum brings", () => {
    // A flick: large deltas every 8 ms; only one turn per gate, and the bank
    // stays at one notch however long it lasts.
    const flick = Array.from({ length: 20 }, (_, i): [number, number] => [400, 1000 + i * 8]);
    const { turns, state } = spin(flick);
    expect(turns).toEqual([1, 1, 1]);
    expect(Math.abs(state.bank)).toBeLessThanOrEqual(NOTCH);
  });

  it("reads a delta that is not a number as no movement", () => {
    expect(spin([[60, 0], [Number.NaN, 5], [60, 10]]).turns).toEqual([]);
  });
});
