// The reading screen: the book set on fixed pages, one page or a two-page
// spread lying on a desk, with a footer that names the chapter and tells the
// page. Pages are found by measuring: each block is built exactly as it will
// be drawn and set into a hidden page of the current size (the ruler) until
// the page is full. The first view is packed at once and the rest of the book
// in idle moments, so a long novel opens as fast as a short chapter.
//
// Nothing here changes the book. Every text from the copy reaches the page
// through DOM text and attribute calls, never as markup.

import type { Chapter } from "../../../core/model/book";
import type { ReadingCopy } from "../../../core/model/reading-copy";
import { hookMoves, type Moves } from "./moves";
import { markingScreen } from "./marks";
import type { Spot } from "./place";
import { blockFoot, placeHungWords } from "./under";
import {
  blocksOf,
  chapterWords,
  directionOf,
  drawnText,
  headingWords,
  lastFitting,
  lastFittingNear,
  piecesOf,
  textOf,
  whereWords,
  wholeCharacterCut,
  type Block,
  type Page,
  type ParagraphBlock,
  type Slice,
} from "./rules";

export * from "./rules";
export * from "./marking-rules";
export { offsetIn, pointFrom } from "./marks";


/** The page's measure, in average characters of the reading face. */
export const MEASURE = 58;
/** The least desk width, in CSS pixels, that shows a two-page spread. */
export const SPREAD_AT = 1180;
/** Pages packed in one idle moment. */
export const CHUNK_PAGES = 12;
/** The most of an idle moment a background chunk takes, in ms: the last
 * page of a chunk may run past it, and the page is to answer within a frame
 * or two. */
const CHUNK_MS = 30;
/** The longest wait for an idle moment, in ms. */
export const IDLE_WAIT_MS = 120;
/** Pages packed per step while looking for a block's page. */
export const GO_STEP = 24;
/** How much text, in characters, may stand in front of the place a pack
 * starts from for the pages in front to be packed at once, as the book
 * falls: about sixteen pages, a few ms of measuring. Further in, the place
 * starts a page and the pages in front follow in idle moments. A jump as
 * far past the pages packed so far packs on to it. */
const NEAR_CHARS = 16_000;
/** The most elements of finished pages left standing in the ruler's column. */
const GONE_KEPT = 160;
/** The ruler's folio: three figures, so it measures like any drawn page. */
export const RULER_FOLIO = "000";
/** Where the Read/Proof choice is kept: "on" for Proof. */
export const PROOFING_KEY = "kestrune.proofing";
/** The longest the first pack waits for the reading faces, in ms. A face
 * that comes later still re-packs the book. */
const FACES_WAIT_MS = 3000;
/** Where idle callbacks are missing, the time a background task may take:
 * about one frame. */
const TIMER_SLICE_MS = 16;
/** How much of a long paragraph is set into the ruler at once, in pages of
 * text in characters of the measure, until a page of it has been measured
 * (and at most after that): measuring the whole rest of a paragraph for
 * every page it fills would cost a book pasted as one paragraph time in the
 * square of its length. A window widens where it turns out to hold less
 * than a page. */
const WINDOW_PAGES = 3;
/** How many lines a window must reach below the page's foot before a page
 * is cut in it: the lines above the foot then break exactly as they do in
 * the whole paragraph, whose text goes on past them. */
const WINDOW_DEPTH_LINES = 3;
/** Lines more than that depth set into a window sized by the characters the
 * last page of a paragraph took, for a page that takes a little more. */
const WINDOW_SPARE_LINES = 3;

/** A test's switch: while set, background packing waits, so that a test can
 * look at the screen while the rest of the book is still to pack however
 * fast the machine. */
function packingHeld(): boolean {
  return (window as { kestruneHoldPacking?: unknown }).kestruneHoldPacking === true;
}

/** A benchmark's switch: set before the page's scripts run, every paragraph
 * is measured whole and every part of one built afresh, as the packer did
 * before it measured in windows, so that the pages of the two can be
 * compared. */
function measuresWhole(): boolean {
  return (window as { kestruneMeasureWhole?: unknown }).kestruneMeasureWhole === true;
}

export interface ReadingOptions {
  readonly session: ReadingCopy;
  /** Called once, after the screen has gone. */
  readonly onClose?: () => void;
  /** True while another copy is being opened in this window: no mark is
   * made until it is shown, so none is written into the copy that replaces
   * this one. */
  readonly held?: () => boolean;
}

export interface Reading {
  close(): void;
}

/** A pending background chunk: an idle callback, or a timer where the web
 * view has no idle callbacks (WebKitGTK). */
type Chunk = { idle: number } | { timer: ReturnType<typeof setTimeout> } | { frame: number };

/** A block (or the part of one) standing in the ruler's column, built and
 * decorated exactly as it will be drawn, waiting for its page. */
interface Set_ {
  slice: Slice;
  element: HTMLElement;
  /** The element holds only a window onto its paragraph: the text goes on
   * past `slice.to`, and the block's end is not in the column. */
  open: boolean;
}

interface Packer {
  readonly blocks: readonly Block[];
  /** Where this run of pages ends, before the block and offset given, or at
   * the book's end when null: the pages in front of the reader's place are
   * packed as a run of their own that ends where the place's page starts. */
  readonly stop: Spot | null;
  /** Where its finished pages go, and the first page that holds each block,
   * by block number. */
  readonly out: Page[];
  readonly index: number[];
  /** The next block to set into the ruler, and where in its text to start
   * (past 0 only for the rest of a paragraph shared out between pages). */
  next: number;
  from: number;
  /** What stands in the ruler's column, in order: the page being filled and
   * what follows it. The page being filled is never shown or counted. */
  readonly set: Set_[];
  /** The elements of finished pages, still standing above `set`. */
  gone: HTMLElement[];
  readonly ruler: HTMLElement;
  readonly column: HTMLElement;
  /** The page's line height in CSS pixels, read once per pack. */
  line?: number;
  /** The characters the last page of a paragraph shared out took: the next
   * window is sized by them, a page and a few lines, where the estimate in
   * characters of the measure may be pages too many for a narrow page. */
  pageChars?: number;
  /** About the longest a page of a paragraph shared out in the background
   * has taken lately, in ms: a chunk stops that much before its time is up. */
  slowest: number;
  /** Whether a background chunk has been asked for since the pack began. */
  started?: boolean;
  done: boolean;
}

function make<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className?: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

function readProofing(): boolean {
  try {
    return window.localStorage.getItem(PROOFING_KEY) === "on";
  } catch {
    return false;
  }
}

function storeProofing(on: boolean): void {
  try {
    window.localStorage.setItem(PROOFING_KEY, on ? "on" : "off");
  } catch {
    // The choice then lasts only as long as the screen.
  }
}

/** The characters the first pages draw, so that the faces they need are
 * asked for before anything is measured, and the first letters that drop. */
function sampleOf(blocks: readonly Block[]): { prose: string; initials: string } {
  const seen = new Set<string>();
  let initials = "";
  blocks.forEach((block, i) => {
    if (i < 80) {
      const text = block.kind === "chapter" ? headingWords(block.title) : textOf(block);
      for (const character of text.slice(0, 400)) seen.add(character);
    }
    if (block.kind === "paragraph" && block.drop > 0) initials += firstCharacter(block.paragraph.text);
  });
  return { prose: [...seen].join("") || "A", initials };
}

/** The first character of a text after its white space, whole: without
 * spreading a paragraph that may be a whole chapter long. */
function firstCharacter(text: string): string {
  const code = text.trimStart().codePointAt(0);
  return code === undefined ? "" : String.fromCodePoint(code);
}

