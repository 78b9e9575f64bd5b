// The setup page's words: which apps are ticked, what the buttons say, where an
// app goes, and how sizes, steps and progress read. The page knows nothing of
// the machine by itself; it hands what the engine reported to these rules and
// shows what they give. They keep no state and touch neither the document nor
// the command bridge, so each can be checked on its own with plain values.

import type { LookApp, ProgressFile } from "./setup-types";

/** The part of a packed app that a rule reads. */
type AppFacts<K extends keyof LookApp> = Pick<LookApp, K>;

// ---------------------------------------------------------------- choosing

/** Whether the app is ticked when the window opens: a new app or an update.
 * A repair is offered but left for the user to ask for. */
export function chosenAtFirst(app: AppFacts<"status">): boolean {
  return app.status === "new" || app.status === "update";
}

/** Whether the app can be ticked at all: anything but an older version over a
 * newer one, which is never put in. */
export function canChoose(app: AppFacts<"status">): boolean {
  return app.status !== "newer";
}

/** The ids that the plain Install button installs, in list order: the apps
 * ticked at first, or, when none is, every app that can be chosen (a repair of
 * everything). Empty only when nothing can be chosen. */
export function firstChoice(apps: readonly AppFacts<"id" | "status">[]): string[] {
  const choosable = apps.filter(canChoose);
  const ticked = choosable.filter(chosenAtFirst);
  return (ticked.length > 0 ? ticked : choosable).map((app) => app.id);
}

/** Whether the shortcut questions mean anything: an update keeps the shortcuts
 * as the user arranged them, so they are asked only for a new app or a repair. */
export function asksAboutShortcuts(chosen: readonly AppFacts<"status">[]): boolean {
  return chosen.some((app) => app.status === "new" || app.status === "same");
}

/** Whether the folder can be changed: only a new app has none yet. An installed
 * app stays where it is; moving it would mean removing it first. */
export function canMove(chosen: readonly AppFacts<"status">[]): boolean {
  return chosen.some((app) => app.status === "new");
}

// ------------------------------------------------------------------- words

/** The short note at the right of an app's row. */
export function rowNote(app: AppFacts<"status" | "version" | "installed">): string {
  switch (app.status) {
    case "new":
      return `Install ${app.version}`;
    case "update":
      return `Update from ${app.installed}`;
    case "same":
      return `${app.version} installed`;
    case "newer":
      return `${app.installed} installed`;
    default:
      return "";
  }
}

/** The main button's label for the chosen apps: "Update" or "Repair" when every
 * chosen app is one, "Install" for anything else, an empty choice included. */
export function actionFor(chosen: readonly AppFacts<"status">[]): string {
  if (chosen.length === 0) return "Install";
  if (chosen.every((app) => app.status === "update")) return "Update";
  if (chosen.every((app) => app.status === "same")) return "Repair";
  return "Install";
}

/** Names joined as a sentence joins them: "A", "A and B", "A, B and C". Each
 * item is a name or an app, whose name counts. */
export function names(items: readonly (string | AppFacts<"name">)[]): string {
  const all = items.map((item) => (typeof item === "string" ? item : item.name));
  const last = all.pop();
  if (last === undefined) return "";
  return all.length === 0 ? last : `${all.join(", ")} and ${last}`;
}

/** The opening sentence of a setup that carries one app. */
export function leadForOne(app: AppFacts<"status" | "name" | "version" | "installed">): string {
  switch (app.status) {
    case "update":
      return `This updates ${app.name} from ${app.installed} to ${app.version}.`;
    case "same":
      return `${app.name} ${app.version} is already installed. Installing it again repairs it.`;
    case "newer":
      return `A newer ${app.name} is already installed.`;
    default:
      return `${app.name} ${app.version} is ready to install.`;
  }
}

/** The line under a screen's first sentence: `said` as it came, less a
 * first sentence that repeats `lead` (the engine's sentence may begin with what
 * the screen already says), or `fallback` when nothing is left of it. */
export function underLead(lead: string, said: string, fallback = ""): string {
  const text = said.trim();
  if (text === lead) return fallback;
  if (text.startsWith(`${lead} `)) return text.slice(lead.length).trim() || fallback;
  return text || fallback;
}

// ----------------------------------------------------------------- folders

// Windows takes either slash between the parts of a path.
const TRAILING_SEPARATORS = /[\\/]+$/;

function trimSeparators(folder: string): string {
  return folder.replace(TRAILING_SEPARATORS, "");
}

// Product names are matched as Windows matches file names in ASCII: A to Z
// equal a to z, and every other character must be the same.
function asciiLower(text: string): string {
  return text.replace(/[A-Z]/g, (letter) => String.fromCharCode(letter.charCodeAt(0) + 32));
}

/** The folder that an app not yet installed goes into when `folder` is chosen.
 * A folder that already bears the product's name is taken as it stands when it
 * receives this one app alone; otherwise the app gets its own folder inside it.
 * The engine places a new app by the same rule, so the page shows the folder
 * the app really goes into. */
