// Tab, Enter and Space pressed inside a menu or a sheet act on its controls,
// which are ordinary buttons; no key handler of the page behind it (turning
// pages, say) sees them. Their own default actions still happen.

const KEPT = new Set(["Tab", "Enter", " "]);

/** Keeps those keys, pressed inside `element`, from the page's handlers. */
export function keepOwnKeys(element: HTMLElement): void {
  const keep = (event: KeyboardEvent) => {
    if (KEPT.has(event.key)) event.stopPropagation();
  };
  element.addEventListener("keydown", keep);
  element.addEventListener("keyup", keep);
}
