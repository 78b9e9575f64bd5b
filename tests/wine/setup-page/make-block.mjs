#!/usr/bin/env node
// Writes the payload blocks of the setup page's test builds: one whose
// manifest lists no app, and one whose bytes are damaged. Both give the
// setup the mode "broken".
//
//   node make-block.mjs no-apps OUT
//   node make-block.mjs damaged OUT
import fs from "node:fs";

const [kind, out] = process.argv.slice(2);
const manifest = JSON.stringify({
  package: { id: "reader", name: "Kestrune Reader" },
  apps: [],
  core: { offset: 0, length: 0 },
});
const text = Buffer.from(manifest, "utf8");
const length = Buffer.alloc(4);
length.writeUInt32LE(text.length);
let block = Buffer.concat([Buffer.from("KSSETUP1", "ascii"), length, text]);
if (kind === "damaged") {
  // The manifest's length says more than the block holds.
  length.writeUInt32LE(text.length + 1000);
  block = Buffer.concat([Buffer.from("KSSETUP1", "ascii"), length, text]);
} else if (kind !== "no-apps") {
  console.error(`make-block: unknown kind ${kind}`);
  process.exit(2);
}
fs.writeFileSync(out, block);
