// The reader page's entry. For now it draws the window's own title bar (the
// title and the three window buttons) and says which reading copy this window
// is to open; the reading screen itself comes later.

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

async function showWanted(root: HTMLElement): Promise<void> {
  try {
    const path = await invoke<unknown>("copy_wanted");
    if (typeof path !== "string" || path === "") return;
    const line = document.createElement("p");
    line.className = "wanted";
    line.textContent = `This window wants the copy ${path}`;
    root.replaceChildren(line);
  } catch {
    // Nothing is said when the window cannot tell: there is nothing to open.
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
  if (root) void showWanted(root);
}

start();