/** The faces the tokens name; they are the same for the page's life. */
let faceNames: { prose: string; initial: string } | null = null;

/** The page's reading face and drop-cap face, as the tokens name them. */
function faces(): { prose: string; initial: string } {
  if (faceNames) return faceNames;
  const style = getComputedStyle(document.documentElement);
  const prose = style.getPropertyValue("--prose").trim() || "serif";
  const initial = style.getPropertyValue("--initial").trim() || prose;
  faceNames = { prose, initial };
  return faceNames;
}

/** The faces the pages use, in their styles, each with the characters it
 * is wanted for. */
function faceQueries(prose: string, initials: string): [font: string, text: string][] {
  const face = faces();
  const queries: [string, string][] = [`20px ${face.prose}`, `italic 20px ${face.prose}`, `600 20px ${face.prose}`].map(
    (font) => [font, prose],
  );
  if (initials !== "") queries.push([`20px ${face.initial}`, initials]);
  return queries;
}

/** Asks for the faces in the styles the pages use, for these characters. */
function loadFaces(prose: string, initials: string): Promise<unknown>[] {
  const fonts = document.fonts as FontFaceSet | undefined;
  if (!fonts || typeof fonts.load !== "function") return [];
  return faceQueries(prose, initials).map(([font, text]) => fonts.load(font, text));
}

/** Whether every face the pages use for these characters is loaded already
 * (the faces are asked for as the page starts, so by the time a copy has
 * opened they usually are). */
function facesLoaded(prose: string, initials: string): boolean {
  const fonts = document.fonts as FontFaceSet | undefined;
  if (!fonts || typeof fonts.check !== "function") return false;
  try {
    return faceQueries(prose, initials).every(([font, text]) => fonts.check(font, text));
  } catch {
    return false;
  }
}

/** Starts fetching the reading faces before any copy is open, so that the
 * first page of a copy need not wait for them. */
export function warmFaces(): void {
  for (const load of loadFaces("Aa", "A")) load.catch(() => undefined);
}

/**
 * Sets a sample of the reading screen out of sight, lays it out and takes it
 * away, all in one task, so that nothing of it is ever drawn. Called while a
 * copy is on its way from the native side: the page would only wait then,
 * and the web view's first setting of a page (its styles, faces at the
 * page's sizes, the layout of a column) is then behind it when the copy
 * comes, instead of in front of the first page.
 */
export function warmReading(): void {
  const screen = make("div", "reading");
  screen.style.visibility = "hidden";
  const desk = make("div", "rd-desk");
  const spread = make("div", "rd-spread");
  const page = make("div", "rd-page");
  const column = make("div", "rd-col");
  const opening = make("p", "rd-p", "A ");
  opening.dataset.drop = "3";
  opening.append(make("em", undefined, "few"), " ", make("strong", undefined, "words"));
  column.append(make("h2", "rd-chapter", "Chapter"), opening, make("p", "rd-break", "* * *"), make("p", "rd-p", "More."));
  page.append(column, make("div", "rd-folio", RULER_FOLIO));
  spread.append(page);
  desk.append(spread);
  const foot = make("footer", "rd-foot");
  foot.append(make("span", "rd-where", RULER_FOLIO), make("span", "rd-hint", "Proof"));
  screen.append(desk, foot);
  document.body.append(screen);
  void column.offsetHeight;
  screen.remove();
}

