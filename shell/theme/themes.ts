// The reader's themes: the 22 colour tokens every style rule reads, the three
// named themes, the own palettes of the shared palettes library (read through
// `themes_read`, never written), and choosing and applying one of them.
//
// The library is mirrored in web storage so that the chosen colours are on
// the window from the first frame, before the file's text arrives.

import { cleanTokens, mintPaletteId, nameNotTaken, readLibrary, writeLibrary, type Library } from "../../core/theme/palettes";
import { storedText, storeText } from "./storage";

export interface Part {
  token: string;
  group: "Window" | "Desk" | "Page" | "Marks";
  name: string;
}

/** The colour tokens a theme sets, in order. */
export const PARTS: readonly Part[] = [
  { token: "--chrome", group: "Window", name: "Background" },
  { token: "--chrome-side", group: "Window", name: "Panels" },
  { token: "--chrome-raised", group: "Window", name: "Menus" },
  { token: "--chrome-line", group: "Window", name: "Lines" },
  { token: "--chrome-ink", group: "Window", name: "Text" },
  { token: "--chrome-ink-dim", group: "Window", name: "Text, faded" },
  { token: "--accent", group: "Window", name: "Highlight" },
  { token: "--desk", group: "Desk", name: "Desk" },
  { token: "--shade", group: "Desk", name: "Shadow" },
  { token: "--paper", group: "Page", name: "Paper" },
  { token: "--paper-ink", group: "Page", name: "Ink" },
  { token: "--paper-dim", group: "Page", name: "Faded ink" },
  { token: "--paper-raised", group: "Page", name: "Boxes" },
  { token: "--paper-line", group: "Page", name: "Rules" },
  { token: "--paper-pick", group: "Page", name: "Picked out" },
  { token: "--mark", group: "Marks", name: "Proof marks" },
  { token: "--ghost", group: "Marks", name: "Cut text" },
  { token: "--diff-added", group: "Marks", name: "Words added" },
  { token: "--diff-added-line", group: "Marks", name: "Added, underline" },
  { token: "--diff-cut", group: "Marks", name: "Words removed" },
  { token: "--diff-cut-line", group: "Marks", name: "Removed, strike" },
  { token: "--misspelt", group: "Marks", name: "Spelling" },
];

const TOKEN_NAMES: readonly string[] = PARTS.map((p) => p.token);

export type Tokens = Record<string, string>;

export interface NamedTheme {
  name: string;
  dark: boolean;
  tokens: Tokens;
}

// One column of the table above per theme, in the order of PARTS.
function column(values: string[]): Tokens {
  const tokens: Tokens = {};
  TOKEN_NAMES.forEach((token, i) => (tokens[token] = values[i]!));
  return tokens;
}

/** The named themes, in the order the Theme menu lists them. */
export const THEMES = {
  graphite: {
    name: "Warm graphite",
    dark: true,
    tokens: column([
      "#26221d", "#201c18", "#312b24", "#423a30", "#f3ebde", "#b5a690", "#e8a24c",
      "#171411", "rgba(0, 0, 0, .55)",
      "#2d2822", "#f6efe2", "#b8aa95", "#383128", "#4a4136", "#40372c",
      "#ff8a2b", "#93876f", "#23422b", "#5fbf72", "#c0a69b", "#c0634f", "#ff6a55",
    ]),
  },
  slate: {
    name: "Paper and slate",
    dark: false,
    tokens: column([
      "#f2f2f2", "#e8e8e8", "#fafafa", "#d6d6d6", "#222222", "#5c5c5c", "#8f4a17",
      "#dcdcdc", "rgba(0, 0, 0, .18)",
      "#fdfdfd", "#1a1a1a", "#5e5e5e", "#ffffff", "#e2e2e2", "#efefef",
      "#c63d0c", "#8a8a8a", "#dcf0cf", "#4f9a3a", "#6e6e6e", "#c0705a", "#c8200f",
    ]),
  },
  linen: {
    name: "Cool linen",
    dark: false,
    tokens: column([
      "#eaeff5", "#dce4ee", "#f6f8fb", "#c8d3e0", "#16202b", "#485869", "#22609c",
      "#d1dbe7", "rgba(30, 45, 70, .22)",
      "#fafbfc", "#161a1f", "#5c636c", "#ffffff", "#dce2ea", "#e4ebf4",
      "#c63d0c", "#878e97", "#d4f0e0", "#3f9e74", "#6e706b", "#c0705a", "#c8200f",
    ]),
  },
} as const satisfies Record<string, NamedTheme>;

