// The page's side of the packer: the ruler (a hidden page of the current
// size whose column the blocks are set into and measured against) and the
// moments the background packs in. The packer decides; this measures.

import type { Box, Ruler, Schedule } from "./packer";
import { lastFitting, lastFittingNear, wholeCharacterCut, type Slice } from "./rules";
import { blockFoot } from "./under";

/** The ruler's folio: three figures, so it measures like any drawn page. */
export const RULER_FOLIO = "000";
/** The longest wait for an idle moment, in ms. */
export const IDLE_WAIT_MS = 120;
/** Where idle callbacks are missing, the time a background task may take:
 * about one frame. */
const TIMER_SLICE_MS = 16;

/** A ruler whose page stands in `spread` while it measures, its elements
 * built by `build` exactly as they are drawn. */
export function pageRuler(spread: HTMLElement, build: (slice: Slice, open: boolean) => HTMLElement): Ruler<HTMLElement> {
  const ruler = document.createElement("div");
  ruler.className = "rd-page is-ruler";
  ruler.setAttribute("aria-hidden", "true");
  const column = document.createElement("div");
  column.className = "rd-col";
  const folio = document.createElement("div");
  folio.className = "rd-folio";
  folio.textContent = RULER_FOLIO;
  ruler.append(column, folio);
  const px = (value: string) => parseFloat(value) || 0;
  return {
    attach: () => spread.append(ruler),
    detach: () => ruler.remove(),
    attached: () => ruler.isConnected,
    room: () => column.clientHeight,
    line: () => parseFloat(getComputedStyle(ruler).lineHeight) || 40,
    build,
    append: (element) => column.append(element),
    remove: (element) => element.remove(),
    replace: (old, element) => old.replaceWith(element),
    insertBefore: (element, before) => column.insertBefore(element, before),
    after: (before, element) => before.after(element),
    top: () => column.getBoundingClientRect().top,
    box: (element): Box => element.getBoundingClientRect(),
    foot: blockFoot,
    marginTop: (element) => px(getComputedStyle(element).marginTop),
    paddingTop: (element) => px(getComputedStyle(element).paddingTop),
    cut: (element, text, from, room, near) => cutFor(column, text, element, from, room, near),
    trimmable: trimmableAt,
    trim: trimTo,
  };
}

/**
 * Where the part of a paragraph that starts at `from`, standing in the
 * ruler's column, stops fitting: the offset at which its first line below
 * the page's foot begins, a line's start, so between words. An offset fits
 * where the letters in front of it, back to the start of their own run of
 * text, end above the foot: they end on the line of the last of them, so
 * the test holds up to the end of the last whole line and fails after it.
 * It measures letters only: a range reaching past an element would take in
 * the element's whole box, and the words a mark hangs under its line would
 * then count for offsets past the mark and not for those inside it, putting
 * the cut inside the marked word. What hangs under the last line is the
 * packer's to weigh (`Ruler.foot`). With `near`, the search starts from a
 * guess at the cut, `step` apart.
 */
function cutFor(
  column: HTMLElement,
  text: string,
  element: HTMLElement,
  from: number,
  room: number,
  near?: { guess: number; step: number },
): number {
  const nodes: Text[] = [];
  const starts: number[] = [];
  let count = from;
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.parentElement?.closest(".rd-added, .rd-note, .rd-caret")) continue;
    nodes.push(node as Text);
    starts.push(count);
    count += (node as Text).length;
  }
  if (nodes.length === 0) return count;
  const top = column.getBoundingClientRect().top;
  const bottomPad = parseFloat(getComputedStyle(element).paddingBottom) || 0;
  const foot = top + room - bottomPad;
  const range = document.createRange();
  // The letters before offset `k` within the text node that holds the last
  // of them: a range inside one node holds no element. A node whose letters
  // there draw nothing (white space the line swallowed) leaves it to the
  // letters in front.
  const endsAbove = (k: number): boolean => {
    for (let at = k; at > from; ) {
      const i = Math.max(0, lastFitting(0, nodes.length - 1, (n) => (starts[n] as number) < at));
      const node = nodes[i] as Text;
      const start = starts[i] as number;
      range.setStart(node, Math.max(0, from - start));
      range.setEnd(node, Math.min(node.length, at - start));
      const box = range.getBoundingClientRect();
      if (box.height > 0 || box.width > 0) return box.bottom <= foot + 0.5;
      at = Math.max(from, start);
    }
    return true;
  };
  const fits = near ? lastFittingNear(from + 1, count, near.guess, near.step, endsAbove) : lastFitting(from + 1, count, endsAbove);
  let cut = wholeCharacterCut(text, Math.max(fits, from + 1));
  // The white space that ends a line stays on it, however the web view
  // measures it: the next page starts with the next line's first word.
  while (cut < count && cut < text.length && /\s/.test(text[cut] as string)) cut += 1;
  // Every page takes at least one character, so sharing out always ends.
  return cut > from ? cut : Math.min(count, from + 2);
}

