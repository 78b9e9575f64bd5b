// The reader page's entry. For now it draws the window's own title bar (the
// title and the three window buttons), opens the reading copy this window was
// made for and says what it holds; the reading screen itself comes later.

import { invoke } from "../framework/page/invoke";
import { installDragRegions } from "../framework/page/drag-region";
import * as win from "../framework/page/window";

const TITLE = "Kestrune Reader";

const GLYPH_OPEN =
  '<svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" stroke-width="1" aria-hidden="true">';
const GLYPHS = {
  minimise: `${GLYPH_OPEN}<path d="M0 5h10"/></svg>`,
  maximise: `${GLYPH_OPEN}<rect x=".5" y=".5" width="9" height="9"/></svg>`,
  restore: `${GLYPH_OPEN}<rect x=".5" y="2.5" width="7" height="7"/><path d="M2.5 2.5v-2h7v7h-2"/></svg>`,
  close: `${GLYPH_OPEN}<path d="M0 0l10 10M10 0L0 10"/></svg>`,
};

/** The words of an error: its message when it has one, else the error itself. */
function said(error: unknown): string {
  if (typeof error === "object" && error !== null && "message" in error) return String(error.message);
  return String(error);
}

function windowButton(kind: "minimise" | "maximise" | "close", label: string, run: () => Promise<void>): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = `bar-window bar-${kind}`;
  button.title = label;
  button.setAttribute("aria-label", label);
  button.innerHTML = GLYPHS[kind];
  button.addEventListener("click", () => {
    run().catch((error: unknown) => {
      // A refused or failed operation is told where the press was made.
      button.title = `${button.title} failed \u2014 ${said(error)}`;
    });
  });
  return button;
}

/** Draws the maximise button as what a press on it would do now. */
async function followMaximised(): Promise<void> {
  const button = document.querySelector<HTMLButtonElement>("#titlebar .bar-maximise");
  if (!button) return;
  let maximised = false;
  try {
    maximised = await win.isMaximized();
  } catch {
    // A window that cannot be asked keeps the maximise glyph; the button
    // still works.
  }
  const label = maximised ? "Restore" : "Maximize";
  button.innerHTML = maximised ? GLYPHS.restore : GLYPHS.maximise;
  button.title = label;
  button.setAttribute("aria-label", label);
}

function drawBar(bar: HTMLElement): void {
  const left = document.createElement("div");
  left.className = "bar-left";
  const title = document.createElement("div");
  title.className = "bar-title";
  title.textContent = TITLE;
  const right = document.createElement("div");
  right.className = "bar-right";
  right.append(
    windowButton("minimise", "Minimize", win.minimize),
    windowButton("maximise", "Maximize", win.toggleMaximize),
    windowButton("close", "Close", win.close),
  );
  bar.replaceChildren(left, title, right);
}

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

/** Opens the copy this window was made for, and says what it holds or why it
 * could not be opened. */
async function openWanted(root: HTMLElement): Promise<void> {
  let path: unknown;
  try {
    path = await invoke<unknown>("copy_wanted");
  } catch {
    return; // the window cannot tell: there is nothing to open
  }
  if (typeof path !== "string" || path === "") return;
  try {
    const copy = await invoke<OpenedCopy>("copy_open", { path });
    const title = String(copy.book?.title ?? "");
    const chapters = copy.book?.chapters?.length ?? 0;
    const marks = copy.marks?.length ?? 0;
    root.replaceChildren(
      line("opened-title", title),
      line("opened-byline", String(copy.byline ?? "")),
      line("opened-facts", `${chapters} ${chapters === 1 ? "chapter" : "chapters"}, ${marks} ${marks === 1 ? "mark" : "marks"}`),
    );
  } catch (error) {
    root.replaceChildren(line("opened-trouble", `That file could not be opened: ${said(error)}`));
  }
}

function start(): void {
  installDragRegions();
  const bar = document.getElementById("titlebar");
  if (bar) {
    drawBar(bar);
    void followMaximised();
    win.onResized(() => void followMaximised()).catch(() => undefined);
  }
  const root = document.getElementById("reader");
  if (root) void openWanted(root);
}

start();
