#!/usr/bin/env node
// Decodes the 256-pixel image of a Windows icon file (stored as PNG, as
// make-icons.mjs writes them) into RGBA pixels, and writes them as a C++
// source that the programs' configuration hands to the host layer as the
// icon of every window without one of its own:
//
//   node tools/window-icon.mjs ICON-FILE OUT.cpp
//
// The PNG reader takes what the icon files hold: 8-bit RGBA, not
// interlaced, any of the five row filters.

import fs from "node:fs";
import { inflateSync } from "node:zlib";

const SIZE = 256;

function fail(why) {
  console.error(`window-icon: ${why}`);
  process.exit(1);
}

/** The bytes of the icon's image whose directory entry says 256 (written 0). */
export function image256(ico) {
  if (ico.readUInt16LE(0) !== 0 || ico.readUInt16LE(2) !== 1) fail("not an icon file");
  const count = ico.readUInt16LE(4);
  for (let i = 0; i < count; ++i) {
    const entry = 6 + 16 * i;
    if (ico[entry] === 0 && ico[entry + 1] === 0) {
      const size = ico.readUInt32LE(entry + 8);
      const offset = ico.readUInt32LE(entry + 12);
      return ico.subarray(offset, offset + size);
    }
  }
  fail("the icon file has no 256-pixel image");
}

/** RGBA pixels, row by row, of an 8-bit RGBA PNG. */
export function decodePng(png) {
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (!signature.every((b, i) => png[i] === b)) fail("the 256-pixel image is not PNG");
  let width = 0;
  let height = 0;
  const data = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString("latin1", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 6 || body[12] !== 0) fail("only 8-bit RGBA PNG without interlacing is read");
    } else if (type === "IDAT") {
      data.push(body);
    } else if (type === "IEND") {
      break;
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 4;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= 4 ? out[y * stride + x - 4] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4] : 0;
      let value = row[x];
      if (filter === 1) value += a;
      else if (filter === 2) value += b;
      else if (filter === 3) value += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) fail(`unknown row filter ${filter}`);
      out[y * stride + x] = value & 0xff;
    }
  }
  return { width, height, pixels: out };
}

if (process.argv[1] && import.meta.url === new URL(`file://${fs.realpathSync(process.argv[1])}`).href) {
  const [iconFile, outFile] = process.argv.slice(2);
  if (!iconFile || !outFile) fail("usage: node tools/window-icon.mjs ICON-FILE OUT.cpp");
  const { width, height, pixels } = decodePng(image256(fs.readFileSync(iconFile)));
  if (width !== SIZE || height !== SIZE) fail(`the 256-pixel image is ${width} x ${height}`);
  const lines = [];
  for (let at = 0; at < pixels.length; at += 32) lines.push([...pixels.subarray(at, at + 32)].join(","));
  fs.writeFileSync(
    outFile,
    `// Written by tools/window-icon.mjs from the reader's icon file: its 256-pixel image as RGBA.\n` +
      `#include "window_icon.hpp"\n\n` +
      `namespace kestrune::setup {\n\n` +
      `namespace {\nconst unsigned char kPixels[${pixels.length}] = {\n${lines.join(",\n")}\n};\n}  // namespace\n\n` +
      `const fw::WindowIcon& window_icon() {\n  static const fw::WindowIcon icon{${width}, ${height}, kPixels};\n  return icon;\n}\n\n` +
      `}  // namespace kestrune::setup\n`,
  );
}
