// How the reader moves through the book on the reading screen: the page turn
// (by the two buttons beside the book, the keys and the wheel), the chapter
// list behind the footer's chapter button, the footer's find box, and the
// reading place kept in web storage. The screen hands over its elements and
// its operations (`MoveScreen`) when it opens and gets back the operations it
// calls in turn (`Moves`). The rules themselves are pure and live beside
// this module: turn.ts, wheel.ts, keys.ts, find.ts, place.ts and
// chapters.ts.

import { chapterRows } from "./chapters";
import { askedBy, around, chapterName, countWords, FIND_PAUSE, findListLeft, nextHit, search, type FindBlock, type Hit } from "./find";
import { isTextField, keyAction, KEY_OWNERS, MARKING_OWNERS } from "./keys";
import { createLeaves } from "./leaf";
import { rangeIn } from "./marks";
import { placeRemembered as storedSpot, rememberPlace as storePlace, type Spot } from "./place";
import { arrivalClass, nextStart, turnsALeaf, type Direction } from "./turn";
import { bankWheel, EMPTY_BANK } from "./wheel";

/** A block of the screen, as much as moving needs of it. */
export interface MoveBlock extends FindBlock {
  readonly chapter: { readonly id: string; readonly title?: string | null };
}

/** What the screen gives: its elements, its view state and its operations. */
export interface MoveScreen<B extends MoveBlock = MoveBlock> {
  /** The screen element, `.reading`. */
  readonly element: HTMLElement;
  readonly desk: HTMLElement;
  readonly spread: HTMLElement;
  /** The two buttons beside the book, each with its `data-turn`. */
  readonly turnButtons: readonly HTMLElement[];
  /** The chapter button, `.rd-jump`. */
  readonly jump: HTMLElement;
  /** The find box, `.rd-find`. */
  readonly findBox: HTMLInputElement;
  /** The book's blocks, in reading order. */
  blocks(): readonly B[];
  /** The count of finished pages (a floor while packing runs). */
  pageCount(): number;
  /** The block at the top of the first page shown and where in its text that
   * page starts, or undefined when that page is empty. */
  firstShown(): Spot | undefined;
  at(): number;
  setAt(at: number): void;
  perView(): number;
  /** Packs until `count` pages are finished, or the book is. */
  packTo(count: number): void;
  /** Goes on packing in the background. */
  packMore(): void;
  /** Draws the view; `turning` keeps the leaves in the air. */
  show(turning: boolean): void;
  /** A fresh sheet of page `page` (from 0), on `side` of a spread. */
  sheetFor(page: number, side?: "left" | "right"): HTMLElement;
  /** The chapter of page `page`: its first block's, or null. */
  chapterAt(page: number): B["chapter"] | null;
  /** Brings the page that holds block `n` into view, at offset `from` of
   * its text when given (a paragraph taller than a page runs on over
   * several), and makes `shown` once it is on view: at once, or, where the
   * book is packed afresh for it, once its page is packed. */
  goToBlock(n: number, from?: number, shown?: () => void): void;
  /** What marking offers the page turn. */
  readonly marking: {
    /** The marking bar is asking for words. */
    asking(): boolean;
    /** The open-mark panel or the marking bar is up. */
    up(): boolean;
    /** Shuts the open-mark panel and the marking bar. */
    shut(): void;
    /** Opens the bar over the words now selected (after Shift with an
     * arrow has extended them), or shuts it. */
    follow?(): void;
  };
  /** Whether the system asks for reduced motion (by default the media preference). */
  reducedMotion?(): boolean;
  /** The reader has turned or gone to a page: the first words on view
   * become the reader's place. */
  settle?(): void;
  /** Re-packs at once for a change of size still waiting for its frame, so
   * that a press counts pages of the size the desk has now. */
  sizeNow?(): void;
  /** Whether the pages have their numbers: false while the pages in front
   * of the first page packed are still to pack. */
  numbered?(): boolean;
  /** Runs `then` once the pages have their numbers. */
  whenNumbered?(then: () => void): void;
  /** Before the pages are numbered, packs the pages in front of the first
   * page packed that a turn back needs, at once; answers how many. */
  packBack?(): number;
  /** While a move waits for packing, counts a press to turn `by` pages,
   * made once that move is: true when counted. */
  count?(by: number): boolean;
  /** Goes to a page by its number, where the screen does that itself. */
  goToPage?(page: number): void;
  /** The chapter the reader is in, where the screen knows it better than
   * the first page shown. */
  currentChapter?(): B["chapter"] | null;
}

