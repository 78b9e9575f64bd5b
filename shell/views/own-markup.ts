// The page's own markup (glyphs, the reader's mark) made into nodes. Only
// constants of the page's code go through here: text from outside is always
// set as text or as an attribute's value, never parsed as markup.

/** The nodes of a piece of the page's own markup. */
export function ownMarkup(markup: string): DocumentFragment {
  const template = document.createElement("template");
  template.innerHTML = markup;
  return template.content;
}
