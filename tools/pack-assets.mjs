#!/usr/bin/env node
// The asset packer: builds the page folder (shell/) into a staging folder and
// writes the C++ source of the embedded asset table from it.
//
//   node tools/pack-assets.mjs --out <page_assets.cpp> --staging <folder>
//        [--root <source tree>] [--initials <EBGaramond-Initials.ttf>]
//
// The staging folder is the page folder as the web view sees it: every file
// of shell/ except the TypeScript sources, the modules that esbuild makes of
// those sources under build/, and the fonts, copied from their installed
// packages. Every file of it goes into the table, Brotli-compressed; every
// script's hash goes into the list that the page service adds to the
// content-security policy, in the order of a walk of the folder; and the
// font-family stacks of the style sheets, and the faces they bring along,
// go in too, for a host that answers the system's font look-ups ahead.

import { build } from "esbuild";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { brotliCompressSync, constants as zlib } from "node:zlib";

const HERE = path.dirname(fileURLToPath(import.meta.url));

/** Compares two names by the bytes of their UTF-8 text, as the C++ side's
 * `std::string_view` comparison does. */
export function byteOrder(a, b) {
  return Buffer.compare(Buffer.from(a, "utf8"), Buffer.from(b, "utf8"));
}

/**
 * Lists the files under `root` in walk order: each folder's entries in the
 * byte order of their names, a sub-folder walked completely at the place of
 * its name (so "a/x.js" comes before "a.js"). Keys are absolute paths with
 * forward slashes: "/build/reader.js".
 */
export function walk(root) {
  const found = [];
  const visit = (dir, prefix) => {
    const names = fs.readdirSync(dir).sort(byteOrder);
    for (const name of names) {
      const file = path.join(dir, name);
      const key = `${prefix}/${name}`;
      const stat = fs.statSync(file);
      if (stat.isDirectory()) visit(file, key);
      else if (stat.isFile()) found.push({ key, file });
    }
  };
  visit(root, "");
  return found;
}

/** Whether the web view runs the file as a script. */
export function isScript(key) {
  return key.endsWith(".js") || key.endsWith(".mjs");
}

/** A content-security-policy source for a script's text: "'sha256-…'" over
 * the text with every CR LF pair turned into LF. */
export function scriptHash(bytes) {
  const parts = [];
  let from = 0;
  for (let i = 0; i + 1 < bytes.length; i++) {
    if (bytes[i] === 0x0d && bytes[i + 1] === 0x0a) {
      parts.push(bytes.subarray(from, i));
      from = i + 1;
    }
  }
  parts.push(bytes.subarray(from));
  const digest = createHash("sha256");
  for (const part of parts) digest.update(part);
  return `'sha256-${digest.digest("base64")}'`;
}

/** What a page holds that its policy would have to admit inline: a script
 * element without `src`, or a style element. Comments do not count. */
export function inlineProblems(html) {
  const text = html.replace(/<!--[\s\S]*?-->/g, "");
  const problems = [];
  for (const tag of text.matchAll(/<script\b([^>]*)>/gi)) {
    if (!/(^|\s)src\s*=/i.test(tag[1] ?? "")) problems.push("an inline <script> element");
  }
  for (const _ of text.matchAll(/<style[\s>/]/gi)) problems.push("a <style> element");
  return problems;
}

// The generic family keywords of CSS. A stack entry that is one of these,
// unquoted, names a kind of face rather than a face.
const GENERIC_FAMILIES = new Set([
  "serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui", "math", "emoji", "fangsong",
  "ui-serif", "ui-sans-serif", "ui-monospace", "ui-rounded",
]);

// Values that say nothing of a family: the CSS-wide keywords, and the
// system-font keywords of the `font` shorthand.
const NO_FAMILY = new Set([
  "inherit", "initial", "unset", "revert", "revert-layer",
  "caption", "icon", "menu", "message-box", "small-caption", "status-bar",
]);

// The absolute and relative size keywords a `font` shorthand may give.
const SIZE_KEYWORDS = new Set([
  "xx-small", "x-small", "small", "medium", "large", "x-large", "xx-large", "xxx-large", "larger", "smaller",
]);

