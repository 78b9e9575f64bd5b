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
import { createPacker, GO_STEP } from "./packer";
import { pageRuler, pageSchedule, RULER_FOLIO } from "./ruler";
import { placeHungWords } from "./under";
import {
  blocksOf,
  chapterWords,
  directionOf,
  drawnText,
  headingWords,
  piecesOf,
  textOf,
  whereWords,
  type Block,
  type ParagraphBlock,
  type Slice,
} from "./rules";

export * from "./rules";
export * from "./marking-rules";
export { offsetIn, pointFrom } from "./marks";
export { MEASURE, CHUNK_PAGES, GO_STEP } from "./packer";
export { IDLE_WAIT_MS, RULER_FOLIO } from "./ruler";

/** The least desk width, in CSS pixels, that shows a two-page spread. */
export const SPREAD_AT = 1180;
/** Where the Read/Proof choice is kept: "on" for Proof. */
export const PROOFING_KEY = "kestrune.proofing";
/** The longest the first pack waits for the reading faces, in ms. A face
 * that comes later still re-packs the book. */
const FACES_WAIT_MS = 3000;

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
  let at = 0;
  let perView = 1;
  /** The reader's place: the first words on view when the reader last
   * turned, jumped, found or opened. Every re-pack comes back to the page
   * that holds it, and it is the place stored; a re-pack itself never
   * moves it, so the place does not creep with each change of size. */
  let anchor: Spot = { n: 0, from: 0 };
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
      pageCount: () => packer.pages.length,
      firstShown: () => (blocks[anchor.n] ? anchor : undefined),
      at: () => at,
      setAt(page) {
        packer.forget();
        at = page;
      },
      settle,
      sizeNow: () => repackForSizeNow(),
      numbered: () => packer.numbered,
      // A turn back from the first page packed waits for the pages packed
      // in front of it, or for the numbering, whichever comes first.
      whenNumbered(then) {
        const first = packer.pages[0];
        packer.whenPacked(() => packer.numbered || packer.pages[0] !== first, then);
      },
      packBack: () => packer.packBack(),
      count: (by) => packer.count(by),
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
          marking.letWordsGo();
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

  // ---------------------------------------------------------------- packing
  // How the book falls into pages (packer.ts), measured in rulers set into
  // the spread while they measure.
  const packer = createPacker({
    blocks,
    ruler: () => pageRuler(spread, elementFor),
    schedule: pageSchedule,
    whole: measuresWhole,
    hooks: {
      // The pages on show are finished and stay as they are: drawn again
      // only where they change, so a found paragraph keeps its tint and a
      // selection being made stays under the mouse.
      finished: () => show(false, true),
      prepended,
      pressed(by) {
        for (let i = 0; i < Math.abs(by); i += 1) moves?.turn(Math.sign(by), { quick: true });
      },
      chunked(front) {
        if (!closed && front) tellWhere();
      },
      held: packingHeld,
      busy: turnInAir,
    },
  });

  function packTo(want: number, until = Infinity, enough?: () => boolean): void {
    packer.packTo(want, until, enough);
  }

  function packMore(): void {
    packer.packMore();
  }

  function stopPacking(): void {
    packer.stop();
  }

  /**
   * The start of every pack: the view chosen for the desk's width, the pages
   * forgotten, and the pages packed afresh as a fresh opening at this size
   * makes them, up to the one that holds `spot`, wherever it lies in the
   * book, in moments of bounded length, the first at once; the view lands
   * there and is drawn as soon as that page is packed, and then `landed` is
   * made. Until then the sheets of the last pack stand (nothing is drawn
   * twice) and presses to turn are counted. The rest of the chapter, then
   * the chapters in front, which number the pages, and the rest of the book
   * follow in idle moments; until then the pages have no numbers. Answers
   * the spot, kept within the book.
   */
  function packFrom(spot: Spot, landed?: () => void): Spot {
    stopPacking();
    marking.gatherMarks();
    perView = desk.clientWidth >= SPREAD_AT ? 2 : 1;
    screen.classList.toggle("is-spread", perView === 2);
    deskSize = sizeOf(desk);
    const start = packer.packFrom(spot, (page) => {
      at = page - (page % perView);
      packTo(at + perView);
      show(false);
      landed?.();
    });
    if (packer.landing) tellWhere();
    packMore();
    return start;
  }

  /** `count` pages went in front of those packed: the pages in front of
   * the reader's place, which numbers every page, or the chapter in front
   * of the first page packed. The view stays on the same pages, paired as
   * they are: it never moves without the reader. */
  function prepended(count: number): void {
    for (const child of spread.children) {
      const number = drawn.get(child);
      if (number === undefined) continue;
      drawn.set(child, number + count);
      const folio = child.querySelector(":scope > .rd-folio");
      if (folio && packer.numbered) folio.textContent = String(number + count + 1);
    }
    at += count;
    show(false, true);
  }

  // ---------------------------------------------------------------- drawing
  /** One page as a sheet; a number past the last page gives a blank sheet
   * of the same height, the right-hand page of a book's last spread. */
  function sheetFor(number: number, side?: "left" | "right"): HTMLElement {
    const sheet = make("div", "rd-page");
    if (side) sheet.classList.add(side === "left" ? "is-left" : "is-right");
    const column = make("div", "rd-col");
    const page = packer.pages[number];
    if (page) for (const slice of page) column.append(elementFor(slice));
    if (page) drawn.set(sheet, number);
    // Until the pages in front are packed a page's number is not known.
    sheet.append(column, make("div", "rd-folio", page && packer.numbered ? String(number + 1) : "\u00a0"));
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
      if (number >= packer.pages.length && slot === 0) break;
      const side = perView === 2 ? (slot === 0 ? "left" : "right") : undefined;
      const standing = keep
        ? [...spread.children].find((child) => drawn.get(child) === number && (!side || child.classList.contains(`is-${side}`)))
        : undefined;
      wanted.push({ number, side, sheet: standing });
    }
    const kept = new Set(wanted.map((w) => w.sheet));
    for (const child of [...spread.children]) {
      if (!child.classList.contains("is-ruler") && child !== layer && !kept.has(child)) child.remove();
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
    if (fresh.length > 0) {
      // The words held while the view moved or re-packed, and the word
      // found, wherever they now stand on view.
      marking.wordsAgain();
      moves?.drawn();
    }
    tellWhere();
    // Before the pages are numbered a turn back packs the pages in front.
    back.disabled = at === 0 && packer.numbered;
    next.disabled = packer.done && at + perView >= packer.pages.length;
  }

  function chapterAt(page: number): Chapter | null {
    return packer.pages[page]?.[0]?.block.chapter ?? null;
  }

  function tellWhere(): void {
    // Set only when it changes: while packing runs the readout stays the
    // same, and a needless change would cost the background a frame.
    // Blank too while a pack is still to land: the view is the last pack's.
    setText(where, packer.numbered && !packer.landing ? whereWords(at, perView, packer.pages.length, packer.done) : "");
    setText(jumpName, chapterWords(currentChapter()));
    rememberPlace();
  }

  function setText(element: HTMLElement, text: string): void {
    if (element.textContent !== text) element.textContent = text;
  }

  /** The first block of the first page shown (0 when there is none), and
   * where in its text that page starts. */
  function firstOnView(): Spot {
    const slice = packer.pages[at]?.[0];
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

  /** The view is going to other pages: the bar and the open-mark panel
   * shut, their words being about to leave the view; the bar opens again
   * over the same words once the pages are drawn, if they are on view. */
  function leaveWords(): void {
    marking.holdWords(false);
    marking.shutOpen();
  }

  /** Packs on until the pages tell which holds offset `from` of block `n`
   * (the last page when the book ends first), turns the view to it and packs
   * the view's pages. */
  function landOn(n: number, from: number): void {
    const landing = packer.packToPlace(n, from);
    at = landing - (landing % perView);
    packTo(at + perView);
  }

  /** Brings the page that holds block `n` into view; with `from`, the page
   * that holds that offset of its text. Where the pages packed so far do
   * not reach it within a moment, the book is packed afresh from it, so that
   * its page shows as soon as it is packed wherever it lies. `shown` is made
   * once it is on view. */
  function goToBlock(n: number | null | undefined, from = 0, shown?: () => void): void {
    if (n === null || n === undefined || !blocks[n]) return;
    leaveWords();
    packer.forget();
    const landed = () => {
      // A chapter gone to is where the reader is, even where a spread shows
      // the end of the chapter before on its left.
      anchor = blocks[n]?.kind === "chapter" && from === 0 ? { n, from: 0 } : firstOnView();
      tellWhere();
      shown?.();
    };
    const held = () => packer.placed(n, from);
    if (packer.inRun(n, from) && packer.justAhead(n, from)) packer.packOn(held);
    if (packer.inRun(n, from) && (held() || packer.done)) {
      landOn(n, from);
      show(false);
      packMore();
      landed();
    } else {
      packFrom(packer.startOf(n, from), landed);
    }
  }

  /** Goes to page `page` (from 1), or the last page when the book is
   * shorter. A page not yet packed is shown once packing reaches it, without
   * holding the page up meanwhile. */
  function goToPage(page: number): void {
    leaveWords();
    // A page number names a page at the desk's size now: a change of size
    // not yet re-packed for is re-packed for first, or the words of the old
    // size's page would be kept and shown under another number.
    repackForSizeNow();
    const wanted = Math.max(1, page);
    const enough = () => packer.numbered && (packer.pages.length >= wanted + perView - 1 || packer.done);
    // A page a step past those packed is packed at once.
    if (packer.numbered && wanted + perView - packer.pages.length <= GO_STEP) packer.packOn(enough);
    else if (packer.numbered && !enough() && packer.pages.length > 0) {
      // Far past the pages packed: the view goes to where the page falls by
      // the length of the text packed so far, as soon as that is packed, and
      // on to the page itself once the pages are numbered.
      packFrom({ n: packer.guessBlock(wanted), from: 0 }, () => {
        anchor = firstOnView();
        tellWhere();
      });
    }
    packer.whenPacked(enough, () => {
      const count = packer.pages.length;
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
   * pages in front of the one that holds that place. `landed` is made once
   * the place's page is drawn. */
  function repack(changed?: string, from?: number, landed?: () => void): void {
    moves?.holdPlace();
    packer.forget();
    if (changed !== undefined && packFromChange(changed, from)) {
      landOn(anchor.n, anchor.from);
      show(false);
      packMore();
      landed?.();
    } else {
      packFrom(anchor, landed);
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
    if (sizeOf(desk) !== deskSize || (desk.clientWidth >= SPREAD_AT ? 2 : 1) !== perView) return false;
    if (!packer.packFromChange(pid, from)) return false;
    marking.gatherMarks();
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
    marking.letWordsGo();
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
  function sizeOf(element: HTMLElement): string {
    return `${element.clientWidth}x${element.clientHeight}`;
  }
  /** Whether the desk has a size the pages were not packed for; if so the
   * bar and the panel are shut (their words now stand elsewhere) and the
   * words of the bar or the selection are held, to be selected again (and
   * the bar opened over them again) wherever they stand on view once the
   * pages are drawn at the new size. */
  function sizeChanged(): boolean {
    if (!paginated || sizeOf(desk) === deskSize) return false;
    marking.holdWords(true);
    marking.shutOpen();
    return true;
  }
  function repackForSize(): void {
    // Words the bar was opened over again since the change was seen (a jump
    // landed meanwhile) stand on the pages this re-pack replaces.
    marking.holdWords(true);
    repack();
  }
  /** Re-packs at once for a change of size still waiting for its frame. */
  function repackForSizeNow(): void {
    if (closed || !sizeChanged()) return;
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    repackForSize();
  }
  function repackSoon(): void {
    if (frame || !paginated || closed) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      if (closed) return;
      repackForSize();
    });
  }
  const watcher = new ResizeObserver(() => {
    // The bar and the panel stand where their words stood: at the new size
    // those words are somewhere else. The bar is shut, and once the pages
    // are drawn afresh the same words are selected again and the bar opens
    // over them where they now stand.
    if (sizeChanged()) repackSoon();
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
    // Where the start-up benchmark's trace sees the first page laid out.
    anchor = packFrom(place, () => performance.mark("kestrune:first-page"));
    paginated = true;
    moves?.resumePlace();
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
