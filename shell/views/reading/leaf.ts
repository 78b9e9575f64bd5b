// The leaf on a spread: a layer laid over the two pages while a page turns,
// holding the old page that stays still, the shadows cast on both pages and
// the leaves in the air, each a chain of strips that bend over the fold. The
// real pages underneath already show the view the turn arrives at, so the
// layer can be taken away at any moment and nothing is lost: that is how a
// turn ends, whether its last leaf landed, its guard timer fired, or a redraw
// that is not a turn came first.
//
// The motion's numbers are the pure rules of turn.ts; this module only
// builds the elements and writes those numbers into their styles, once per
// animation frame.

import {
  PERSPECTIVE,
  castsAt,
  faceOffsets,
  frameAt,
  launch,
  liftOf,
  poseLeaf,
  progressAt,
  shadeGradient,
  type Direction,
  type LeafTime,
} from "./turn";

/** What a leaf is made of: the page it leaves, and the page its back shows. */
export interface LeafPages {
  /** The page being left: the right page going forward, the left going back. */
  readonly front: HTMLElement;
  /** A fresh sheet of the page arrived at on the leaf's landing side. */
  readonly back: HTMLElement;
  /** The old page that does not move: the old left page going forward, the old right going back. */
  readonly still: HTMLElement;
}

interface Strip {
  readonly element: HTMLElement;
  readonly over: HTMLElement;
  readonly under: HTMLElement;
  readonly overShade: HTMLElement;
  readonly underShade: HTMLElement;
}

interface Leaf extends LeafTime {
  readonly element: HTMLElement;
  readonly strips: Strip[];
  readonly back: HTMLElement;
  readonly dir: Direction;
}

interface Flight {
  readonly layer: HTMLElement;
  readonly still: HTMLElement;
  readonly near: HTMLElement;
  readonly far: HTMLElement;
  readonly stage: HTMLElement;
  readonly dir: Direction;
  leaves: Leaf[];
  frame: number | null;
  guard: ReturnType<typeof setTimeout> | null;
}

/** The leaves of one spread. */
export interface Leaves {
  /** Whether a leaf is in the air. */
  inAir(): boolean;
  /** The turn's layer on the spread, or null at rest. */
  layer(): HTMLElement | null;
  /** Sends one leaf over in direction `dir`; `run` cuts it coarser and faster. */
  send(dir: Direction, pages: LeafPages, run: boolean): void;
  /** Takes the layer away and stops the clock; safe at any moment. */
  end(): void;
}

function div(className: string): HTMLDivElement {
  const element = document.createElement("div");
  element.className = className;
  return element;
}

// A copy of a page for the layer: a page of the layer fills its half.
function copyOf(page: HTMLElement): HTMLElement {
  const copy = page.cloneNode(true) as HTMLElement;
  copy.removeAttribute("id");
  return copy;
}

