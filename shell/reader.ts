// The reader page's entry, for now: the theme and scale, the page's guards,
// the window's own title bar (the reader's mark, the "File" and "Settings"
// menus with the Theme flyout and the About sheet, the title, the window
// buttons), and the copy this window was opened with, said in a few lines.
// The reading screen comes later and takes the place of those lines.

import { installDragRegions } from "../framework/page/drag-region";
import { applyScale } from "./theme/scale";
import { fillThemeMenu } from "./theme/theme-menu";
import { applyTheme, chooseTheme, chosenTheme, loadPalettes, watchPalettes } from "./theme/themes";
import { openAbout, type AboutFacts } from "./views/about";
import { CHEVRON, closeMiniMenu, miniMenuOpen, openMiniMenu, type Builders } from "./views/mini-menu";
import { stopBeingAWebPage } from "./views/native";
import { ownMarkup } from "./views/own-markup";
import { readerMark } from "./views/reader-mark";
import { said } from "./views/said";
import { windowButtons } from "./views/window-buttons";

const TITLE = "Kestrune Reader";

const bridge = () => import("../framework/page/invoke");

function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().then(({ invoke }) => invoke<T>(command, args));
}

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

function drawBar(title: string = TITLE): void {
  const bar = document.getElementById("titlebar");
  if (!bar) return;
  const left = document.createElement("div");
  left.className = "bar-left";
  const mark = document.createElement("span");
  mark.className = "bar-mark";
  mark.append(ownMarkup(readerMark(16)));
  left.append(mark, menuButton("File", fillFile), menuButton("Settings", fillSettings));
  const middle = document.createElement("div");
  middle.className = "bar-title";
  middle.textContent = title;
  const right = document.createElement("div");
  right.className = "bar-right";
  windowButtons(right);
  bar.replaceChildren(left, middle, right);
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

// ------------------------------------------------------------------ the copy

interface OpenedCopy {
  book?: { title?: unknown; chapters?: unknown[] };
  byline?: unknown;
  marks?: unknown[];
}

function line(className: string, text: string): HTMLParagraphElement {
  const p = document.createElement("p");
  p.className = className;
  p.textContent = text;
  return p;
}

function root(): HTMLElement | null {
  return document.getElementById("reader");
}

function trouble(reason: string): void {
  root()?.replaceChildren(line("opened-trouble", reason));
}

/** Opens the copy at `path` in this window and says what it holds. */
async function load(path: string): Promise<void> {
  let copy: OpenedCopy;
  try {
    copy = await call<OpenedCopy>("copy_open", { path });
  } catch (error) {
    trouble(`That file could not be opened: ${said(error)}`);
    return;
  }
  const title = typeof copy.book?.title === "string" && copy.book.title !== "" ? copy.book.title : "A reading copy";
  drawBar(title);
  const chapters = copy.book?.chapters?.length ?? 0;
  const marks = copy.marks?.length ?? 0;
  root()?.replaceChildren(
    line("opened-title", String(copy.book?.title ?? "")),
    line("opened-byline", String(copy.byline ?? "")),
    line("opened-facts", `${chapters} ${chapters === 1 ? "chapter" : "chapters"}, ${marks} ${marks === 1 ? "mark" : "marks"}`),
  );
}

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

async function openWanted(): Promise<void> {
  try {
    const path = await call<unknown>("copy_wanted");
    if (typeof path === "string" && path !== "") await load(path);
  } catch {
    // The first-run lines are up already; there is nothing to say.
  }
}

// ------------------------------------------------------------------ start

/** Escape closes an open menu; Ctrl+O opens a copy from anywhere. */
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
  // The chosen colours from the mirror, before anything is drawn.
  applyTheme(chosenTheme());
  applyScale();
  void loadPalettes();
  watchPalettes();
  stopBeingAWebPage({ live: true });
  document.addEventListener("keydown", keyRule, true);
  installDragRegions();
  drawBar();
  void openWanted();
}

start();
