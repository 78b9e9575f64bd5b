// The packer on its own, measuring with a ruler of plain arithmetic: every
// line holds the same number of characters, a heading takes two lines, a
// break one. What a re-pack deep in the book makes (the run's start, no
// stub in front of the place, exact pages at once), a heading or a break
// never left alone at a page's foot, a turn back from the first page
// packed, and presses counted while a move waits.

import { describe, expect, it } from "vitest";
import type { Book, Chapter } from "../../core/model/book";
import { createPacker, type Packer, type Ruler } from "../../shell/views/reading/packer";
import { blocksOf, type Block, type Page, type Slice } from "../../shell/views/reading/rules";

const LINE = 10;
/** Characters a line holds. */
const WIDE = 40;

interface Sheet {
  readonly slice: Slice;
  to: number;
}

function heightOf(sheet: Sheet): number {
  const kind = sheet.slice.block.kind;
  if (kind === "chapter") return 2 * LINE;
  if (kind === "break") return LINE;
  return Math.max(1, Math.ceil((sheet.to - sheet.slice.from) / WIDE)) * LINE;
}

/** Whether words hang under the sheet's last line, half a line deep: a
 * paragraph whose id says so ("hung": under its last letter, "hung@N":
 * under offset N), where the sheet's last line holds that letter. */
function hangs(sheet: Sheet): boolean {
  const block = sheet.slice.block;
  if (block.kind !== "paragraph" || !block.paragraph.id.startsWith("hung")) return false;
  const at = /^hung@(\d+)$/.exec(block.paragraph.id);
  const under = at ? Number(at[1]) : block.paragraph.text.length - 1;
  const lastLine = sheet.slice.from + (Math.max(1, Math.ceil((sheet.to - sheet.slice.from) / WIDE)) - 1) * WIDE;
  return lastLine <= under && under < sheet.to;
}

/** A ruler `lines` lines tall whose column lays its sheets out one under
 * the other. */
function arithmetic(lines: number): Ruler<Sheet> {
  const column: Sheet[] = [];
  let attached = false;
  const topOf = (sheet: Sheet) => {
    let top = 0;
    for (const other of column) {
      if (other === sheet) return top;
      top += heightOf(other);
    }
    throw new Error("a sheet measured outside the column");
  };
  const at = (sheet: Sheet) => column.indexOf(sheet);
  return {
    attach: () => void (attached = true),
    detach: () => void (attached = false),
    attached: () => attached,
    room: () => lines * LINE,
    line: () => LINE,
    build: (slice) => ({ slice, to: slice.to }),
    append: (sheet) => void column.push(sheet),
    remove: (sheet) => void (at(sheet) >= 0 && column.splice(at(sheet), 1)),
    replace: (old, sheet) => void (column[at(old)] = sheet),
    insertBefore: (sheet, before) => void column.splice(at(before), 0, sheet),
    after: (before, sheet) => void column.splice(at(before) + 1, 0, sheet),
    top: () => 0,
    box(sheet) {
      if (!attached) throw new Error("measured out of the page");
      const top = topOf(sheet);
      return { top, bottom: top + heightOf(sheet), height: heightOf(sheet) };
    },
    foot(sheet) {
      return this.box(sheet).bottom + (hangs(sheet) ? LINE / 2 : 0);
    },
    marginTop: () => 0,
    paddingTop: () => 0,
    cut(sheet, _text, from, room) {
      const fit = Math.max(0, Math.floor((room - topOf(sheet)) / LINE));
      return Math.max(from + 1, Math.min(sheet.to, from + fit * WIDE));
    },
    trimmable: () => true,
    trim: (sheet, _from, to) => void (sheet.to = to),
  };
}

const words = (count: number, tag: string) => Array.from({ length: count }, (_, i) => `${tag}${i}`).join(" ");
const para = (id: string, text: string) => ({ id, text, parents: [] }) as never;
const scene = (id: string, ...paragraphs: never[]) => ({ id, title: "", paragraphs });
const chapter = (id: string, dropCap: number, ...scenes: ReturnType<typeof scene>[]) =>
  ({ id, title: id, dropCap, wordTarget: 0, scenes }) as unknown as Chapter;
