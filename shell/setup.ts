// The setup page's entry: the whole face of the setup and of the remover. It
// asks the engine what is packed and what is installed, offers the choice,
// runs an install or a removal, draws the progress the engine counts from the
// disk, and shows how it ended. It decides nothing about the machine: every
// fact comes from the engine, which checks everything again itself. It stores
// nothing. Text from the manifest or the engine always goes on the page as
// text; the only markup made here is the page's own (the quill).

import { installDragRegions } from "../framework/page/drag-region";
import { listen } from "../framework/page/event";
import { invoke } from "../framework/page/invoke";
import { close, setProgressBar, show } from "../framework/page/window";
import { mark } from "./views/mark";
import { stopBeingAWebPage } from "./views/native";
import { ownMarkup } from "./views/own-markup";
import { said } from "./views/said";
import type { LookAnswer, LookApp, Outcome, Progress, RemoveApp, RunState } from "./views/setup-types";
import {
  actionFor,
  asksAboutShortcuts,
  canChoose,
  canMove,
  fileMark,
  firstChoice,
  leadForOne,
  names,
  outsideProgramFiles,
  percent,
  roomNeeds,
  roomWords,
  rowNote,
  size,
  stepWords,
  underLead,
  whereFor,
} from "./views/setup-words";
import { windowButtons } from "./views/window-buttons";

// The browser's own menu, keys and file drops stay refused for the page's
// whole life, from before anything else can happen.
stopBeingAWebPage({ live: true });

type InstallAnswer = Extract<LookAnswer, { mode: "install" }>;
type RunApp = Pick<LookApp, "id" | "name" | "version">;

/** What the user has chosen; shared by the plain and custom screens and kept
 * for a repeated install. */
interface Choice {
  ids: Set<string>;
  desktop: boolean;
  startMenu: boolean;
  folder: string;
}

/** The last taskbar state asked for: unset, none, a percentage, or error. */
type TaskbarState = "none" | "error" | number;

const ELLIPSIS = "\u2026";
const STILL_OPEN = "Close it first, so nothing you have just written is lost. Then press Try again.";
/** Where Windows lists an app in a folder that cannot be used. */
const goneWords = (app: LookApp) =>
  `Windows lists ${app.name} in ${app.gone}, which cannot be used now, so it is installed anew where you choose.`;
/** After a removal that left the person's own files in the app's folder. */
const KEPT = "The files you put in its folder were kept.";
/** The step line of an app whose run failed before it was done. */
const STOPPED = "Stopped here";
const DAMAGED = "This setup file is damaged.";
const OUTSIDE = "Outside Program Files, other programs on this computer can change the app\u2019s files.";

const nothing = (_payload: Progress) => undefined;
/** Where each `setup-progress` payload goes: the running run's view, else nowhere. */
let sink: (payload: Progress) => void = nothing;
let closeButton: HTMLButtonElement | null = null;
let taskbarState: TaskbarState | undefined;
/** How many `setup-run-ended` events this page has heard, and who waits for
 * the next one. The engine sends it only to a page that came back while a
 * run worked. */
