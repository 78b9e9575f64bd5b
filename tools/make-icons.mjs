#!/usr/bin/env node
// Draws the reader's icons and writes them as Windows icon files whose
// images are stored as PNG:
//
//   node tools/make-icons.mjs OUT-FOLDER
//
// writes kestrune-reader.ico (the program's icon: a medallion with a quill
// and a capital R; the setup and the remover carry it too),
// kestrune-proof.ico (the reading copies' icon: a page with a proof mark and
// the medallion) and kestrune-reader-128.png (the picture the setup's page
// shows of the reader). The pictures are drawn here from a few shapes, so the
// build needs no image tools; every size is drawn afresh, not scaled down.

import fs from "node:fs";
import path from "node:path";
import { deflateSync } from "node:zlib";

/** The icon sizes in the order the program file lists them. */
export const SIZES = [256, 16, 20, 24, 32, 40, 48, 64, 96, 128];

const INK = [0x24, 0x3f, 0x5e, 255];
const GOLD = [0xc9, 0xa5, 0x5c, 255];
const DARK_GOLD = [0x8a, 0x6a, 0x2c, 255];
const CREAM = [0xf5, 0xec, 0xd7, 255];
const PAPER = [0xfb, 0xf8, 0xf1, 255];
const EDGE = [0x7a, 0x74, 0x68, 255];
const LINE = [0xa8, 0xa1, 0x92, 255];
const MARK = [0xb8, 0x3a, 0x2e, 255];

// Shapes: each answers whether a point of the unit square lies inside.
const disc = (cx, cy, r) => (x, y) => (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
const ring = (cx, cy, inner, outer) => (x, y) => {
  const d = (x - cx) ** 2 + (y - cy) ** 2;
  return d <= outer * outer && d >= inner * inner;
};
const rect = (x0, y0, x1, y1) => (x, y) => x >= x0 && x <= x1 && y >= y0 && y <= y1;
const segment = (ax, ay, bx, by, halfWidth) => (x, y) => {
  const vx = bx - ax, vy = by - ay;
  const t = Math.max(0, Math.min(1, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)));
  return (x - ax - t * vx) ** 2 + (y - ay - t * vy) ** 2 <= halfWidth * halfWidth;
};
const ellipse = (cx, cy, a, b, angle) => (x, y) => {
  const c = Math.cos(angle), s = Math.sin(angle);
  const u = (x - cx) * c + (y - cy) * s, v = -(x - cx) * s + (y - cy) * c;
  return (u * u) / (a * a) + (v * v) / (b * b) <= 1;
};
const both = (f, g) => (x, y) => f(x, y) && g(x, y);
const either = (...fs) => (x, y) => fs.some((f) => f(x, y));
const triangle = (ax, ay, bx, by, cx, cy) => (x, y) => {
  const side = (px, py, qx, qy) => (qx - px) * (y - py) - (qy - py) * (x - px);
  const d1 = side(ax, ay, bx, by), d2 = side(bx, by, cx, cy), d3 = side(cx, cy, ax, ay);
  return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
};

/** The medallion at (cx, cy) with radius r: ink disc, gold rim, quill, R. */
function medallion(cx, cy, r) {
  const at = (u, v) => [cx + (u - 0.5) * 2 * r, cy + (v - 0.5) * 2 * r];
  const s = (v) => v * 2 * r;
  const P = (u, v) => at(u, v);
  const [bx, by] = P(0.47, 0.395);
  const letter = either(
    rect(...P(0.34, 0.27), ...P(0.42, 0.73)),
    rect(...P(0.29, 0.27), ...P(0.47, 0.31)),
    rect(...P(0.29, 0.69), ...P(0.47, 0.73)),
    both(ring(bx, by, s(0.06), s(0.125)), (x) => x >= bx),
    rect(...P(0.42, 0.27), ...P(0.47, 0.335)),
    rect(...P(0.42, 0.455), ...P(0.47, 0.52)),
    segment(...P(0.48, 0.49), ...P(0.62, 0.71), s(0.042)),
    rect(...P(0.55, 0.69), ...P(0.69, 0.73)),
  );
  const [qx, qy] = P(0.67, 0.33);
  return [
    [disc(cx, cy, r), INK],
    [ring(cx, cy, r * 0.9, r), GOLD],
    [ellipse(qx, qy, s(0.2), s(0.055), -Math.PI * 0.3), GOLD],
    [segment(...P(0.5, 0.66), ...P(0.8, 0.17), s(0.011)), DARK_GOLD],
    [letter, CREAM],
  ];
}

