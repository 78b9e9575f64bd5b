// The command bridge as the page sees it. The host installs one small bridge
// object on the window before the page's scripts run; every backend (the
// native window, the browser test host) speaks through it, so the page never
// knows which one hosts it.

export interface HostBridge {
  /** Calls a native command with one JSON object of arguments. Resolves with
   * the command's answer; rejects with the host's rejection value (for the
   * reader, one sentence of text). */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __kestrune?: HostBridge;
  }
}

function bridge(): HostBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__kestrune;
}

/** Calls the native command `command` with `args` (camelCase keys). */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const host = bridge();
  if (!host) return Promise.reject("the page is not hosted by a Kestrune window");
  return host.invoke(command, args) as Promise<T>;
}
