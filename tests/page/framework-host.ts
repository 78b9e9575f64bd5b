// A stand-in for the bridge object the host installs before the page's
// scripts run: it records every call, answers or refuses commands one by one,
// and delivers events to the handlers the page registered.

import { vi } from "vitest";

export interface HostCall {
  command: string;
  args: Record<string, unknown>;
}

export type Answer = { ok: unknown } | { error: unknown } | "never";

export interface FakeHost {
  calls: HostCall[];
  /** How calls of `command` are answered from now on (default: ok null). */
  answer(command: string, how: Answer): void;
  /** Hands an event's payload to the page, as the host's `__deliver` does. */
  deliver(event: string, payload: unknown): void;
  /** Events the page's handlers are registered for, one entry per handler. */
  listening(): string[];
}

export function installHost(label = "main"): FakeHost {
  const calls: HostCall[] = [];
  const answers = new Map<string, Answer>();
  const handlers: { event: string; handler: (payload: unknown) => void }[] = [];
  const deliver = (event: string, payload: unknown) => {
    for (const h of handlers.filter((h) => h.event === event)) h.handler(payload);
  };
  vi.stubGlobal("window", {
    __kestrune: {
      label,
      invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
        calls.push({ command, args });
        const how = answers.get(command) ?? { ok: null };
        if (how === "never") return new Promise(() => {});
        return "error" in how ? Promise.reject(how.error) : Promise.resolve(how.ok);
      },
      listen(event: string, handler: (payload: unknown) => void): () => void {
        const entry = { event, handler };
        handlers.push(entry);
        return () => {
          const at = handlers.indexOf(entry);
          if (at >= 0) handlers.splice(at, 1);
        };
      },
      __deliver: deliver,
    },
  });
  return {
    calls,
    answer(command, how) {
      answers.set(command, how);
    },
    deliver,
    listening: () => handlers.map((h) => h.event),
  };
}

/** Lets pending promise reactions run before the test looks. */
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
