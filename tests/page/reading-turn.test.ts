import { describe, expect, it } from "vitest";
import {
  CURL,
  GUARD_MS,
  IN_AIR,
  RIFFLE_MS,
  RIFFLE_STRIPS,
  STRIPS,
  TURN_MS,
  arrivalClass,
  castsAt,
  faceOffsets,
  frameAt,
  launch,
  liftOf,
  nextStart,
  onRunClock,
  poseLeaf,
  progressAt,
  shadeGradient,
  smooth,
  stripAngles,
  turnsALeaf,
  type LeafTime,
} from "../../shell/views/reading/turn";

// The progress at which a strip at `lead` (0 at the fold, 1 at the outer
// edge) stands at `share` of its way over: smooth(share) of 180 degrees.
const when = (lead: number, x: number) => (x + CURL * (1 - lead)) / (1 + CURL);

describe("the leaf's pose", () => {
  it("lies flat where it began and where it lands", () => {
    for (const strips of [STRIPS, RIFFLE_STRIPS, 1]) {
      expect(stripAngles(0, strips)).toEqual(Array(strips).fill(0));
      expect(stripAngles(1, strips)).toEqual(Array(strips).fill(180));
    }
  });

  it.each<[string, number, number, number, number]>([
    // name, progress, strips, strip, degrees
    ["the outer edge lifts at once", when(1, 0.5), 8, 7, 90],
    ["the fold has not moved while the edge is under a third of its way", when(1, 0.3), 8, 0, 0],
    ["the fold starts only after the curl", CURL / (1 + CURL), 8, 0, 0],
    ["the outer edge is over at 1 / 1.32", 1 / (1 + CURL), 8, 7, 180],
    ["the fold is halfway late in the turn", when(0, 0.5), 8, 0, 90],
    ["a middle strip of four is halfway on its own clock", when(1 / 3, 0.5), 4, 1, 90],
    ["a leaf of one strip turns as its outer edge", when(1, 0.5), 1, 0, 90],
  ])("%s", (_, d, strips, strip, degrees) => {
    expect(stripAngles(d, strips)[strip]).toBeCloseTo(degrees, 9);
  });

  it("eases in and out with the quintic smoothstep", () => {
    expect([0, 0.25, 0.5, 0.75, 1].map(smooth)).toEqual([0, 0.103515625, 0.5, 0.896484375, 1]);
  });

  it.each<[string, 1 | -1, number]>([
    ["forward rises with negative turns", 1, -1],
    ["back rises with positive turns", -1, 1],
  ])("%s that add up along the leaf to each strip's angle", (_, dir, sign) => {
    for (const d of [0.1, 0.37, 0.5, 0.83]) {
      const angles = stripAngles(d, STRIPS);
      const pose = poseLeaf(d, STRIPS, dir);
      let sum = 0;
      pose.forEach((strip, i) => {
        expect(strip.turn).toMatch(/^-?\d+\.\d{3}$/);
        sum += Number(strip.turn);
        expect(sign * sum).toBeCloseTo(angles[i] as number, 2);
      });
    }
  });

  it("writes flat strips without a sign and without shade", () => {
    const flat = poseLeaf(0, STRIPS, 1);
    expect(flat.every((s) => s.turn === "0.000" && s.over.join() === "0.000,0.000" && s.under.join() === "0.000,0.000")).toBe(true);
    const landed = poseLeaf(1, STRIPS, -1);
    expect(landed.map((s) => s.turn)).toEqual(["180.000", ...Array(STRIPS - 1).fill("0.000")]);
    expect(landed.every((s) => s.over.join() === "0.000,0.000")).toBe(true);
  });

  it("is darkest, at the shade's full strength, where a strip stands edge-on", () => {
    // The outer strip of a one-strip leaf at 90 degrees: both its ends take its own angle.
    const [strip] = poseLeaf(when(1, 0.5), 1, 1);
    expect(strip).toEqual({ turn: "-90.000", over: ["0.260", "0.260"], under: ["0.260", "0.260"] });
  });

  it("shades each face in one sweep from the fold end to the outer end, mirrored going back", () => {
    // Late in the turn of a two-strip leaf: strip 0 (fold) near 90, strip 1 (edge) over.
    const d = when(0, 0.5);
    const [a0, a1] = stripAngles(d, 2) as [number, number];
    const dark = (a: number) => (Math.sin((a * Math.PI) / 180) * 0.26).toFixed(3);
    const fold = { inner: dark(a0), outer: dark((a0 + a1) / 2) };
    const edge = { inner: dark((a1 + a0) / 2), outer: dark(a1) };
    expect(fold.inner).not.toBe(fold.outer);
    const forward = poseLeaf(d, 2, 1);
    expect(forward[0]).toMatchObject({ over: [fold.inner, fold.outer], under: [fold.outer, fold.inner] });
    expect(forward[1]).toMatchObject({ over: [edge.inner, edge.outer], under: [edge.outer, edge.inner] });
    const back = poseLeaf(d, 2, -1);
    expect(back[0]).toMatchObject({ over: [fold.outer, fold.inner], under: [fold.inner, fold.outer] });
    expect(shadeGradient(["0.100", "0.260"])).toBe("linear-gradient(to right, rgba(0, 0, 0, 0.100), rgba(0, 0, 0, 0.260))");
  });
});

