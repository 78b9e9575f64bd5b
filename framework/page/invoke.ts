// The command bridge as the page sees it. The host installs one small bridge
// object on the window before the page's scripts run; every backend (the
// native window, the browser test host) speaks through it, so the page never
// knows which one hosts it.

export interface HostBridge {
  /** The label of the window that shows this page ("main", "copy-2"). */
  readonly label?: string;
  /** Calls a native command with one JSON object of arguments. Resolves with
   * the command's answer; rejects with the host's rejection value (for the
   * reader, one sentence of text). */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers a handler for the named event's payloads; gives back the
   * function that takes it off again. Only the page's own side: whether the
   * window may listen at all is asked through `invoke` first (event.ts). */
  listen?(event: string, handler: (payload: unknown) => void): () => void;
  /** Called by the host to hand an event's payload to the page's handlers. */
  __deliver?(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __kestrune?: HostBridge;
  }
}

/** The text a call rejects with when no host has installed its bridge. */
export const NOT_HOSTED = "the page is not hosted by a Kestrune window";

/** The host's bridge object, or none when the page runs outside a window. */
export function hostBridge(): HostBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__kestrune;
}

/** Calls the native command `command` with `args` (camelCase keys). */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const host = hostBridge();
  if (!host) return Promise.reject(NOT_HOSTED);
  return host.invoke(command, args) as Promise<T>;
}

/** Calls one of the host layer's own operations ("window|minimize"), which the
 * host grants or refuses by the window's capability before it runs. */
export function invokeFramework<T = unknown>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(`fw:${operation}`, args);
}