const READER = medallion(0.5, 0.5, 0.47);

const PROOF = [
  [either(rect(0.18, 0.06, 0.66, 0.94), rect(0.18, 0.22, 0.82, 0.94), triangle(0.66, 0.06, 0.82, 0.22, 0.66, 0.22)), EDGE],
  [either(rect(0.2, 0.08, 0.645, 0.92), rect(0.2, 0.235, 0.8, 0.92), triangle(0.645, 0.08, 0.8, 0.235, 0.645, 0.235)), PAPER],
  [triangle(0.65, 0.07, 0.65, 0.23, 0.81, 0.23), LINE],
  ...[0.3, 0.4, 0.5, 0.6].map((y) => [rect(0.28, y, 0.72, y + 0.035), LINE]),
  [segment(0.46, 0.47, 0.5, 0.4, 0.018), MARK],
  [segment(0.5, 0.4, 0.54, 0.47, 0.018), MARK],
  ...medallion(0.68, 0.76, 0.16),
];

/** Paints the layers into RGBA pixels, 4 × 4 samples a pixel. */
export function paint(layers, size) {
  const pixels = Buffer.alloc(size * size * 4);
  const n = 4;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < n; sy++) {
        for (let sx = 0; sx < n; sx++) {
          const x = (px + (sx + 0.5) / n) / size, y = (py + (sy + 0.5) / n) / size;
          let colour = null;
          for (const [inside, c] of layers) if (inside(x, y)) colour = c;
          if (colour) {
            r += colour[0]; g += colour[1]; b += colour[2]; a += 255;
          }
        }
      }
      const i = (py * size + px) * 4;
      const count = n * n;
      // Colours are kept unpremultiplied, as PNG stores them.
      pixels[i] = a ? Math.round((r * 255) / a) : 0;
      pixels[i + 1] = a ? Math.round((g * 255) / a) : 0;
      pixels[i + 2] = a ? Math.round((b * 255) / a) : 0;
      pixels[i + 3] = Math.round(a / count);
    }
  }
  return pixels;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}

/** An 8-bit RGBA PNG of the pixels. */
export function png(pixels, size) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    rows[y * (size * 4 + 1)] = 0; // no filter
    pixels.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** A Windows icon file holding one PNG image per size, in the given order. */
export function ico(images) {
  const head = Buffer.alloc(6);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2); // an icon, not a cursor
  head.writeUInt16LE(images.length, 4);
  const entries = [];
  let offset = 6 + 16 * images.length;
  for (const { size, data } of images) {
    const e = Buffer.alloc(16);
    e[0] = size >= 256 ? 0 : size; // 0 stands for 256
    e[1] = size >= 256 ? 0 : size;
    e.writeUInt16LE(1, 4); // planes
    e.writeUInt16LE(32, 6); // bits per pixel
    e.writeUInt32LE(data.length, 8);
    e.writeUInt32LE(offset, 12);
    offset += data.length;
    entries.push(e);
  }
  return Buffer.concat([head, ...entries, ...images.map((i) => i.data)]);
}

function iconFile(layers) {
  return ico(SIZES.map((size) => ({ size, data: png(paint(layers, size), size) })));
}

function main() {
  const out = process.argv[2];
  if (!out) {
    console.error("usage: node tools/make-icons.mjs OUT-FOLDER");
    process.exit(2);
  }
  fs.mkdirSync(out, { recursive: true });
  fs.writeFileSync(path.join(out, "kestrune-reader.ico"), iconFile(READER));
  fs.writeFileSync(path.join(out, "kestrune-proof.ico"), iconFile(PROOF));
  fs.writeFileSync(path.join(out, "kestrune-reader-128.png"), png(paint(READER, 128), 128));
}

if (import.meta.url === `file://${process.argv[1]}`) main();
