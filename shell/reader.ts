// The reader page's entry: it starts the page (theme, scale, palettes, the
// guards against browser behaviour), draws the window's own title bar, shows
// the first-run screen while no copy is open, opens reading copies, and hands
// each opened copy to a mark store, a session and the reading screen. Every
// failure of opening a copy, and every failed write of a mark, is put into
// words here, where the reader is looking.

import { installDragRegions } from "../framework/page/drag-region";
import { invoke } from "../framework/page/invoke";
import { shownTitle, type Book } from "../core/model/book";
import { createMarking, type ReadMark } from "../core/model/marking";
import { readingCopy } from "../core/model/reading-copy";
import { applyScale } from "./theme/scale";
import { fillThemeMenu } from "./theme/theme-menu";
import { applyTheme, chooseTheme, chosenTheme, loadPalettes, watchPalettes } from "./theme/themes";
import { openAbout, type AboutFacts } from "./views/about";
import { reasonEnded, REASON_MS, titled, withNotSaved, withReason, type BarTitle } from "./views/bar-title";
import { CHEVRON, closeMiniMenu, miniMenuOpen, openMiniMenu, type Builders } from "./views/mini-menu";
import { stopBeingAWebPage } from "./views/native";
import { ownMarkup } from "./views/own-markup";
import { drawReaderMark, readerMark } from "./views/reader-mark";
import { openReading, warmFaces, warmReading, type Reading } from "./views/reading";
import { said } from "./views/said";
import { windowButtons } from "./views/window-buttons";

const TITLE = "Kestrune Reader";

/** Notes a step of the way to the first page in the page's timeline, where
 * the start-up benchmark's trace reads it. */
function step(name: string): void {
  performance.mark(`kestrune:${name}`);
}
const UNTITLED = "A reading copy";

/** The answer of `copy_open`: the opened copy. */
interface OpenedCopy {
  book?: Book;
  reader?: unknown;
  delivery?: unknown;
  atSeq?: unknown;
  marks?: ReadMark[] | null;
}

// The command bridge comes with the page's own script: the page's first
// command, asking for the copy to open, goes out as soon as the page starts,
// without waiting for another module to be fetched.
function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(command, args);
}

function root(): HTMLElement | null {
  return document.getElementById("reader");
}

/** The reading screen on show, or none while no copy is shown. */
let screen: Reading | null = null;

// ------------------------------------------------------------------ the bar

function menuButton(word: string, fill: (menu: HTMLElement, builders: Builders) => void): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "bar-menu";
  button.setAttribute("aria-haspopup", "menu");
  button.setAttribute("aria-expanded", "false");
  const words = document.createElement("span");
  words.textContent = word;
  button.append(words, ownMarkup(CHEVRON));
  button.addEventListener("click", () => {
    // A press outside an open menu has closed it already, so a menu still
    // open here is this button's own: the press closes it.
    if (miniMenuOpen()) {
      closeMiniMenu();
      return;
    }
    openMiniMenu(button, fill);
  });
  return button;
}

function fillFile(menu: HTMLElement, { item }: Builders): void {
  item(menu, { label: "Open\u2026", hint: "Ctrl+O", run: pick });
}

function fillSettings(menu: HTMLElement, builders: Builders): void {
  builders.submenu(menu, "Theme", (flyout) => fillThemeMenu(flyout, builders, { onPick: chooseTheme, canEdit: false }));
  builders.rule(menu);
  builders.item(menu, { label: "About Kestrune Reader\u2026", run: aboutThisBuild });
}

// What the bar's title shows, with the reasons standing in it; drawn afresh
// with the bar.
let title: BarTitle = titled(TITLE);
let barDrawn = 0;

function paintTitle(): void {
  const element = document.querySelector<HTMLElement>("#titlebar .bar-title");
  if (!element) return;
  element.textContent = title.shown.text;
  element.classList.toggle("is-trouble", title.shown.trouble);
  if (title.shown.tip === null) element.removeAttribute("title");
  else element.title = title.shown.tip;
}

/** Draws the title bar afresh; what it told of failures goes with it. */
function drawBar(text: string = TITLE): void {
  const bar = document.getElementById("titlebar");
  if (!bar) return;
  barDrawn += 1;
  title = titled(text);
  const left = document.createElement("div");
  left.className = "bar-left";
  const mark = document.createElement("span");
  mark.className = "bar-mark";
  mark.append(drawReaderMark(16));
  left.append(mark, menuButton("File", fillFile), menuButton("Settings", fillSettings));
  const middle = document.createElement("div");
  middle.className = "bar-title";
  const right = document.createElement("div");
  right.className = "bar-right";
  windowButtons(right);
  bar.replaceChildren(left, middle, right);
  paintTitle();
}

/** Puts a reason into the bar for 6000 ms while a copy is shown. */
function reasonInBar(reason: string): void {
  const drawn = barDrawn;
  title = withReason(title, reason);
  paintTitle();
  setTimeout(() => {
    if (drawn !== barDrawn) return; // the bar was drawn again: its reasons went with it
    title = reasonEnded(title);
    paintTitle();
  }, REASON_MS);
}

/** The lasting not-saved line: a mark could not be written into the file. */
function notSaved(error: unknown): void {
  title = withNotSaved(title, said(error));
  paintTitle();
}

function aboutThisBuild(): void {
  openAbout({
    name: TITLE,
    art: readerMark,
    said: "Kestrune Reader does not connect to the internet.",
    facts: () => call<AboutFacts | null>("about"),
    open: (which) => call("about_open", { which }),
  });
}

// ------------------------------------------------------------- first run

