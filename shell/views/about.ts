// The About sheet: the program's name and mark, its version and build time,
// and two links, opened outside the program by the native side. One at a
// time; it does not hold the page up while it stands.

import { exactly } from "../../core/model/when";
import { keepOwnKeys } from "./own-keys";
import { ownMarkup } from "./own-markup";
import { closeButton, dragSheet } from "./sheet";

export const ABOUT_ID = "about";

/** The two links, by the name the native side opens them by. The page holds
 * only the words it shows; the addresses belong to the native side. */
export const LINKS = [
  { which: "site", words: "kestrune.app", tooltip: "Open the website" },
  { which: "help", words: "help@kestrune.app", tooltip: "Write to help" },
] as const;

export const MAKER = "Made by Kestrune";

/** The answer of the command `about`. */
export interface AboutFacts {
  version?: string;
  built?: number | null;
  dev?: boolean;
}

export interface AboutDescription {
  /** The program's name. */
  name: string;
  /** The program's mark as the page's own markup, for a height in pixels. */
  art: (height: number) => string;
  /** The claim in the sheet's foot. */
  said: string;
  facts: () => Promise<AboutFacts | null | undefined>;
  open: (which: string) => Promise<unknown>;
  onClose?: () => void;
}

export interface AboutSheet {
  close(): void;
}

/** The two rows of facts for an answer of `about`, or for none. */
export function factRows(facts: AboutFacts | null | undefined): [string, string][] {
  if (!facts) {
    return [
      ["Version", "the browser harness"],
      ["Built", "no exe, so there is no build date"],
    ];
  }
  const version = (facts.version ?? "\u2014") + (facts.dev === true ? " \u00b7 development build" : "");
  const built = facts.built ? exactly(facts.built) : "";
  return [
    ["Version", version],
    ["Built", built === "" ? "Unknown" : built],
  ];
}

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

let standing: AboutSheet | undefined;

/** Opens the About sheet, closing one that stands. */
export function openAbout(description: AboutDescription): AboutSheet {
  standing?.close();

  const sheet = element("section", "sheet about");
  sheet.id = ABOUT_ID;
  sheet.setAttribute("role", "dialog");
  sheet.setAttribute("aria-label", `About ${description.name}`);

  let closed = false;
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.stopPropagation();
    handle.close();
  };
  const handle: AboutSheet = {
    close() {
      if (closed) return;
      closed = true;
      sheet.remove();
      document.removeEventListener("keydown", onKey, true);
      if (standing === handle) standing = undefined;
      description.onClose?.();
    },
  };

  const head = element("header", "sheet-head");
  head.append(element("h2", "sheet-title", "About"), closeButton(() => handle.close()));

  const body = element("div", "sheet-body about-body");
  const mark = element("span", "about-mark");
  mark.append(ownMarkup(description.art(44)));
  const facts = element("dl", "about-facts");
  const links = element("div", "about-links");
  for (const link of LINKS) {
    const button = element("button", "about-link", link.words);
    button.type = "button";
    button.title = link.tooltip;
    button.addEventListener("click", () => {
      description.open(link.which).catch(() => {
        button.textContent = `${link.words} (could not open)`;
      });
    });
    links.append(button);
  }
  body.append(mark, element("div", "about-name", description.name), element("div", "about-maker", MAKER), facts, links);

  const foot = element("footer", "sheet-foot");
  foot.append(element("span", "sheet-gap sheet-count", description.said));

  sheet.append(head, body, foot);
  keepOwnKeys(sheet);
  dragSheet(sheet, head);
  document.addEventListener("keydown", onKey, true);
  document.body.append(sheet);
  standing = handle;

  const fill = (answer: AboutFacts | null | undefined) => {
    const rows = factRows(answer);
    facts.replaceChildren(
      ...rows.flatMap(([term, value]) => [element("dt", "about-term", term), element("dd", "about-value", value)]),
    );
  };
  description.facts().then(
    (answer) => fill(answer),
    () => fill(undefined),
  );
  return handle;
}
