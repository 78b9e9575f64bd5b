/// <reference types="node" />
// Where a page benchmark leaves its main figures for the run that prints
// every benchmark's figures side by side: "NAME VALUE" lines in
// $KESTRUNE_FIGURES/page.txt, when that folder is given.

import { appendFileSync } from "node:fs";
import { join } from "node:path";

export function noteFigure(name: string, value: number | string): void {
  const folder = process.env.KESTRUNE_FIGURES;
  if (!folder) return;
  appendFileSync(join(folder, "page.txt"), `${name} ${typeof value === "number" ? value.toFixed(2) : value}\n`);
}