const book = (...chapters: Chapter[]): Book => ({ id: "b", title: "T", chapters });

/** `count` chapters of paragraphs of uneven lengths, two scenes each, with
 * a paragraph a few pages long in every third chapter. */
function longBook(count: number): Block[] {
  const chapters = Array.from({ length: count }, (_, c) => {
    const texts = Array.from({ length: 14 }, (_, i) => words(12 + ((c * 7 + i * 13) % 60), `c${c}p${i}w`));
    if (c % 3 === 1) texts[5] = words(900, `c${c}long`);
    const paragraphs = texts.map((text, i) => para(`c${c}p${i}`, text));
    return chapter(`c${c}`, 0, scene(`c${c}s1`, ...paragraphs.slice(0, 7)), scene(`c${c}s2`, ...paragraphs.slice(7)));
  });
  return blocksOf(book(...chapters));
}

interface Rig {
  packer: Packer;
  /** Goes on packing in the background, as the view asks after a pack, and
   * runs its chunks until none is asked for, or `most` have run. */
  idle(most?: number): number;
  prepended: number[];
  pressed: number[];
}

/** A packer on `blocks` with pages `lines` tall; with `step`, every chunk
 * packs one step of pages, however fast. With `ticking`, the clock moves on
 * a ms each time it is read instead of standing still: a moment then holds
 * a bounded count of pages, however fast the machine. `onPrepended` is made
 * as pages go in front. */
function rig(blocks: readonly Block[], lines = 20, step = false, ticking = false, onPrepended?: () => void): Rig {
  let asked = 0;
  let clock = 0;
  const queue: ((left: () => number) => void)[] = [];
  const prepended: number[] = [];
  const pressed: number[] = [];
  const packer = createPacker<Sheet>({
    blocks,
    ruler: () => arithmetic(lines),
    // A clock that stands still: each chunk packs its pages whole, however
    // busy the machine running the test is.
    now: () => (ticking ? (clock += 1) : 0),
    schedule(run) {
      queue.push(run);
      return () => queue.splice(queue.indexOf(run) >>> 0, 1);
    },
    hooks: {
      finished: () => undefined,
      prepended(count) {
        prepended.push(count);
        onPrepended?.();
      },
      pressed: (by) => void pressed.push(by),
      chunked: () => undefined,
      held: () => false,
      // Asked before a chunk packs and after each step of it.
      busy: () => step && asked++ % 2 === 1,
    },
  });
  return {
    packer,
    prepended,
    pressed,
    idle(most = Infinity) {
      let ran = 0;
      packer.packMore();
      while (queue.length > 0 && ran < most) {
        (queue.shift() as (left: () => number) => void)(() => 1);
        ran += 1;
      }
      return ran;
    },
  };
}

/** The length of a block's text, 0 for a heading or a break. */
const textLength = (block: Block | undefined) => (block?.kind === "paragraph" ? block.paragraph.text.length : 0);

/** Pages as text: each slice as block number and span. */
const shape = (pages: readonly Page[]) => pages.map((page) => page.map((s) => `${s.block.n}:${s.from}-${s.to}`).join(" "));

/** The pages a fresh opening at the book's start makes, all of them. */
function freshPages(blocks: readonly Block[], lines = 20): readonly Page[] {
  const fresh = rig(blocks, lines);
  fresh.packer.packFrom({ n: 0, from: 0 }, () => undefined);
  const ran = fresh.idle();
  expect(fresh.packer.done, `${ran} chunks, ${fresh.packer.pages.length} pages`).toBe(true);
  return fresh.packer.pages;
}

