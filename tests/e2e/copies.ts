// Reading copies for the browser tests, made by the project's copy maker
// (KESTRUNE_MAKE_COPY, as ctest sets it) from a book described here.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

/** The words `prose` draws from. */
export const POOL = ["the", "harbour", "light", "was", "lit", "again", "and", "boats", "came", "home", "slowly", "under", "grey", "skies"];

/** A paragraph of `words` words that reads as prose, opening with `seed`. */
export function prose(seed: string, words: number): string {
  const out = [seed];
  for (let i = 1; i < words; i += 1) out.push(POOL[(i * 7 + seed.length) % POOL.length] as string);
  return out.join(" ") + ".";
}

/** A paragraph's text, or its text with the copy's own emphasis. */
export type ParagraphText = string | { text: string; marks: { from: number; to: number; type: "em" | "strong" }[] };

export interface ChapterText {
  id: string;
  title: string;
  dropCap?: number;
  texts: ParagraphText[];
}

let copies = 0;

/** A copy in `work` of a book given as the copy maker reads its chapters,
 * with `marks`: its path and its title. Every copy is a book of its own, its
 * id `book` and a number, its title "Copy" and that number. */
export function writeCopy(work: string, chapters: object[], marks: object[] = [], book = "b"): { path: string; title: string } {
  copies += 1;
  const json = join(work, `copy${copies}.json`);
  const path = join(work, `copy${copies}.proof`);
  writeFileSync(
    json,
    JSON.stringify({
      meta: { book_id: `${book}${copies}`, title: `Copy ${copies}`, reader: "Ada", delivery: "d1", at_seq: "3" },
      chapters,
      marks,
    }),
  );
  execFileSync(process.env.KESTRUNE_MAKE_COPY!, [json, path]);
  return { path, title: `Copy ${copies}` };
}

/** A copy in `work` of these chapters, one scene each, the paragraphs of
 * chapter `c` named `cp1`, `cp2`…, with `marks`; its path. */
export function makeCopyOf(work: string, chapters: ChapterText[], marks: object[] = [], book = "b"): string {
  const described = chapters.map((c) => ({
    id: c.id,
    title: c.title,
    dropCap: c.dropCap ?? 0,
    wordTarget: 0,
    scenes: [
      {
        id: `${c.id}s1`,
        title: "",
        paragraphs: c.texts.map((text, i) => ({ id: `${c.id}p${i + 1}`, ...(typeof text === "string" ? { text } : text), parents: [] })),
      },
    ],
  }));
  return writeCopy(work, described, marks, book).path;
}
