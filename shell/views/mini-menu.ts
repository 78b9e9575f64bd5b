// The dropdown menu that hangs from a title-bar button: rows, rules and one
// flyout at a time. At most one menu is open in a page; opening another
// closes it.

import { keepOwnKeys } from "./own-keys";
import { ownMarkup } from "./own-markup";
import { said } from "./said";

/** The menu chevron, pointing down; a submenu row turns it to point right. */
export const CHEVRON =
  '<svg width="9" height="9" viewBox="0 0 12 12" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M3 4.5 6 8l3-3.5"/></svg>';

export const TICK = "\u2713";

/** How far a menu keeps from the window's edges, and hangs from its button. */
const MARGIN = 4;
const GAP = 2;
/** How far a flyout reaches back over its menu's right edge. */
const FLYOUT_OVERLAP = 6;

export interface Row {
  label: string;
  hint?: string;
  run: () => unknown;
  /** Declares a row that can carry a tick; true draws it. */
  on?: boolean;
}

export interface Builders {
  item(menu: HTMLElement, row: Row): HTMLButtonElement;
  rule(menu: HTMLElement): HTMLHRElement;
  submenu(menu: HTMLElement, label: string, fill: (flyout: HTMLElement, builders: Builders) => void): HTMLButtonElement;
}

export interface MiniMenuOptions {
  /** Told, as a sentence, when a row's action fails. */
  onTrouble?: (sentence: string) => void;
}

export interface MiniMenu {
  close(): void;
}

interface Open {
  menu: HTMLElement;
  anchor: HTMLElement;
  onPress: (event: Event) => void;
}

let open: Open | undefined;

/** Whether a menu is open. */
export function miniMenuOpen(): boolean {
  return open !== undefined;
}

/** Closes the open menu, if any. The focus stays where it is. */
export function closeMiniMenu(): void {
  const was = open;
  if (!was) return;
  open = undefined;
  was.menu.remove();
  was.anchor.setAttribute("aria-expanded", "false");
  document.removeEventListener("pointerdown", was.onPress, true);
}

function makeMenu(...classes: string[]): HTMLElement {
  const menu = document.createElement("div");
  menu.classList.add("menu", ...classes);
  menu.setAttribute("role", "menu");
  return menu;
}

function cell(className: string, text = ""): HTMLSpanElement {
  const span = document.createElement("span");
  span.className = className;
  span.textContent = text;
  return span;
}

function row(menu: HTMLElement, label: string): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "menu-item";
  button.setAttribute("role", "menuitem");
  button.title = label;
  button.append(cell("menu-tick"), cell("menu-label", label));
  menu.append(button);
  return button;
}

// The flyouts of each menu, so that opening one closes the others.
const flyoutsOf = new WeakMap<HTMLElement, Set<() => void>>();

function closersOf(menu: HTMLElement): Set<() => void> {
  let closers = flyoutsOf.get(menu);
  if (!closers) {
    closers = new Set();
    flyoutsOf.set(menu, closers);
  }
  return closers;
}

// The pointer on a row of a menu closes that menu's flyout, unless the row is
// the flyout's own.
function closesFlyouts(menu: HTMLElement, button: HTMLButtonElement, except?: () => void): void {
  button.addEventListener("pointerenter", () => {
    for (const close of closersOf(menu)) if (close !== except) close();
  });
}

function makeBuilders(options: MiniMenuOptions): Builders {
  const builders: Builders = {
    item(menu, description) {
      const button = row(menu, description.label);
      if (description.hint !== undefined) button.append(cell("menu-hint", description.hint));
      if (description.on !== undefined) {
        // One row that can carry a tick gives the whole menu a tick column.
        menu.classList.add("has-ticks");
        if (description.on) button.querySelector(".menu-tick")!.textContent = TICK;
      }
      closesFlyouts(menu, button);
      button.addEventListener("click", () => {
        closeMiniMenu();
        const trouble = (error: unknown) => {
          console.error(error);
          if (options.onTrouble) options.onTrouble(`${description.label.replace(/[.\u2026]+$/, "")} failed: ${said(error)}`);
        };
        try {
          Promise.resolve(description.run()).catch(trouble);
        } catch (error) {
          trouble(error);
        }
      });
      return button;
    },
    rule(menu) {
      const rule = document.createElement("hr");
      rule.className = "menu-rule";
      menu.append(rule);
      return rule;
    },
    submenu(menu, label, fill) {
      const button = row(menu, label);
      button.classList.add("has-more");
      button.setAttribute("aria-haspopup", "menu");
      button.setAttribute("aria-expanded", "false");
      const more = cell("menu-more");
      more.append(ownMarkup(CHEVRON));
      button.append(more);
      let flyout: HTMLElement | undefined;
      const close = () => {
        if (!flyout) return;
        flyout.remove();
        flyout = undefined;
        button.setAttribute("aria-expanded", "false");
      };
      closersOf(menu).add(close);
      const show = () => {
        if (flyout) return;
        for (const other of closersOf(menu)) if (other !== close) other();
        flyout = makeMenu("menu-flyout");
        fill(flyout, builders);
        // Right after its row, so that Tab walks from the row into it.
        button.after(flyout);
        placeFlyout(flyout, menu, button);
        button.setAttribute("aria-expanded", "true");
      };
      closesFlyouts(menu, button, close);
      button.addEventListener("pointerenter", show);
      button.addEventListener("click", () => (flyout ? close() : show()));
      return button;
    },
  };
  return builders;
}