/** The leaves of the spread `spread`. `now` is the high-resolution clock. */
export function createLeaves(spread: HTMLElement, now: () => number = () => performance.now()): Leaves {
  let flight: Flight | null = null;

  function end(): void {
    if (!flight) return;
    const ending = flight;
    flight = null;
    if (ending.frame !== null) cancelAnimationFrame(ending.frame);
    if (ending.guard !== null) clearTimeout(ending.guard);
    ending.layer.remove();
  }

  function lift(): void {
    if (!flight) return;
    flight.leaves.forEach((leaf, place) => {
      const depth = `translateZ(${liftOf(place)}px)`;
      for (const strip of leaf.strips) {
        strip.over.style.transform = depth;
        // The under face is turned over within its strip; its depth is
        // still along the strip's own axis, so it moves before it turns.
        strip.under.style.transform = `${depth} rotateY(180deg)`;
      }
    });
  }

  function pose(leaf: Leaf, progress: number): void {
    poseLeaf(progress, leaf.strips.length, leaf.dir).forEach((p, i) => {
      const strip = leaf.strips[i] as Strip;
      strip.element.style.transform = `rotateY(${p.turn}deg)`;
      strip.overShade.style.backgroundImage = shadeGradient(p.over);
      strip.underShade.style.backgroundImage = shadeGradient(p.under);
    });
  }

  function land(index: number): void {
    if (!flight) return;
    const [leaf] = flight.leaves.splice(index, 1);
    if (!leaf) return;
    leaf.element.remove();
    if (flight.leaves.length === 0) {
      end();
      return;
    }
    // The real page on that side may already be several turns on: what lies
    // there now, under the leaves still up, is this leaf's back.
    flight.still.replaceChildren(copyOf(leaf.back));
    lift();
  }

  function onFrame(): void {
    if (!flight) return;
    flight.frame = null;
    const at = now();
    // Oldest first: when the oldest lands, the next is the oldest.
    for (const leaf of [...flight.leaves]) {
      if (!flight) return;
      if (progressAt(leaf, at) >= 1) land(flight.leaves.indexOf(leaf));
    }
    if (!flight) return;
    const { flying } = frameAt(flight.leaves, at);
    for (const { index, progress } of flying) pose(flight.leaves[index] as Leaf, progress);
    const casts = castsAt(flying.map((f) => f.progress));
    flight.near.style.opacity = casts.near;
    flight.far.style.opacity = casts.far;
    flight.frame = requestAnimationFrame(onFrame);
  }

  function cut(dir: Direction, front: HTMLElement, back: HTMLElement, strips: number, wide: number): Pick<Leaf, "element" | "strips"> {
    const element = div("rd-leaf");
    const made: Strip[] = [];
    let holder: HTMLElement = element;
    for (let i = 0; i < strips; i += 1) {
      const strip = div("rd-strip");
      strip.style.width = `${wide / strips}px`;
      const offsets = faceOffsets(i, strips, wide, dir);
      const face = (side: "is-over" | "is-under", source: HTMLElement, left: number) => {
        const element = div(`rd-face ${side}`);
        const page = copyOf(source);
        page.style.left = `${left}px`;
        page.style.width = `${wide}px`;
        const shade = div("rd-shade");
        element.append(page, shade);
        strip.append(element);
        return { face: element, shade };
      };
      const over = face("is-over", front, offsets.over);
      const under = face("is-under", back, offsets.under);
      made.push({ element: strip, over: over.face, under: under.face, overShade: over.shade, underShade: under.shade });
      holder.append(strip);
      holder = strip;
    }
    return { element, strips: made };
  }

  function send(dir: Direction, pages: LeafPages, run: boolean): void {
    if (flight && flight.dir !== dir) end();
    const wide = spread.getBoundingClientRect().width / 2;
    const at = now();
    if (!flight) {
      const layer = div(`rd-flip ${dir === 1 ? "is-fwd" : "is-back"}`);
      layer.setAttribute("aria-hidden", "true");
      layer.style.perspective = PERSPECTIVE;
      const still = div("rd-still");
      still.append(pages.still);
      const near = div("rd-cast is-near");
      const far = div("rd-cast is-far");
      const stage = div("rd-stage");
      layer.append(still, near, far, stage);
      spread.append(layer);
      flight = { layer, still, near, far, stage, dir, leaves: [], frame: null, guard: null };
    }
    const current = flight;
    const plan = launch(current.leaves, current.dir, dir, at, run);
    // The plan keeps the leaves up now, each on the run's clock at the
    // progress it had, less the `landNow` oldest, and ends with the new leaf.
    const times = plan.leaves;
    current.leaves = current.leaves.map((leaf, i) => (i < plan.landNow ? leaf : { ...leaf, ...(times[i - plan.landNow] as LeafTime) }));
    const shape = times[times.length - 1] as LeafTime;
    const leaf: Leaf = { ...cut(dir, pages.front, pages.back, plan.strips, wide), back: pages.back, dir, ...shape };
    pose(leaf, 0);
    current.stage.append(leaf.element);
    current.leaves.push(leaf);
    for (let n = 0; n < plan.landNow && flight === current; n += 1) land(0);
    if (flight !== current) return;
    lift();
    if (current.guard !== null) clearTimeout(current.guard);
    current.guard = setTimeout(end, plan.guardMs);
    if (current.frame === null) current.frame = requestAnimationFrame(onFrame);
  }

  return {
    inAir: () => flight !== null,
    layer: () => flight?.layer ?? null,
    send,
    end,
  };
}