describe("the faces' page copies", () => {
  it.each<[1 | -1, number, { over: number; under: number }]>([
    [1, 0, { over: 0, under: -350 }],
    [1, 1, { over: -50, under: -300 }],
    [1, 7, { over: -350, under: 0 }],
    [-1, 0, { over: -350, under: 0 }],
    [-1, 7, { over: 0, under: -350 }],
  ])("direction %i, strip %i of 8 on a 400px page", (dir, i, expected) => {
    expect(faceOffsets(i, 8, 400, dir)).toEqual(expected);
  });
});

describe("the casts and the stack", () => {
  it.each<[number[], { near: string; far: string }]>([
    [[], { near: "0.000", far: "0.000" }],
    [[0], { near: "1.000", far: "0.000" }],
    [[0.3], { near: "0.500", far: "0.000" }],
    [[0.7], { near: "0.000", far: "0.500" }],
    [[1], { near: "0.000", far: "1.000" }],
    [[0.1, 0.9], { near: "0.833", far: "0.833" }],
  ])("leaves at %j cast %j", (progresses, expected) => {
    expect(castsAt(progresses)).toEqual(expected);
  });

  it.each<[number, string]>([
    [0, "0.0"],
    [1, "-0.6"],
    [4, "-2.4"],
  ])("the leaf at place %i lies at depth %s px", (place, depth) => {
    expect(liftOf(place)).toBe(depth);
  });
});