describe("a pack deep in the book", () => {
  const blocks = longBook(40);
  const fresh = freshPages(blocks);
  const places = [
    // A paragraph's start mid-chapter, the middle of a paragraph pages long,
    // a chapter's heading, and the last words of the book.
    blocks.findIndex((b) => b.kind === "paragraph" && b.paragraph.id === "c25p9"),
    blocks.findIndex((b) => b.kind === "paragraph" && b.paragraph.id === "c31p5"),
    blocks.findIndex((b) => b.kind === "chapter" && b.chapter.id === "c20"),
    blocks.length - 1,
  ];

  it.each(places.map((n, i) => [n, i === 1 ? 2_500 : 0] as const))(
    "from block %i at %i: the run starts at the chapter's heading and its pages are a fresh opening's at once",
    (n, from) => {
      const { packer, idle, prepended } = rig(blocks);
      let page = -1;
      packer.packFrom({ n, from }, (landed) => (page = landed));
      expect(packer.numbered).toBe(false);
      // The run's first page opens with the place's chapter's heading.
      const first = packer.pages[0]?.[0];
      expect(first?.block.kind).toBe("chapter");
      expect(first?.block.chapter).toBe(blocks[n]?.chapter);
      // Every page packed at once, the place's with it, is the fresh
      // opening's page at the same distance from that heading: no stub
      // stands in front of the place.
      const offset = fresh.findIndex((p) => p[0]?.block === first?.block);
      expect(page).toBeLessThan(packer.pages.length);
      expect(shape(packer.pages)).toEqual(shape(fresh.slice(offset, offset + packer.pages.length)));
      const held = packer.pages[page]?.find((s) => s.block.n === n);
      expect(held !== undefined && (held.block.kind !== "paragraph" || (held.from <= from && from < held.to))).toBe(true);
      // The chapters in front number the pages: the whole book is then the
      // fresh opening's, page for page.
      idle();
      expect(packer.numbered).toBe(true);
      // A place on the first pages of its chapter has the chapter in front
      // packed next, a turn or two away; then the rest in front.
      const heading = first!.block.n;
      const before = blocks.slice(0, heading).reduce((found, b, k) => (b.kind === "chapter" ? k : found), -1);
      const inFront = fresh.findIndex((p) => p[0]?.block.n === before);
      expect(prepended).toEqual(page < 2 ? [offset - inFront, inFront] : [offset]);
      expect(shape(packer.pages)).toEqual(shape(fresh));
    },
  );

  it("a turn back from the run's first page packs the chapter in front at once, and again, until the pages in front are numbered", () => {
    const { packer, idle, prepended } = rig(blocks);
    const n = places[0] as number;
    packer.packFrom({ n, from: 0 }, () => undefined);
    const heading = packer.pages[0]?.[0]?.block as Block;
    const before = fresh.findIndex((p) => p[0]?.block === heading);
    const added = packer.packBack();
    expect(added).toBeGreaterThan(0);
    expect(prepended).toEqual([added]);
    expect(packer.numbered).toBe(false);
    // The chapter in front, exactly as a fresh opening has it.
    expect(shape(packer.pages.slice(0, added + 1))).toEqual(shape(fresh.slice(before - added, before + 1)));
    expect(packer.pages[0]?.[0]?.block.kind).toBe("chapter");
    packer.packBack();
    idle();
    expect(packer.numbered).toBe(true);
    expect(shape(packer.pages)).toEqual(shape(fresh));
    expect(prepended.reduce((a, b) => a + b, 0)).toBe(before);
  });

  it("a turn back from the run's first page, wherever the background has got to, puts the fresh opening's pages in front", () => {
    const heading = blocks.findIndex((b) => b.kind === "chapter" && b.chapter.id === "c8");
    const inFront = fresh.findIndex((p) => p[0]?.block.n === heading);
    let reached = false;
    for (let chunks = 0; !reached; chunks += 1) {
      const { packer, idle } = rig(blocks, 20, true);
      packer.packFrom({ n: heading + 3, from: 0 }, () => undefined);
      idle(chunks);
      if (packer.numbered) break;
      const was = packer.pages[0]?.[0]?.block.chapter.id as string;
      const added = packer.packBack();
      expect(added).toBeGreaterThan(0);
      const first = fresh.findIndex((p) => p[0]?.block === packer.pages[0]?.[0]?.block);
      expect(packer.pages[0]?.[0]?.block.kind).toBe("chapter");
      expect(shape(packer.pages)).toEqual(shape(fresh.slice(first, first + packer.pages.length)));
      // Once the background has packed into the chapter in front, the turn
      // back packs the rest of the pages in front: they are numbered. Until
      // then it packs the chapter in front of the first page packed.
      if (packer.numbered) {
        reached = true;
        expect(first).toBe(0);
      } else expect(packer.pages[0]?.[0]?.block.chapter.id).toBe(`c${Number(was.slice(1)) - 1}`);
      idle();
      expect(shape(packer.pages)).toEqual(shape(fresh));
    }
    expect(reached).toBe(true);
    expect(inFront).toBeGreaterThan(24);
  });

  it("presses made while a move waits are counted, and made after it", () => {
    const { packer, idle, pressed } = rig(blocks);
    packer.packFrom({ n: places[0] as number, from: 0 }, () => undefined);
    expect(packer.count(-1)).toBe(false); // nothing awaited: the press is the caller's
    const made: number[] = [];
    packer.whenPacked(
      () => packer.numbered,
      () => made.push(packer.pages.length),
    );
    expect(made).toEqual([]);
    for (const by of [-1, -1, -1, 1, -1, -1]) expect(packer.count(by)).toBe(true);
    idle();
    expect(made).toHaveLength(1);
    expect(pressed).toEqual([-4]);
    // A later move forgets the one awaited, and its presses.
    packer.packFrom({ n: places[1] as number, from: 0 }, () => undefined);
    packer.whenPacked(
      () => packer.numbered,
      () => made.push(-1),
    );
    packer.count(1);
    packer.forget();
    expect(packer.count(1)).toBe(false);
    idle();
    expect(made).toHaveLength(1);
    expect(pressed).toEqual([-4]);
  });
});

