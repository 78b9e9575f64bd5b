// Marking on the reading screen: which marks each paragraph shows and how
// they are drawn over its words, a selection or a bare click turned into a
// proposed mark, the bar of proofreader's gestures with their hints and
// refusals, the question for words, the panel of a mark already drawn, and
// the caret that follows the pointer over the prose.
//
// Marks are drawn, never carried out: nothing here changes a word of the
// book. Offsets are the paragraph's own text in UTF-16 units; what the marks
// draw on the page (carets, words under the line, notes) is never counted.
// Every word from a mark (a note, a replacement, a kind, an id) reaches the
// page as DOM text or an attribute value, never as markup, and ids are
// matched by comparing values, never through a selector built from them.

import type { Book, Paragraph } from "../../../core/model/book";
import type { ReadMark } from "../../../core/model/marking";
import { describe, proofOf, trimWhiteSpace, whyNot } from "../../../core/model/proof";
import type { ReadingCopy } from "../../../core/model/reading-copy";
import {
  CARET,
  drawingOf,
  footOf,
  gather,
  gesturesFor,
  noteLine,
  placeOver,
  pointsAt as pointsOf,
  pointWords,
  proposal,
  quietCaption,
  shownStretch,
  wrapperOf,
  type Drawing,
  type Gesture,
  type PartSpan,
} from "./marking-rules";
import type { Block, ParagraphBlock } from "./rules";

/** What marks draw inside a paragraph; none of it is the paragraph's text. */
const DRAWN = ".rd-added, .rd-note, .rd-caret";
/** What a click can open: a mark over words, a point, a note. */
const SPOT = ".rd-mark, .rd-point, .rd-note";

/** A place in a paragraph's own text, taken from the page. */
export interface PagePoint {
  /** The paragraph's element (one part of it, for a paragraph shared out
   * between pages). */
  readonly paragraph: HTMLElement;
  readonly offset: number;
  /** A collapsed range at the position. */
  readonly range: Range;
}

/** Where the part of a paragraph drawn in this element starts in the whole
 * paragraph's text: past 0 for the rest of a paragraph continued from an
 * earlier page. */
function startOf(paragraph: HTMLElement): number {
  const from = Number(paragraph.dataset.from ?? 0);
  return Number.isFinite(from) && from > 0 ? from : 0;
}

/**
 * A position on the page (a node and an offset in it) as an offset into the
 * paragraph's own text: the units of the paragraph's text nodes before it,
 * skipping every text that a mark draws. A position inside something a mark
 * draws counts as the paragraph's own characters before that drawing, so
 * the offsets handed on never count what the marks added. A position between
 * the children of an element of the paragraph (or of the paragraph itself,
 * where a selection of whole lines can start) counts the paragraph's own
 * characters before it. A position outside the paragraph gives null.
 */
export function offsetIn(paragraph: HTMLElement, node: Node, offset: number): number | null {
  let count = startOf(paragraph);
  const between = node.nodeType !== Node.TEXT_NODE;
  if (between && !paragraph.contains(node)) return null;
  const point = between ? document.createRange() : null;
  point?.setStart(node, offset);
  const walker = document.createTreeWalker(paragraph, NodeFilter.SHOW_TEXT);
  for (let text = walker.nextNode(); text; text = walker.nextNode()) {
    const drawn = text.parentElement?.closest(DRAWN) != null;
    if (point) {
      // Every text that ends at or before the position lies before it.
      if (point.comparePoint(text, (text as Text).length) > 0) return count;
    } else if (text === node) return drawn ? count : count + Math.max(0, Math.min(offset, (text as Text).length));
    if (!drawn) count += (text as Text).length;
  }
  return point ? count : null;
}

/**
 * Whether the stretch from the end of `paragraph` to the position takes no
 * character of the book: what lies between is only what marks draw, folios
 * and the edges of blocks. A triple-click picks a paragraph so: its
 * selection ends at the start of the block after it, on this page or the
 * next one of the spread.
 */