describe("the timing of a turn", () => {
  it("sends a single turn over in 780 ms with 8 strips, guarded 600 ms past its span", () => {
    const plan = launch([], null, 1, 1000, false);
    expect(plan).toEqual({ endFirst: false, leaves: [{ start: 1000, span: TURN_MS }], landNow: 0, strips: STRIPS, guardMs: TURN_MS + GUARD_MS });
    expect(progressAt({ start: 1000, span: TURN_MS }, 1390)).toBe(0.5);
  });

  it("puts a slow leaf on the run's clock without moving it", () => {
    const slow: LeafTime = { start: 0, span: TURN_MS };
    const moved = onRunClock(slow, 390);
    expect(moved).toEqual({ start: 390 - 0.5 * RIFFLE_MS, span: RIFFLE_MS });
    expect(progressAt(moved, 390)).toBe(0.5);
    // A leaf already on the run's clock keeps it.
    expect(onRunClock({ start: 100, span: RIFFLE_MS }, 200)).toEqual({ start: 100, span: RIFFLE_MS });
  });

  it("riffles a held key with leaves of 4 strips and 330 ms, at most five in the air, the oldest put down early", () => {
    let air: LeafTime[] = [];
    const landed: number[] = [];
    for (let k = 0; k < 8; k += 1) {
      const now = k * 30; // a key repeats faster than a leaf lands
      const plan = launch(air, 1, 1, now, true);
      expect(plan.strips).toBe(RIFFLE_STRIPS);
      expect(plan.guardMs).toBe(RIFFLE_MS + GUARD_MS);
      expect(plan.leaves.length).toBeLessThanOrEqual(IN_AIR);
      // The leaves that stay keep how far over they were.
      const before = air.slice(plan.landNow).map((l) => progressAt(l, now));
      expect(plan.leaves.slice(0, -1).map((l) => progressAt(l, now))).toEqual(before);
      landed.push(plan.landNow);
      air = plan.leaves;
    }
    expect(landed).toEqual([0, 0, 0, 0, 0, 1, 1, 1]);
    expect(air.map((l) => l.start)).toEqual([90, 120, 150, 180, 210]);
  });

  it("lets a click during a single turn join the run on the 330 ms clock", () => {
    const first = launch([], null, 1, 0, false);
    const second = launch(first.leaves, 1, 1, 200, true);
    expect(second.leaves).toEqual([
      { start: 200 - (200 / TURN_MS) * RIFFLE_MS, span: RIFFLE_MS },
      { start: 200, span: RIFFLE_MS },
    ]);
  });

  it("puts every leaf down at once when a turn goes the other way", () => {
    const up = [{ start: 0, span: RIFFLE_MS }, { start: 40, span: RIFFLE_MS }];
    const plan = launch(up, 1, -1, 80, true);
    expect(plan).toMatchObject({ endFirst: true, leaves: [{ start: 80, span: RIFFLE_MS }], landNow: 0 });
  });

  it("lands leaves at the frame they reach the far side, oldest first", () => {
    const air = [{ start: 0, span: 330 }, { start: 100, span: 330 }, { start: 0, span: 780 }];
    expect(frameAt(air, 330)).toEqual({ landed: [0], flying: [{ index: 1, progress: 230 / 330 }, { index: 2, progress: 330 / 780 }] });
    expect(frameAt(air, 1000).landed).toEqual([0, 1, 2]);
  });
});

describe("when a turn draws no leaf", () => {
  it.each<[number, boolean, boolean]>([
    [2, false, true],
    [2, true, false],
    [1, false, false],
  ])("per view %i, reduced motion %s: leaf %s", (perView, reduced, leaf) => {
    expect(turnsALeaf(perView, reduced)).toBe(leaf);
  });

  it.each<[number, boolean, boolean, string | null]>([
    [1, false, false, "is-from-right"],
    [-1, false, false, "is-from-left"],
    [1, true, false, "is-fading"],
    [-1, true, false, "is-fading"],
    [1, false, true, null],
    [-1, true, true, null],
  ])("by %i, reduced %s, in a run %s: %s", (by, reduced, run, expected) => {
    expect(arrivalClass(by, reduced, run)).toBe(expected);
  });

  it.each<[number, number, number, number | null]>([
    [0, -1, 2, null],
    [0, 1, 2, 2],
    [4, -1, 2, 2],
    [3, 1, 1, 4],
    [0, -1, 1, null],
    // A spread paired from an odd page lands on a fresh window's pairing,
    // passing over no page: back to the first page's spread, the spread
    // before, the spread after.
    [1, -1, 2, 0],
    [3, -1, 2, 2],
    [881, 1, 2, 882],
    [881, -1, 2, 880],
    [881, 3, 2, 886],
    [881, -3, 2, 876],
  ])("from %i by %i with %i per view the next view starts at %s", (at, by, perView, expected) => {
    expect(nextStart(at, by, perView)).toBe(expected);
  });
});