describe("a pack deep in a long chapter", () => {
  // Ten chapters of a few pages, then one of about eighty, then two more.
  const short = (c: number) =>
    chapter(`c${c}`, 0, scene(`c${c}s`, ...Array.from({ length: 12 }, (_, i) => para(`c${c}p${i}`, words(30 + ((c * 11 + i * 7) % 50), `c${c}p${i}w`)))));
  const long = chapter(
    "long",
    0,
    scene("long-s1", ...Array.from({ length: 120 }, (_, i) => para(`long${i}`, words(40 + ((i * 17) % 60), `l${i}w`)))),
    scene("long-s2", ...Array.from({ length: 60 }, (_, i) => para(`tail${i}`, words(40 + ((i * 13) % 60), `t${i}w`)))),
  );
  const blocks = blocksOf(book(...Array.from({ length: 10 }, (_, c) => short(c)), long, short(11), short(12)));
  const fresh = freshPages(blocks);
  const heading = blocks.findIndex((b) => b.kind === "chapter" && b.chapter.id === "long");
  const last = blocks.findIndex((b) => b.kind === "chapter" && b.chapter.id === "c11") - 1;
  const place = blocks.findIndex((b) => b.kind === "paragraph" && b.paragraph.id === "tail30");

  it("lands on the place's page in moments of bounded length, before the rest of the chapter and the chapters in front, with a fresh opening's pages and the presses made meanwhile after it", () => {
    const { packer, idle, pressed } = rig(blocks, 20, false, true, () => {
      // The place's chapter is packed whole before the pages in front are.
      expect(packer.pages.some((page) => page.some((s) => s.block.n === last && s.to === textLength(blocks[last])))).toBe(true);
    });
    const landings: { page: number; pages: number }[] = [];
    packer.packFrom({ n: place, from: 0 }, (page) => landings.push({ page, pages: packer.pages.length }));
    // Far into the chapter: one moment is not enough, and the presses made
    // meanwhile are counted.
    expect(landings).toEqual([]);
    expect(packer.landing).toBe(true);
    for (const by of [-1, -1, 1, -1]) expect(packer.count(by)).toBe(true);
    let chunks = 0;
    while (landings.length === 0 && chunks < 1_000) chunks += idle(1);
    expect(chunks).toBeGreaterThan(1);
    const [landed] = landings;
    const offset = fresh.findIndex((p) => p[0]?.block.n === heading);
    const chapterPages = fresh.findIndex((p) => p[0]?.block.n === last + 1) - offset;
    // The place's page, exactly the fresh opening's, landed on before the
    // rest of its chapter is packed.
    expect(landed).toBeDefined();
    expect(packer.pages[landed!.page]?.some((s) => s.block.n === place)).toBe(true);
    expect(landed!.pages).toBeLessThan(chapterPages);
    expect(shape(packer.pages)).toEqual(shape(fresh.slice(offset, offset + packer.pages.length)));
    expect(packer.numbered).toBe(false);
    expect(pressed).toEqual([-2]);
    expect(packer.count(-1)).toBe(false);
    idle();
    expect(landings).toHaveLength(1);
    expect(packer.numbered).toBe(true);
    expect(shape(packer.pages)).toEqual(shape(fresh));
  });

  it("a turn back from the heading of the chapter after it packs the long chapter in moments, then makes the turn and the presses made meanwhile", () => {
    const { packer, idle, pressed, prepended } = rig(blocks, 20, false, true);
    const after = last + 1;
    packer.packFrom({ n: after, from: 0 }, () => undefined);
    expect(packer.pages[0]?.[0]?.block.n).toBe(after);
    // Pressed at once: one moment packs a few pages of the long chapter,
    // the rest follows in moments of their own while the turn waits.
    expect(packer.packBack()).toBe(0);
    const first = packer.pages[0];
    const turns: number[] = [];
    packer.whenPacked(
      () => packer.pages[0] !== first,
      () => turns.push(packer.pages.length),
    );
    for (const by of [-1, -1]) expect(packer.count(by)).toBe(true);
    let chunks = 0;
    while (turns.length === 0 && chunks < 1_000) chunks += idle(1);
    expect(chunks).toBeGreaterThan(3);
    expect(turns).toHaveLength(1);
    expect(pressed).toEqual([-2]);
    // The long chapter went in front whole, exactly as a fresh opening has
    // it: the page the turn lands on is its last.
    const offset = fresh.findIndex((p) => p[0]?.block.n === after);
    const chapterPages = offset - fresh.findIndex((p) => p[0]?.block.n === heading);
    expect(prepended).toEqual([chapterPages]);
    expect(shape(packer.pages)).toEqual(shape(fresh.slice(offset - chapterPages, offset - chapterPages + packer.pages.length)));
    idle();
    expect(packer.numbered).toBe(true);
    expect(shape(packer.pages)).toEqual(shape(fresh));
  });

  it("a move made before the landing takes its place: the landing never comes after it", () => {
    const { packer, idle } = rig(blocks, 20, false, true);
    const landings: number[] = [];
    packer.packFrom({ n: place, from: 0 }, (page) => landings.push(page));
    expect(landings).toEqual([]);
    const made: number[] = [];
    // A page number that waits for the numbering: the view lands first.
    packer.whenPacked(
      () => packer.numbered,
      () => made.push(landings.length),
    );
    idle();
    expect(landings).toHaveLength(1);
    expect(made).toEqual([1]);
    // A move made at once, while the landing is still to come.
    packer.packFrom({ n: place, from: 0 }, (page) => landings.push(page));
    packer.whenPacked(
      () => true,
      () => made.push(-1),
    );
    expect(packer.landing).toBe(false);
    idle();
    expect(landings).toHaveLength(1);
    expect(made).toEqual([1, -1]);
  });
});

