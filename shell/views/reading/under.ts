// Words hung under the line: a replacement's words and an insertion's, drawn
// out of the flow below the mark they belong to. They take no part in the
// layout of the lines, so two marks close together on one line would hang
// their words over each other, a mark at a line's end would hang them past
// the column's edge, and the words under a page's last line would reach
// below its foot, where the column clips them. The rule here places the
// words of one line side by side inside the column; the packer measures a
// block to the foot of the words hung under its last line.

/** The gap kept between two words hung on one line, as a share of their
 * type size: about a word space. */
export const HUNG_GAP = 0.3;

/** One word hung under a line, as the page lays it out where its mark puts
 * it: its box in window coordinates. */
export interface HungWord {
  readonly left: number;
  readonly width: number;
  readonly top: number;
  readonly height: number;
}

/** Where a hung word stands once placed, and how wide it may be: its own
 * width, or less where a line's words cannot all stand whole in the column
 * (it is then cut with an ellipsis). */
export interface PlacedWord {
  readonly left: number;
  readonly width: number;
}

/**
 * Places the words hung under the lines of one paragraph. The words of one
 * line (those hanging at the same height) stand in reading order, each clear
 * of the one before it by `gap`: a word is pushed along the line past the
 * word before it, never back over it. A run of words that would pass the
 * column's far edge is pulled back inside it as a whole, still clear of each
 * other; words too wide together for the column are narrowed, the widest
 * first, until they fit. Right to left (`rtl`), reading order runs from the
 * column's right edge. Answers, for each word in the order given, where it
 * stands and how wide it may be.
 */
export function placeHung(
  words: readonly HungWord[],
  column: { readonly left: number; readonly right: number },
  gap: number,
  rtl = false,
): PlacedWord[] {
  // Right to left is placed as left to right in the mirror.
  const flip = (x: number): number => (rtl ? -x : x);
  const lo = rtl ? -column.right : column.left;
  const hi = rtl ? -column.left : column.right;
  const starts = words.map((w) => (rtl ? flip(w.left + w.width) : w.left));
  const out: PlacedWord[] = words.map((w) => ({ left: w.left, width: w.width }));

  // One line: the words hanging at the same height as its first word.
  const byHeight = words.map((_, i) => i).sort((a, b) => (words[a] as HungWord).top - (words[b] as HungWord).top || a - b);
  const lines: number[][] = [];
  for (const i of byHeight) {
    const word = words[i] as HungWord;
    const line = lines[lines.length - 1];
    const first = line ? (words[line[0] as number] as HungWord) : null;
    if (line && first && Math.abs(word.top - first.top) < Math.min(word.height, first.height) / 2) line.push(i);
    else lines.push([i]);
  }

  for (const line of lines) {
    // Reading order along the line; words at one spot keep the page's order.
    line.sort((a, b) => (starts[a] as number) - (starts[b] as number) || a - b);
    const widths = narrowed(
      line.map((i) => (words[i] as HungWord).width),
      hi - lo - gap * (line.length - 1),
    );
    const at: number[] = [];
    line.forEach((i, k) => {
      const before = k === 0 ? lo : (at[k - 1] as number) + (widths[k - 1] as number) + gap;
      at.push(Math.max(starts[i] as number, before));
    });
    let limit = hi;
    for (let k = line.length - 1; k >= 0; k -= 1) {
      const width = widths[k] as number;
      if ((at[k] as number) + width <= limit) break;
      at[k] = limit - width;
      limit = (at[k] as number) - gap;
    }
    line.forEach((i, k) => {
      const width = widths[k] as number;
      const left = at[k] as number;
      out[i] = { left: rtl ? flip(left + width) : left, width };
    });
  }
  return out;
}

/** The widths, the widest cut down to one common width so that together
 * they take no more than `room`; unchanged when they fit. */
function narrowed(widths: readonly number[], room: number): number[] {
  const total = widths.reduce((sum, w) => sum + w, 0);
  if (total <= room) return [...widths];
  const sorted = [...widths].sort((a, b) => a - b);
  let left = Math.max(0, room);
  let cap = 0;
  for (let k = 0; k < sorted.length; k += 1) {
    const w = sorted[k] as number;
    const rest = sorted.length - k;
    if (w * rest > left) {
      cap = left / rest;
      break;
    }
    left -= w;
  }
  return widths.map((w) => Math.min(w, cap));
}

/** The words a mark hangs under the line. */
const HUNG = ".rd-added";

/** The foot of a block as a page must hold it: the foot of its own box, or
 * lower where words hung under its last line reach below it. The packer
 * measures every block against the page's foot with this. */
export function blockFoot(element: Element): number {
  let foot = element.getBoundingClientRect().bottom;
  for (const word of element.querySelectorAll(HUNG)) foot = Math.max(foot, word.getBoundingClientRect().bottom);
  return foot;
}

/** Places the hung words of a sheet just drawn (`placeHung`), paragraph by
 * paragraph. They take no part in the layout of the lines, so nothing moves
 * but them. Every box is read before any word is moved: one layout. */
export function placeHungWords(sheet: HTMLElement): void {
  const all = sheet.querySelectorAll<HTMLElement>(HUNG);
  if (all.length === 0) return;
  const column = sheet.querySelector(".rd-col")?.getBoundingClientRect();
  if (!column) return;
  const byParagraph = new Map<Element, HTMLElement[]>();
  for (const word of all) {
    const paragraph = word.closest(".rd-p");
    if (!paragraph) continue;
    const list = byParagraph.get(paragraph);
    if (list) list.push(word);
    else byParagraph.set(paragraph, [word]);
  }
  const moves: { element: HTMLElement; box: DOMRect; to: PlacedWord }[] = [];
  for (const [paragraph, list] of byParagraph) {
    const boxes = list.map((word) => word.getBoundingClientRect());
    const size = parseFloat(getComputedStyle(list[0] as HTMLElement).fontSize) || 13;
    const rtl = getComputedStyle(paragraph).direction === "rtl";
    const placed = placeHung(boxes, column, size * HUNG_GAP, rtl);
    list.forEach((element, i) => moves.push({ element, box: boxes[i] as DOMRect, to: placed[i] as PlacedWord }));
  }
  for (const { element, box, to } of moves) {
    const by = to.left - box.left;
    if (Math.abs(by) > 0.25) {
      const now = parseFloat(element.style.left) || 0;
      element.style.left = `${Math.round((now + by) * 100) / 100}px`;
    }
    if (to.width < box.width - 0.25) element.style.maxWidth = `${Math.floor(to.width * 100) / 100}px`;
  }
}
