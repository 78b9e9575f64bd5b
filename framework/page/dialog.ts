// The host's native dialogs. Only the open dialog exists: the host refuses it
// for a window whose capability does not grant "dialog|open".

import { invokeFramework } from "./invoke";

export interface DialogFilter {
  /** The words the dialog shows for the filter: "Kestrune reading copy". */
  name: string;
  /** Extensions without the dot: ["proof"]. */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  /** Choose folders instead of files. */
  directory?: boolean;
  /** Allow several choices; the answer is then a list. */
  multiple?: boolean;
  /** The folder or file the dialog starts at. */
  defaultPath?: string;
}

/** Shows the open dialog. Resolves with the chosen path (a list of paths when
 * `multiple` is set), or null when the dialog was cancelled. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>;
export function open(options?: OpenDialogOptions): Promise<string | string[] | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  // Only the options given cross the bridge; the host has its own defaults.
  // A null (from code that spells "none" that way) is no option either: the
  // host refuses a null where it expects a value.
  const args: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(options)) {
    if (value !== undefined && value !== null) args[key] = value;
  }
  return invokeFramework<string | string[] | null>("dialog|open", args);
}
