// Which key does what on the reading screen. The screen's handler reads the
// press into a `KeyPress` and acts on the answer of `keyAction`; the rule
// itself needs no browser.

/** What the screen's key handler knows about one press. */
export interface KeyPress {
  readonly key: string;
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
  /** Shift is held: with an arrow it extends a selection, never turns. */
  readonly shiftKey?: boolean;
  /** The marking bar is up: Tab walks into its gestures. */
  readonly barUp?: boolean;
  /** The open-mark panel is up: Tab walks into its boxes and buttons. */
  readonly panelUp?: boolean;
  /** The key is auto-repeating: it is being held. */
  readonly repeat: boolean;
  /** The press is aimed at a text field; the field handles it. */
  readonly inField: boolean;
  /** The focus is in a menu, a sheet, the open-mark panel or the marking
   * bar: the press belongs to it. */
  readonly owned: boolean;
  /** What owns the press is the marking bar or the open-mark panel: Escape
   * there shuts them, as it does on the page. */
  readonly inMarking?: boolean;
  /** A menu hangs open: no page turns under it. */
  readonly menuOpen: boolean;
}

export type KeyAction =
  /** Leave the press alone: not prevented, not stopped. */
  | { readonly kind: "leave" }
  /** Stop the press; shut the marking bar and the open-mark panel if up,
   * and give the focus back to the page if it was in them. */
  | { readonly kind: "escape" }
  /** Prevent and stop the press; nothing else, so focus does not walk the buttons. */
  | { readonly kind: "swallow" }
  /** Prevent the press; focus the find box and select its text. */
  | { readonly kind: "find" }
  /** Prevent and stop the press; focus the marking bar's first gesture, or
   * its last with `last` (Shift+Tab). */
  | { readonly kind: "bar"; readonly last: boolean }
  /** Prevent and stop the press; focus the open-mark panel's first box or
   * button, or its last with `last` (Shift+Tab). */
  | { readonly kind: "panel"; readonly last: boolean }
  /** Prevent and stop the press; turn by `by`, riffling when `quick`. */
  | { readonly kind: "turn"; readonly by: 1 | -1; readonly quick: boolean };

const FORWARD = new Set(["ArrowRight", "ArrowDown", "PageDown", " "]);
const BACK = new Set(["ArrowLeft", "ArrowUp", "PageUp"]);

const LEAVE: KeyAction = Object.freeze({ kind: "leave" });
const ESCAPE: KeyAction = Object.freeze({ kind: "escape" });

const ARROWS = new Set(["ArrowRight", "ArrowDown", "ArrowLeft", "ArrowUp"]);

/** The reading screen's rule for one key press. */
export function keyAction(press: KeyPress): KeyAction {
  if (press.inField) return LEAVE;
  // Escape belongs to the menu while one is open (the shell shuts it).
  if (press.key === "Escape" && press.menuOpen) return LEAVE;
  // A gesture or a panel's button with the focus keeps every other key (Tab
  // walks on along them, Enter and Space press them).
  if (press.owned) return press.key === "Escape" && press.inMarking === true ? ESCAPE : LEAVE;
  if (press.key === "Escape") return ESCAPE;
  if (press.menuOpen) return LEAVE;
  if (press.key === "Tab") {
    const last = press.shiftKey === true;
    if (press.barUp) return { kind: "bar", last };
    return press.panelUp ? { kind: "panel", last } : { kind: "swallow" };
  }
  // The web view's own: Shift with an arrow extends the words selected.
  if (press.shiftKey && ARROWS.has(press.key)) return LEAVE;
  if ((press.ctrlKey || press.metaKey) && (press.key === "f" || press.key === "F")) return { kind: "find" };
  if (FORWARD.has(press.key)) return { kind: "turn", by: 1, quick: press.repeat };
  if (BACK.has(press.key)) return { kind: "turn", by: -1, quick: press.repeat };
  return LEAVE;
}

/** Whether an element is a text field: typing in it is its own business. */
export function isTextField(target: EventTarget | null): boolean {
  const element = target as Element | null;
  if (!element || typeof element.tagName !== "string") return false;
  const tag = element.tagName.toLowerCase();
  if (tag === "input" || tag === "textarea") return true;
  return element.getAttribute("contenteditable") === "true";
}

/** What owns the keys while the focus is inside it. */
export const KEY_OWNERS = ".menu, .sheet, .rd-open, .rd-bar";
/** The owners that are marking's: Escape inside them shuts them. */
export const MARKING_OWNERS = ".rd-open, .rd-bar";