export type NamedThemeId = keyof typeof THEMES;

/** The theme worn when nothing is chosen, or the chosen id names nothing. */
export const FALLBACK: NamedThemeId = "graphite";
/** The theme id of the legacy palette, stored on its own outside the library. */
export const LEGACY = "custom";

export const THEME_KEY = "kestrune.theme";
export const PALETTES_KEY = "kestrune.palettes";
export const LEGACY_KEY = "kestrune.theme.custom";
export const MOVED_KEY = "kestrune.theme.custom.moved";
/** The palettes the carry-over brought into the mirror, in the library's
 * written form: the file never holds them, so every read adds them back. */
export const CARRIED_KEY = "kestrune.palettes.carried";
/** When the read that last set the mirror was started, in milliseconds of
 * the clock: windows share the mirror, and an answer to a read started
 * earlier in another window saw an older file. */
export const READ_AT_KEY = "kestrune.palettes.read";

/** When the read behind the mirror was started; nothing (0) when unknown or
 * later than now (the clock was put back since). */
function mirrorReadAt(): number {
  const at = Number(storedText(READ_AT_KEY));
  return Number.isFinite(at) && at <= Date.now() ? at : 0;
}

function isNamed(id: string): id is NamedThemeId {
  return Object.prototype.hasOwnProperty.call(THEMES, id);
}

/** Whether a colour is dark: a six-digit hex colour by its weighted
 * brightness; any other form, or no colour, counts as dark. */
export function isDark(colour: unknown): boolean {
  if (typeof colour !== "string") return true;
  const hex = colour.trim().replace("#", "");
  if (!/^[0-9a-f]{6}$/i.test(hex)) return true;
  const [red, green, blue] = [0, 2, 4].map((at) => parseInt(hex.slice(at, at + 2), 16)) as [number, number, number];
  return 0.299 * red + 0.587 * green + 0.114 * blue < 140;
}

/** The map with every token it lacks taken from graphite when its Background
 * is dark (or missing), from slate otherwise. */
export function filledOut(tokens: Tokens): Tokens {
  const base: Tokens = isDark(tokens["--chrome"]) ? THEMES.graphite.tokens : THEMES.slate.tokens;
  const full: Tokens = { ...tokens };
  for (const token of TOKEN_NAMES) {
    if (!Object.prototype.hasOwnProperty.call(full, token)) full[token] = base[token]!;
  }
  return full;
}

// ------------------------------------------------------------------ library

let held: Library | undefined;

/** The library this page holds: the mirror, the first time it is asked for. */
function library(): Library {
  if (held === undefined) held = readLibrary(storedText(PALETTES_KEY), TOKEN_NAMES);
  return held;
}

/** The legacy palette's tokens, or none when there is no usable one. */
function legacyTokens(): Tokens | undefined {
  const text = storedText(LEGACY_KEY);
  if (!text) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  const tokens = cleanTokens(value, TOKEN_NAMES);
  return Object.keys(tokens).length > 0 ? tokens : undefined;
}

export interface ThemeEntry {
  id: string;
  name: string;
  own: boolean;
}

/** The library's palettes as id and name, in order. */
export function ownPalettes(): { id: string; name: string }[] {
  return library().map((p) => ({ id: p.id, name: p.name }));
}

/** Every theme that can be chosen: the named ones, then the own palettes. */
export function allThemes(): ThemeEntry[] {
  const named = (Object.keys(THEMES) as NamedThemeId[]).map((id) => ({ id, name: THEMES[id].name, own: false }));
  return [...named, ...library().map((p) => ({ id: p.id, name: p.name, own: true }))];
}

/** The named theme or own palette with this id; none for any other id. */
export function paletteById(id: string): { id: string; name: string; tokens: Tokens; own: boolean } | undefined {
  if (isNamed(id)) return { id, name: THEMES[id].name, tokens: { ...THEMES[id].tokens }, own: false };
  const palette = library().find((p) => p.id === id);
  return palette ? { id, name: palette.name, tokens: { ...palette.tokens }, own: true } : undefined;
}

// ------------------------------------------------------------------ choosing

/** The theme id in force, from storage and the library held. */
export function chosenTheme(): string {
  const id = storedText(THEME_KEY) ?? FALLBACK;
  if (id === LEGACY) return legacyTokens() ? LEGACY : FALLBACK;
  if (isNamed(id) || library().some((p) => p.id === id)) return id;
  return FALLBACK;
}

