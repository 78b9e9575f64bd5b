// The page's guards: the web view must not behave like a browser tab. No
// browser context menu, no developer, view-source or reload keys, and no file
// dropped on the window can replace the page. The native side turns the web
// view's own developer tools, context menu and accelerator keys off too;
// these guards are the page's half. Shared by every page of the programs.

export interface GuardOptions {
  /** False installs nothing. */
  live: boolean;
  /** True only for a page that draws a context menu of its own. */
  ownMenu?: boolean;
}

/** Whether a key press is one of the browser's own: F12, Ctrl+Shift+I, J or
 * C (developer tools), Ctrl+U (view source), F5 and Ctrl+R (reload). */
export function isBrowserKey(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "shiftKey">): boolean {
  const key = event.key.toUpperCase();
  if (key === "F12" || key === "F5") return true;
  if (!event.ctrlKey) return false;
  if (key === "U" || key === "R") return true;
  return event.shiftKey && (key === "I" || key === "J" || key === "C");
}

// A drop target that takes files itself: drags over it are left alone.
const DROP_TARGET = "spine";

function insideDropTarget(target: EventTarget | null): boolean {
  const spine = document.getElementById(DROP_TARGET);
  return spine !== null && target instanceof Node && spine.contains(target);
}

let installed = false;

/** Installs the guards, once, for the rest of the page's life. */
export function stopBeingAWebPage(options: GuardOptions): void {
  if (!options.live || installed) return;
  installed = true;
  if (!options.ownMenu) {
    document.addEventListener("contextmenu", (event) => event.preventDefault());
  }
  document.addEventListener(
    "keydown",
    (event) => {
      if (!isBrowserKey(event)) return;
      event.preventDefault();
      event.stopPropagation();
    },
    true,
  );
  const refuse = (event: DragEvent) => {
    if (insideDropTarget(event.target)) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "none";
  };
  window.addEventListener("dragover", refuse);
  window.addEventListener("drop", refuse);
}
