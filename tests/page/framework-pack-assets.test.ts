// The asset packer: the order of its walk, the form of the script hashes, the
// table it keys for binary search, and its refusal of pages with inline code.

import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { brotliDecompressSync } from "node:zlib";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { byteOrder, cppSource, fontFamilies, inlineProblems, packFolder, scriptHash, walk } from "../../tools/pack-assets.mjs";

let root: string;

function put(name: string, text: string): void {
  const file = path.join(root, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

/** The hash as a browser computes it over the text it was served. */
function browserHash(text: string): string {
  return `'sha256-${createHash("sha256").update(text).digest("base64")}'`;
}

beforeEach(() => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), "pack-assets-"));
  put("a.js", "export const a = 1;\n");
  put("a/x.js", "export const x = 2;\n");
  put("a-b.js", "export const ab = 3;\n");
  put("ab.js", "export const ab = 4;\n");
  put("A.mjs", "export const big = 5;\n");
  put("b.html", '<!DOCTYPE html><script type="module" src="a.js"></script>');
  put("crlf.js", "export const crlf = 6;\r\nexport const lone = '\r';\r\n");
  put("z/style.css", "p { color: red; }\n");
});

afterEach(() => {
  fs.rmSync(root, { recursive: true, force: true });
});

describe("the walk", () => {
  it("takes names in byte order and a sub-folder whole at the place of its name", () => {
    expect(walk(root).map((f) => f.key)).toEqual([
      "/A.mjs",
      "/a/x.js",
      "/a-b.js",
      "/a.js",
      "/ab.js",
      "/b.html",
      "/crlf.js",
      "/z/style.css",
    ]);
  });

  it("orders by UTF-8 bytes, not by UTF-16 units", () => {
    // U+FF5E is one UTF-16 unit above a surrogate pair's first unit but its
    // UTF-8 bytes (EF BD 9E) come before the pair's (F0 ...).
    expect(["\u{1F600}.js", "\uFF5E.js", "z.js"].sort(byteOrder)).toEqual(["z.js", "\uFF5E.js", "\u{1F600}.js"]);
  });
});