function tokensFor(id: string): Tokens {
  if (id === LEGACY) {
    const legacy = legacyTokens();
    return legacy ? filledOut(legacy) : { ...THEMES.graphite.tokens };
  }
  if (isNamed(id)) return { ...THEMES[id].tokens };
  const palette = library().find((p) => p.id === id);
  return palette ? filledOut(palette.tokens) : { ...THEMES.graphite.tokens };
}

/** Puts a theme on the root element and answers its tokens. */
export function applyTheme(id: string = chosenTheme()): Tokens {
  const tokens = tokensFor(id);
  const root = document.documentElement;
  // Nothing of the theme worn before may stay behind.
  for (const token of TOKEN_NAMES) root.style.removeProperty(token);
  for (const [token, value] of Object.entries(tokens)) root.style.setProperty(token, value);
  root.style.colorScheme = isDark(tokens["--chrome"]) ? "dark" : "light";
  root.dataset.theme = id;
  return tokens;
}

/** Stores the reader's pick and wears it at once. */
export function chooseTheme(id: string): Tokens {
  storeText(THEME_KEY, id);
  return applyTheme(id);
}

// ------------------------------------------------------------------ reading the file

/** The palettes this reader carried over, read by the library's rules. */
function carriedPalettes(): Library {
  return readLibrary(storedText(CARRIED_KEY), TOKEN_NAMES);
}

/** The library a read of the file gives the page: the file's palettes, then
 * each carried palette whose id the file does not have. The reader never
 * writes the file, so the carried ones would be lost at the next read. */
function withCarried(file: Library): Library {
  const ids = new Set(file.map((p) => p.id));
  return [...file, ...carriedPalettes().filter((p) => !ids.has(p.id))];
}

/** Moves the legacy palette into the library, once; whether it carried one. */
function carryTheOldPaletteOver(): boolean {
  if (storedText(MOVED_KEY)) return false;
  const tokens = legacyTokens();
  if (!tokens) {
    storeText(MOVED_KEY, "1");
    return false;
  }
  const shelf = library();
  const palette = {
    id: mintPaletteId(shelf.map((p) => p.id)),
    name: nameNotTaken("My palette", shelf.map((p) => p.name)),
    tokens,
  };
  held = [...shelf, palette];
  // The reader never writes the palettes file: the palette reaches the
  // mirror, and is kept aside so that later reads of the file keep it.
  storeText(CARRIED_KEY, writeLibrary([...carriedPalettes(), palette]));
  storeText(PALETTES_KEY, writeLibrary(held));
  if (storedText(THEME_KEY) === LEGACY) storeText(THEME_KEY, palette.id);
  storeText(MOVED_KEY, "1");
  return true;
}

let readsStarted = 0;
let newestTaken = 0;

/** Reads the palettes file and brings the library, the mirror and the window
 * in line with it. Never fails: trouble leaves everything as it was. */
export async function loadPalettes(): Promise<{ id: string; name: string }[]> {
  const mine = ++readsStarted;
  const startedAt = Date.now();
  try {
    const { invoke } = await import("../../framework/page/invoke");
    const text = await invoke<unknown>("themes_read");
    // Reads may be answered out of order (a focus soon after the start):
    // an answer older than one already taken saw an older file, and would
    // put back palettes the newer read no longer found.
    if (mine < newestTaken) return ownPalettes();
    newestTaken = mine;
    let changed = false;
    if (startedAt < mirrorReadAt()) {
      // Another window started its read later and has set the mirror since:
      // it saw the newer file, so this window takes the mirror instead.
      const newer = readLibrary(storedText(PALETTES_KEY), TOKEN_NAMES);
      if (writeLibrary(newer) !== writeLibrary(library())) {
        held = newer;
        changed = true;
      }
    } else {
      storeText(READ_AT_KEY, String(startedAt));
      const read = withCarried(readLibrary(text, TOKEN_NAMES));
      const written = writeLibrary(read);
      if (written !== writeLibrary(library())) {
        held = read;
        storeText(PALETTES_KEY, written);
        changed = true;
      }
    }
    const carried = carryTheOldPaletteOver();
    // A chosen palette that has left the library gives way to graphite here.
    if (changed || carried) applyTheme(chosenTheme());
  } catch {
    // The window keeps what it wears; nothing is said.
  }
  return ownPalettes();
}

let watching = false;

/** Reads the palettes file again whenever the window gains the focus. */
export function watchPalettes(): void {
  if (watching) return;
  watching = true;
  window.addEventListener("focus", () => void loadPalettes());
}