describe("what must not end a page", () => {
  // Twenty lines a page. A heading takes two, so a first paragraph of
  // nineteen lines is shorter than a page and taller than the room under
  // its heading.
  const opening = "lorem ".repeat(125); // 19 lines of 40 characters
  const cases: [string, Chapter[]][] = [
    ["a heading over a first paragraph taller than the room under it", [chapter("c1", 0, scene("s1", para("p1", opening), para("p2", "After.")))]],
    [
      "a break over a paragraph taller than the room left under it",
      [chapter("c1", 0, scene("s1", para("p1", words(60, "a"))), scene("s2", para("p2", opening), para("p3", "After.")))],
    ],
    ["a heading over a drop cap's paragraph", [chapter("c1", 3, scene("s1", para("p1", opening)))]],
  ];

  it.each(cases)("%s: the paragraph is shared out under it", (_name, chapters) => {
    const blocks = blocksOf(book(...chapters));
    const pages = freshPages(blocks);
    for (const page of pages) {
      const last = page[page.length - 1];
      expect(last?.block.kind === "chapter" || last?.block.kind === "break", shape([page])[0]).toBe(false);
    }
    // No page holds a heading or a break alone.
    expect(pages.some((page) => page.length === 1 && page[0]?.block.kind !== "paragraph")).toBe(false);
    // Every word once, in order.
    const spans = pages.flat().filter((s) => s.block.kind === "paragraph");
    for (let i = 1; i < spans.length; i += 1) {
      const [a, b] = [spans[i - 1] as Slice, spans[i] as Slice];
      if (a.block === b.block) expect(b.from).toBe(a.to);
    }
  });

  it("a paragraph whose hung words would reach below the foot starts the next page", () => {
    // A heading and seventeen lines leave one line, which a short paragraph
    // fills exactly; hung words under it would be cut at the foot.
    const seventeen = "lorem ".repeat(113);
    const shaped = (id: string) =>
      shape(freshPages(blocksOf(book(chapter("c1", 0, scene("s1", para("p1", seventeen), para(id, "Short."), para("p3", "After.")))))));
    expect(shaped("plain")).toEqual(["0:0-0 1:0-678 2:0-6", "3:0-6"]);
    expect(shaped("hung")).toEqual(["0:0-0 1:0-678", "2:0-6 3:0-6"]);
  });

  describe("a paragraph shared out with words hung under a line", () => {
    // Sixty-odd lines of one paragraph, under a heading or under a short
    // paragraph: its first page's cut falls at offset `cut` of the plain
    // paragraph's pages, the last line above it starting at `cut - WIDE`.
    const long = "lorem ".repeat(420);
    const opening = (id: string, under: "heading" | "paragraph") =>
      blocksOf(book(chapter("c1", 0, scene("s1", ...(under === "paragraph" ? [para("p0", "A short one.")] : []), para(id, long), para("p9", "After.")))));
    /** Each page's height with what hangs under its last block. */
    const heights = (blocks: readonly Block[]) =>
      freshPages(blocks).map((page) =>
        page.reduce((sum, slice, i) => {
          const sheet = { slice, to: slice.to };
          return sum + heightOf(sheet) + (i === page.length - 1 && hangs(sheet) ? LINE / 2 : 0);
        }, 0),
      );
    const cuts = (blocks: readonly Block[]) =>
      freshPages(blocks)
        .flat()
        .filter((s) => s.block.kind === "paragraph" && s.block.paragraph.text === long && s.to < long.length)
        .map((s) => s.to);
    const cases = (["heading", "paragraph"] as const).flatMap((under) => {
      const [cut] = cuts(opening("plain", under)) as [number];
      return [
        // Under the page's last line: that line starts the next page, and
        // every cut after it comes a line sooner.
        [under, "the first page's last line", cut - 3, cut - WIDE],
        [under, "the first page's last letter", cut - 1, cut - WIDE],
        // Under a line above the last, or the next page's first: the words
        // hang between lines, and the pages are the plain paragraph's.
        [under, "the line before the last", cut - WIDE - 1, cut],
        [under, "the next page's first line", cut + 1, cut],
      ] as const;
    });

    it.each(cases)("under a %s, words hung under %s (offset %i): the first page ends at %i", (under, _line, offset, first) => {
      const blocks = opening(`hung@${offset}`, under);
      expect(cuts(blocks)[0]).toBe(first);
      // No page's foot, words hung under its last line with it, passes the
      // page's; every cut at a line's start.
      for (const height of heights(blocks)) expect(height).toBeLessThanOrEqual(20 * LINE);
      for (const at of cuts(blocks)) expect(at % WIDE).toBe(first % WIDE);
    });
  });

  it("a break that ends a chapter, before an empty last scene, stays on its page", () => {
    const blocks = blocksOf(book(chapter("c1", 0, scene("s1", para("p1", "Short.")), scene("s2")), chapter("c2", 0, scene("s3", para("p2", "More.")))));
    expect(blocks.map((b) => b.kind)).toEqual(["chapter", "paragraph", "break", "chapter", "paragraph"]);
    expect(shape(freshPages(blocks))).toEqual(["0:0-0 1:0-6 2:0-0", "3:0-0 4:0-5"]);
  });
});