/** A CSS value's tokens: strings (with their quotes), functions whole,
 * commas, slashes, and runs of anything else. */
function valueTokens(value) {
  const tokens = [];
  let i = 0;
  while (i < value.length) {
    const c = value[i];
    if (/\s/.test(c)) {
      i++;
    } else if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < value.length && value[j] !== c) j += value[j] === "\\" ? 2 : 1;
      tokens.push(value.slice(i, j + 1));
      i = j + 1;
    } else if (c === "," || c === "/") {
      tokens.push(c);
      i++;
    } else {
      let j = i;
      let depth = 0;
      while (j < value.length) {
        const d = value[j];
        if (d === "(") depth++;
        else if (d === ")") depth--;
        else if (depth === 0 && (/\s/.test(d) || d === "," || d === "/" || d === '"' || d === "'")) break;
        j++;
      }
      tokens.push(value.slice(i, j));
      i = j;
    }
  }
  return tokens;
}

/** A string token's text: the quotes gone, escapes undone. */
function unquote(token) {
  return token
    .slice(1, -1)
    .replace(/\\([0-9a-fA-F]{1,6})\s?/g, (_, hex) => String.fromCodePoint(parseInt(hex, 16)))
    .replace(/\\(.)/g, "$1");
}

/** A `font-family` value's families, or none when it names none. Quoted
 * names are kept as written inside the quotes; a run of unquoted words is one
 * name with single spaces; a lone unquoted generic keyword is lower-cased. */
function familyList(tokens) {
  if (tokens.length === 1 && NO_FAMILY.has(tokens[0].toLowerCase())) return null;
  const families = [];
  let words = [];
  let quoted = null;
  const close = () => {
    if (quoted !== null && words.length === 0) families.push(quoted);
    else if (quoted === null && words.length === 1 && GENERIC_FAMILIES.has(words[0].toLowerCase())) {
      families.push(words[0].toLowerCase());
    } else if (quoted === null && words.length > 0) families.push(words.join(" "));
    else return false;
    words = [];
    quoted = null;
    return true;
  };
  for (const token of tokens) {
    if (token === ",") {
      if (!close()) return null;
    } else if (token.startsWith('"') || token.startsWith("'")) {
      if (quoted !== null || words.length > 0) return null;
      quoted = unquote(token);
    } else if (token === "/" || token.includes("(") || quoted !== null) {
      return null;
    } else {
      words.push(token);
    }
  }
  return close() ? families : null;
}