/** The words drawn in a paragraph's element that are not its text: those
 * hung under the line, a note's, a point's caret. */
const DRAWN = ".rd-added, .rd-note, .rd-caret";

/** The paragraph's own text in an element drawn from offset `from`, node by
 * node up to the one that holds the letter before offset `to`: that node,
 * and the offset its text starts at. */
function textBefore(element: HTMLElement, from: number, to: number): { node: Text; start: number } | null {
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  let count = from;
  for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
    if (node.parentElement?.closest(DRAWN)) continue;
    if (count + node.length >= to) return { node, start: count };
    count += node.length;
  }
  return null;
}

/** Whether an element drawn from `from` can be cut at `to` where it stands:
 * the letter before the cut lies in the paragraph's text, in nothing but
 * emphasis. A mark cut there is drawn whole in the part built afresh, the
 * words it hangs with it, which cutting where it stands would lose. */
function trimmableAt(element: HTMLElement, from: number, to: number): boolean {
  const at = textBefore(element, from, to);
  if (!at) return false;
  for (let up = at.node.parentElement; up && up !== element; up = up.parentElement) {
    if (up.tagName !== "EM" && up.tagName !== "STRONG") return false;
  }
  return true;
}

/** Cuts a paragraph's element, drawn from offset `from`, at offset `to`,
 * where `trimmableAt`: its text after that goes, with the marks and points
 * after it, and so does any emphasis that holds none of what stays. The
 * element is then the part's from `from` to `to`, as it is built. */
function trimTo(element: HTMLElement, from: number, to: number): void {
  element.classList.add("is-cut");
  // The text that holds the cut's last character before it: nothing of
  // what follows stays, so no emphasis is left standing empty.
  const at = textBefore(element, from, to);
  if (!at) return;
  const { node, start: count } = at;
  const after = document.createRange();
  after.setStart(node, to - count);
  after.setEnd(element, element.childNodes.length);
  after.deleteContents();
}

/** A chunk's moment in the page: an idle callback, or, where the web view
 * has none (WebKitGTK), a timer; the first chunk of a pack then waits until
 * the view just packed has been drawn, since a row of timers can hold the
 * web view's drawing back (WebKitGTK draws the first page only after them). */
export const pageSchedule: Schedule = (run, afterDrawing, after) => {
  if (after !== undefined) {
    const timer = setTimeout(() => run(() => TIMER_SLICE_MS), after);
    return () => clearTimeout(timer);
  }
  if (typeof window.requestIdleCallback === "function") {
    const idle = window.requestIdleCallback((deadline) => run(() => deadline.timeRemaining()), { timeout: IDLE_WAIT_MS });
    return () => window.cancelIdleCallback(idle);
  }
  let cancel = (): void => undefined;
  const timer = (): void => {
    const handle = setTimeout(() => {
      const end = performance.now() + TIMER_SLICE_MS;
      run(() => end - performance.now());
    }, 0);
    cancel = () => clearTimeout(handle);
  };
  if (!afterDrawing) timer();
  else {
    // After this frame is drawn, the timer's turn comes.
    const frame = requestAnimationFrame(timer);
    cancel = () => cancelAnimationFrame(frame);
  }
  return () => cancel();
};
