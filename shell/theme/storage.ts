// The page's preferences in the web view's storage. Every read and write is
// guarded: storage that is switched off, full or broken gives a read nothing
// and drops a write, and nobody is told.

/** The text stored under `key`, or null when there is none or it cannot be read. */
export function storedText(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Stores `text` under `key`; a write that fails is dropped. */
export function storeText(key: string, text: string): void {
  try {
    window.localStorage.setItem(key, text);
  } catch {
    // The choice holds on the window until the page is loaded again.
  }
}