/** Where a menu or flyout stands: its left edge and top, and, when it is
 * taller than the window has room for, the height it is cut to (it then
 * scrolls). */
export interface Placed {
  left: number;
  top: number;
  height?: number;
}

/** The left edge and top of a box `width` wide, kept inside the window. */
function leftWithin(left: number, width: number, view: { width: number }): number {
  return Math.max(MARGIN, Math.min(left, view.width - width - MARGIN));
}

/** The left edge and top of a menu hung from an anchor, kept inside the
 * window: pulled left to end 4 px inside its right edge, and opened upwards
 * only when it would pass the bottom and fits above. A menu that fits on
 * neither side takes the side with more room and is cut to it. */
export function menuPlace(
  anchor: { left: number; top: number; bottom: number },
  menu: { width: number; height: number },
  view: { width: number; height: number },
): Placed {
  const left = leftWithin(anchor.left, menu.width, view);
  const roomBelow = view.height - MARGIN - (anchor.bottom + GAP);
  const roomAbove = anchor.top - GAP - MARGIN;
  if (menu.height <= roomBelow) return { left, top: anchor.bottom + GAP };
  if (menu.height <= roomAbove) return { left, top: anchor.top - GAP - menu.height };
  if (roomBelow >= roomAbove) return { left, top: anchor.bottom + GAP, height: Math.max(0, roomBelow) };
  return { left, top: MARGIN, height: Math.max(0, roomAbove) };
}

/** A flyout's left edge and top: beside its menu's right edge, or at its left
 * when there is no room on the right, and never past the window's left edge;
 * level with its row, moved up when taller than the room below, never above
 * the window's top; cut to the window's height when taller than that. */
export function flyoutPlace(
  menu: { left: number; right: number },
  row: { top: number },
  flyout: { width: number; height: number },
  view: { width: number; height: number },
  rem: number,
): Placed {
  const start = menu.right - FLYOUT_OVERLAP;
  const beside = start + flyout.width > view.width - MARGIN ? menu.left + FLYOUT_OVERLAP - flyout.width : menu.right - 0.4 * rem;
  const left = leftWithin(beside, flyout.width, view);
  const most = Math.max(0, view.height - 2 * MARGIN);
  const height = Math.min(flyout.height, most);
  const room = view.height - MARGIN - row.top;
  const top = Math.max(MARGIN, height > room ? row.top - (height - room) : row.top);
  return height < flyout.height ? { left, top, height } : { left, top };
}

/** Sets a menu or flyout where it was placed, cut to its height if it has one. */
function setPlace(box: HTMLElement, place: Placed): void {
  box.style.left = `${place.left}px`;
  box.style.top = `${place.top}px`;
  if (place.height !== undefined) {
    box.style.maxHeight = `${place.height}px`;
    box.style.overflowY = "auto";
  }
}

function view(): { width: number; height: number } {
  return { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight };
}

function placeFlyout(flyout: HTMLElement, menu: HTMLElement, button: HTMLElement): void {
  const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
  const box = flyout.getBoundingClientRect();
  setPlace(flyout, flyoutPlace(menu.getBoundingClientRect(), button.getBoundingClientRect(), box, view(), rem));
}

/** Opens a menu under `anchor`, filled by `build`; closes any menu open. */
export function openMiniMenu(
  anchor: HTMLElement,
  build: (menu: HTMLElement, builders: Builders) => void,
  options: MiniMenuOptions = {},
): MiniMenu {
  closeMiniMenu();
  const menu = makeMenu("is-loose");
  keepOwnKeys(menu);
  build(menu, makeBuilders(options));
  // On the page first, so that its size is known before it is placed.
  document.body.append(menu);
  const box = menu.getBoundingClientRect();
  setPlace(menu, menuPlace(anchor.getBoundingClientRect(), box, view()));

  const onPress = (event: Event) => {
    const path = event.composedPath();
    if (!path.includes(menu) && !path.includes(anchor)) closeMiniMenu();
  };
  document.addEventListener("pointerdown", onPress, true);
  anchor.setAttribute("aria-expanded", "true");
  const mine: Open = { menu, anchor, onPress };
  open = mine;
  menu.querySelector<HTMLButtonElement>(".menu-item:not(:disabled)")?.focus();
  return {
    close() {
      if (open === mine) closeMiniMenu();
    },
  };
}