function nothingPast(paragraph: HTMLElement, node: Node, offset: number): boolean {
  const tail = document.createRange();
  tail.setStartAfter(paragraph);
  try {
    tail.setEnd(node, offset);
  } catch {
    return false;
  }
  if (tail.collapsed) return false; // the position lies before the paragraph's end
  const root = tail.commonAncestorContainer;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let text = root.nodeType === Node.TEXT_NODE ? root : walker.nextNode(); text; text = walker.nextNode()) {
    if (!tail.intersectsNode(text)) continue;
    const from = text === tail.startContainer ? tail.startOffset : 0;
    const to = text === tail.endContainer ? tail.endOffset : (text as Text).length;
    if (to <= from) continue;
    if (text.parentElement?.closest(`${DRAWN}, .rd-folio`)) continue;
    return false;
  }
  return true;
}

/** The paragraph, the offset and a collapsed range for a position on the
 * page; null off a paragraph and on anything a mark draws. */
export function pointFrom(node: Node | null, offset: number): PagePoint | null {
  if (!node) return null;
  const host = node.nodeType === Node.TEXT_NODE ? node.parentElement : node instanceof Element ? node : null;
  if (!host) return null;
  const paragraph = host.closest<HTMLElement>(".rd-p");
  if (!paragraph) return null;
  if (host.closest(`${DRAWN}, .rd-pointer`)) return null;
  const at = offsetIn(paragraph, node, offset);
  if (at === null) return null;
  const range = document.createRange();
  range.setStart(node, offset);
  range.collapse(true);
  return { paragraph, offset: at, range };
}

/** The position of model offset `offset` in a paragraph's element (a part
 * of it drawn from its `data-from`), in the paragraph's own text: none when
 * the part does not hold it. The inverse of `offsetIn`. */
function positionIn(paragraph: HTMLElement, offset: number): [Text, number] | null {
  let count = startOf(paragraph);
  if (offset < count) return null;
  let last: Text | null = null;
  const walker = document.createTreeWalker(paragraph, NodeFilter.SHOW_TEXT);
  for (let text = walker.nextNode() as Text | null; text; text = walker.nextNode() as Text | null) {
    if (text.parentElement?.closest(DRAWN)) continue;
    if (offset < count + text.length) return [text, offset - count];
    count += text.length;
    last = text;
  }
  return last && offset === count ? [last, last.length] : null;
}

/** The stretch of its paragraph's text that a part drawn from its
 * `data-from` holds. */
function spanOf(paragraph: HTMLElement): PartSpan {
  const from = startOf(paragraph);
  let to = from;
  const walker = document.createTreeWalker(paragraph, NodeFilter.SHOW_TEXT);
  for (let text = walker.nextNode() as Text | null; text; text = walker.nextNode() as Text | null) {
    if (!text.parentElement?.closest(DRAWN)) to += text.length;
  }
  return { from, to };
}

/** The Range over the part of model offsets `from` to `to` of a paragraph
 * that its parts on the pages shown (`parts`, in order) hold: all of it, or
 * the part on view of a stretch that runs on past a page's foot or comes
 * from the page before; none when no part holds any of it. */
export function rangeIn(parts: readonly HTMLElement[], from: number, to: number): Range | null {
  const shown = shownStretch(parts.map(spanOf), from, to);
  if (!shown) return null;
  const start = positionIn(parts[shown.first] as HTMLElement, shown.from);
  const end = positionIn(parts[shown.last] as HTMLElement, shown.to);
  if (!start || !end) return null;
  const range = document.createRange();
  range.setStart(start[0], start[1]);
  range.setEnd(end[0], end[1]);
  return range;
}

