// Types of the asset packer's functions, for the tests that call them.

export interface WalkedFile {
  key: string;
  file: string;
}

export interface PackedFile {
  key: string;
  plainSize: number;
  compressed: Buffer;
}

export interface Pack {
  files: PackedFile[];
  scriptHashes: string[];
  pages: { key: string; hashes: string[] }[];
  fontStacks: string[][];
  webFaces: string[];
}

export interface FontFamilies {
  stacks: string[][];
  webFaces: string[];
}

export function byteOrder(a: string, b: string): number;
export function walk(root: string): WalkedFile[];
export function isScript(key: string): boolean;
export function scriptHash(bytes: Uint8Array): string;
export function inlineProblems(html: string): string[];
export function fontFamilies(sheets: string[]): FontFamilies;
export function packFolder(root: string): Pack;
export function cppSource(pack: Pack): string;
export function stagePages(options: { root: string; staging: string; initials?: string }): Promise<void>;
