// A stand-in for the host's bridge object, installed where the native window
// puts the real one, so that the page's own invoke module carries every call.

import { vi } from "vitest";

export interface Call {
  command: string;
  args: Record<string, unknown>;
  /** The arguments as they were when the call was made. */
  json: string;
}

export interface FakeBridge {
  calls: Call[];
  /** How the next calls are answered: a value, or a rejection. */
  answer(how: { ok: unknown } | { error: unknown } | "never"): void;
}

export function installBridge(): FakeBridge {
  const calls: Call[] = [];
  let how: { ok: unknown } | { error: unknown } | "never" = { ok: null };
  vi.stubGlobal("window", {
    __kestrune: {
      invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
        calls.push({ command, args, json: JSON.stringify(args) });
        if (how === "never") return new Promise(() => {});
        return "error" in how ? Promise.reject(how.error) : Promise.resolve(how.ok);
      },
    },
  });
  return {
    calls,
    answer(next) {
      how = next;
    },
  };
}

/** Lets every settled write report before the test looks. */
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