/** The hooks the reading screen calls, and what it offers in return. */
export interface MarkingScreen {
  /** Files the marks to draw in the current mode; the start of every pack. */
  gatherMarks(): void;
  /** Applied to every block's element before it is measured and, the same
   * way, before it is drawn; `last` is false for the parts of a paragraph
   * continued on the next page, and notes hang under the last part. */
  decorate(element: HTMLElement, block: Block, last: boolean): void;
  cutPoints(block: ParagraphBlock): number[];
  pointsAt(block: ParagraphBlock, offset: number): Node[];
  wrap(block: ParagraphBlock, from: number, to: number, piece: Node): Node;
  /** The bar is asking for words: the page does not turn. */
  asking(): boolean;
  /** The bar or the open-mark panel is up. */
  up(): boolean;
  shutBar(): void;
  shutOpen(): void;
  hidePointer(): void;
  dropPointer(): void;
  /** Before the pages on view are drawn afresh (a change of size, a jump, a
   * page number): notes the words the bar stands over, or else those
   * selected on the pages, and whether the bar was up, and shuts the bar,
   * whose words may then be out of view. Words noted already stay noted;
   * with `untilShown` false the words are let go once the pages are drawn,
   * on view or not, as after a move of the reader's. */
  holdWords(untilShown: boolean): void;
  /** The pages on view have been drawn afresh: the words held are selected
   * again where they stand on view, and the bar opens over them again if it
   * was up. Words not on view after a change of size stay held for the next
   * size, so that a window dragged through sizes keeps them. */
  wordsAgain(): void;
  /** Forgets the words held: the reader has moved on from them. */
  letWordsGo(): void;
  /** Opens the bar over the words selected on the pages, or shuts it when
   * none are; as a mouse-up does. */
  barForSelection(): void;
  /** Puts the marking listeners on the spread. */
  hook(spread: HTMLElement): void;
  /** Takes them off again; the screen is closing. */
  unhook(): void;
}

export interface MarkingOptions {
  readonly session: ReadingCopy;
  /** Proof (true) or Read. */
  proofing(): boolean;
  /** Re-packs the book keeping the reader at the same words, after a change
   * to the marks of paragraph `pid`; `from`, when known, is where in the
   * paragraph's text the changed mark starts: nothing before it moves. */
  repack(pid: string, from?: number): void;
  /** True while another copy is being opened in this window: a mark made now
   * could be written into the copy that replaces this one. */
  held?(): boolean;
}

/** The paragraph that owns each paragraph id: the first in book order with
 * that id. Its text is the id's model text, and only it is marked: a mark
 * names its paragraph by id alone, so one made in a later paragraph with the
 * same id would be written with the first one's words. */
function ownersOf(book: Book): Map<string, Paragraph> {
  const owners = new Map<string, Paragraph>();
  for (const chapter of Array.isArray(book?.chapters) ? book.chapters : []) {
    for (const scene of Array.isArray(chapter?.scenes) ? chapter.scenes : []) {
      for (const paragraph of Array.isArray(scene?.paragraphs) ? scene.paragraphs : []) {
        const id = paragraph?.id;
        if (id == null || owners.has(String(id))) continue;
        owners.set(String(id), paragraph);
      }
    }
  }
  return owners;
}

function make<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

/** The pointer caret's drawing, from the constant markup we wrote. */
function caretDrawing(): Element {
  const holder = document.createElement("template");
  holder.innerHTML = CARET;
  return holder.content.firstElementChild as Element;
}

interface Bar {
  readonly element: HTMLDivElement;
  readonly pid: string;
  readonly from: number;
  readonly to: number;
  readonly quote: string;
}

/** Words held while the pages are drawn afresh: a paragraph's offsets,
 * whether the bar stood over them, and whether they stay held when the
 * drawing leaves them out of view (a change of size) or are let go (a move
 * of the reader's). */
interface KeptWords {
  readonly pid: string;
  readonly from: number;
  readonly to: number;
  readonly bar: boolean;
  untilShown: boolean;
}

interface Open {
  readonly element: HTMLDivElement;
  readonly pid: string;
  ids: string[];
  readonly spot: { readonly top: number; readonly left: number };
}