describe("script hashes", () => {
  it.each([
    ["the empty text", "", ""],
    ["CR LF pairs", "a\r\nb\r\n", "a\nb\n"],
    ["a lone CR, kept", "a\rb", "a\rb"],
    ["CR CR LF", "a\r\r\nb", "a\r\nb"],
    ["a trailing CR", "a\r", "a\r"],
  ])("hash %s as the LF text", (_name, stored, hashedAs) => {
    expect(scriptHash(Buffer.from(stored))).toBe(browserHash(hashedAs));
  });

  it("have the policy-source form", () => {
    // SHA-256 of the empty text, as every policy tool writes it.
    expect(scriptHash(Buffer.alloc(0))).toBe("'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    expect(scriptHash(Buffer.from("x"))).toHaveLength(53);
  });

  it("list every .js and .mjs file in walk order", () => {
    const pack = packFolder(root);
    const scripts = ["A.mjs", "a/x.js", "a-b.js", "a.js", "ab.js", "crlf.js"];
    const expected = scripts.map((name) =>
      browserHash(fs.readFileSync(path.join(root, name), "utf8").replaceAll("\r\n", "\n")),
    );
    expect(pack.scriptHashes).toEqual(expected);
  });
});

describe("the table", () => {
  it("is keyed in byte order for the look-up, each file compressed whole", () => {
    const pack = packFolder(root);
    expect(pack.files.map((f) => f.key)).toEqual([
      "/A.mjs",
      "/a-b.js",
      "/a.js",
      "/a/x.js",
      "/ab.js",
      "/b.html",
      "/crlf.js",
      "/z/style.css",
    ]);
    for (const f of pack.files) {
      const plain = fs.readFileSync(path.join(root, f.key));
      expect(brotliDecompressSync(f.compressed).equals(plain), f.key).toBe(true);
      expect(f.plainSize).toBe(plain.length);
    }
  });

  it("keeps the CR LF pairs of a script in the stored bytes", () => {
    const crlf = packFolder(root).files.find((f) => f.key === "/crlf.js");
    expect(brotliDecompressSync(crlf!.compressed).toString()).toBe("export const crlf = 6;\r\nexport const lone = '\r';\r\n");
  });

  it("gives every page an empty inline-hash list", () => {
    put("c/d.html", "<!DOCTYPE html><p>x</p>");
    expect(packFolder(root).pages).toEqual([
      { key: "/b.html", hashes: [] },
      { key: "/c/d.html", hashes: [] },
    ]);
  });
});

describe("pages with inline code", () => {
  it.each([
    ["a script with src", '<script type="module" src="build/reader.js"></script>', 0],
    ["a script with src in capitals", '<SCRIPT SRC="x.js"></SCRIPT>', 0],
    ["a commented-out script", "<!-- <script>alert(1)</script> -->", 0],
    ["a style sheet link", '<link rel="stylesheet" href="shell.css">', 0],
    ["a style attribute", '<div style="color: red"></div>', 0],
    ["a data-src attribute only", '<script data-src="x.js">go()</script>', 1],
    ["an inline script", "<script>alert(1)</script>", 1],
    ["an inline module script", '<script type="module">import "./x.js";</script>', 1],
    ["a style element", "<style>p { color: red }</style>", 1],
    ["a style element with a media attribute", '<style media="print"></style>', 1],
    ["both", "<Script>x()</Script><STYLE></STYLE>", 2],
  ])("%s", (_name, html, problems) => {
    expect(inlineProblems(html)).toHaveLength(problems);
  });

  it("fail the pack, naming the page", () => {
    put("views/bad.html", "<!DOCTYPE html><script>document.title = 'x'</script>");
    expect(() => packFolder(root)).toThrow(/\/views\/bad\.html holds an inline <script> element/);
  });

  it("fail the pack for a style element too", () => {
    put("b.html", "<!DOCTYPE html><style>body{}</style>");
    expect(() => packFolder(root)).toThrow(/\/b\.html holds a <style> element/);
  });
});

describe("the font families of the style sheets", () => {
  const faces = `
    /* "Commented Out", serif */
    @font-face { font-family: "Newsreader"; src: url(n.woff2); font-weight: 400 700; }
    @font-face { font-family: 'Kestrune Pro'; src: url(k.ttf); }
    @font-face { font-family: "Newsreader"; src: url(i.woff2); font-style: italic; }
  `;
  const tokens = `
    :root {
      --prose: "Newsreader", Georgia, "Iowan Old Style", serif;
      --ui: "Segoe UI", system-ui, sans-serif;
      --unused-face: "Never Used", fantasy;
    }
  `;

  it.each([
    ["a font-family declaration", "p { font-family: Georgia, serif; }", [["Georgia", "serif"]]],
    ["unquoted words as one name, generic keywords in lower case",
      "p { font-family: Iowan   Old Style, SANS-SERIF; }", [["Iowan Old Style", "sans-serif"]]],
    ["quoted names with escapes", "p { font-family: 'A \\\"B\\\"', \"C\\2c  D\"; }", [['A "B"', "C, D"]]],
    ["a shorthand's families after its size and line height",
      "p { font: italic 600 .9rem / 1.5 \"Segoe UI\", system-ui, sans-serif; }", [["Segoe UI", "system-ui", "sans-serif"]]],
    ["a shorthand with a size keyword and no line height", "p { font: small-caps larger Georgia; }", [["Georgia"]]],
    ["a shorthand sized by calc()", "p { font: 300 calc(1rem + 2px)/1 monospace; }", [["monospace"]]],
    ["a custom property through var()", "p { font-family: var(--prose); }",
      [["Newsreader", "Georgia", "Iowan Old Style", "serif"]]],
    ["var() in a shorthand", "p { font: 500 .88rem / 1 var(--ui); }", [["Segoe UI", "system-ui", "sans-serif"]]],
    ["var() with a fallback where the property is not defined", "p { font-family: var(--nothing, Palatino, serif); }",
      [["Palatino", "serif"]]],
    ["var() within a longer stack", "p { font-family: \"Kestrune Pro\", var(--prose); }",
      [["Kestrune Pro", "Newsreader", "Georgia", "Iowan Old Style", "serif"]]],
    ["one entry for a stack used twice, and none for words that name no family",
      "a { font: inherit; } b { font-family: Georgia, serif !important; } c { font: menu; } d { font-family: Georgia,serif }",
      [["Georgia", "serif"]]],
  ])("%s", (_name, css, stacks) => {
    const found = fontFamilies([faces, tokens, css]);
    expect(found.stacks).toEqual(stacks);
    expect(found.webFaces).toEqual(["Newsreader", "Kestrune Pro"]);
  });

  it("takes every definition of a property that is defined in more than one place", () => {
    const css = ":root { --face: Georgia, serif; } .dark { --face: \"Iowan Old Style\", serif; } p { font-family: var(--face); }";
    expect(fontFamilies([css]).stacks).toEqual([
      ["Georgia", "serif"],
      ["Iowan Old Style", "serif"],
    ]);
  });

  it("go into the table from every style sheet of the folder", () => {
    put("fonts/face.css", '@font-face { font-family: "Web Face"; src: url(face.woff2); }');
    put("z/style.css", 'body { font: 14px "Segoe UI", sans-serif; } pre { font-family: var(--mono); }');
    put("theme/tokens.css", ":root { --mono: Consolas, monospace; }");
    const pack = packFolder(root);
    expect(pack.fontStacks).toEqual([
      ["Segoe UI", "sans-serif"],
      ["Consolas", "monospace"],
    ]);
    expect(pack.webFaces).toEqual(["Web Face"]);
    const source = cppSource(pack);
    expect(source).toContain('constexpr std::string_view kStack0[] = {"Segoe UI", "sans-serif"};');
    expect(source).toContain('constexpr std::string_view kWebFaces[] = {"Web Face"};');
    expect(source).toContain("kTable{kAssets, kScriptHashes, kPages, kFontStacks, kWebFaces}");
  });
});
