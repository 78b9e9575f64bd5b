// The palettes library as a text: the shared palettes file that the makers'
// writing program keeps, read into own palettes and written back out in one
// fixed form. No window here: these are the rules, and the page's themes
// module hands them the token names and keeps the result.
//
// White space below is JavaScript's `\s` and `trim()`: exactly the page's
// white space (tab to carriage return, space, no-break space, the Unicode
// space separators, line and paragraph separators and U+FEFF).

export const LIBRARY_KIND = "kestrune-palettes";
export const FORMAT = 1;
/** The most UTF-16 code units a palette's name keeps. */
export const NAME_LIMIT = 60;
/** What a palette whose name is empty is called. */
export const UNTITLED = "Untitled palette";

/** One own palette: tokens maps some of the 22 token names to colour text,
 * in the order they were read. */
export interface Palette {
  id: string;
  name: string;
  tokens: Record<string, string>;
}

/** The ordered list of own palettes, ids unique within it. */
export type Library = Palette[];

const HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
// rgb( or rgba( with three whole numbers and perhaps an alpha of 0, 1 or a
// fraction; "1.0" and percentages are not among them.
const RGB = /^rgba?\(\s*\d{1,3}\s*,\s*\d{1,3}\s*,\s*\d{1,3}\s*(?:,\s*(?:0|1|0?\.\d+)\s*)?\)$/i;

/** Whether a text is a colour in one of the accepted forms. */
export function isColour(text: unknown): boolean {
  if (typeof text !== "string") return false;
  const colour = text.trim();
  return HEX.test(colour) || RGB.test(colour);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A palette's tokens kept: entries named by one of `names` whose value is
 * an accepted colour, trimmed, in the object's order; everything else goes. */
export function cleanTokens(tokens: unknown, names: readonly string[]): Record<string, string> {
  const kept: Record<string, string> = {};
  if (!isPlainObject(tokens)) return kept;
  const known = new Set(names);
  for (const [name, value] of Object.entries(tokens)) {
    if (!known.has(name) || typeof value !== "string" || !isColour(value)) continue;
    kept[name] = value.trim();
  }
  return kept;
}

/** The longest start of `text` that fits in `limit` UTF-16 code units
 * without splitting a character: a surrogate pair that would straddle the
 * cut goes whole. */
export function cutTo(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  // A high surrogate as the last unit kept is half of a character.
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

/** A palette's name as the library keeps it: white space runs made one
 * space, trimmed, then cut to NAME_LIMIT code units on a character's edge;
 * empty becomes "Untitled palette". */
export function cleanName(name: unknown): string {
  const text = typeof name === "string" ? name : "";
  const cleaned = cutTo(text.replace(/\s+/g, " ").trim(), NAME_LIMIT);
  return cleaned === "" ? UNTITLED : cleaned;
}

const ID = /^own-[a-z0-9-]{1,32}$/i;

/** A palette's id as the library keeps it, or none when it is not one. */
export function cleanId(id: unknown): string | undefined {
  if (typeof id !== "string") return undefined;
  const trimmed = id.trim();
  return ID.test(trimmed) ? trimmed.toLowerCase() : undefined;
}

const ID_LETTERS = "0123456789abcdefghijklmnopqrstuvwxyz";

function randomLetter(): string {
  // Bytes of 252 and more are drawn again, so that every letter is as likely.
  const byte = new Uint8Array(1);
  for (;;) {
    crypto.getRandomValues(byte);
    const value = byte[0]!;
    if (value < 252) return ID_LETTERS[value % ID_LETTERS.length]!;
  }
}

/** A new palette id, "own-" and eight random digits and lower-case letters,
 * none of `taken`. */
export function mintPaletteId(taken: Iterable<string> = []): string {
  const used = new Set(taken);
  for (;;) {
    let id = "own-";
    for (let i = 0; i < 8; i++) id += randomLetter();
    if (!used.has(id)) return id;
  }
}

/** `wanted`, cleaned, or when another palette has that name already (letter
 * case ignored) the first free of "wanted 2", "wanted 3", ..., each kept
 * within NAME_LIMIT. */
export function nameNotTaken(wanted: string, taken: Iterable<string>): string {
  const used = new Set<string>();
  for (const name of taken) used.add(cleanName(name).toLowerCase());
  const name = cleanName(wanted);
  if (!used.has(name.toLowerCase())) return name;
  for (let n = 2; ; n++) {
    const tail = ` ${n}`;
    const candidate = cutTo(name, NAME_LIMIT - tail.length).replace(/\s+$/, "") + tail;
    if (!used.has(candidate.toLowerCase())) return candidate;
  }
}

/** The library a text holds; the empty library for anything that is not a
 * palettes file of this kind and format. Never fails. */
export function readLibrary(text: unknown, names: readonly string[]): Library {
  if (typeof text !== "string" || text === "") return [];
  let file: unknown;
  try {
    file = JSON.parse(text);
  } catch {
    return [];
  }
  if (!isPlainObject(file) || file.kind !== LIBRARY_KIND || file.format !== FORMAT) return [];
  if (!Array.isArray(file.palettes)) return [];
  const library: Library = [];
  const ids = new Set<string>();
  for (const entry of file.palettes as unknown[]) {
    if (!isPlainObject(entry)) continue;
    const tokens = cleanTokens(entry.tokens, names);
    if (Object.keys(tokens).length === 0) continue;
    let id = cleanId(entry.id);
    if (id === undefined || ids.has(id)) id = mintPaletteId(ids);
    ids.add(id);
    library.push({ id, name: cleanName(entry.name), tokens });
  }
  return library;
}

/** The library's written form: the mirror's text, and what two libraries are
 * compared by. Keys in a fixed order, two spaces per level. */
export function writeLibrary(library: Library): string {
  return JSON.stringify(
    {
      kind: LIBRARY_KIND,
      format: FORMAT,
      palettes: library.map((p) => ({ id: p.id, name: p.name, tokens: { ...p.tokens } })),
    },
    null,
    2,
  );
}