export function targetFor(folder: string, product: string, alone: boolean): string {
  const trimmed = trimSeparators(folder);
  const cut = Math.max(trimmed.lastIndexOf("\\"), trimmed.lastIndexOf("/"));
  const last = trimmed.slice(cut + 1);
  if (alone && asciiLower(last) === asciiLower(product)) return trimmed;
  return `${trimmed}\\${product}`;
}

/** Where the app will be after the install: an installed app stays in its own
 * folder; any other goes where `targetFor` puts it. */
export function whereFor(app: AppFacts<"installed" | "folder" | "product">, folder: string, alone: boolean): string {
  if (typeof app.installed === "string" && app.installed !== "") return app.folder;
  return targetFor(folder, app.product, alone);
}

/** Whether `folder` lies outside the Program Files folder, which only
 * administrators may change. It only informs: any folder the engine accepts
 * may be chosen. */
export function outsideProgramFiles(folder: string, programFiles: string): boolean {
  const inner = trimSeparators(folder).toLowerCase();
  const root = trimSeparators(programFiles).toLowerCase();
  return !(inner === root || inner.startsWith(`${root}\\`));
}

// -------------------------------------------------------------------- room

/** What a run writes for one app: its files and remover (`bytes`) into
 * `folder`, and its installer package (`package` bytes) into the work folder. */
export interface RoomUse {
  folder: string;
  bytes: number;
  package: number;
}

/** What a run needs free on one drive ("C:"), the margin included. */
export interface RoomNeed {
  drive: string;
  bytes: number;
}

/** The room a run needs on each drive it writes to, in the order the drives
 * are first met: every app's files and remover on its folder's drive, the
 * largest package on the work folder's drive, and the margin on each. It is
 * the engine's own room check, so the figure shown is the figure checked. */
export function roomNeeds(uses: readonly RoomUse[], workFolder: string, margin: number): RoomNeed[] {
  const needs: RoomNeed[] = [];
  const add = (folder: string, bytes: number) => {
    const drive = folder.slice(0, 2).replace(/^[a-z]/, (letter) => letter.toUpperCase());
    const known = needs.find((need) => need.drive === drive);
    if (known) known.bytes += bytes;
    else needs.push({ drive, bytes });
  };
  for (const use of uses) add(use.folder, use.bytes);
  if (uses.length > 0) add(workFolder, Math.max(...uses.map((use) => use.package)));
  for (const need of needs) need.bytes += margin;
  return needs;
}

/** The space line: "Needs 18.6 MB of space on C:.", with every further drive
 * after it ("… on D: and 10.3 MB on C:."); "Needs 0 bytes of space." when
 * nothing is chosen. */
export function roomWords(needs: readonly RoomNeed[]): string {
  const [first, ...rest] = needs;
  if (!first) return `Needs ${size(0)} of space.`;
  const parts = [`${size(first.bytes)} of space on ${first.drive}`, ...rest.map((need) => `${size(need.bytes)} on ${need.drive}`)];
  return `Needs ${names(parts)}.`;
}

// ----------------------------------------------------------------- numbers

/** A byte count in decimal units: "10.4 MB", "28 KB", "999 bytes". */
export function size(bytes: number): string {
  // toFixed picks the one-decimal number nearest to the double it is given and
  // the upper one on an exact tie, so 1,250,000 bytes read 1.3 MB.
  if (bytes >= 1_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  // Halves go up, and everything from 999,500 bytes reads 1000 KB rather than
  // jumping to megabytes before a full million.
  if (bytes >= 1_000) return `${Math.round(bytes / 1_000)} KB`;
  return `${bytes} bytes`;
}

const INSTALLING = new Map<string, string>([
  ["unpack", "Unpacking"],
  ["files", "Copying its files"],
  ["windows", "Telling Windows about it: file types, shortcuts, Settings → Apps"],
  ["finish", "Leaving a way to remove it later"],
  ["done", "Installed"],
]);

// A removal unpacks nothing.
const REMOVING = new Map<string, string>([
  ["files", "Removing its files"],
  ["windows", "Taking it out of Windows"],
  ["finish", "Tidying up"],
  ["done", "Removed"],
]);

/** The line that says what a run is doing now; empty for a step it does not
 * know. */
export function stepWords(step: string, removing = false): string {
  return (removing ? REMOVING : INSTALLING).get(step) ?? "";
}

/** One file's state in the log: "✓" once all of it is there (a file of no
 * bytes at once), the whole per cent reached while it grows, "·" before it
 * has begun. */
export function fileMark(file: Pick<ProgressFile, "bytes" | "done">): string {
  if (file.done >= file.bytes) return "✓";
  if (file.done > 0) return `${Math.floor((file.done / file.bytes) * 100)}%`;
  return "·";
}

/** The bar's whole number from 0 to 100. It reads 100 only once the run is
 * reported finished, because a run's last steps are not file copying and a
 * full bar would claim they were done. */
export function percent(done: number, total?: number | null, finished = false): number {
  if (finished) return 100;
  if (!total) return 0;
  return Math.min(99, Math.max(0, Math.floor((done / total) * 100)));
}
