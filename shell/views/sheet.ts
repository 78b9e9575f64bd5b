// The floating sheet: its close control, closing a sheet by its id, and
// dragging it by its head.

import { ownMarkup } from "./own-markup";

/** The pixels of a dragged sheet that always stay inside the window. */
export const EDGE = 24;

const CROSS =
  '<svg width="11" height="11" viewBox="0 0 12 12" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" aria-hidden="true"><path d="M2.5 2.5l7 7M9.5 2.5l-7 7"/></svg>';

/** A close control that calls `close` when pressed. */
export function closeButton(close: () => void): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "sheet-close";
  button.title = "Close";
  button.setAttribute("aria-label", "Close");
  button.append(ownMarkup(CROSS));
  button.addEventListener("click", () => close());
  return button;
}

/** Closes the sheet with this id, if one stands, through its own close
 * control, and takes its element away. */
export function closeSheet(id: string): void {
  const sheet = document.getElementById(id);
  if (!sheet) return;
  sheet.querySelector<HTMLButtonElement>(".sheet-close")?.click();
  sheet.remove();
}

/** Where a held sheet goes for a pointer at (x, y): the pointer less its
 * offset in the sheet, with a strip of EDGE pixels kept in the window and the
 * head never above its top. */
export function heldPlace(
  pointer: { x: number; y: number },
  offset: { x: number; y: number },
  sheetWidth: number,
  view: { width: number; height: number },
): { left: number; top: number } {
  const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);
  return {
    left: clamp(pointer.x - offset.x, EDGE - sheetWidth, view.width - EDGE),
    top: clamp(pointer.y - offset.y, 0, view.height - EDGE),
  };
}

/** Lets `sheet` be dragged by `handle`. */
export function dragSheet(sheet: HTMLElement, handle: HTMLElement): void {
  let offset: { x: number; y: number } | undefined;
  handle.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest("button, input, select, textarea")) return;
    event.preventDefault();
    // Pinned where it stands: the centring goes, its box stays.
    const box = sheet.getBoundingClientRect();
    sheet.style.transform = "none";
    sheet.style.right = "auto";
    sheet.style.left = `${box.left}px`;
    sheet.style.top = `${box.top}px`;
    sheet.classList.add("is-held");
    offset = { x: event.clientX - box.left, y: event.clientY - box.top };
    handle.setPointerCapture(event.pointerId);
  });
  handle.addEventListener("pointermove", (event) => {
    if (!offset) return;
    const view = { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight };
    const place = heldPlace({ x: event.clientX, y: event.clientY }, offset, sheet.offsetWidth, view);
    sheet.style.left = `${place.left}px`;
    sheet.style.top = `${place.top}px`;
  });
  const letGo = (event: PointerEvent) => {
    if (!offset) return;
    offset = undefined;
    sheet.classList.remove("is-held");
    if (handle.hasPointerCapture(event.pointerId)) handle.releasePointerCapture(event.pointerId);
  };
  handle.addEventListener("pointerup", letGo);
  handle.addEventListener("pointercancel", letGo);
}