function paragraph(text: string, className?: string): HTMLParagraphElement {
  const p = document.createElement("p");
  if (className) p.className = className;
  p.textContent = text;
  return p;
}

/** The screen of a window with no copy, with the reason when one is given.
 * A reason can hold a path or words taken from a file somebody sent, so it is
 * set as text. */
function firstRun(reason?: string): void {
  const place = root();
  if (!place) return;
  const screenElement = document.createElement("div");
  screenElement.className = "first-run";
  const heading = document.createElement("h1");
  heading.textContent = "A reading copy";
  screenElement.append(
    heading,
    paragraph(
      "Somebody has sent you their book to read. Open the file they sent you, read it, and mark anything you want to comment on.",
    ),
    paragraph(
      "Your marks are saved into that same file as you go. When you have finished, send the file back to the writer, and they will see your marks where you made them.",
    ),
  );
  if (reason !== undefined) screenElement.append(paragraph(reason, "trouble"));
  const choices = document.createElement("div");
  choices.className = "first-run-choices";
  const open = document.createElement("button");
  open.type = "button";
  open.textContent = "Open a reading copy";
  open.addEventListener("click", () => void pick());
  choices.append(open);
  screenElement.append(choices);
  place.replaceChildren(screenElement);
}

/** Says why a copy did not open: on the first-run screen when no copy is
 * shown, else in the bar, for a while, with the copy left as it was. */
function trouble(reason: string): void {
  if (screen) reasonInBar(reason);
  else firstRun(reason);
}

// ------------------------------------------------------------------ opening

/** The open dialog, then the chosen copy. */
async function pick(): Promise<void> {
  let path: unknown;
  try {
    const { open } = await import("../framework/page/dialog");
    path = await open({ filters: [{ name: "Kestrune reading copy", extensions: ["proof"] }] });
  } catch (error) {
    trouble(`The file chooser could not be opened: ${said(error)}`);
    return;
  }
  if (typeof path === "string") await load(path);
}

// Opens in one window run one after another: the native side files each
// opened copy for the window, so the screen on show must always be the copy
// filed last, and a mark can never be written into a copy not on screen.
let opening: Promise<void> = Promise.resolve();
/** Opens asked for and not yet ended. While one is under way the screen on
 * show takes no marks: the native side may already hold the copy that
 * replaces it, and a mark written now would land in that copy. */
let opensUnderWay = 0;

/** Opens the copy at `path` in this window and shows it. */
function load(path: string): Promise<void> {
  opensUnderWay += 1;
  const run = opening.then(() => loadNow(path)).finally(() => {
    opensUnderWay -= 1;
  });
  opening = run.catch(() => undefined);
  return run;
}

async function loadNow(path: string): Promise<void> {
  let copy: OpenedCopy;
  try {
    step("copy-asked");
    const answer = call<OpenedCopy>("copy_open", { path });
    // The first copy of a window: the page has nothing else to do until the
    // answer comes.
    if (!screen) warmReading();
    copy = await answer;
    step("copy-answered");
  } catch (error) {
    trouble(`That file could not be opened: ${said(error)}`);
    return;
  }
  drawBar(shownTitle(copy?.book?.title) || UNTITLED);
  await openCopy(copy);
}

/** Makes the mark store, the session and the reading screen for an opened
 * copy, in place of the screen on show. */
async function openCopy(copy: OpenedCopy): Promise<void> {
  try {
    const marking = createMarking({
      load: async () => (Array.isArray(copy.marks) ? copy.marks : []),
      put: (mark) => call("copy_save_mark", { mark }),
      drop: (id) => call("copy_clear_mark", { id }),
      onTrouble: notSaved,
    });
    await marking.open();
    const session = readingCopy({
      book: copy.book,
      says: { reader: copy.reader, delivery: copy.delivery, atSeq: copy.atSeq },
      marking,
    });
    // The old screen's marks belong to the copy being replaced.
    screen?.close();
    root()?.replaceChildren();
    let handle: Reading | null = null;
    handle = openReading({
      session,
      held: () => opensUnderWay > 0,
      onClose: () => {
        if (screen === handle) screen = null;
      },
    });
    screen = handle;
  } catch (error) {
    // The native side has filed the new copy for this window already: marks
    // made on the old screen would be written into it, so that screen goes.
    screen?.close();
    screen = null;
    firstRun(`That copy could not be shown: ${said(error)}`);
  }
}

async function openWanted(): Promise<void> {
  let path: unknown;
  try {
    path = await call<unknown>("copy_wanted");
    step("copy-wanted");
  } catch {
    return; // the first-run screen is up already; there is nothing to say
  }
  if (typeof path === "string" && path !== "") await load(path);
}

// ------------------------------------------------------------------ start

/** Escape closes an open menu; Ctrl+O opens a copy from anywhere, a text
 * field included. Seen before the page's other handlers of the same press. */
function keyRule(event: KeyboardEvent): void {
  if (event.key === "Escape" && miniMenuOpen()) {
    closeMiniMenu();
    event.stopPropagation();
    return;
  }
  if (event.ctrlKey && !event.shiftKey && !event.altKey && event.key.toLowerCase() === "o") {
    event.preventDefault();
    event.stopPropagation();
    closeMiniMenu();
    void pick();
  }
}

function start(): void {
  step("script");
  // The chosen colours from the mirror, before anything is drawn.
  applyTheme(chosenTheme());
  applyScale();
  void loadPalettes();
  watchPalettes();
  stopBeingAWebPage({ live: true });
  document.addEventListener("keydown", keyRule, true);
  installDragRegions();
  drawBar();
  firstRun();
  void openWanted();
  // The reading faces are fetched while the copy opens, so the first page
  // need not wait for them.
  warmFaces();
}

start();
