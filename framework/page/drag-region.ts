// Drag regions: the page has no system title bar, so an element it marks
// stands in for one. A press with the main button on a marked element picks
// the window up and moves it; a double click there maximises or restores the
// window. With the value "deep" the whole inside of the element counts, except
// the buttons, fields and links in it, which keep their own presses; without
// it only presses on the element itself do.
//
//   <div id="titlebar" data-drag-region="deep"></div>

import { invokeFramework } from "./invoke";
import { startDragging } from "./window";

export const DRAG_REGION_ATTRIBUTE = "data-drag-region";
export const DEEP = "deep";

export type DragAction = "drag" | "toggle-maximize";

/** What a press does: nothing (undefined), a drag, or the maximise toggle. */
export function dragActionFor(target: Element | null, button: number, clicks: number): DragAction | undefined {
  if (button !== 0) return undefined;
  for (let el = target; el; el = el.parentElement) {
    if (keepsItsPresses(el)) return undefined;
    const mark = el.getAttribute(DRAG_REGION_ATTRIBUTE);
    if (mark === null) continue;
    if (mark !== DEEP && el !== target) return undefined;
    return clicks === 2 ? "toggle-maximize" : "drag";
  }
  return undefined;
}

const CONTROLS = new Set(["BUTTON", "INPUT", "TEXTAREA", "SELECT", "OPTION", "A"]);

function keepsItsPresses(el: Element): boolean {
  return CONTROLS.has(el.tagName.toUpperCase()) || (el as HTMLElement).isContentEditable === true;
}

const installed = new WeakSet<object>();

/** Makes every drag region of the document work; once per document. */
export function installDragRegions(doc: Document = document): void {
  if (installed.has(doc)) return;
  installed.add(doc);
  doc.addEventListener("mousedown", (event: MouseEvent) => {
    const target = event.target as Element | null;
    if (!target || typeof target.getAttribute !== "function") return;
    const action = dragActionFor(target, event.button, event.detail);
    if (!action) return;
    // The press belongs to the window now: no text selection, no focus move.
    event.preventDefault();
    const asked = action === "drag" ? startDragging() : invokeFramework("window|internal_toggle_maximize");
    // A refused or failed move has nowhere to be told: the window simply
    // stays where it is, which the person pressing sees.
    asked.catch(() => undefined);
  });
}
