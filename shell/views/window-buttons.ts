// The window's own Minimize, Maximize/Restore and Close buttons: the window
// has no system frame, so the page draws them. Shared by every page of the
// programs; it knows nothing of any one page.

import { ownMarkup } from "./own-markup";
import { said } from "./said";

const GLYPH = '<svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" stroke-width="1" aria-hidden="true">';

export const GLYPHS = {
  minimise: `${GLYPH}<path d="M0 5h10"/></svg>`,
  maximise: `${GLYPH}<rect x=".5" y=".5" width="9" height="9"/></svg>`,
  restore: `${GLYPH}<rect x=".5" y="2.5" width="7" height="7"/><path d="M2.5 2.5v-2h7v7h-2"/></svg>`,
  close: `${GLYPH}<path d="M0 0l10 10M10 0L0 10"/></svg>`,
} as const;

type Kind = "minimise" | "maximise" | "close";

// The window module (the command bridge under it) loads on first use.
const theWindow = () => import("../../framework/page/window");

function label(button: HTMLButtonElement, words: string): void {
  button.title = words;
  button.setAttribute("aria-label", words);
}

function windowButton(kind: Kind, words: string, run: () => Promise<void>): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = `bar-window bar-${kind}`;
  label(button, words);
  button.append(ownMarkup(GLYPHS[kind]));
  button.addEventListener("click", () => {
    run().catch((error: unknown) => {
      // Told where the press was made; the window stays as it was.
      button.title = `${button.title} failed \u2014 ${said(error)}`;
    });
  });
  return button;
}

// The maximise button last made; the resize listener follows it, or the
// page's current one once the bar was drawn again.
let latest: HTMLButtonElement | undefined;
let listening = false;
// Answers to the window can come back out of order; only the last question
// asked may draw the button.
let asked = 0;

/** Draws the maximise button as what a press would do now: Restore while the
 * window is maximised, Maximize otherwise. */
async function followMaximised(): Promise<void> {
  const question = ++asked;
  let maximised = false;
  try {
    maximised = await (await theWindow()).isMaximized();
  } catch {
    // A window that cannot be asked keeps the maximise glyph; the button
    // still works.
  }
  if (question !== asked) return;
  const button = latest?.isConnected ? latest : document.querySelector<HTMLButtonElement>("button.bar-maximise");
  if (!button) return;
  label(button, maximised ? "Restore" : "Maximize");
  button.replaceChildren(ownMarkup(maximised ? GLYPHS.restore : GLYPHS.maximise));
}

export interface WindowButtonOptions {
  /** False leaves the maximise button out. */
  maximise?: boolean;
}

/** Appends the window buttons to `element`: minimise, maximise (unless left
 * out), close. */
export function windowButtons(element: HTMLElement, options: WindowButtonOptions = {}): void {
  const withMaximise = options.maximise ?? true;
  element.append(windowButton("minimise", "Minimize", async () => (await theWindow()).minimize()));
  if (withMaximise) {
    const maximise = windowButton("maximise", "Maximize", async () => (await theWindow()).toggleMaximize());
    element.append(maximise);
    latest = maximise;
  }
  element.append(windowButton("close", "Close", async () => (await theWindow()).close()));
  if (!withMaximise) return;
  void followMaximised();
  // The window changes shape by a double click on the title bar, by keys and
  // by snapping too: the button follows the window, not its own presses.
  if (!listening) {
    listening = true;
    theWindow()
      .then((w) => w.onResized(() => void followMaximised()))
      // A change made while the listener was being set up sent no event to it.
      .then(() => followMaximised())
      .catch(() => undefined);
  }
}
