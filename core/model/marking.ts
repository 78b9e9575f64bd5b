// The mark store: the reader's marks held in memory, in a fixed order, and
// written through to the copy file at once on every change. There is no save
// button; the page answers every question from its list and never waits for
// the file, so a write that is slow or never answers holds nothing up.

import { invoke } from "../../framework/page/invoke";
import { newId as makeId } from "./ids";
import { trimWhiteSpace } from "./proof";

/** A proofreader's mark as the page and the copy file both hold it; the keys
 * stand in the order the file's record has them. */
export interface ReadMark {
  id: string;
  paragraphId: string;
  note: string;
  by: string;
  pass: string;
  done: boolean;
  at: string;
  atSeq: number;
  kind: string;
  from: number | null;
  to: number | null;
  quote: string;
  text: string;
  before: string;
  after: string;
}

/** What a new mark is made of; the store adds `id`, `done` and `at`. */
export interface NewMark {
  paragraphId?: string | null;
  note?: string | null;
  by?: string | null;
  pass?: string | null;
  atSeq?: number | null;
  kind?: string | null;
  from?: number | null;
  to?: number | null;
  quote?: string | null;
  text?: string | null;
  before?: string | null;
  after?: string | null;
}

export interface MarkingOptions {
  /** Answers every mark the copy holds. */
  load?: () => Promise<readonly ReadMark[] | null | undefined>;
  /** Makes or changes one mark in the file. */
  put?: (mark: ReadMark) => Promise<unknown>;
  /** Deletes one mark, by its id, from the file. */
  drop?: (id: string) => Promise<unknown>;
  newId?: () => string;
  /** The current time in milliseconds since 1970-01-01 UTC. */
  now?: () => number;
  /** Told of every write that failed, with its error. */
  onTrouble?: (error: unknown) => void;
}

export interface Marking {
  /** Asks `load` once and makes its answer the list. */
  open(): Promise<void>;
  all(): ReadMark[];
  on(paragraphId: string): ReadMark[];
  mark(fields: NewMark): ReadMark;
  note(id: string, words?: string | null): boolean;
  retype(id: string, words?: string | null): boolean;
  clear(id: string): boolean;
}

/** The writes of the open copy, through the command bridge to the native side,
 * which files them in whatever copy the calling window has open. */
export const throughBridge = Object.freeze({
  put: (mark: ReadMark): Promise<unknown> => invoke("copy_save_mark", { mark }),
  drop: (id: string): Promise<unknown> => invoke("copy_clear_mark", { id }),
});

function asText(value: unknown): string {
  return value == null ? "" : String(value);
}

/** A mark store. Every option may be left out: without `load` it opens empty,
 * without `put` and `drop` changes stay in memory. */
export function createMarking(options: MarkingOptions = {}): Marking {
  const { load, put, drop, onTrouble } = options;
  const idFor = options.newId ?? makeId;
  const now = options.now ?? Date.now;
  let list: ReadMark[] = [];

  // Starts a write at once and does not wait for it. A failure is told, once,
  // and otherwise changes nothing: the change stays in memory, it is not
  // retried, and later changes are written as usual.
  function send(write: (() => Promise<unknown>) | undefined): void {
    if (!write) return;
    let pending: Promise<unknown>;
    try {
      pending = Promise.resolve(write());
    } catch (error) {
      pending = Promise.reject(error);
    }
    pending.then(undefined, (error: unknown) => {
      console.error("a mark did not reach the file", error);
      onTrouble?.(error);
    });
  }

  const find = (id: string) => list.find((m) => m.id === id);

  return {
    async open() {
      const answer = load ? await load() : [];
      list = Array.isArray(answer) ? answer.map((m) => ({ ...m })) : [];
    },

    all() {
      return list.map((m) => ({ ...m }));
    },

    on(paragraphId) {
      return list.filter((m) => m.paragraphId === paragraphId).map((m) => ({ ...m }));
    },

    mark(fields) {
      // Made first: without an id nothing is added or written.
      const id = idFor();
      const made: ReadMark = {
        id,
        paragraphId: asText(fields.paragraphId),
        note: trimWhiteSpace(asText(fields.note)),
        by: asText(fields.by),
        pass: asText(fields.pass),
        done: false,
        at: new Date(now()).toISOString(),
        atSeq: fields.atSeq ?? 0,
        kind: asText(fields.kind) || "note",
        from: fields.from == null ? null : Number(fields.from),
        to: fields.to == null ? null : Number(fields.to),
        quote: asText(fields.quote),
        text: asText(fields.text),
        before: asText(fields.before),
        after: asText(fields.after),
      };
      list.push(made);
      const sent = { ...made };
      send(put && (() => put(sent)));
      return { ...made };
    },

    note(id, words) {
      const found = find(id);
      const note = trimWhiteSpace(asText(words));
      if (!found || found.note === note) return false;
      found.note = note;
      const sent = { ...found };
      send(put && (() => put(sent)));
      return true;
    },

    retype(id, words) {
      const found = find(id);
      const text = trimWhiteSpace(asText(words));
      if (!found || text === "" || found.text === text) return false;
      found.text = text;
      const sent = { ...found };
      send(put && (() => put(sent)));
      return true;
    },

    clear(id) {
      const index = list.findIndex((m) => m.id === id);
      if (index < 0) return false;
      list.splice(index, 1);
      send(drop && (() => drop(id)));
      return true;
    },
  };
}