/** The marking half of one reading screen. */
export function markingScreen(options: MarkingOptions): MarkingScreen {
  const { session } = options;
  const owners = ownersOf(session.book);
  const saidOf = (pid: string): string => {
    const text = owners.get(pid)?.text;
    return typeof text === "string" ? text : "";
  };
  const held = (): boolean => options.held?.() ?? false;
  /** Whether a paragraph block is the one its id's marks belong to. */
  const owns = (block: ParagraphBlock): boolean => owners.get(String(block.paragraph.id)) === block.paragraph;
  /** The elements drawn for paragraphs that repeat an earlier one's id: read
   * like any other, but no bar opens over them and no mark lands on them. */
  const repeats = new WeakSet<Element>();
  /** The ids of the marks each drawn spot stands for, each exactly as the
   * mark has it; the attributes on the page only show them. */
  const spotIds = new WeakMap<Element, readonly string[]>();

  /** The marks made since the screen opened, by paragraph, in the order made. */
  const fresh = new Map<string, ReadMark[]>();
  /** Every mark of the session by paragraph, in Proof; empty in Read. */
  let byParagraph = new Map<string, ReadMark[]>();
  /** What each paragraph's marks draw, worked out once per pack. */
  let drawings = new Map<string, Drawing>();

  let bar: Bar | null = null;
  let open: Open | null = null;
  let pointer: HTMLElement | null = null;
  let frame = 0;
  let moved: { x: number; y: number } | null = null;
  let spread: HTMLElement | null = null;
  /** The words the bar stood over, or that were selected, while the pages
   * are drawn afresh (`holdWords`). */
  let kept: KeptWords | null = null;

  /** The bar's words when it is up, else the words selected on the pages
   * when they lie in one paragraph. */
  function wordsNow(): KeptWords | null {
    if (bar) return { pid: bar.pid, from: bar.from, to: bar.to, bar: true, untilShown: true };
    const selection = window.getSelection();
    const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
    const paragraph = range ? hostOf(range.startContainer)?.closest<HTMLElement>(".rd-p") : null;
    if (!range || range.collapsed || !paragraph || !spread?.contains(paragraph) || repeats.has(paragraph)) return null;
    const end = hostOf(range.endContainer)?.closest<HTMLElement>(".rd-p");
    const pid = paragraph.dataset.pid;
    const from = offsetIn(paragraph, range.startContainer, range.startOffset);
    const to = end && sameParagraph(paragraph, end) ? offsetIn(end, range.endContainer, range.endOffset) : null;
    if (pid === undefined || from === null || to === null || to <= from) return null;
    return { pid, from, to, bar: false, untilShown: true };
  }

  function marksFor(pid: string): readonly ReadMark[] {
    return (options.proofing() ? byParagraph.get(pid) : fresh.get(pid)) ?? [];
  }

  function drawingFor(pid: string): Drawing | null {
    const marks = marksFor(pid);
    if (marks.length === 0) return null;
    let drawing = drawings.get(pid);
    if (!drawing) {
      drawing = drawingOf(marks, saidOf(pid));
      drawings.set(pid, drawing);
    }
    return drawing;
  }

  function changed(pid: string, from: number | null | undefined): void {
    options.repack(pid, from ?? undefined);
  }

  // ------------------------------------------------------------- drawing

  function pointElement(mark: ReadMark): HTMLElement {
    const point = make("span", "rd-point");
    point.dataset.mark = mark.id;
    spotIds.set(point, [mark.id]);
    point.dataset.kind = mark.kind;
    point.append(make("span", "rd-caret", "\u2038"), make("span", "rd-added", pointWords(mark)));
    return point;
  }

  const screen: MarkingScreen = {
    gatherMarks() {
      byParagraph = gather(session.placedMarks(), options.proofing());
      drawings = new Map();
    },

    decorate(element, block, last) {
      if (block.kind !== "paragraph") return;
      if (!owns(block)) {
        repeats.add(element);
        return;
      }
      const marks = marksFor(String(block.paragraph.id));
      if (marks.length === 0) return;
      element.classList.add("is-marked");
      if (!last) return;
      for (const mark of marks) {
        if (mark.note === "") continue;
        const note = make("span", "rd-note", noteLine(mark));
        note.dataset.mark = mark.id;
        spotIds.set(note, [mark.id]);
        element.append(note);
      }
    },

    cutPoints(block) {
      if (!owns(block)) return [];
      return [...(drawingFor(String(block.paragraph.id))?.cuts ?? [])];
    },

    pointsAt(block, offset) {
      const drawing = owns(block) ? drawingFor(String(block.paragraph.id)) : null;
      return drawing ? pointsOf(drawing, offset).map(({ mark }) => pointElement(mark)) : [];
    },

    wrap(block, from, to, piece) {
      const drawing = owns(block) ? drawingFor(String(block.paragraph.id)) : null;
      const wrapper = drawing && wrapperOf(drawing, from, to);
      if (!wrapper) return piece;
      const span = make("span", "rd-mark");
      span.dataset.kind = wrapper.kinds;
      span.dataset.marks = wrapper.ids;
      spotIds.set(span, wrapper.marks);
      span.append(piece);
      if (wrapper.added !== null) span.append(make("span", "rd-added", wrapper.added));
      return span;
    },

    asking: () => Boolean(bar?.element.classList.contains("is-asking")),

    up: () => bar !== null || open !== null,

    shutBar() {
      bar?.element.remove();
      bar = null;
    },

    holdWords(untilShown) {
      kept ??= wordsNow();
      if (kept && !untilShown) kept.untilShown = false;
      screen.shutBar();
    },

    wordsAgain() {
      const words = kept;
      if (!words || !spread) return;
      const parts = [...spread.querySelectorAll<HTMLElement>(":scope > .rd-page:not(.is-ruler) > .rd-col > .rd-p")].filter(
        (p) => p.dataset.pid === words.pid && !repeats.has(p),
      );
      // Where the words now run on past a page's foot, the part on view is
      // selected; the bar is about all the words held.
      const again = rangeIn(parts, words.from, words.to);
      if (!again) {
        if (!words.untilShown) kept = null;
        return;
      }
      kept = null;
      const selecting = window.getSelection();
      selecting?.removeAllRanges();
      selecting?.addRange(again);
      const holder = parts.find((p) => p.contains(again.startContainer));
      if (words.bar && options.proofing() && holder) openBar(holder, words.from, words.to, again);
    },

    letWordsGo() {
      kept = null;
    },

    barForSelection() {
      kept = null;
      if (options.proofing()) selectionSettled(false);
    },

    shutOpen() {
      // Forgotten before it leaves the page: Chromium tells a focused box it
      // lost the focus while the panel is being taken away, and a panel
      // shut keeps nothing typed into it.
      const element = open?.element;
      open = null;
      element?.remove();
    },

    hidePointer() {
      if (pointer) pointer.hidden = true;
    },

    dropPointer() {
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      moved = null;
      pointer?.remove();
      pointer = null;
    },

    hook(element) {
      spread = element;
      element.addEventListener("mouseup", onMouseUp);
      element.addEventListener("click", onClick);
      element.addEventListener("pointermove", onPointerMove);
      element.addEventListener("pointerleave", onPointerLeave);
    },

    unhook() {
      spread?.removeEventListener("mouseup", onMouseUp);
      spread?.removeEventListener("click", onClick);
      spread?.removeEventListener("pointermove", onPointerMove);
      spread?.removeEventListener("pointerleave", onPointerLeave);
      spread = null;
    },
  };

  // ------------------------------------------------------ selecting words

  function onMouseUp(event: MouseEvent): void {
    // The reader has picked other words, or none.
    kept = null;
    if (!options.proofing()) return;
    // Read at once: the element can be gone when the timer runs.
    const onMark = event.target instanceof Element && event.target.closest(`${SPOT}, .rd-open`) !== null;
    // The web view settles the selection after this event.
    setTimeout(() => selectionSettled(onMark), 0);
  }

  function selectionSettled(onMark: boolean): void {
    if (!options.proofing()) return;
    const selection = window.getSelection();
    if (!selection || selection.rangeCount === 0) {
      screen.shutBar();
      return;
    }
    const range = selection.getRangeAt(0);
    if (range.collapsed) {
      // A click on a drawn mark opens its panel instead.
      if (onMark) return;
      const point = pointFrom(range.startContainer, range.startOffset);
      if (!point || !spread?.contains(point.paragraph)) {
        screen.shutBar();
        return;
      }
      screen.shutOpen();
      screen.hidePointer();
      openBar(point.paragraph, point.offset, point.offset, point.range);
      return;
    }
    screen.shutOpen();
    const startHost = hostOf(range.startContainer);
    const paragraph = startHost?.closest<HTMLElement>(".rd-p") ?? null;
    const endParagraph = hostOf(range.endContainer)?.closest<HTMLElement>(".rd-p") ?? null;
    if (!paragraph || !spread?.contains(paragraph)) {
      screen.shutBar();
      return;
    }
    const from = offsetIn(paragraph, range.startContainer, range.startOffset);
    let to: number | null;
    if (endParagraph && sameParagraph(paragraph, endParagraph)) to = offsetIn(endParagraph, range.endContainer, range.endOffset);
    else if (nothingPast(paragraph, range.endContainer, range.endOffset)) {
      // Picked to the start of the next block and no further: the whole of
      // this paragraph (its part on this page), nothing of the next.
      to = offsetIn(paragraph, paragraph, paragraph.childNodes.length);
    } else {
      screen.shutBar();
      return;
    }
    if (from === null || to === null || to <= from) {
      screen.shutBar();
      return;
    }
    openBar(paragraph, from, to, range);
  }

  function hostOf(node: Node): Element | null {
    return node.nodeType === Node.TEXT_NODE ? node.parentElement : node instanceof Element ? node : null;
  }

  /** The same element, or two parts of one paragraph shared out between the
   * pages of a spread. */
  function sameParagraph(a: HTMLElement, b: HTMLElement): boolean {
    if (a === b) return true;
    if (repeats.has(a) || repeats.has(b)) return false;
    return a.dataset.pid !== undefined && a.dataset.pid === b.dataset.pid && startOf(a) < startOf(b);
  }

  // -------------------------------------------------------------- the bar

  function openBar(paragraph: HTMLElement, from: number, to: number, range: Range): void {
    screen.shutBar();
    // A copy being opened in this window would receive the mark.
    if (held() || repeats.has(paragraph)) return;
    const pid = paragraph.dataset.pid ?? "";
    const text = saidOf(pid);
    const element = make("div", "rd-bar");
    element.setAttribute("role", "toolbar");
    element.setAttribute("aria-label", "Mark the selected words");
    bar = { element, pid, from, to, quote: from < to ? text.slice(from, to) : "" };
    drawBar();
    document.body.append(element);
    const box = range.getBoundingClientRect();
    const place = placeOver(box, element.offsetWidth, element.offsetHeight, window.innerWidth);
    element.style.top = `${place.top}px`;
    element.style.left = `${place.left}px`;
  }

  function drawBar(): HTMLParagraphElement | null {
    if (!bar) return null;
    const { element, from, to, quote } = bar;
    element.replaceChildren();
    element.classList.remove("is-asking");
    const row = make("div", "rd-gestures");
    const why = make("p", "rd-why");
    const quiet = (): void => {
      why.classList.remove("is-refused");
      why.textContent = quietCaption(from, to, quote);
    };
    for (const g of gesturesFor(from, to)) {
      const button = make("button", "rd-gesture", g.label);
      button.type = "button";
      const hint = proofOf(g.kind)?.hint ?? "";
      button.title = hint;
      const tell = (): void => {
        why.classList.remove("is-refused");
        why.textContent = hint;
      };
      button.addEventListener("mouseenter", tell);
      button.addEventListener("focus", tell);
      button.addEventListener("mouseleave", quiet);
      button.addEventListener("blur", quiet);
      // The selection survives the press.
      button.addEventListener("mousedown", (event) => event.preventDefault());
      button.addEventListener("click", () => makeGesture(g));
      row.append(button);
    }
    quiet();
    element.append(row, why);
    return why;
  }

  /** Says why the gesture cannot be made; the selection stays, so it can be
   * changed and the gesture tried again. The offering bar keeps its buttons:
   * a button drawn afresh under the pointer would be entered again at once
   * and its hint would cover the refusal before it could be read. */
  function refuse(sentence: string): void {
    if (!bar) return;
    let why = bar.element.classList.contains("is-asking") ? null : bar.element.querySelector<HTMLElement>(".rd-why");
    why ??= drawBar();
    if (!why) return;
    why.classList.add("is-refused");
    why.textContent = sentence;
  }

  function makeGesture(g: Gesture): void {
    if (g.asks !== null) ask(g);
    else record(g.kind, "");
  }

  function ask(g: Gesture): void {
    if (!bar) return;
    const { element } = bar;
    element.replaceChildren();
    element.classList.add("is-asking");
    const question = make("span", "rd-ask", g.asks ?? "");
    const box = make("input", "rd-said");
    box.type = "text";
    box.setAttribute("aria-label", g.asks ?? "");
    const add = make("button", "rd-gesture is-main", "Add mark");
    add.type = "button";
    const take = (): void => {
      const words = trimWhiteSpace(box.value);
      if (words === "") screen.shutBar();
      else record(g.kind, words);
    };
    box.addEventListener("keydown", (event) => {
      // Typing here never turns a page.
      event.stopPropagation();
      if (event.key === "Enter") {
        event.preventDefault();
        take();
      } else if (event.key === "Escape") {
        event.preventDefault();
        screen.shutBar();
      }
    });
    add.addEventListener("mousedown", (event) => event.preventDefault());
    add.addEventListener("click", take);
    element.append(question, box, add);
    box.focus();
  }

  /** Records the gesture `kind` over what the bar is about, with its words. */
  function record(kind: string, words: string): void {
    if (!bar) return;
    if (held()) {
      screen.shutBar();
      return;
    }
    const { pid, from, to } = bar;
    const text = saidOf(pid);
    const proposed = proposal(text, from, to, kind, words);
    const refusal = whyNot(text, proposed);
    if (refusal !== null) {
      refuse(refusal);
      return;
    }
    const note = kind === "note";
    let made: ReadMark | null;
    try {
      made = session.markWhileReading(pid, note ? words : "", {
        kind,
        from: proposed.from,
        to: proposed.to,
        text: note ? "" : words,
      });
    } catch {
      // No identity could be made for the mark: nothing was recorded or
      // written, and the bar stays as it was.
      return;
    }
    if (made) {
      const list = fresh.get(pid);
      if (list) list.push(made);
      else fresh.set(pid, [made]);
    }
    screen.shutBar();
    window.getSelection()?.removeAllRanges();
    changed(pid, proposed.from);
  }

  // ------------------------------------------------------------ the panel

  function onClick(event: MouseEvent): void {
    if (!options.proofing()) return;
    const target = event.target instanceof Element ? event.target : null;
    const spot = target?.closest<HTMLElement>(SPOT) ?? null;
    const paragraph = spot?.closest<HTMLElement>(".rd-p") ?? null;
    if (!spot || !paragraph) {
      screen.shutOpen();
      return;
    }
    const ids = [...(spotIds.get(spot) ?? [])];
    if (ids.length === 0 || held()) {
      screen.shutOpen();
      return;
    }
    screen.shutBar();
    // Taken now: the re-packs that follow replace the element.
    const box = spot.getBoundingClientRect();
    openMarks(paragraph.dataset.pid ?? "", ids, { top: box.top, left: box.left });
  }

  function openMarks(pid: string, ids: string[], spot: { top: number; left: number }): void {
    screen.shutOpen();
    const element = make("div", "rd-open");
    document.body.append(element);
    open = { element, pid, ids, spot };
    drawOpen();
  }

  function shownMark(pid: string, id: string): ReadMark | undefined {
    return marksFor(pid).find((m) => m.id === id);
  }

  function drawOpen(): void {
    if (!open) return;
    const { element, pid, ids, spot } = open;
    const marks = marksFor(pid).filter((m) => ids.includes(m.id));
    if (marks.length === 0) {
      screen.shutOpen();
      return;
    }
    element.replaceChildren();
    const text = saidOf(pid);
    for (const mark of marks) {
      const row = make("div", "rd-open-row");
      row.append(make("span", "rd-open-said", describe(mark, text)));
      if (proofOf(mark.kind)?.needsText) {
        row.append(box("rd-said", "What it should say", mark.text, (words) => keepWords(pid, mark.id, words)));
      }
      if (mark.kind === "note" || mark.note !== "") {
        row.append(box("rd-said is-note", "Note", mark.note, (words) => keepNote(pid, mark.id, words)));
      }
      const remove = make("button", "rd-gesture", "\u2715");
      remove.type = "button";
      remove.title = "Remove mark";
      remove.setAttribute("aria-label", "Remove mark");
      // A box being edited keeps its focus.
      remove.addEventListener("mousedown", (event) => event.preventDefault());
      remove.addEventListener("click", () => removeMark(pid, mark.id));
      row.append(remove);
      element.append(row);
    }
    const place = placeOver(spot, element.offsetWidth, element.offsetHeight, window.innerWidth);
    element.style.top = `${place.top}px`;
    element.style.left = `${place.left}px`;
  }

  function box(className: string, label: string, value: string, keep: (words: string) => void): HTMLInputElement {
    const input = make("input", className);
    input.type = "text";
    input.setAttribute("aria-label", label);
    input.value = value;
    input.addEventListener("keydown", (event) => {
      event.stopPropagation();
      if (event.key === "Enter") {
        event.preventDefault();
        keep(input.value);
      } else if (event.key === "Escape") {
        event.preventDefault();
        screen.shutOpen();
      }
    });
    input.addEventListener("blur", () => {
      if (input.isConnected && open?.element.contains(input)) keep(input.value);
    });
    return input;
  }

  /** Copies a change into the mark's entry among the marks made here. */
  function copyIntoFresh(pid: string, id: string, change: Partial<ReadMark>): void {
    const mark = fresh.get(pid)?.find((m) => m.id === id);
    if (mark) Object.assign(mark, change);
  }

  function keepWords(pid: string, id: string, typed: string): void {
    const mark = shownMark(pid, id);
    const words = trimWhiteSpace(typed);
    if (!mark || words === "" || words === mark.text || held()) return;
    session.retypeMark(id, words);
    mark.text = words;
    copyIntoFresh(pid, id, { text: words });
    changed(pid, mark.from);
    drawOpen();
  }

  function keepNote(pid: string, id: string, typed: string): void {
    const mark = shownMark(pid, id);
    const words = trimWhiteSpace(typed);
    // A note is never emptied from here; ✕ takes a mark off.
    if (!mark || words === "" || words === mark.note || held()) return;
    session.noteMark(id, words);
    mark.note = words;
    copyIntoFresh(pid, id, { note: words });
    changed(pid, mark.from);
    drawOpen();
  }

  function removeMark(pid: string, id: string): void {
    if (held()) return;
    const from = shownMark(pid, id)?.from;
    session.clearMark(id);
    const list = fresh.get(pid);
    if (list) {
      const at = list.findIndex((m) => m.id === id);
      if (at >= 0) list.splice(at, 1);
    }
    if (open) open.ids = open.ids.filter((i) => i !== id);
    changed(pid, from);
    drawOpen();
  }

  // ---------------------------------------------------- the pointer caret

  function onPointerMove(event: PointerEvent): void {
    if (!options.proofing()) {
      screen.hidePointer();
      return;
    }
    if (frame) return; // placed at most once a frame, for the first move
    moved = { x: event.clientX, y: event.clientY };
    frame = requestAnimationFrame(() => {
      frame = 0;
      const at = moved;
      moved = null;
      if (at) movePointer(at.x, at.y);
    });
  }

  function onPointerLeave(): void {
    screen.hidePointer();
  }

  function rangeSelected(): boolean {
    const selection = window.getSelection();
    return Boolean(selection && selection.rangeCount > 0 && !selection.getRangeAt(0).collapsed);
  }

  /** The caret position under the window coordinates, as a point in a
   * paragraph's text. */
  function spotAt(x: number, y: number): PagePoint | null {
    const doc = document as Document & {
      caretRangeFromPoint?(x: number, y: number): Range | null;
      caretPositionFromPoint?(x: number, y: number): { offsetNode: Node; offset: number } | null;
    };
    if (typeof doc.caretRangeFromPoint === "function") {
      const range = doc.caretRangeFromPoint(x, y);
      return range ? pointFrom(range.startContainer, range.startOffset) : null;
    }
    const position = doc.caretPositionFromPoint?.(x, y);
    return position ? pointFrom(position.offsetNode, position.offset) : null;
  }

  function movePointer(x: number, y: number): void {
    if (!options.proofing() || bar || rangeSelected()) {
      screen.hidePointer();
      return;
    }
    const spot = spotAt(x, y);
    // A click over a paragraph that repeats an id places nothing.
    if (!spot || !spread?.contains(spot.paragraph) || repeats.has(spot.paragraph)) {
      screen.hidePointer();
      return;
    }
    const box = spot.range.getBoundingClientRect();
    if (box.height === 0) {
      screen.hidePointer(); // measured in the middle of a redraw
      return;
    }
    if (!pointer) {
      pointer = make("span", "rd-pointer");
      pointer.setAttribute("aria-hidden", "true");
      pointer.append(caretDrawing());
      document.body.append(pointer);
    }
    const size = parseFloat(getComputedStyle(spot.paragraph).fontSize);
    pointer.hidden = false;
    pointer.style.left = `${Math.round(box.left)}px`;
    pointer.style.top = `${Math.round(footOf(box, size))}px`;
  }

  return screen;
}