/** What the screen calls. */
export interface Moves {
  turn(by: number, options?: { quick?: boolean }): void;
  goToPage(page: number): void;
  goToHit(index: number): void;
  /** Ends a turn in the air; every redraw that is not a turn calls it. */
  endTurn(): void;
  /** Pages have been drawn afresh on view: the words found are tinted
   * wherever they stand on them. */
  drawn(): void;
  /** Whether a leaf is in the air (background packing waits for it). */
  turning(): boolean;
  /** Stores the reading place, unless a restore or a re-pack is under way. */
  rememberPlace(): void;
  /** The block to open at, and the offset in its text, from the stored place. */
  placeRemembered(): Spot;
  /** Stops storing the place (a restore or a re-pack is under way). */
  holdPlace(): void;
  /** Stores again, and stores the place once. */
  resumePlace(): void;
  shutFind(): void;
  shutChapters(): void;
  /** Takes every listener, timer and list away. */
  close(): void;
}

const REDUCED = "(prefers-reduced-motion: reduce)";
/** The name of the highlight that tints the words found. */
const FOUND = "rd-found";

// Shown pages: the spread's own sheets, never the ruler or the pages inside
// a turn's layer.
function shownPages(spread: HTMLElement): HTMLElement[] {
  return [...spread.children].filter(
    (child): child is HTMLElement => child instanceof HTMLElement && child.classList.contains("rd-page") && !child.classList.contains("is-ruler"),
  );
}

/** Hooks the turn buttons, the keys, the wheel, the find box and the chapter
 * button of an opened screen. */