let runEnds = 0;
let runEndWaiters: (() => void)[] = [];

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className = "", text?: string): HTMLElementTagNameMap[K] {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function part(className: string): HTMLElement {
  const found = document.querySelector<HTMLElement>(`#setup .${className}`);
  if (!found) throw new Error(`the page has no .${className}`);
  return found;
}

// ------------------------------------------------------------ the framework

/** Asks the framework to close the page's window. While a run works the
 * engine refuses, and the window simply stays. */
function closeWindow(): void {
  close().catch(() => undefined);
}

/** Sets the taskbar's progress, asking only when the state changes. A failure
 * is dropped; the state stays remembered all the same. */
function taskbar(state: TaskbarState): void {
  if (state === taskbarState) return;
  taskbarState = state;
  const asked =
    state === "none"
      ? setProgressBar({ state: "none" })
      : state === "error"
        ? setProgressBar({ state: "error", progress: 100 })
        : setProgressBar({ state: "normal", progress: state });
  asked.catch(() => undefined);
}

/** Hides the window's close button while a run works; Escape follows it. */
function working(on: boolean): void {
  if (closeButton) closeButton.hidden = on;
}

// ------------------------------------------------------------------ drawing

type ButtonKind = "primary" | "quiet" | "small" | "plain";

function button(label: string, kind: ButtonKind, run: () => void): HTMLButtonElement {
  const made = element("button", kind === "plain" ? "su-btn" : `su-btn is-${kind}`, label);
  made.type = "button";
  made.addEventListener("click", run);
  return made;
}

function line(className: string, text: string): HTMLParagraphElement {
  return element("p", className, text);
}

/** Draws one screen into the paper: its content, then its buttons left to
 * right. The primary button takes the focus, else the last one. */
function screen(content: Node[], buttons: HTMLButtonElement[]): HTMLElement {
  const body = element("div", "su-body");
  body.append(...content);
  const foot = element("div", "su-foot");
  foot.append(...buttons);
  part("su-sheet").replaceChildren(body, foot);
  const focused = buttons.find((b) => b.classList.contains("is-primary")) ?? buttons[buttons.length - 1];
  focused?.focus();
  return body;
}

/** An app's picture, or a tile with the first letter of its name. */
function icon(app: { name?: string; icon?: string }): HTMLElement {
  if (typeof app.icon === "string" && app.icon.startsWith("data:image/png;base64,")) {
    const picture = element("img", "su-icon");
    picture.alt = "";
    picture.src = app.icon;
    return picture;
  }
  const first = typeof app.name === "string" ? [...app.name][0] : undefined;
  return element("div", "su-icon is-blank", first ?? "?");
}

/** Fills the band's head: the apps' icons, a title and a subtitle; the quill
 * stands above it only for a setup that carries Kestrune itself. */
function drawHead(apps: { id?: string; name?: string; icon?: string }[], title: string, subtitle: string): void {
  const icons = element("div", "su-icons");
  icons.append(...apps.map(icon));
  part("su-head").replaceChildren(icons, element("h1", "su-title", title), line("su-sub", subtitle));
  const holder = part("su-mark");
  if (apps.some((app) => app.id === "kestrune")) holder.replaceChildren(ownMarkup(mark(230)));
  else holder.replaceChildren();
}

/** A row of the app list: the tick box's cell, icon, name over `about`, note. */
function row(tag: "li" | "label", app: LookApp, box: HTMLElement, off: boolean): HTMLElement {
  const made = element(tag, off ? "su-row is-off" : "su-row");
  const words = element("div");
  words.append(element("div", "su-row-name", app.name), element("div", "su-row-about", app.about));
  made.append(box, icon(app), words, element("span", "su-row-note", rowNote(app)));
  return made;
}

/** The room the chosen apps need on each drive, as the engine's room check
 * counts it for the folder chosen. */
function roomLine(answer: InstallAnswer, chosen: LookApp[], folder: string): string {
  const count = (value: unknown) => (typeof value === "number" ? value : 0);
  const alone = answer.apps.length === 1;
  const uses = chosen.map((app) => ({ folder: whereFor(app, folder, alone), bytes: count(app.bytes), package: count(app.package) }));
  return roomWords(roomNeeds(uses, answer.folder, count(answer.margin)));
}

/** The words of a refusal: the outcome's sentence, else the error's message,
 * else the refusal itself as text. */
function troubleWords(error: unknown): string {
  if (typeof error === "object" && error !== null && "said" in error && typeof error.said === "string" && error.said) {
    return error.said;
  }
  return said(error);
}

function outcomeKind(error: unknown): unknown {
  return typeof error === "object" && error !== null ? (error as Partial<Outcome>).kind : undefined;
}

/** What a run did before it answered (an update cut off earlier, finished or
 * undone), from its answer or its outcome: one quiet line each. */
function noteLines(answer: unknown): HTMLElement[] {
  const notes = typeof answer === "object" && answer !== null ? (answer as { notes?: unknown }).notes : undefined;
  if (!Array.isArray(notes)) return [];
  return notes.filter((note): note is string => typeof note === "string" && note !== "").map((note) => line("su-quiet", note));
}

// ------------------------------------------------------------ starting over

/** Asks the engine what is packed and installed, and draws the first screen
 * of what it answers. */
async function begin(): Promise<void> {
  taskbar("none");
  const heard = runEnds;
  let answer: LookAnswer;
  try {
    answer = await invoke<LookAnswer>("setup_look");
  } catch (error) {
    answer = { mode: "broken", said: said(error) };
  }
  // A run under way (or one that ended while this page came back): its
  // progress and its end, as if this page had asked for it.
  const run = answer?.run;
  if (run && answer.mode === "install" && run.work === "install") {
    installHead(answer);
    const choice: Choice = {
      ids: new Set(run.request?.apps ?? []),
      desktop: run.request?.desktop === true,
      startMenu: run.request?.startMenu === true,
      folder: run.request?.folder ?? answer.folder,
    };
    void installRun(answer, choice, { run, heard });
  } else if (run && answer.mode === "remove" && run.work === "remove") {
    drawHead([answer.app], answer.app.name, `Version ${answer.app.version}`);
    void removeRun(answer.app, { run, heard });
  } else if (answer?.mode === "install") drawPlain(answer, startChoice(answer));
  else if (answer?.mode === "remove") drawRemove(answer.app);
  else if (answer?.mode === "broken") drawBroken(answer.said);
  else drawEmpty();
}

/** A run that was under way when this page came, and how many run ends the
 * page had heard before it asked. */
interface Resumed {
  run: RunState;
  heard: number;
}

/** The answer of a run this page did not ask for itself: it waits for the
 * run's end and asks the engine how it went; rejects with the outcome of a run
 * that did not complete, as the run's own call would. */
async function endOf(resumed: Resumed): Promise<unknown> {
  let { run, heard } = resumed;
  while (!run.ended) {
    if (runEnds === heard) await new Promise<void>((wake) => runEndWaiters.push(wake));
    heard = runEnds;
    const again = await invoke<LookAnswer>("setup_look");
    if (!again?.run) throw new Error("the setup no longer knows of its run");
    run = again.run;
  }
  if (run.ended.ok) return run.ended.value;
  throw run.ended.value;
}

function runEnded(): void {
  runEnds += 1;
  const waiting = runEndWaiters;
  runEndWaiters = [];
  for (const wake of waiting) wake();
}

function startChoice(answer: InstallAnswer): Choice {
  return { ids: new Set(firstChoice(answer.apps)), desktop: true, startMenu: true, folder: answer.folder };
}

function chosenOf(answer: InstallAnswer, choice: Choice): LookApp[] {
  return answer.apps.filter((app) => choice.ids.has(app.id));
}

// ------------------------------------------------------------- the screens

function installHead(answer: InstallAnswer): void {
  const apps = answer.apps;
  const one = apps.length === 1 ? apps[0] : undefined;
  drawHead(apps, answer.package.name, one ? `Version ${one.version}` : `${apps.length} apps in one setup`);
}

function drawPlain(answer: InstallAnswer, choice: Choice): void {
  const apps = answer.apps;
  const one = apps.length === 1 ? apps[0] : undefined;
  installHead(answer);
  if (!apps.some(canChoose)) {
    if (one) {
      screen(
        [
          line("su-lead", leadForOne(one)),
          line("su-quiet", `This computer has ${one.installed}. This setup carries ${one.version}, so there is nothing to do.`),
        ],
        [button("Close", "plain", closeWindow), button(`Open ${one.name}`, "primary", () => openApp(one))],
      );
    } else {
      screen(
        [
          line("su-lead", "Everything in this setup is already installed, at a newer version."),
          line("su-quiet", "Nothing older is ever put over something newer."),
        ],
        [button("Close", "plain", closeWindow)],
      );
    }
    return;
  }
  const chosen = chosenOf(answer, choice);
  const content: Node[] = [];
  if (one) {
    content.push(line("su-lead", leadForOne(one)), line("su-quiet", `Into ${whereFor(one, choice.folder, true)}`));
    if (one.gone) content.push(line("su-quiet su-trouble", goneWords(one)));
  } else {
    const rows = element("ul", "su-rows");
    rows.append(...apps.map((app) => row("li", app, element("span"), !choice.ids.has(app.id))));
    content.push(rows);
  }
  content.push(line("su-quiet su-room", roomLine(answer, chosen, choice.folder)));
  screen(content, [
    button("Custom setup", "quiet", () => drawCustom(answer, choice)),
    button(actionFor(chosen), "primary", () => void installRun(answer, choice)),
  ]);
}

function drawCustom(answer: InstallAnswer, choice: Choice): void {
  const apps = answer.apps;
  const one = apps.length === 1 ? apps[0] : undefined;
  const content: Node[] = [];
  if (!one) {
    const rows = element("ul", "su-rows");
    for (const app of apps) {
      const box = element("input");
      box.type = "checkbox";
      box.checked = choice.ids.has(app.id);
      box.disabled = !canChoose(app);
      box.addEventListener("change", () => {
        if (box.checked) choice.ids.add(app.id);
        else choice.ids.delete(app.id);
        refresh();
      });
      rows.append(row("label", app, box, !canChoose(app)));
    }
    content.push(rows);
  }

  const field = element("div", "su-field");
  const path = element("div", "su-path");
  const change = button(`Change${ELLIPSIS}`, "small", () => void pickFolder());
  field.append(element("span", "su-label", "Folder"), path, change);
  const note = line("su-quiet su-note", "");

  const checks = element("div", "su-checks");
  const tick = (label: string, checked: boolean, keep: (on: boolean) => void) => {
    const holder = element("label", "su-check");
    const box = element("input");
    box.type = "checkbox";
    box.checked = checked;
    box.addEventListener("change", () => keep(box.checked));
    holder.append(box, document.createTextNode(label));
    return holder;
  };
  checks.append(
    tick("Desktop shortcut", choice.desktop, (on) => (choice.desktop = on)),
    tick("Start menu shortcut", choice.startMenu, (on) => (choice.startMenu = on)),
  );
  const room = line("su-quiet su-room", "");
  content.push(field, note, checks, room);

  const main = button("", "primary", () => void installRun(answer, choice));
  screen(content, [button("Back", "quiet", () => drawPlain(answer, choice)), main]);

  function refresh(): void {
    const chosen = chosenOf(answer, choice);
    const where = one ? whereFor(one, choice.folder, true) : choice.folder;
    path.textContent = where;
    path.title = where;
    const movable = canMove(chosen);
    change.disabled = !movable;
    note.classList.remove("su-trouble");
    if (!movable && chosen.length > 0) {
      note.textContent =
        chosen.length === 1 && chosen[0]
          ? `${chosen[0].name} is already installed here, so it stays where it is.`
          : "These are already installed, so they stay where they are.";
    } else if (outsideProgramFiles(choice.folder, answer.folder)) {
      note.textContent = OUTSIDE;
    } else if (!one && chosen.some((app) => app.installed)) {
      note.textContent = "Apps already installed stay where they are.";
    } else {
      note.textContent = "";
    }
    checks.hidden = !asksAboutShortcuts(chosen);
    room.textContent = chosen.length > 0 ? roomLine(answer, chosen, choice.folder) : "";
    main.textContent = actionFor(chosen);
    main.disabled = chosen.length === 0;
  }

  async function pickFolder(): Promise<void> {
    try {
      const { open } = await import("../framework/page/dialog");
      const picked = await open({ directory: true, defaultPath: choice.folder, title: "Choose where to install" });
      if (typeof picked !== "string") return;
      const checked = await invoke<string>("setup_check_folder", { folder: picked });
      choice.folder = String(checked);
      refresh();
    } catch (error) {
      // The folder stays as it was; the next refresh puts the note back.
      note.classList.add("su-trouble");
      note.textContent = said(error);
    }
  }

  refresh();
}

/** The view of one run: the title line, the bar with its count, and the log
 * with one section per app and one line per file. */
interface ProgressView {
  title: HTMLElement;
  bar: HTMLElement;
  log: HTMLElement;
  take(payload: Progress): void;
  finish(): void;
  /** After a failure: no app's line says it is still at work. */
  stop(): void;
}

function progressView(apps: RunApp[], removing: boolean): ProgressView {
  const doing = (name: string) => `${removing ? "Removing" : "Installing"} ${name}${ELLIPSIS}`;
  const title = line("su-lead", doing(apps[0]?.name ?? ""));
  const bar = element("div", "su-progress");
  const track = element("div", "su-track");
  const fill = element("div", "su-fill");
  fill.style.width = "0%";
  track.append(fill);
  const count = element("span", "su-count", "0%");
  bar.append(track, count);
  const log = element("div", "su-log");
  log.setAttribute("aria-live", "polite");

  interface Section {
    holder: HTMLElement;
    files: HTMLElement;
    step: HTMLElement;
    lines: Map<string, { row: HTMLElement; mark: HTMLElement }>;
  }
  const sections = new Map<string, Section>();

  const show = (n: number) => {
    fill.style.width = `${n}%`;
    count.textContent = `${n}%`;
  };

  function section(id: string): Section {
    const known = sections.get(id);
    if (known) return known;
    const app = apps.find((a) => a.id === id);
    const holder = element("div", "su-log-app");
    const files = element("div");
    const step = element("div", "su-log-step");
    holder.append(element("div", "su-log-name", app ? `${app.name} ${app.version}` : id), files, step);
    log.append(holder);
    const made = { holder, files, step, lines: new Map() };
    sections.set(id, made);
    return made;
  }

  function take(payload: Progress): void {
    const finished = payload.app === "" && payload.step === "done";
    const n = percent(payload.done, payload.total, finished);
    show(n);
    taskbar(n);
    if (payload.app === "") return;
    const app = apps.find((a) => a.id === payload.app);
    if (app && payload.step !== "done") title.textContent = doing(app.name);
    const part = section(payload.app);
    for (const file of payload.files ?? []) {
      let shown = part.lines.get(file.path);
      if (!shown) {
        const row = element("div", "su-log-row");
        const mark = element("span", "su-log-mark");
        row.append(mark, element("span", "su-log-file", file.path), element("span", "su-log-size", size(file.bytes)));
        part.files.append(row);
        shown = { row, mark };
        part.lines.set(file.path, shown);
      }
      const marked = fileMark(file);
      shown.mark.textContent = marked;
      shown.row.classList.toggle("is-done", marked === "\u2713");
    }
    part.step.textContent = stepWords(payload.step, removing);
    part.holder.classList.toggle("is-done", payload.step === "done");
    log.scrollTop = log.scrollHeight;
  }

  // The run has ended without finishing: every app that had not reached its
  // end stopped where it was, and its step line says so.
  function stop(): void {
    for (const part of sections.values()) {
      if (part.holder.classList.contains("is-done")) continue;
      part.step.textContent = STOPPED;
      part.holder.classList.add("is-stopped");
    }
  }

  return { title, bar, log, take, finish: () => show(100), stop };
}

/** Installs the chosen apps and shows how it went; or, for a page that came
 * back while an install worked, shows that install from where it has come. */
async function installRun(answer: InstallAnswer, choice: Choice, resumed?: Resumed): Promise<void> {
  const apps = chosenOf(answer, choice);
  if (apps.length === 0) return;
  const view = progressView(apps, false);
  screen([view.title, view.bar, view.log], []);
  working(true);
  sink = view.take;
  for (const payload of resumed?.run.progress ?? []) view.take(payload);
  // The engine's own default folder travels as null, so that an app Windows
  // already lists stays where it is and a new one goes where the engine says.
  const folder = choice.folder === answer.folder ? null : choice.folder;
  try {
    const installed = (
      resumed
        ? await endOf(resumed)
        : await invoke<{ notes?: string[] } | null>("setup_install", {
            apps: apps.map((app) => app.id),
            desktop: choice.desktop,
            startMenu: choice.startMenu,
            folder,
          })
    ) as { notes?: string[] } | null;
    view.finish();
    working(false);
    taskbar("none");
    drawDone(apps, choice, view, installed);
  } catch (error) {
    working(false);
    taskbar("error");
    drawTrouble(answer, choice, apps, view, error);
  } finally {
    sink = nothing;
  }
}

/** The end of an install in which every app was installed. An app whose
 * remover could not be put in place is ready all the same: the engine's
 * sentence ("… is ready, but …") then leads. */
function drawDone(apps: LookApp[], choice: Choice, view: ProgressView, answer: unknown, readyBut = ""): void {
  const lead = readyBut || (apps.length === 1 ? `${names(apps)} is ready.` : `${names(apps)} are ready.`);
  const places: string[] = [];
  if (choice.startMenu) places.push("in the Start menu");
  if (choice.desktop) places.push("on the desktop");
  const placed = apps.some((app) => app.status === "new" || app.status === "same") && places.length > 0;
  const where = placed ? `You will find ${apps.length === 1 ? "it" : "them"} ${places.join(" and ")}.` : "";
  screen(
    [line("su-lead", lead), ...noteLines(answer), line("su-quiet", where), view.log],
    [button("Close", "quiet", closeWindow), ...apps.map((app, i) => button(`Open ${app.name}`, i === 0 ? "primary" : "plain", () => openApp(app)))],
  );
}

function drawTrouble(answer: InstallAnswer, choice: Choice, apps: LookApp[], view: ProgressView, error: unknown): void {
  const named = (typeof error === "object" && error !== null && apps.find((app) => app.id === (error as Partial<Outcome>).app)) || apps[0];
  const name = named?.name ?? "";
  if (outcomeKind(error) === "ready") {
    view.finish();
    taskbar("none");
    drawDone(apps, choice, view, error, troubleWords(error));
    return;
  }
  if (outcomeKind(error) === "running") {
    screen(
      [line("su-lead", `${name} is open.`), ...noteLines(error), line("su-quiet", STILL_OPEN)],
      [button("Close", "quiet", closeWindow), button("Try again", "primary", () => void installRun(answer, choice))],
    );
    return;
  }
  view.stop();
  const lead = `${name} could not be installed.`;
  screen(
    [line("su-lead", lead), ...noteLines(error), line("su-quiet su-trouble", underLead(lead, troubleWords(error))), view.log],
    [button("Close", "quiet", closeWindow), button("Start again", "primary", () => void begin())],
  );
}

/** Starts an installed app; the window closes once it has started. */
async function openApp(app: Pick<LookApp, "id" | "name">): Promise<void> {
  try {
    await invoke("setup_open", { app: app.id });
    closeWindow();
  } catch (error) {
    document
      .querySelector("#setup .su-body")
      ?.append(line("su-quiet su-trouble", `${app.name} could not be opened: ${said(error)}`));
  }
}

function drawRemove(app: RemoveApp): void {
  drawHead([app], app.name, `Version ${app.version}`);
  screen(
    [line("su-lead", `Remove ${app.name} from this computer?`), line("su-quiet", app.keeps)],
    [button(`Keep ${app.name}`, "quiet", closeWindow), button("Remove", "primary", () => void removeRun(app))],
  );
}

/** Removes the installed app and shows how it went; or, for a page that came
 * back while the removal worked, shows it from where it has come. */
async function removeRun(app: RemoveApp, resumed?: Resumed): Promise<void> {
  const view = progressView([app], true);
  screen([view.title, view.bar, view.log], []);
  working(true);
  sink = view.take;
  for (const payload of resumed?.run.progress ?? []) view.take(payload);
  try {
    const removed = (
      resumed ? await endOf(resumed) : await invoke<{ kept?: boolean; notes?: string[] } | null>("setup_remove")
    ) as { kept?: boolean; notes?: string[] } | null;
    working(false);
    taskbar("none");
    const kept = removed?.kept === true ? [line("su-quiet", KEPT)] : [];
    screen(
      [line("su-lead", `${app.name} is removed.`), ...noteLines(removed), line("su-quiet", app.keeps), ...kept, view.log],
      [button("Close", "primary", closeWindow)],
    );
  } catch (error) {
    working(false);
    taskbar("error");
    if (outcomeKind(error) === "running") {
      screen(
        [line("su-lead", `${app.name} is open.`), ...noteLines(error), line("su-quiet", STILL_OPEN)],
        [button("Close", "quiet", closeWindow), button("Try again", "primary", () => void removeRun(app))],
      );
    } else {
      view.stop();
      const lead = `${app.name} could not be removed.`;
      // Trying again helps only where something lets go by itself: another
      // program's hold on a file, another setup at work.
      const again = outcomeKind(error) === "retry";
      screen(
        [line("su-lead", lead), ...noteLines(error), line("su-quiet su-trouble", underLead(lead, troubleWords(error))), view.log],
        again
          ? [button("Close", "quiet", closeWindow), button("Try again", "primary", () => void removeRun(app))]
          : [button("Close", "primary", closeWindow)],
      );
    }
  } finally {
    sink = nothing;
  }
}

function drawBroken(why: unknown): void {
  drawHead([{ name: "Kestrune" }], "Kestrune Setup", "");
  screen(
    [line("su-lead", DAMAGED), line("su-quiet", underLead(DAMAGED, typeof why === "string" ? why : "", "Download it again."))],
    [button("Close", "primary", closeWindow)],
  );
}

function drawEmpty(): void {
  drawHead([{ name: "Kestrune" }], "Kestrune Setup", "");
  screen([line("su-lead", "Nothing is packed into this setup.")], [button("Close", "primary", closeWindow)]);
}

// ------------------------------------------------------------------ start

async function start(): Promise<void> {
  // The window buttons go in first, so that a page that fails later can
  // still be closed.
  const bar = part("su-bar");
  windowButtons(bar, { maximise: false });
  closeButton = bar.querySelector<HTMLButtonElement>(".bar-close");
  installDragRegions();
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || !closeButton || closeButton.hidden) return;
    event.preventDefault();
    closeWindow();
  });
  await listen<Progress>("setup-progress", (payload) => sink(payload));
  await listen<null>("setup-run-ended", runEnded);
  await begin();
  show().catch(() => undefined);
}

// A failure here leaves the page where it stopped: the band with its window
// buttons stands, and the engine shows the window after three seconds.
start().catch(() => undefined);
