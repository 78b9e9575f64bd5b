// What the Theme flyout lists: the named themes, then the own palettes of the
// library held at the moment it opens, the theme in force ticked.

import type { Builders } from "../views/mini-menu";
import { allThemes, chosenTheme } from "./themes";

export interface ThemeMenuOptions {
  /** Called with the chosen theme id. */
  onPick: (id: string) => unknown;
  /** False: no rows for making, changing or bringing in a palette. */
  canEdit: boolean;
}

/** Fills a Theme flyout afresh. */
export function fillThemeMenu(flyout: HTMLElement, builders: Pick<Builders, "item" | "rule">, options: ThemeMenuOptions): void {
  const inForce = chosenTheme();
  const themes = allThemes();
  const row = (theme: { id: string; name: string }) =>
    builders.item(flyout, { label: theme.name, on: theme.id === inForce, run: () => options.onPick(theme.id) });
  themes.filter((t) => !t.own).forEach(row);
  const own = themes.filter((t) => t.own);
  if (own.length > 0) {
    builders.rule(flyout);
    own.forEach(row);
  }
  // The reader cannot edit palettes: the writing program makes them.
}