export function hookMoves<B extends MoveBlock>(screen: MoveScreen<B>): Moves {
  const leaves = createLeaves(screen.spread);
  const reduced = screen.reducedMotion ?? (() => typeof matchMedia === "function" && matchMedia(REDUCED).matches);
  let wheel = EMPTY_BANK;
  let finds: HTMLElement | null = null;
  let hits: Hit<B>[] = [];
  let lastHit = -1;
  /** The hit gone to last, tinted wherever it stands on view until the
   * words looked for change or the find box is left with Escape. */
  let found: Hit<B> | null = null;
  /** The words of the last search that listed hits. */
  let foundWords: string | null = null;
  let pause: ReturnType<typeof setTimeout> | null = null;
  let chapters: HTMLElement | null = null;
  let restoring = true;

  // --- the turn -----------------------------------------------------------

  function turn(by: number, options: { quick?: boolean } = {}): void {
    if (screen.marking.asking()) return;
    // A press in the moment between a change of size and its re-pack turns
    // the new size's pages: turned at the old size, the place it reached
    // would be kept, a page or a spread away from where the reader went.
    screen.sizeNow?.();
    if (screen.count?.(by)) return;
    screen.marking.shut();
    shutChapters();
    shutFind();
    const perView = screen.perView();
    let next = nextStart(screen.at(), by, perView);
    // Back from the first page packed: the pages in front of it first.
    if (next === null && by < 0 && screen.numbered?.() === false && (screen.packBack?.() ?? 0) > 0) {
      next = nextStart(screen.at(), by, perView);
    }
    if (next === null) {
      // The pages in front are still to pack: the turn back waits for them.
      if (by < 0 && screen.numbered?.() === false) screen.whenNumbered?.(() => turn(by, options));
      return;
    }
    // A reader holding a key can outrun the background packing.
    screen.packTo(next + perView);
    if (next >= screen.pageCount()) return;
    const run = options.quick === true || leaves.inAir();
    const dir: Direction = by > 0 ? 1 : -1;
    const old = turnsALeaf(perView, reduced()) ? shownPages(screen.spread) : [];
    screen.setAt(next);
    const [left, right] = old;
    if (left && right) {
      screen.show(true);
      screen.settle?.();
      const pages =
        dir === 1
          ? { front: right, still: left, back: screen.sheetFor(next, "left") }
          : { front: left, still: right, back: screen.sheetFor(next + 1, "right") };
      leaves.send(dir, pages, run);
      return;
    }
    screen.show(false);
    screen.settle?.();
    const arrival = arrivalClass(dir, reduced(), run);
    // The page's content arrives; the sheet itself stands still, so the
    // desk never shows through it.
    if (arrival) for (const page of shownPages(screen.spread)) for (const part of page.children) part.classList.add(arrival);
  }

  function onTurnButton(event: Event): void {
    const by = Number((event.currentTarget as HTMLElement).dataset.turn);
    if (by === 1 || by === -1) turn(by);
  }

  // --- keys and wheel -----------------------------------------------------

  function onKey(event: KeyboardEvent): void {
    const focus = document.activeElement;
    const target = event.target;
    const owned = [target, focus].some((el) => el instanceof Element && el.closest(KEY_OWNERS) !== null);
    const inMarking = [target, focus].some((el) => el instanceof Element && el.closest(MARKING_OWNERS) !== null);
    const action = keyAction({
      key: event.key,
      ctrlKey: event.ctrlKey,
      metaKey: event.metaKey,
      shiftKey: event.shiftKey,
      barUp: document.querySelector(".rd-bar") !== null,
      panelUp: document.querySelector(".rd-open") !== null,
      repeat: event.repeat,
      inField: isTextField(target),
      owned,
      inMarking,
      menuOpen: document.querySelector(".menu") !== null,
    });
    switch (action.kind) {
      case "leave":
        return;
      case "escape":
        event.stopPropagation();
        if (screen.marking.up()) screen.marking.shut();
        // The focus was on a gesture or a panel's button, now gone: it goes
        // back to the page, whose keys turn pages again.
        if (inMarking && focus instanceof HTMLElement && focus !== document.body) focus.blur();
        return;
      case "swallow":
        event.preventDefault();
        event.stopPropagation();
        return;
      case "find":
        event.preventDefault();
        screen.findBox.focus();
        screen.findBox.select();
        return;
      case "bar":
      case "panel": {
        event.preventDefault();
        event.stopPropagation();
        const within = action.kind === "bar" ? ".rd-bar" : ".rd-open";
        const reachable = [...document.querySelectorAll<HTMLElement>(`${within} button, ${within} input`)];
        (action.last ? reachable[reachable.length - 1] : reachable[0])?.focus();
        return;
      }
      case "turn":
        event.preventDefault();
        event.stopPropagation();
        turn(action.by, { quick: action.quick });
        return;
    }
  }

  // Shift with an arrow has moved an end of the words selected on the page:
  // the bar follows them, as after a mouse-up.
  function onKeyUp(event: KeyboardEvent): void {
    if (!event.shiftKey || isTextField(event.target) || !/^Arrow/.test(event.key)) return;
    const selection = window.getSelection();
    const node = selection && selection.rangeCount > 0 ? selection.getRangeAt(0).startContainer : null;
    if (node && screen.spread.contains(node)) screen.marking.follow?.();
  }

  function onWheel(event: WheelEvent): void {
    if (isTextField(event.target)) return;
    event.preventDefault();
    const step = bankWheel(wheel, event.deltaY, performance.now());
    wheel = step.state;
    if (step.turn !== 0) turn(step.turn);
  }

  // --- going to a page or a hit -------------------------------------------

  function goToPage(page: number): void {
    if (screen.goToPage) {
      screen.goToPage(page);
      return;
    }
    const wanted = Math.max(1, page);
    const perView = screen.perView();
    screen.packTo(wanted + perView);
    const count = screen.pageCount();
    const landing = wanted - 1 < count ? wanted - 1 : Math.max(0, count - 1);
    screen.setAt(Math.floor(landing / perView) * perView);
    screen.show(false);
    screen.settle?.();
    screen.packMore();
  }

  function goToHit(index: number): void {
    const hit = hits[index];
    if (!hit) return;
    lastHit = index;
    found = hit;
    // The match's own page: a paragraph that runs on over pages may hold it
    // on a later one than its first. Its words are tinted once it is shown.
    screen.goToBlock(hit.block.n, hit.at, tintFound);
    if (finds) {
      const rows = [...finds.querySelectorAll<HTMLElement>(".rd-find-row")];
      rows.forEach((row, i) => {
        if (i === index) row.setAttribute("aria-selected", "true");
        else row.removeAttribute("aria-selected");
      });
      rows[index]?.scrollIntoView({ block: "nearest" });
    }
  }

  // --- find ---------------------------------------------------------------

  /** Tints the words found on every page shown that holds a part of them,
   * each part on its own, so that a hit cut by a page's foot is tinted on
   * both sides and the tint never runs over a folio between them. Where
   * the web view can tint a stretch of text without touching the page (a
   * highlight), only the words are tinted: in a paragraph pages long a tint
   * of the whole would not show where the hit is. The paragraph's own tint
   * stands in elsewhere. */
  function tintFound(): void {
    const highlights = (globalThis as { CSS?: { highlights?: Map<string, unknown> } }).CSS?.highlights;
    const Highlight = (globalThis as { Highlight?: new (...ranges: Range[]) => unknown }).Highlight;
    highlights?.delete(FOUND);
    if (!found) return;
    const id = found.block.paragraph?.id;
    if (id === undefined) return;
    const ranges: Range[] = [];
    for (const page of shownPages(screen.spread)) {
      for (const p of page.querySelectorAll<HTMLElement>(":scope > .rd-col > .rd-p")) {
        // Compared as values: an id from the file never becomes a selector.
        if (p.dataset.pid !== id) continue;
        const range = rangeIn([p], found.at, found.at + found.length);
        if (!range) continue;
        p.classList.add("is-found");
        ranges.push(range);
      }
    }
    if (highlights && Highlight && ranges.length > 0) highlights.set(FOUND, new Highlight(...ranges));
  }

  function loseFound(): void {
    if (!found) return;
    found = null;
    tintFound();
  }

  function shutFind(): void {
    finds?.remove();
    finds = null;
  }

  function endFinding(): void {
    shutFind();
    screen.findBox.blur();
  }

  function cancelPause(): boolean {
    if (pause === null) return false;
    clearTimeout(pause);
    pause = null;
    return true;
  }

  function findRow(): HTMLButtonElement {
    const row = document.createElement("button");
    row.type = "button";
    row.className = "rd-find-row";
    row.setAttribute("role", "option");
    return row;
  }

  function searchNow(): void {
    cancelPause();
    shutFind();
    hits = [];
    lastHit = -1;
    const asked = askedBy(screen.findBox.value);
    if (asked.kind !== "words" || asked.words !== foundWords) loseFound();
    if (asked.kind === "nothing") return;
    const list = document.createElement("div");
    list.className = "rd-finds";
    list.setAttribute("role", "listbox");
    if (asked.kind === "page") {
      const row = findRow();
      row.textContent = asked.label;
      row.addEventListener("click", () => {
        goToPage(asked.page);
        endFinding();
      });
      list.append(row);
    } else {
      const result = search(screen.blocks(), asked.words);
      hits = result.hits;
      foundWords = asked.words;
      const count = document.createElement("p");
      count.className = "rd-find-count";
      count.textContent = countWords(result.count);
      list.append(count);
      hits.forEach((hit, i) => {
        const row = findRow();
        const where = document.createElement("span");
        where.className = "rd-find-where";
        where.textContent = chapterName(hit.block.chapter.title);
        const said = document.createElement("span");
        said.className = "rd-find-said";
        const words = around(hit.text, hit.at, hit.length);
        const mark = document.createElement("mark");
        mark.textContent = words.match;
        said.append(words.before, mark, words.after);
        row.append(where, said);
        row.addEventListener("click", () => {
          goToHit(i);
          endFinding();
        });
        list.append(row);
      });
    }
    finds = list;
    screen.element.append(list);
    // Placed once filled, when its width is known.
    const box = screen.findBox.getBoundingClientRect();
    const within = screen.element.getBoundingClientRect();
    const foot = screen.findBox.closest("footer");
    const edge = foot ? parseFloat(getComputedStyle(foot).paddingLeft) || 0 : 0;
    list.style.left = `${findListLeft(box.left - within.left, list.offsetWidth, within.width, edge)}px`;
  }

  function onFindInput(): void {
    cancelPause();
    pause = setTimeout(() => {
      pause = null;
      searchNow();
    }, FIND_PAUSE);
  }

  function onFindKey(event: KeyboardEvent): void {
    if (event.key === "Enter") {
      event.preventDefault();
      if (cancelPause() || !finds) searchNow();
      const asked = askedBy(screen.findBox.value);
      if (asked.kind === "page") {
        goToPage(asked.page);
        endFinding();
      } else if (hits.length > 0) {
        goToHit(nextHit(lastHit, hits.length));
      }
    } else if (event.key === "Escape") {
      event.stopPropagation();
      cancelPause();
      screen.findBox.value = "";
      loseFound();
      endFinding();
    }
  }

  function onFindFocus(): void {
    shutChapters();
    if (screen.findBox.value !== "" && !finds) searchNow();
  }

  // --- the chapter list ---------------------------------------------------

  function shutChapters(): void {
    if (!chapters) return;
    chapters.remove();
    chapters = null;
    screen.jump.setAttribute("aria-expanded", "false");
  }

  function openChapters(): void {
    const current = screen.currentChapter ? screen.currentChapter() : screen.chapterAt(screen.at());
    const list = document.createElement("div");
    list.className = "rd-chapters";
    list.setAttribute("role", "menu");
    let currentRow: HTMLElement | null = null;
    for (const row of chapterRows(screen.blocks(), current)) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "rd-chapter-row";
      button.setAttribute("role", "menuitem");
      button.textContent = row.title;
      if (row.current) {
        button.setAttribute("aria-current", "true");
        currentRow ??= button;
      }
      button.addEventListener("click", () => {
        shutChapters();
        screen.goToBlock(row.block);
      });
      list.append(button);
    }
    chapters = list;
    screen.element.append(list);
    screen.jump.setAttribute("aria-expanded", "true");
    currentRow?.scrollIntoView({ block: "nearest" });
  }

  function onJump(event: Event): void {
    event.stopPropagation();
    shutFind();
    if (chapters) shutChapters();
    else openChapters();
  }

  // A click on the screen outside a list and what opens it shuts that list.
  function onScreenClick(event: MouseEvent): void {
    const target = event.target instanceof Node ? event.target : null;
    const inside = (element: Element | null) => element !== null && target !== null && element.contains(target);
    if (finds && !inside(finds) && !inside(screen.findBox)) shutFind();
    if (chapters && !inside(chapters) && !inside(screen.jump)) shutChapters();
  }

  // --- the reading place --------------------------------------------------

  function rememberPlace(): void {
    if (restoring) return;
    const first = screen.firstShown();
    if (first === undefined) return;
    storePlace(screen.blocks(), first);
  }

  // --- hooking and closing ------------------------------------------------

  for (const button of screen.turnButtons) button.addEventListener("click", onTurnButton);
  document.addEventListener("keydown", onKey, true);
  document.addEventListener("keyup", onKeyUp, true);
  screen.desk.addEventListener("wheel", onWheel, { passive: false });
  screen.findBox.addEventListener("input", onFindInput);
  screen.findBox.addEventListener("keydown", onFindKey);
  screen.findBox.addEventListener("focus", onFindFocus);
  screen.jump.addEventListener("click", onJump);
  screen.element.addEventListener("click", onScreenClick);

  return {
    turn,
    goToPage,
    goToHit,
    endTurn: () => leaves.end(),
    drawn: tintFound,
    turning: () => leaves.inAir(),
    rememberPlace,
    placeRemembered: () => storedSpot(screen.blocks()),
    holdPlace() {
      restoring = true;
    },
    resumePlace() {
      restoring = false;
      rememberPlace();
    },
    shutFind,
    shutChapters,
    close() {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("keyup", onKeyUp, true);
      cancelPause();
      leaves.end();
      shutFind();
      loseFound();
      shutChapters();
    },
  };
}
