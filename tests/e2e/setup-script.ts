/// <reference types="node" />
// The setup page in Chromium with the setup's commands answered by the test:
// for the screens whose engine answer cannot be had for real (a failure in the
// middle of a run, several apps in one setup, a look that is refused). The
// page is served by the host layer's test host, its events travel through the
// host's event stream, and every call of the page is recorded. The setup's
// five commands and the window operations the page asks for (close, show,
// taskbar, folder dialog) are answered here; every other call goes on to
// the host.

import type { Page, Route } from "playwright-core";
import { openWindow, type Browser, type Host, type Watched } from "./harness";

/** A command's answer, or its refusal. */
export type Answer = { ok: unknown } | { error: unknown };

/** One call the page made, with its arguments as sent. */
export interface Call {
  command: string;
  args: Record<string, unknown>;
}

/** Answers one call; may wait, so a test can hold a run open. */
export type Answerer = (args: Record<string, unknown>) => Answer | Promise<Answer>;

const SCRIPTED = new Set(["fw:window|close", "fw:window|show", "fw:window|set_progress", "fw:dialog|open"]);

export interface ScriptedPage {
  page: Page & { watched: Watched };
  /** The calls the page made, in its order, each once the host knows it was answered here. */
  calls: Call[];
  /** The calls of one command, in order. */
  of(command: string): Record<string, unknown>[];
  /** Sets how a command is answered from now on. */
  answer(command: string, answerer: Answerer | Answer): void;
  /** Sends one `setup-progress` payload through the host's event stream. */
  progress(payload: unknown): Promise<void>;
}

// A label the reader's capability covers, so the host lets the page listen.
export const WINDOW = "copy-9";

/** A promise with its resolver outside: a run the test ends when it wants. */
export function held(): { promise: Promise<Answer>; end(answer: Answer): void } {
  let end!: (answer: Answer) => void;
  const promise = new Promise<Answer>((resolve) => (end = resolve));
  return { promise, end };
}

/** Opens the setup page in a fresh browser page with `answers` for the setup's
 * commands; the window operations answer null unless told otherwise. */
export async function scriptedPage(browser: Browser, host: Host, answers: Record<string, Answerer | Answer>): Promise<ScriptedPage> {
  const windows = await host.windows();
  if (!windows[WINDOW]) await host.post(`/__host/open?window=${WINDOW}&page=setup.html`);
  // Every call in the order the page made it; one is shown to the test only
  // once the host knows it was answered here (see the route).
  const noted: { call: Call; told: boolean }[] = [];
  const calls = () => noted.filter((n) => n.told).map((n) => n.call);
  const table = new Map<string, Answerer>();
  const set = (command: string, answerer: Answerer | Answer) =>
    table.set(command, typeof answerer === "function" ? answerer : () => answerer);
  for (const name of SCRIPTED) set(name, { ok: null });
  for (const [command, answerer] of Object.entries(answers)) set(command, answerer);

  const route = async (route: Route) => {
    const body = JSON.parse(route.request().postData() ?? "{}") as { command: string; args: Record<string, unknown>; window: string; page?: string; seq?: number };
    const answerer = table.get(body.command);
    if (!answerer && !body.command.startsWith("setup_")) return route.continue();
    const note = { call: { command: body.command, args: body.args }, told: false };
    noted.push(note);
    // The host hands the page's calls on in order; this one it never sees.
    // It is told so before the test sees the call: a test that sees a call
    // (a close, say) may close the page at once, and the browser then sends
    // the call on to the host, which must already know to refuse it.
    if (body.page !== undefined) await host.post("/__host/answered", { window: body.window, page: body.page, seq: body.seq });
    note.told = true;
    const answer = answerer ? await answerer(body.args) : { error: `Command ${body.command} not found` };
    await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer) });
  };
  const page = await openWindow(browser, host, WINDOW, {
    viewport: { width: 640, height: 500 },
    prepare: async (page) => {
      await page.route(`${host.origin}/invoke`, route);
    },
  });
  return {
    page,
    get calls() {
      return calls();
    },
    of: (command) => calls().filter((c) => c.command === command).map((c) => c.args),
    answer: set,
    progress: (payload) => host.post(`/__host/emit?event=setup-progress&window=${WINDOW}`, payload),
  };
}

/** What the page shows now: head, lines, buttons and the log, as text. */
export async function seen(page: Page) {
  return page.evaluate(() => {
    const texts = (selector: string) => [...document.querySelectorAll(selector)].map((e) => e.textContent ?? "");
    return {
      title: texts(".su-head .su-title")[0],
      sub: texts(".su-head .su-sub")[0],
      lead: texts(".su-sheet .su-lead")[0],
      quiet: texts(".su-sheet .su-quiet:not(.su-room):not(.su-note)"),
      room: texts(".su-sheet .su-room")[0],
      buttons: [...document.querySelectorAll<HTMLButtonElement>(".su-foot .su-btn")].map((b) => ({
        label: b.textContent,
        kind: ["is-primary", "is-quiet", "is-small"].find((k) => b.classList.contains(k)) ?? "plain",
        disabled: b.disabled,
      })),
      focused: document.activeElement?.textContent ?? "",
      closeHidden: document.querySelector<HTMLElement>(".bar-close")?.hidden ?? null,
      mark: document.querySelectorAll(".su-mark svg.mark").length,
    };
  });
}

/** The log as lines of text: section headings, file lines and step lines. */
export async function logLines(page: Page) {
  return page.evaluate(() =>
    [...document.querySelectorAll(".su-log-app")].map((section) => ({
      name: section.querySelector(".su-log-name")?.textContent,
      done: section.classList.contains("is-done"),
      files: [...section.querySelectorAll(".su-log-row")].map((row) => ({
        mark: row.querySelector(".su-log-mark")?.textContent,
        path: row.querySelector(".su-log-file")?.textContent,
        size: row.querySelector(".su-log-size")?.textContent,
        done: row.classList.contains("is-done"),
      })),
      step: section.querySelector(".su-log-step")?.textContent,
    })),
  );
}

/** The bar's count and fill as the page shows them. */
export async function bar(page: Page) {
  return page.evaluate(() => ({
    count: document.querySelector(".su-count")?.textContent,
    fill: document.querySelector<HTMLElement>(".su-fill")?.style.width,
  }));
}