/** Whether a token of a `font` shorthand is its size. */
function isFontSize(token) {
  const t = token.toLowerCase();
  return SIZE_KEYWORDS.has(t) || /^[+]?(\d+\.?\d*|\.\d+)([a-z]+|%)$/.test(t) || /^0$/.test(t) ||
    /^(calc|min|max|clamp)\(/.test(t);
}

/** The families of a `font` shorthand: what follows its size and line height. */
function shorthandFamilies(tokens) {
  if (tokens.length === 1 && NO_FAMILY.has(tokens[0].toLowerCase())) return null;
  const size = tokens.findIndex((t) => t !== "," && t !== "/" && !t.startsWith('"') && !t.startsWith("'") && isFontSize(t));
  if (size < 0) return null;
  let from = size + 1;
  if (tokens[from] === "/") from += 2;
  return familyList(tokens.slice(from));
}

/** The declarations of a style sheet outside its `@font-face` rules, and the
 * families those rules name. Comments are gone first. */
function declarations(css) {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, " ");
  const faces = [];
  const rest = text.replace(/@font-face\s*\{([^}]*)\}/gi, (_, body) => {
    for (const m of body.matchAll(/(?:^|[;{\s])font-family\s*:\s*((?:[^;{}"']|"[^"]*"|'[^']*')*)/gi)) {
      const families = familyList(valueTokens(m[1].trim()));
      if (families && families.length === 1) faces.push(families[0]);
    }
    return " ";
  });
  const found = [];
  for (const m of rest.matchAll(/(?:^|[;{\s])(--[\w-]+|font-family|font)\s*:\s*((?:[^;{}"']|"[^"]*"|'[^']*')*)/gi)) {
    const name = m[1].startsWith("--") ? m[1] : m[1].toLowerCase();
    found.push({ name, value: m[2].replace(/!important\s*$/i, "").trim() });
  }
  return { faces, found };
}

/** A value with every `var()` replaced, once for each definition of the
 * property it names (or by its fallback where none is defined): all the
 * texts the value may stand for. */
function expand(value, properties, depth = 0) {
  const at = value.search(/var\(\s*--/i);
  if (at < 0 || depth > 8) return depth > 8 ? [] : [value];
  let end = at + 4;
  for (let open = 1; end < value.length && open > 0; end++) {
    if (value[end] === "(") open++;
    else if (value[end] === ")") open--;
  }
  const inner = value.slice(at + 4, end - 1);
  const comma = inner.indexOf(",");
  const name = (comma < 0 ? inner : inner.slice(0, comma)).trim();
  const definitions = properties.get(name) ?? (comma < 0 ? [] : [inner.slice(comma + 1).trim()]);
  const out = [];
  for (const definition of definitions) {
    for (const text of expand(value.slice(0, at) + definition + value.slice(end), properties, depth + 1)) out.push(text);
  }
  return out;
}

/**
 * The font families the style sheets use: every distinct stack of a
 * `font-family` declaration or of the family part of a `font` shorthand,
 * with custom properties used through `var()` put in, and the families that
 * `@font-face` rules make (faces of the pages, which the system never sees).
 * Both in the order first met, sheets taken in walk order.
 */
export function fontFamilies(sheets) {
  const properties = new Map();
  const uses = [];
  const webFaces = [];
  for (const css of sheets) {
    const { faces, found } = declarations(css);
    for (const face of faces) if (!webFaces.includes(face)) webFaces.push(face);
    for (const { name, value } of found) {
      if (name.startsWith("--")) {
        if (!properties.has(name)) properties.set(name, []);
        properties.get(name).push(value);
      } else {
        uses.push({ name, value });
      }
    }
  }
  const stacks = [];
  const seen = new Set();
  for (const { name, value } of uses) {
    for (const text of expand(value, properties)) {
      const tokens = valueTokens(text);
      const families = name === "font" ? shorthandFamilies(tokens) : familyList(tokens);
      if (!families) continue;
      const key = JSON.stringify(families);
      if (seen.has(key)) continue;
      seen.add(key);
      stacks.push(families);
    }
  }
  return { stacks, webFaces };
}

/**
 * Packs a built page folder: every file compressed, the script hashes in walk
 * order, and one (empty) inline-hash list per page. Throws when a page holds
 * an inline script or a style element: the pages are served with a policy
 * that admits no inline code, so such a page would break in the window.
 */
export function packFolder(root) {
  const files = [];
  const scriptHashes = [];
  const pages = [];
  const sheets = [];
  for (const { key, file } of walk(root)) {
    const plain = fs.readFileSync(file);
    if (key.endsWith(".css")) sheets.push(plain.toString("utf8"));
    if (key.endsWith(".html")) {
      const problems = inlineProblems(plain.toString("utf8"));
      if (problems.length > 0) {
        throw new Error(`${key} holds ${problems.join(" and ")}; pages may load scripts and styles only from files`);
      }
      pages.push({ key, hashes: [] });
    }
    if (isScript(key)) scriptHashes.push(scriptHash(plain));
    const compressed = brotliCompressSync(plain, {
      params: {
        [zlib.BROTLI_PARAM_QUALITY]: 11,
        [zlib.BROTLI_PARAM_SIZE_HINT]: plain.length,
      },
    });
    files.push({ key, plainSize: plain.length, compressed });
  }
  files.sort((a, b) => byteOrder(a.key, b.key));
  pages.sort((a, b) => byteOrder(a.key, b.key));
  const { stacks: fontStacks, webFaces } = fontFamilies(sheets);
  return { files, scriptHashes, pages, fontStacks, webFaces };
}

/** A C++ string literal's text for `bytes`, in lines of about `width`. */
function literal(bytes, width = 100) {
  const lines = [];
  let line = "";
  for (const byte of bytes) {
    let piece;
    if (byte === 0x22) piece = '\\"';
    else if (byte === 0x5c) piece = "\\\\";
    else if (byte === 0x3f) piece = "\\?"; // never a trigraph
    else if (byte >= 0x20 && byte < 0x7f) piece = String.fromCharCode(byte);
    else piece = `\\${byte.toString(8).padStart(3, "0")}`; // three digits: nothing after it can extend it
    line += piece;
    if (line.length >= width) {
      lines.push(`"${line}"`);
      line = "";
    }
  }
  if (line.length > 0 || lines.length === 0) lines.push(`"${line}"`);
  return lines.map((l) => `    ${l}`).join("\n");
}

function cppText(text) {
  return JSON.stringify(text); // keys and hashes are plain ASCII paths and base64
}

/** A one-line C++ string literal of any text, as its UTF-8 bytes. */
function cppString(text) {
  return literal(Buffer.from(text, "utf8"), Infinity).trim();
}

/** The C++ source of the table: `kestrune::page_assets()`. */
export function cppSource(pack) {
  const out = [];
  out.push("// Made by tools/pack-assets.mjs from the built page folder; every build makes it anew.");
  out.push('#include "page_assets.hpp"');
  out.push("");
  out.push("namespace {");
  out.push("");
  out.push("using kestrune::fw::Asset;");
  out.push("using kestrune::fw::AssetTable;");
  out.push("using kestrune::fw::PageHashes;");
  out.push("");
  pack.files.forEach((f, i) => {
    out.push(`// ${f.key}: ${f.plainSize} bytes, ${f.compressed.length} compressed`);
    out.push(`const unsigned char k${i}[] =`);
    out.push(`${literal(f.compressed)};`);
    out.push("");
  });
  out.push("constexpr Asset kAssets[] = {");
  pack.files.forEach((f, i) => out.push(`    {${cppText(f.key)}, {k${i}, ${f.compressed.length}}},`));
  out.push("};");
  out.push("");
  if (pack.scriptHashes.length > 0) {
    out.push("constexpr std::string_view kScriptHashes[] = {");
    for (const h of pack.scriptHashes) out.push(`    ${cppText(h)},`);
    out.push("};");
    out.push("");
  }
  if (pack.pages.length > 0) {
    out.push("constexpr PageHashes kPages[] = {");
    for (const p of pack.pages) out.push(`    {${cppText(p.key)}, {}},`);
    out.push("};");
    out.push("");
  }
  const stacks = pack.fontStacks ?? [];
  const faces = pack.webFaces ?? [];
  stacks.forEach((stack, i) => {
    out.push(`constexpr std::string_view kStack${i}[] = {${stack.map(cppString).join(", ")}};`);
  });
  if (stacks.length > 0) {
    out.push("constexpr std::span<const std::string_view> kFontStacks[] = {");
    stacks.forEach((_, i) => out.push(`    kStack${i},`));
    out.push("};");
    out.push("");
  }
  if (faces.length > 0) {
    out.push(`constexpr std::string_view kWebFaces[] = {${faces.map(cppString).join(", ")}};`);
    out.push("");
  }
  const assets = pack.files.length > 0 ? "kAssets" : "{}";
  const hashes = pack.scriptHashes.length > 0 ? "kScriptHashes" : "{}";
  const pages = pack.pages.length > 0 ? "kPages" : "{}";
  const fontStacks = stacks.length > 0 ? "kFontStacks" : "{}";
  const webFaces = faces.length > 0 ? "kWebFaces" : "{}";
  out.push(`constexpr AssetTable kTable{${assets}, ${hashes}, ${pages}, ${fontStacks}, ${webFaces}};`);
  out.push("");
  out.push("}  // namespace");
  out.push("");
  out.push("const kestrune::fw::AssetTable& kestrune::page_assets() { return kTable; }");
  out.push("");
  return out.join("\n");
}

/** Where each font of the pages comes from, as [installed file, served name]. */
function fontSources(root, initials) {
  const npm = (file) => path.join(root, "node_modules", file);
  return [
    [npm("@fontsource-variable/newsreader/files/newsreader-latin-wght-normal.woff2"), "newsreader-roman-latin.woff2"],
    [npm("@fontsource-variable/newsreader/files/newsreader-latin-ext-wght-normal.woff2"), "newsreader-roman-latin-ext.woff2"],
    [npm("@fontsource/newsreader/files/newsreader-latin-400-italic.woff2"), "newsreader-italic-latin.woff2"],
    [npm("@fontsource/newsreader/files/newsreader-latin-ext-400-italic.woff2"), "newsreader-italic-latin-ext.woff2"],
    [npm("@fontsource-variable/newsreader/LICENSE"), "newsreader-LICENSE.txt"],
    [initials, "kestrune-pro.ttf"],
    ["/usr/share/doc/fonts-ebgaramond-extra/copyright", "kestrune-pro-LICENSE.txt"],
  ];
}

const DEFAULT_INITIALS = "/usr/share/fonts/truetype/ebgaramond/EBGaramond-Initials.ttf";

/** Copies the page folder without its TypeScript sources. */
function copyPages(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
    const source = path.join(from, entry.name);
    const target = path.join(to, entry.name);
    if (entry.isDirectory()) copyPages(source, target);
    else if (!entry.name.endsWith(".ts")) fs.copyFileSync(source, target);
  }
}

/** Fills the staging folder: the page folder, its built modules, the fonts. */
export async function stagePages({ root, staging, initials = DEFAULT_INITIALS }) {
  const shell = path.join(root, "shell");
  const resolved = path.resolve(staging);
  if (path.resolve(root).startsWith(resolved) || resolved.startsWith(shell)) {
    throw new Error(`refusing to use ${staging} as the staging folder: it holds the sources`);
  }
  fs.rmSync(resolved, { recursive: true, force: true });
  copyPages(shell, resolved);

  // Every TypeScript module directly in shell/ is a page's entry.
  const entryPoints = fs
    .readdirSync(shell)
    .filter((name) => name.endsWith(".ts") && !name.endsWith(".d.ts"))
    .sort(byteOrder)
    .map((name) => path.join(shell, name));
  await build({
    absWorkingDir: root,
    entryPoints,
    outdir: path.join(resolved, "build"),
    entryNames: "[name]",
    bundle: true,
    // One file a page: the web view fetches a page's whole script in one
    // request as the page starts, instead of waiting for each shared chunk
    // and each module loaded later to come in turn.
    splitting: false,
    format: "esm",
    platform: "browser",
    target: "es2022",
    charset: "utf8",
    // The web view reads and compiles a page's whole script before the page
    // can draw anything of its own; half the text is read in less time.
    minify: true,
    logLevel: "warning",
  });

  const fonts = path.join(resolved, "fonts");
  fs.mkdirSync(fonts, { recursive: true });
  for (const [source, name] of fontSources(root, initials)) {
    if (!fs.existsSync(source)) {
      throw new Error(`${source} is missing: run scripts/bootstrap (npm packages and fonts-ebgaramond-extra)`);
    }
    fs.copyFileSync(source, path.join(fonts, name));
  }
}

function parseArgs(argv) {
  const options = { root: path.resolve(HERE, ".."), initials: DEFAULT_INITIALS };
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${flag} wants a value`);
    if (flag === "--out") options.out = value;
    else if (flag === "--staging") options.staging = value;
    else if (flag === "--root") options.root = path.resolve(value);
    else if (flag === "--initials") options.initials = value;
    else throw new Error(`unknown option ${flag}`);
  }
  if (!options.out || !options.staging) throw new Error("usage: pack-assets.mjs --out <file.cpp> --staging <folder>");
  return options;
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  await stagePages(options);
  const pack = packFolder(options.staging);
  const source = cppSource(pack);
  fs.mkdirSync(path.dirname(path.resolve(options.out)), { recursive: true });
  fs.writeFileSync(options.out, source);
  const plain = pack.files.reduce((sum, f) => sum + f.plainSize, 0);
  const compressed = pack.files.reduce((sum, f) => sum + f.compressed.length, 0);
  console.log(
    `pack-assets: ${pack.files.length} files, ${compressed} bytes compressed, ${plain} plain; ` +
      `${pack.scriptHashes.length} scripts, ${pack.pages.length} pages`,
  );
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  main().catch((error) => {
    console.error(`pack-assets: ${error instanceof Error ? error.message : error}`);
    process.exit(1);
  });
}