/** Opens the reading screen over the page for one opened copy. */
export function openReading(options: ReadingOptions): Reading {
  performance.mark("kestrune:screen");
  const { session } = options;
  document.getElementById("reading")?.remove();

  // ---------------------------------------------------------------- the screen
  const screen = make("div", "reading");
  screen.id = "reading";
  screen.setAttribute("role", "dialog");
  screen.setAttribute("aria-modal", "true");
  screen.setAttribute("aria-label", "Reading");

  const desk = make("div", "rd-desk");
  const back = turnButton("rd-turn is-back", "-1", "Previous page", "\u2039");
  const spread = make("div", "rd-spread");
  const next = turnButton("rd-turn is-on", "1", "Next page", "\u203a");
  desk.append(back, spread, next);

  const foot = make("footer", "rd-foot");
  const jump = make("button", "rd-jump");
  jump.type = "button";
  jump.setAttribute("aria-haspopup", "true");
  jump.setAttribute("aria-expanded", "false");
  jump.title = "Go to chapter";
  const jumpName = make("span", "rd-jump-name", "Chapters");
  const caret = make("span", "rd-jump-caret", "\u25be");
  caret.setAttribute("aria-hidden", "true");
  jump.append(jumpName, caret);
  const where = make("span", "rd-where");
  const find = make("input", "rd-find");
  find.type = "text";
  find.placeholder = "Page number or words";
  find.setAttribute("aria-label", "Find a page or words");
  find.spellcheck = false;
  find.autocomplete = "off";
  find.setAttribute("autocapitalize", "off");
  find.setAttribute("autocorrect", "off");
  const gap = make("span", "rd-gap");
  const hint = make("span", "rd-hint");
  const modes = make("span", "step-set rd-mode");
  const readButton = modeButton("read", "Read");
  const proofButton = modeButton("proof", "Proof");
  modes.append(readButton, proofButton);
  foot.append(jump, where, find, gap, hint, modes);
  screen.append(desk, foot);
  document.body.append(screen);

  function turnButton(className: string, by: string, label: string, glyph: string): HTMLButtonElement {
    const button = make("button", className, glyph);
    button.type = "button";
    button.dataset.turn = by;
    button.title = label;
    button.setAttribute("aria-label", label);
    return button;
  }

  function modeButton(mode: string, label: string): HTMLButtonElement {
    const button = make("button", "step", label);
    button.type = "button";
    button.dataset.mode = mode;
    return button;
  }

  // ------------------------------------------------------------- view state
  const blocks = blocksOf(session.book);
  let pages: Page[] = [];
  /** The first page that holds each block, by block number, as far as packed. */
  let pageOf: number[] = [];
  let at = 0;
  let perView = 1;
  /** The run of pages from the place the last pack started at to the end. */
  let packer: Packer | null = null;
  /** The run of pages in front of that place, while it is being packed. */
  let behind: Packer | null = null;
  /** Where the last pack started: the first words of its first page. */
  let runStart: Spot = { n: 0, from: 0 };
  /** Whether the pages in front of that place are packed, so that pages
   * have their numbers; until then `at` and `pages` count from the place. */
  let numbered = true;
  /** The reader's place: the first words on view when the reader last
   * turned, jumped, found or opened. Every re-pack comes back to the page
   * that holds it, and it is the place stored; a re-pack itself never
   * moves it, so the place does not creep with each change of size. */
  let anchor: Spot = { n: 0, from: 0 };
  /** A move that waits for background packing: a page not yet packed, or a
   * turn back from the first page of a run not yet numbered. */
  let waiting: { ready: () => boolean; then: () => void } | null = null;
  let chunk: Chunk | null = null;
  let proofing = readProofing();
  let closed = false;
  let paginated = false;
  /** The finished page each sheet on the desk shows; a page once finished
   * never changes until the next pack, which empties the desk. */
  const drawn = new WeakMap<Element, number>();

  // ------------------------------------------------ turns, find and place
  // Page turns with their leaves, the keys and the wheel, find, the chapter
  // list and the stored reading place (moves.ts), hooked once the
  // screen's controls stand.
  let moves: Moves | null = null;
  function turnInAir(): boolean {
    return moves?.turning() ?? false;
  }
  function endTurn(): void {
    moves?.endTurn();
  }
  function rememberPlace(): void {
    moves?.rememberPlace();
  }
  function shutFinds(): void {
    moves?.shutFind();
  }
  function shutChapters(): void {
    moves?.shutChapters();
  }
  function hookControls(): void {
    moves = hookMoves<Block>({
      element: screen,
      desk,
      spread,
      turnButtons: [back, next],
      jump,
      findBox: find,
      blocks: () => blocks,
      pageCount: () => pages.length,
      firstShown: () => (blocks[anchor.n] ? anchor : undefined),
      at: () => at,
      setAt(page) {
        waiting = null;
        at = page;
      },
      settle,
      numbered: () => numbered,
      whenNumbered: (then) => whenPacked(() => numbered, then),
      goToPage,
      currentChapter,
      perView: () => perView,
      packTo: (count) => packTo(count),
      packMore,
      show,
      sheetFor,
      chapterAt,
      goToBlock,
      marking: {
        asking: () => marking.asking(),
        up: () => marking.up(),
        shut() {
          marking.shutOpen();
          marking.shutBar();
        },
        follow: () => marking.barForSelection(),
      },
    });
  }
  function unhookControls(): void {
    moves?.close();
  }

  // ---------------------------------------------------------------- marking
  // Which marks are drawn and how, the decoration of a paragraph (its notes,
  // its marked state), the marks inside its words, and the bar, panel and
  // caret that float over the page.
  const marking = markingScreen({
    session,
    proofing: () => proofing,
    repack: (pid, from) => repack(pid, from),
    held: options.held,
  });

  // -------------------------------------------------------- drawing blocks
  function paragraphElement(block: ParagraphBlock, from: number, to: number, open: boolean): HTMLElement {
    const text = block.paragraph.text;
    const p = make("p", "rd-p");
    p.dataset.pid = String(block.paragraph.id);
    p.dir = directionOf(text);
    if (from > 0) {
      // Where this part starts in the paragraph: offsets taken from the page
      // count from the paragraph's start, not from the page's.
      p.classList.add("is-cont");
      p.dataset.from = String(from);
    } else if (block.drop > 0) {
      p.dataset.drop = String(block.drop);
    }
    if (to < text.length && !open) p.classList.add("is-cut");
    // The initial of a drop cap is a piece of its own, so that a mark over
    // the first word can be drawn on it apart from the rest of the word.
    const initial = p.dataset.drop ? initialEnd(text) : 0;
    const cuts = initial > 0 ? [...marking.cutPoints(block), initial] : marking.cutPoints(block);
    const pieces = piecesOf(text, block.paragraph.marks, cuts, from, to);
    for (const piece of pieces) {
      const points = marking.pointsAt(block, piece.from);
      // Points before a drop cap stand together out of the line, before the
      // initial: in the line, a caret (punctuation) would be taken into the
      // paragraph's first letter and sunk with it.
      if (piece.from === 0 && p.dataset.drop && points.length > 0) {
        p.classList.add("is-led");
        p.append(leadOf(points));
      } else p.append(...points);
      let node: Node = document.createTextNode(drawnText(piece.text));
      if (piece.em) node = wrapIn("em", node);
      if (piece.strong) node = wrapIn("strong", node);
      const wrapped = marking.wrap(block, piece.from, piece.to, node);
      // A strike drawn by the mark's text decoration would run across the
      // top of the sunk initial: the initial is struck through its middle.
      if (piece.to === initial && wrapped instanceof HTMLElement && /\b(strike|replace)\b/.test(wrapped.dataset.kind ?? "")) {
        wrapped.classList.add("is-initial");
        p.classList.add("is-initial-struck");
      }
      p.append(wrapped);
    }
    if (to >= text.length) p.append(...marking.pointsAt(block, text.length));
    return p;
  }

  /** Where the drop cap's initial ends: the paragraph's first letter with
   * any white space and punctuation before it (which the web view sinks
   * with it), whole even outside the basic plane; 0 for no text. */
  function initialEnd(text: string): number {
    return /^\s*\p{P}*./u.exec(text)?.[0].length ?? 0;
  }

  function leadOf(points: readonly Node[]): HTMLElement {
    const lead = make("span", "rd-lead");
    lead.append(...points);
    return lead;
  }

  function wrapIn(tag: "em" | "strong", node: Node): HTMLElement {
    const element = document.createElement(tag);
    element.append(node);
    return element;
  }

  /** A slice's element, built and decorated exactly as it is drawn; `open`,
   * the start of the element of the rest of its paragraph from `from`. */
  function elementFor(slice: Slice, open = false): HTMLElement {
    const { block } = slice;
    let element: HTMLElement;
    if (block.kind === "chapter") {
      element = make("h2", "rd-chapter", headingWords(block.title));
      element.dir = directionOf(headingWords(block.title));
    } else if (block.kind === "break") element = make("p", "rd-break", "* * *");
    else element = paragraphElement(block, slice.from, slice.to, open);
    marking.decorate(element, block, block.kind !== "paragraph" || slice.to >= block.paragraph.text.length);
    return element;
  }

  /** What is set into the ruler for a block from offset `from`: the whole
   * of it, or of a paragraph longer than `span` a window onto its start. */
  function setFor(p: Packer, block: Block, from: number, span: number): Set_ {
    const length = textEnd(p, block);
    const open = block.kind === "paragraph" && length - from > span;
    const to = open ? wholeCharacterCut(block.paragraph.text, from + span) : length;
    const slice = { block, from, to };
    return { slice, element: elementFor(slice, open), open };
  }

  /** Twice the window, or the whole rest of the paragraph once that is
   * less: built afresh in place of the window's element. */
  function widen(p: Packer, entry: Set_): void {
    const block = entry.slice.block as ParagraphBlock;
    const text = block.paragraph.text;
    const end = textEnd(p, block);
    const { from, to } = entry.slice;
    const wider = Math.max(to + 1, from + 2 * (to - from));
    const open = wider < end;
    const slice = { block, from, to: open ? wholeCharacterCut(text, wider) : end };
    const element = elementFor(slice, open);
    entry.element.replaceWith(element);
    entry.slice = slice;
    entry.element = element;
    entry.open = open;
  }

  // ---------------------------------------------------------------- packing
  function makeRuler(): { ruler: HTMLElement; column: HTMLElement } {
    const ruler = make("div", "rd-page is-ruler");
    ruler.setAttribute("aria-hidden", "true");
    const column = make("div", "rd-col");
    ruler.append(column, make("div", "rd-folio", RULER_FOLIO));
    return { ruler, column };
  }

  /** Makes the first `count` of what stands in the column a finished page.
   * Its elements stay in the column until more blocks are set, so that the
   * next page can often be measured on the same layout. */
  function finishPage(p: Packer, count: number): void {
    const number = p.out.length;
    const page = p.set.splice(0, count);
    for (const { slice, element } of page) {
      if (p.index[slice.block.n] === undefined) p.index[slice.block.n] = number;
      p.gone.push(element);
    }
    p.out.push(page.map(({ slice }) => slice));
  }

  /** The end of a block's text in this run: where the run stops inside it,
   * or its length. */
  function textEnd(p: Packer, block: Block): number {
    if (block.kind !== "paragraph") return 0;
    return p.stop !== null && p.stop.from > 0 && block.n === p.stop.n ? p.stop.from : block.paragraph.text.length;
  }

  /** The number of the first block this run does not set. */
  function blocksEnd(p: Packer): number {
    if (p.stop === null) return p.blocks.length;
    return p.stop.from > 0 ? p.stop.n + 1 : p.stop.n;
  }

  /** Takes the ruler out of the page. Out of the page its elements lose
   * their layout, so it comes out empty: the blocks that were waiting for a
   * page are set again, from where the first of them starts, when packing
   * goes on. */
  function takeOut(p: Packer): void {
    clearGone(p);
    const first = p.set[0];
    if (first) {
      p.next = first.slice.block.n;
      p.from = first.slice.from;
      for (const { element } of p.set) element.remove();
      p.set.length = 0;
    }
    p.ruler.remove();
  }

  /** Takes the finished pages' elements out of the column. */
  function clearGone(p: Packer): void {
    for (const element of p.gone) element.remove();
    p.gone = [];
  }

  /**
   * Where the next page starts in the column's layout as it stands: the
   * column's top, or, while finished pages' elements still stand above it,
   * the top of the first block waiting less its own top margin (at the top of
   * a page a margin has nothing to collapse with). None when that block would
   * look different at the top of a page: a heading gains room above it, and a
   * paragraph straight after a heading or a break would get back its indent.
   */
  function pageTop(p: Packer): number | null {
    const first = p.set[0];
    const before = p.gone[p.gone.length - 1];
    if (!first || !before) return p.column.getBoundingClientRect().top;
    const kind = first.slice.block.kind;
    if (kind === "chapter" || (kind === "paragraph" && !before.classList.contains("rd-p"))) return null;
    const margin = kind === "break" ? parseFloat(getComputedStyle(first.element).marginTop) || 0 : 0;
    return first.element.getBoundingClientRect().top - margin;
  }

  /**
   * Where the part of a paragraph that starts at `from`, standing alone at
   * the top of the ruler's column, stops fitting: the offset at which its
   * first line below the page's foot begins. The text up to an offset ends
   * on the line of its last character, so the test "ends above the foot"
   * holds up to the end of the last whole line and fails after it. With
   * `near`, the search starts from a guess at the cut, `step` apart.
   */
  function cutFor(
    p: Packer,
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
    const position = (offset: number): [Text, number] => {
      let i = lastFitting(0, nodes.length - 1, (k) => (starts[k] as number) <= offset);
      if (i < 0) i = 0;
      const node = nodes[i] as Text;
      return [node, Math.min(node.length, offset - (starts[i] as number))];
    };
    const top = p.column.getBoundingClientRect().top;
    const bottomPad = parseFloat(getComputedStyle(element).paddingBottom) || 0;
    const foot = top + room - bottomPad;
    const range = document.createRange();
    const [firstNode, firstOffset] = position(from);
    range.setStart(firstNode, firstOffset);
    const endsAbove = (k: number): boolean => {
      const [node, offset] = position(k);
      range.setEnd(node, offset);
      return range.getBoundingClientRect().bottom <= foot + 0.5;
    };
    const fits = near
      ? lastFittingNear(from + 1, count, near.guess, near.step, endsAbove)
      : lastFitting(from + 1, count, endsAbove);
    const cut = wholeCharacterCut(text, Math.max(fits, from + 1));
    // Every page takes at least one character, so sharing out always ends.
    return cut > from ? cut : Math.min(count, from + 2);
  }

  /**
   * Packs pages until `want` are finished or the book is done. Blocks are set
   * into the ruler's column several pages' worth at a time, and one layout
   * then tells where pages end: the first block whose foot passes the page's
   * foot opens the next page (a block never reads ahead, so setting several
   * at once measures exactly as setting them one by one). A chapter heading
   * always opens a page; a paragraph too tall for a whole page is shared out
   * between pages at line ends. The ruler goes in, is measured against and
   * comes out within this call (or the caller's), so it is never painted.
   */
  function packTo(want: number, until = Infinity, enough?: () => boolean): void {
    if (packer) packRun(packer, want, until, enough);
  }

  /** Packs one run of pages (the pages from the reader's place on, or the
   * run in front of it) until `want` of its pages are finished or it ends;
   * with `enough`, also as soon as that holds after a page. */
  function packRun(p: Packer, want: number, until = Infinity, enough?: () => boolean): void {
    if (p.done) return;
    const pages = p.out;
    // A caller packing several chunks at once puts the ruler in around them.
    const attached = p.ruler.isConnected;
    if (!attached) spread.append(p.ruler);
    const room = p.column.clientHeight;
    p.line ??= parseFloat(getComputedStyle(p.ruler).lineHeight) || 40;
    const line = p.line;
    // About a page of text, counted in characters of the measure, and how
    // many pages of it to set at a time.
    const page = Math.max(MEASURE, (room / line) * MEASURE);
    // In the background (`until` given) fewer at a time: one layout of many
    // pages of text, marks drawn in it, can outlast the moment on its own.
    const ahead = Math.min(until === Infinity ? 16 : 6, Math.max(3.5, want - pages.length + 2.5));
    const span = measuresWhole() ? Infinity : Math.ceil(page * WINDOW_PAGES);
    // In the background a chunk also ends when its time is up, after at
    // least one page; while a long paragraph is shared out, before the time
    // is up by as much as one of its pages lately took, so that the chunk
    // keeps within the moment it was given.
    const first = pages.length;
    while (
      pages.length < want &&
      (pages.length === first || (performance.now() + p.slowest < until && !enough?.()))
    ) {
      const began = performance.now();
      const fits = fitting(p, room, page, ahead, span);
      if (fits === null) break; // nothing left to pack
      // A paragraph taller than a page starts under the blocks before it:
      // it is cut at a line's end wherever it starts.
      const tall = fits > 0 ? startsHere(p, fits, room, line) : false;
      if (fits > 0 && !tall) {
        finishPage(p, fits);
        continue;
      }
      // The first block alone is taller than the page, or a paragraph taller
      // than a page starts below the first blocks: measured again on a
      // column that holds this page alone.
      clearGone(p);
      const entry = p.set[fits] as Set_;
      if (entry.slice.block.kind === "paragraph") {
        shareOut(p, fits, room, line, span);
        // Only the pages of a paragraph shared out, in the background, count
        // towards the margin: each of them is measured on its own, so a run
        // of them ends a chunk late by a whole page's measuring. A step far
        // slower than the rest is forgotten again over the next few.
        if (until !== Infinity) p.slowest = Math.max(performance.now() - began, p.slowest * 0.8);
      } else {
        finishPage(p, 1); // drawn clipped at the page's foot
      }
    }
    if (!attached) takeOut(p);
    if (p.next >= blocksEnd(p) && p.set.length === 0) {
      clearGone(p);
      p.done = true;
      if (p === behind) {
        numberPages(p);
        return;
      }
      if (pages.length === 0) pages.push([]);
      // The pages on show are finished and stay as they are: drawn again
      // only where they change, so a found paragraph keeps its tint and a
      // selection being made stays under the mouse.
      show(false, true);
    }
  }

  /** Whether the block at `over`, the first that passes the page's foot
   * below blocks that fit, is a paragraph taller than a whole page with
   * room left on this page for its first lines (as many as its drop cap
   * sinks): it then starts here and runs on over the next pages. */
  function startsHere(p: Packer, over: number, room: number, line: number): boolean {
    const entry = p.set[over];
    if (!entry || entry.slice.block.kind !== "paragraph" || entry.slice.from > 0) return false;
    const box = entry.element.getBoundingClientRect();
    if (!entry.open && box.height <= room + 0.5) return false;
    let top = pageTop(p);
    if (top === null) {
      clearGone(p);
      top = p.column.getBoundingClientRect().top;
    }
    const lines = Math.max(1, entry.slice.block.drop);
    const padding = parseFloat(getComputedStyle(entry.element).paddingTop) || 0;
    return top + room - entry.element.getBoundingClientRect().top - padding >= lines * line + 1;
  }

  /** Sets blocks into the column until it holds more than a page, a heading
   * waits for a page of its own, or the book ends; then answers how many of
   * those standing at the top fit on one page: 0 when not even the first
   * does, null when nothing is left to pack. */
  function fitting(p: Packer, room: number, page: number, ahead: number, span: number): number | null {
    let low = page * 1.5;
    let want = page * ahead;
    for (;;) {
      let chars = 0;
      for (const { slice } of p.set) chars += slice.to - slice.from + MEASURE;
      const headingWaits = () => p.blocks[p.next]?.kind === "chapter" && p.set.length > 0;
      // Nothing is set after a window: the rest of its text comes first.
      const windowLast = p.set[p.set.length - 1]?.open === true;
      // Topped up when less than a page and a half waits, and then to as
      // many pages as the caller wants, within limits: one layout then tells
      // where several pages end, and every layout has a cost of its own.
      if (p.next < blocksEnd(p) && chars < low && !headingWaits() && !windowLast) {
        // More blocks are set below what stands, and the web view lays out
        // only the new ones; the finished pages' elements go from time to
        // time, in one change with the new blocks.
        if (p.gone.length > GONE_KEPT) clearGone(p);
        while (p.next < blocksEnd(p) && chars < want && !headingWaits()) {
          const entry = setFor(p, p.blocks[p.next] as Block, p.from, windowSpan(p, room, span));
          p.from = 0;
          p.column.append(entry.element);
          p.set.push(entry);
          p.next += 1;
          chars += entry.slice.to - entry.slice.from + MEASURE;
          if (entry.open) break;
        }
      }
      if (p.set.length === 0) return null;
      let top = pageTop(p);
      if (top === null) {
        clearGone(p);
        top = p.column.getBoundingClientRect().top;
      }
      const foot = top + room + 0.5;
      const over = p.set.findIndex(({ element }) => blockFoot(element) > foot);
      if (over >= 0) return over;
      // A window that fits may hold less than its paragraph's rest, which
      // may not: measured again wider.
      const last = p.set[p.set.length - 1] as Set_;
      if (last.open) {
        widen(p, last);
        continue;
      }
      if (p.next >= blocksEnd(p) || p.blocks[p.next]?.kind === "chapter") return p.set.length;
      low = chars + page; // all of it fits: set more
      want = chars + page * ahead;
    }
  }

  /** How much of a long paragraph to set into the ruler at once: a page and
   * a few lines by what the last page shared out took, once one has, and
   * never more than `span`. */
  function windowSpan(p: Packer, room: number, span: number): number {
    if (p.pageChars === undefined || p.line === undefined) return span;
    const lines = Math.max(1, room / p.line);
    return Math.min(span, Math.ceil(p.pageChars * (1 + (WINDOW_DEPTH_LINES + WINDOW_SPARE_LINES) / lines)));
  }

  /** Puts the lines of a too-tall paragraph, the entry at `at` of what
   * stands in the column (below the blocks that start the page, or at its
   * top), that fit on this page, and leaves the rest standing at the top of
   * the column for the next. */
  function shareOut(p: Packer, at: number, room: number, line: number, span: number): void {
    const first = p.set[at] as Set_;
    const block = first.slice.block as ParagraphBlock;
    const text = block.paragraph.text;
    const end = textEnd(p, block);
    const from = first.slice.from;
    // A window is cut only where its text reaches lines below the foot, so
    // that no line above breaks as the window's own last line would.
    const deep = room + WINDOW_DEPTH_LINES * line;
    while (first.open && first.element.getBoundingClientRect().bottom - p.column.getBoundingClientRect().top <= deep) {
      widen(p, first);
    }
    let piece = first;
    let shrink = 0;
    // This page's cut is first looked for about where the last page's
    // characters reach, half a line's characters at a time.
    const near =
      p.pageChars === undefined || measuresWhole() || at > 0
        ? undefined
        : { guess: from + p.pageChars, step: (p.pageChars * line) / room / 2 };
    let cut = cutFor(p, text, first.element, from, room, near);
    // Text without marks drawn in it is cut where it stands, and its element
    // is then the part's as it would be built: the web view lays out again
    // only the lines at its end, not a page of new ones.
    const trims = !measuresWhole() && plainText(first.element);
    while (shrink < room) {
      if (cut < end && cut !== piece.slice.to) {
        const slice = { block, from, to: cut };
        if (trims) {
          trimTo(piece.element, from, cut);
          piece = { slice, element: piece.element, open: false };
        } else {
          const element = elementFor(slice);
          p.column.insertBefore(element, first.element);
          if (piece !== first) piece.element.remove();
          piece = { slice, element, open: false };
        }
      }
      const top = p.column.getBoundingClientRect().top;
      if (piece.element.getBoundingClientRect().bottom - top <= room + 0.5) break;
      // What hangs under the part, or its own last line, took more room
      // than its lines did inside the whole: one line fewer.
      shrink += line;
      cut = cutFor(p, text, piece.element, from, room - shrink);
    }
    if (piece === first && first.open) {
      // No cut in the window after all: the paragraph's whole rest decides.
      while (first.open) widen(p, first);
      shareOut(p, at, room, line, span);
      return;
    }
    const top = p.column.getBoundingClientRect().top;
    if (at > 0 && (piece === first || piece.element.getBoundingClientRect().bottom - top > room + 0.5)) {
      // Below other blocks no line of it found room after all: the paragraph
      // starts the next page, as it stood.
      const again = setFor(p, block, from, windowSpan(p, room, span));
      if (piece.element !== first.element) piece.element.remove();
      first.element.replaceWith(again.element);
      p.set.splice(at, 1, again);
      finishPage(p, at);
      return;
    }
    if (piece === first) {
      finishPage(p, 1); // it fits after all, or cannot be cut: drawn clipped
      return;
    }
    // The rest's window: about a page and a few lines by what this page
    // took, never more than the estimate; one that falls short is widened.
    // A part that starts below other blocks says nothing about a page.
    if (at === 0) p.pageChars = piece.slice.to - from;
    const rest = setFor(p, block, piece.slice.to, windowSpan(p, room, span));
    if (piece.element === first.element) piece.element.after(rest.element);
    else first.element.replaceWith(rest.element);
    p.set.splice(at, 1, piece, rest);
    finishPage(p, at + 1);
  }

  /** Whether a paragraph's element holds nothing but its text, some of it
   * in emphasis: no marks, points or notes drawn in it. */
  function plainText(element: HTMLElement): boolean {
    return element.querySelector(":not(em, strong)") === null;
  }

  /** Cuts a paragraph's element of plain text, drawn from offset `from`, at
   * offset `to`: its text after that goes, and so does any emphasis that
   * holds none of what stays. The element is then the part's from `from`
   * to `to`, as `elementFor` builds it. */
  function trimTo(element: HTMLElement, from: number, to: number): void {
    element.classList.add("is-cut");
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    let count = from;
    let node = walker.nextNode() as Text | null;
    // The text that holds the cut's last character before it: nothing of
    // what follows stays, so no emphasis is left standing empty.
    while (node && count + node.length < to) {
      count += node.length;
      node = walker.nextNode() as Text | null;
    }
    if (!node) return;
    const after = document.createRange();
    after.setStart(node, to - count);
    after.setEnd(element, element.childNodes.length);
    after.deleteContents();
  }

  function cancelChunk(): void {
    if (!chunk) return;
    if ("idle" in chunk) window.cancelIdleCallback(chunk.idle);
    else if ("frame" in chunk) cancelAnimationFrame(chunk.frame);
    else clearTimeout(chunk.timer);
    chunk = null;
  }

  function stopPacking(): void {
    cancelChunk();
    packer?.ruler.remove();
    behind?.ruler.remove();
    packer = null;
    behind = null;
    waiting = null;
  }

  /** A chunk's moment. Where the web view has no idle callbacks, a timer
   * stands in; the first chunk of a pack then waits until the view just
   * packed has been drawn, since a row of timers can hold the web view's
   * drawing back (WebKitGTK draws the first page only after them). */
  function schedule(run: (left: () => number) => void, afterDrawing: boolean): Chunk {
    if (typeof window.requestIdleCallback === "function") {
      return { idle: window.requestIdleCallback((deadline) => run(() => deadline.timeRemaining()), { timeout: IDLE_WAIT_MS }) };
    }
    const timer = (): Chunk => ({
      timer: setTimeout(() => {
        const end = performance.now() + TIMER_SLICE_MS;
        run(() => end - performance.now());
      }, 0),
    });
    if (!afterDrawing) return timer();
    const frame = requestAnimationFrame(() => {
      // After this frame is drawn, the timer's turn comes.
      if (chunk && "frame" in chunk && chunk.frame === frame) chunk = timer();
    });
    return { frame };
  }

  /** The run the background packs next: the pages in front of the reader's
   * place first, so that the pages are numbered soon, then the rest. */
  function backgroundRun(): Packer | null {
    if (behind && !behind.done) return behind;
    return packer && !packer.done ? packer : null;
  }

  /** Packs the rest of the book in the background, in idle moments. */
  function packMore(): void {
    const run = backgroundRun();
    if (!run || chunk) return;
    const first = !run.started;
    run.started = true;
    chunk = schedule((left) => {
      chunk = null;
      if (closed) return;
      if (packingHeld()) {
        chunk = { timer: setTimeout(() => ((chunk = null), packMore()), 50) };
        return;
      }
      const p = backgroundRun();
      if (!p) return;
      if (turnInAir()) {
        packMore();
        return;
      }
      // Chunks of twelve pages, as many as the moment has room for: a page
      // in the middle of a chunk is the last when the time is up, so the page
      // never stops answering for long. The moment is taken as at most
      // CHUNK_MS, since the page that ends a chunk may run past it.
      const until = performance.now() + Math.max(1, Math.min(CHUNK_MS, left()));
      spread.append(p.ruler);
      do packRun(p, p.out.length + CHUNK_PAGES, until);
      while (!p.done && backgroundRun() === p && performance.now() + p.slowest < until && !turnInAir());
      takeOut(p);
      if (packer && !packer.done && p === packer) tellWhere();
      keepWaiting();
      packMore();
    }, first);
  }

  /** A packer for the run of pages from `start` to `stop` (the book's end
   * when null), its pages going to `out` and `index`. */
  function makePacker(start: Spot, stop: Spot | null, out: Page[], index: number[]): Packer {
    const { ruler, column } = makeRuler();
    return { blocks, stop, out, index, next: start.n, from: start.from, set: [], gone: [], ruler, column, slowest: 0, done: false };
  }

  /**
   * The start of every pack: the view chosen for the desk's width, the pages
   * forgotten, and the pages packed afresh from `spot`, which starts the
   * first page shown: only that first view is packed at once, wherever the
   * spot lies in the book, and drawn. The pages in front of it are packed
   * after, in idle moments, as a run that ends where the spot's page starts;
   * until then the pages have no numbers. The rest follows in idle moments.
   * Answers the spot, kept within the book.
   */
  function packFrom(spot: Spot): Spot {
    stopPacking();
    marking.gatherMarks();
    perView = desk.clientWidth >= SPREAD_AT ? 2 : 1;
    screen.classList.toggle("is-spread", perView === 2);
    spread.replaceChildren();
    pages = [];
    pageOf = [];
    const n = Math.max(0, Math.min(spot.n, blocks.length - 1));
    const block = blocks[n];
    const from = block?.kind === "paragraph" && spot.n === n ? Math.max(0, Math.min(spot.from, block.paragraph.text.length - 1)) : 0;
    // Near the book's start the pages fall from the first one, as they
    // would turning from there, and the view lands on the page that holds
    // the place.
    const near = charsBefore(n) + from <= NEAR_CHARS;
    runStart = near ? { n: 0, from: 0 } : { n, from };
    const fromStart = runStart.n === 0 && runStart.from === 0;
    packer = makePacker(runStart, null, pages, pageOf);
    behind = fromStart ? null : makePacker({ n: 0, from: 0 }, runStart, [], []);
    numbered = fromStart;
    deskSize = sizeOf(desk);
    at = 0;
    if (near) landOn(n, from);
    else packTo(perView);
    show(false);
    packMore();
    return { n, from };
  }

  /** The characters of the blocks in front of block `n`, each block
   * counting a line's worth besides its words. */
  let charsFront: number[] | null = null;
  function charsBefore(n: number): number {
    if (!charsFront) {
      charsFront = [0];
      let sum = 0;
      for (const block of blocks) {
        sum += (block.kind === "paragraph" ? block.paragraph.text.length : 0) + MEASURE;
        charsFront.push(sum);
      }
    }
    return charsFront[Math.max(0, Math.min(n, blocks.length))] ?? 0;
  }

  /** The pages in front of the reader's place are packed: they go in front
   * of the pages from the place, and every page has its number. The view
   * stays on the same pages (on a spread, the place's page is on the right
   * when an odd number of pages stands in front of it). */
  function numberPages(run: Packer): void {
    behind = null;
    const count = run.out.length;
    pages.unshift(...run.out);
    const index = run.index.slice();
    pageOf.forEach((page, n) => {
      if (index[n] === undefined) index[n] = page + count;
    });
    pageOf.length = 0;
    index.forEach((page, n) => {
      pageOf[n] = page;
    });
    numbered = true;
    for (const child of spread.children) {
      const number = drawn.get(child);
      if (number === undefined) continue;
      drawn.set(child, number + count);
      const folio = child.querySelector(":scope > .rd-folio");
      if (folio) folio.textContent = String(number + count + 1);
    }
    at += count;
    at -= at % perView;
    show(false, true);
    keepWaiting();
  }

  /** Runs `then` once `ready` holds, at once or when background packing
   * has got so far; a later move of the reader's forgets it. */
  function whenPacked(ready: () => boolean, then: () => void): void {
    waiting = null;
    if (ready()) {
      then();
      return;
    }
    waiting = { ready, then };
    packMore();
  }

  function keepWaiting(): void {
    const wait = waiting;
    if (!wait || !wait.ready()) return;
    waiting = null;
    wait.then();
  }

  // ---------------------------------------------------------------- drawing
  /** One page as a sheet; a number past the last page gives a blank sheet
   * of the same height, the right-hand page of a book's last spread. */
  function sheetFor(number: number, side?: "left" | "right"): HTMLElement {
    const sheet = make("div", "rd-page");
    if (side) sheet.classList.add(side === "left" ? "is-left" : "is-right");
    const column = make("div", "rd-col");
    const page = pages[number];
    if (page) for (const slice of page) column.append(elementFor(slice));
    if (page) drawn.set(sheet, number);
    // Until the pages in front are packed a page's number is not known.
    sheet.append(column, make("div", "rd-folio", page && numbered ? String(number + 1) : "\u00a0"));
    return sheet;
  }

  /** Draws the view; with `keep`, a sheet already showing the same finished
   * page in the same place stays as it stands (with its tint and any
   * selection in it) instead of being built again. */
  function show(turning: boolean, keep = false): void {
    if (!turning) endTurn();
    const layer = spread.querySelector(":scope > .rd-flip");
    const wanted: { number: number; side?: "left" | "right"; sheet?: Element }[] = [];
    for (let slot = 0; slot < perView; slot += 1) {
      const number = at + slot;
      if (number >= pages.length && slot === 0) break;
      const side = perView === 2 ? (slot === 0 ? "left" : "right") : undefined;
      const standing = keep
        ? [...spread.children].find((child) => drawn.get(child) === number && (!side || child.classList.contains(`is-${side}`)))
        : undefined;
      wanted.push({ number, side, sheet: standing });
    }
    const kept = new Set(wanted.map((w) => w.sheet));
    for (const child of [...spread.children]) {
      if (child !== packer?.ruler && child !== layer && !kept.has(child)) child.remove();
    }
    // Placed from the last slot back, each before the one after it; a kept
    // sheet stays where it stands, since moving it would drop a selection.
    let before: Element | null = layer;
    const fresh: HTMLElement[] = [];
    for (const { number, side, sheet } of wanted.reverse()) {
      if (sheet) before = sheet;
      else {
        const made = sheetFor(number, side);
        fresh.push(made);
        before = spread.insertBefore(made, before);
      }
    }
    for (const sheet of fresh) placeHungWords(sheet);
    tellWhere();
    // Before the pages are numbered a turn back waits for them.
    back.disabled = at === 0 && numbered;
    next.disabled = Boolean(packer?.done) && at + perView >= pages.length;
  }

  function chapterAt(page: number): Chapter | null {
    return pages[page]?.[0]?.block.chapter ?? null;
  }

  function tellWhere(): void {
    // Set only when it changes: while packing runs the readout stays the
    // same, and a needless change would cost the background a frame.
    setText(where, numbered ? whereWords(at, perView, pages.length, Boolean(packer?.done)) : "");
    setText(jumpName, chapterWords(currentChapter()));
    rememberPlace();
  }

  function setText(element: HTMLElement, text: string): void {
    if (element.textContent !== text) element.textContent = text;
  }

  /** The first block of the first page shown (0 when there is none), and
   * where in its text that page starts. */
  function firstOnView(): Spot {
    const slice = pages[at]?.[0];
    return { n: slice?.block.n ?? 0, from: slice?.from ?? 0 };
  }

  /** The chapter the reader is in: the reader's place's, which after a jump
   * to a chapter is its heading even where a spread shows the chapter
   * before on the left. */
  function currentChapter(): Chapter | null {
    return blocks[anchor.n]?.chapter ?? chapterAt(at);
  }

  /** The reader has turned or gone to a page: the first words on view are
   * the reader's place. */
  function settle(): void {
    anchor = firstOnView();
    tellWhere();
  }

  /** The first finished page that holds block `n` at text offset `from`;
   * a paragraph shared out between pages is held by several. */
  function pageHolding(n: number, from: number): number | undefined {
    const first = pageOf[n];
    if (first === undefined || from <= 0) return first;
    for (let page = first; page < pages.length; page += 1) {
      const slice = pages[page]?.find((s) => s.block.n === n);
      if (!slice) break;
      if (from < slice.to) return page;
    }
    return first;
  }

  /** Whether the pages packed so far tell which page holds offset `from` of
   * block `n`: the page with its start is packed and, for an offset inside
   * a paragraph shared out between pages, a page with text past the offset.
   * The rest of a paragraph many pages long need not be packed first. */
  function placed(n: number, from: number): boolean {
    if (pageOf[n] === undefined) return false;
    if (from === 0 || pageOf[n + 1] !== undefined) return true;
    const slice = pages[pages.length - 1]?.find((s) => s.block.n === n);
    return slice !== undefined && from < slice.to;
  }

  /** Packs on until the pages tell which holds offset `from` of block `n`
   * (the last page when the book ends first), turns the view to it and packs
   * the view's pages. */
  function landOn(n: number, from: number): void {
    // Up to a step of pages at a time, with the ruler in, but no further
    // than the page that holds the place: in a paragraph many pages long
    // each page costs a measuring of its own.
    const held = () => placed(n, from);
    while (packer && !packer.done && !held()) packTo(pages.length + GO_STEP, Infinity, held);
    const landing = pageHolding(n, from) ?? Math.max(0, pages.length - 1);
    at = landing - (landing % perView);
    packTo(at + perView);
  }

  /** Whether the pages packed so far place block `n` at offset `from`, or
   * could by packing on: it lies in the run from the last pack's start. */
  function inRun(n: number, from: number): boolean {
    return numbered || n > runStart.n || (n === runStart.n && from >= runStart.from);
  }

  /** Packs on from the pages packed so far until `held`. */
  function packOn(held: () => boolean): void {
    const p = packer;
    if (!p || p.done || held()) return;
    const attached = p.ruler.isConnected;
    if (!attached) spread.append(p.ruler);
    while (!p.done && packer === p && !held()) packRun(p, p.out.length + 4, Infinity, held);
    if (!attached) takeOut(p);
  }

  /** Whether offset `from` of block `n` lies a little way past what the
   * pages packed so far hold: packing on to it costs no more than the
   * pages near the book's start. */
  function justAhead(n: number, from: number): boolean {
    if (!packer || packer.done) return false;
    return charsBefore(n) + from - (charsBefore(packer.next) + packer.from) <= NEAR_CHARS;
  }

  /** Where a pack that starts at offset `from` of block `n` starts its
   * first page: at the start of the word that holds the offset. */
  function startOf(n: number, from: number): Spot {
    const block = blocks[n];
    if (from <= 0 || block?.kind !== "paragraph") return { n, from: 0 };
    const text = block.paragraph.text;
    let start = Math.min(from, text.length - 1);
    while (start > 0 && !/\s/.test(text[start - 1] as string)) start -= 1;
    return { n, from: start };
  }

  /** Brings the page that holds block `n` into view; with `from`, the page
   * that holds that offset of its text. Where the pages packed so far do
   * not reach it within a moment, the book is packed afresh from it, so that
   * its page shows at once wherever it lies. */
  function goToBlock(n: number | null | undefined, from = 0): void {
    if (n === null || n === undefined || !blocks[n]) return;
    waiting = null;
    const held = () => placed(n, from);
    if (inRun(n, from) && justAhead(n, from)) packOn(held);
    if (inRun(n, from) && (held() || packer?.done)) {
      landOn(n, from);
      show(false);
      packMore();
    } else {
      packFrom(startOf(n, from));
    }
    // A chapter gone to is where the reader is, even where a spread shows
    // the end of the chapter before on its left.
    anchor = blocks[n]?.kind === "chapter" && from === 0 ? { n, from: 0 } : firstOnView();
    tellWhere();
  }

  /** Goes to page `page` (from 1), or the last page when the book is
   * shorter. A page not yet packed is shown once packing reaches it, without
   * holding the page up meanwhile. */
  function goToPage(page: number): void {
    const wanted = Math.max(1, page);
    const enough = () => numbered && (pages.length >= wanted + perView - 1 || Boolean(packer?.done));
    // A page a step past those packed is packed at once.
    if (numbered && wanted + perView - pages.length <= GO_STEP) packOn(enough);
    else if (numbered && !enough() && packer && pages.length > 0) {
      // Far past the pages packed: the view goes at once to where the page
      // falls by the length of the text packed so far, and on to the page
      // itself once the pages are numbered.
      const perPage = (charsBefore(packer.next) + packer.from) / pages.length;
      const guess = lastFitting(0, blocks.length - 1, (k) => charsBefore(k) <= (wanted - 1) * perPage);
      packFrom({ n: Math.max(0, guess), from: 0 });
      anchor = firstOnView();
      tellWhere();
    }
    whenPacked(enough, () => {
      const count = pages.length;
      const landing = wanted - 1 < count ? wanted - 1 : Math.max(0, count - 1);
      at = landing - (landing % perView);
      show(false);
      settle();
      packMore();
    });
  }

  /** Packs the book afresh and comes back to the page that holds the
   * reader's place: a re-pack keeps the reader at the same words, never at
   * the same page number, and never moves the place itself. With `changed`,
   * the id of a paragraph whose marks changed, the pages in front of it
   * stay, and with `from` too, where in it the changed mark starts, the
   * pages in front of the one that holds that place. */
  function repack(changed?: string, from?: number): void {
    moves?.holdPlace();
    waiting = null;
    if (changed !== undefined && packFromChange(changed, from)) {
      landOn(anchor.n, anchor.from);
      show(false);
      packMore();
    } else {
      packFrom(anchor);
    }
    moves?.resumePlace();
  }

  /**
   * After a change to the marks of one paragraph, starts packing again from
   * the page before the first that holds it, keeping the pages in front of
   * that: nothing on them is drawn from this paragraph, and the page just
   * before may now take the paragraph, or more of it. Near the end of a long
   * book this saves measuring the whole book again. With `from`, the
   * paragraph's text up to the changed mark is drawn as before, so its lines
   * stand as they stood: packing starts again from the page before the one
   * holding that place, or from that page itself when it starts inside the
   * paragraph before the place, which in a paragraph many pages long keeps
   * a mark quick. False when the whole book has to be packed afresh
   * (nothing packed yet, the place on one of the first two pages, or the
   * desk changed since the last pack).
   */
  function packFromChange(pid: string, from?: number): boolean {
    if (!packer || !numbered || pages.length === 0 || sizeOf(desk) !== deskSize) return false;
    if ((desk.clientWidth >= SPREAD_AT ? 2 : 1) !== perView) return false;
    const block = blocks.findIndex((b) => b.kind === "paragraph" && b.paragraph.id === pid);
    const holding = block < 0 ? undefined : from === undefined ? pageOf[block] : pageHolding(block, from);
    // A page that starts inside the paragraph, before the changed place,
    // stays too: the page in front of it ends at a line's end before the
    // place, and nothing drawn after that end moves its lines.
    const opens = holding === undefined || from === undefined ? undefined : pages[holding]?.[0];
    const inside = opens !== undefined && opens.block.n === block && opens.from > 0 && opens.from < (from ?? 0);
    const keep = Math.max(0, (holding ?? pages.length) - (inside ? 0 : 1));
    const start = pages[keep]?.[0];
    if (keep === 0 || !start) return false;
    stopPacking();
    marking.gatherMarks();
    pages.length = keep;
    // A continued part starts the page: its block's first page stays known.
    pageOf.length = start.from > 0 ? start.block.n + 1 : start.block.n;
    packer = makePacker({ n: start.block.n, from: start.from }, null, pages, pageOf);
    return true;
  }

  // --------------------------------------------------------------- Read/Proof
  function drawMode(): void {
    screen.classList.toggle("is-proofing", proofing);
    readButton.setAttribute("aria-pressed", String(!proofing));
    proofButton.setAttribute("aria-pressed", String(proofing));
    hint.textContent = proofing ? "Select words to mark, or click to insert" : "Switch to Proof to add marks";
  }

  function chooseMode(on: boolean): void {
    proofing = on;
    storeProofing(on);
    drawMode();
    marking.shutBar();
    marking.shutOpen();
    marking.dropPointer();
    if (paginated) repack();
  }

  drawMode();
  readButton.addEventListener("click", () => chooseMode(false));
  proofButton.addEventListener("click", () => chooseMode(true));
  hookControls();
  marking.hook(spread);

  // ------------------------------------------------ size changes and faces
  // A change of the desk's size re-packs once, at the next frame, however
  // many changes come before it; so does a face that arrives after the
  // pages were measured with another face's metrics.
  let deskSize = "";
  let frame = 0;
  /** Selects again, after a change of size, the words selected before it. */
  let reselect: (() => void) | null = null;
  function sizeOf(element: HTMLElement): string {
    return `${element.clientWidth}x${element.clientHeight}`;
  }
  function repackSoon(): void {
    if (frame || !paginated || closed) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      if (closed) return;
      const again = reselect;
      reselect = null;
      repack();
      again?.();
    });
  }
  const watcher = new ResizeObserver(() => {
    if (!paginated || sizeOf(desk) === deskSize) return;
    // The bar and the panel stand where their words stood: at the new size
    // those words are somewhere else. The bar is shut, and once the pages
    // are drawn afresh the same words are selected again and the bar opens
    // over them where they now stand.
    reselect ??= marking.keepSelection();
    marking.shutBar();
    marking.shutOpen();
    repackSoon();
  });
  watcher.observe(desk);

  const fonts = document.fonts as FontFaceSet | undefined;
  const knownFaces = new Set<FontFace>();
  const onFaces = (event: Event): void => {
    const arrived = (event as FontFaceSetLoadEvent).fontfaces ?? [];
    let fresh = false;
    for (const face of arrived) {
      if (!knownFaces.has(face)) {
        knownFaces.add(face);
        fresh = true;
      }
    }
    if (fresh) repackSoon();
  };

  /** Waits until the faces the first pages draw are loaded, so that pages
   * are never measured with a stand-in face's metrics; never longer than
   * FACES_WAIT_MS. */
  async function facesReady(): Promise<void> {
    const loads = loadFaces(sample.prose, sample.initials);
    if (loads.length === 0) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<void>((resolve) => {
      timer = setTimeout(resolve, FACES_WAIT_MS);
    });
    await Promise.race([Promise.allSettled(loads), late]);
    clearTimeout(timer);
  }

  /** The first pack, once the faces are there; the rest of the book packs
   * in the background from here. */
  function begin(): void {
    if (closed) return;
    performance.mark("kestrune:faces");
    fonts?.forEach((face) => {
      if (face.status === "loaded") knownFaces.add(face);
    });
    fonts?.addEventListener("loadingdone", onFaces);
    const place = moves?.placeRemembered() ?? { n: 0, from: 0 };
    anchor = packFrom(place);
    paginated = true;
    moves?.resumePlace();
    // Where the start-up benchmark's trace sees the first page laid out.
    performance.mark("kestrune:first-page");
  }

  // With the faces loaded already, the first pages are measured at once,
  // while the screen is being built: the web view then never draws the
  // screen without its pages in between.
  const sample = sampleOf(blocks);
  if (facesLoaded(sample.prose, sample.initials)) begin();
  else void facesReady().then(begin);

  // ---------------------------------------------------------------- closing
  function close(): void {
    if (closed) return;
    closed = true;
    unhookControls();
    watcher.disconnect();
    fonts?.removeEventListener("loadingdone", onFaces);
    if (frame) cancelAnimationFrame(frame);
    stopPacking();
    endTurn();
    shutFinds();
    marking.shutOpen();
    marking.shutBar();
    shutChapters();
    marking.dropPointer();
    marking.unhook();
    screen.remove();
    options.onClose?.();
  }

  return { close };
}
