// What the setup engine sends its page: the answer of `setup_look`, the payload
// of `setup-progress` and the outcome of a refused or failed run. The page
// trusts none of it to be complete; the wording rules take these shapes and
// word whatever arrives.

/** How an app that this setup carries stands on this computer: not installed,
 * older, the same version, or newer. The engine may send a status the page
 * does not know; the rules then word it as they word an unknown case. */
export type AppStatus = "new" | "update" | "same" | "newer";

/** One packed app as `setup_look` reports it in install mode. */
export interface LookApp {
  id: string;
  name: string;
  /** The app's own name for its folder, shortcuts and Windows' list of apps. */
  product: string;
  /** The version this setup carries. */
  version: string;
  /** The bytes an install writes: the app's files and the remover beside them. */
  bytes: number;
  /** The bytes of its installer package, which a run writes to its work folder. */
  package: number;
  /** A data URL of the app's picture. */
  icon: string;
  /** One line that says what the app is. */
  about: string;
  /** The version Windows lists as installed, or null when it lists none. */
  installed: string | null;
  status: AppStatus | (string & {});
  /** Where the installed app lives, or where it goes when nobody chooses. */
  folder: string;
  /** The folder Windows lists the app in when that folder cannot be used
   * (its drive or the folder is missing, or it is no place for apps); the
   * app then counts as not installed. Absent otherwise. */
  gone?: string | null;
}

/** The installed app that the remover takes away, from its install record. */
export interface RemoveApp {
  id: string;
  name: string;
  product: string;
  exe: string;
  version: string;
  icon: string;
  /** What stays on the computer after the removal, in one sentence. */
  keeps: string;
}

/** The answer of `setup_look`, one form for each mode the setup runs in. An
 * install or removal under way comes with it (`run`): the page asking then is
 * one that came back in the middle of it. */
export type LookAnswer = (
  | {
      mode: "install";
      package: { id: string; name: string };
      apps: LookApp[];
      folder: string;
      /** What a run keeps free on each drive beyond what it writes there. */
      margin: number;
    }
  | { mode: "remove"; app: RemoveApp }
  | { mode: "broken"; said: string }
  | { mode: "empty" }
) & { run?: RunState };

/** An install or a removal as the engine keeps it for a page that comes back
 * while it works: what was asked, the last progress of each app, and, once it
 * has ended, how (`value` is the call's answer, or its outcome when not ok). */
export interface RunState {
  work: "install" | "remove" | (string & {});
  request: { apps: string[]; desktop: boolean; startMenu: boolean; folder: string | null } | null;
  progress: Progress[];
  ended: { ok: boolean; value: unknown } | null;
}

/** What a run is doing at the moment of a `setup-progress` payload. */
export type Step = "unpack" | "files" | "windows" | "finish" | "done";

/** One file of the app being worked on: its full size and how much of it is
 * done, counted from the disk. */
export interface ProgressFile {
  path: string;
  bytes: number;
  done: number;
}

/** The payload of `setup-progress`. An empty `app` with the step "done" closes
 * a whole install run. */
export interface Progress {
  app: string;
  step: Step | (string & {});
  done: number;
  total: number;
  files: ProgressFile[];
}

/** Why an install or a removal did not complete: an app of it is open
 * ("running"), something else holds what the run needs for now, so trying
 * again once it lets go can help ("retry"), or something else stopped it
 * ("failed"); `app` is empty when no one app is to blame. */
export interface Outcome {
  app: string;
  /**
   * "ready": installed, but its remover could not be put in place; "retry":
   * something held what the run needed, and trying again once it lets go can help.
   */
  kind: "failed" | "running" | "ready" | "retry" | (string & {});
  said: string;
  /** What the run did before it came to this, when it did anything. */
  notes?: string[];
}
