// The quill: the mark of Kestrune's own writing program, drawn inline so that
// it takes the colour of whatever holds it. The setup page puts it into its
// band only for a setup that carries that program.

/** The mark's width over its height. */
export const MARK_RATIO = 1.0696;

// The drawing lives in a box of 100 × 100 units, stretched over the viewBox
// (2396 × 2240 from 92, 154): the vane with the shaft cut out of it by the
// even-odd rule, and the nib below it.
const TO_BOX = "matrix(23.96,0,0,22.4,92,154)";
const VANE =
  "M98 1C72 4 45 19 27 45C20 56 15 68 12 80L16 82C30 60 52 36 80 16C58 38 38 60 24 80C43 73 62 60 76 44C88 30 96 16 98 1Z" +
  "M77 21C60 36 44 53 31 70C45 62 58 51 69 38C73 33 76 27 77 21Z";
const NIB = "M12 80L2 99L5 100L16 82Z";

/** The mark's markup, `height` pixels high (16 when none is given). The
 * height only holds until a style sheet sizes the mark. */
export function mark(height = 16): string {
  const width = Math.round(height * MARK_RATIO * 100) / 100;
  return (
    `<svg class="mark" viewBox="92 154 2396 2240" width="${width}" height="${height}" ` +
    `fill="currentColor" fill-rule="evenodd" clip-rule="evenodd" aria-hidden="true" focusable="false">` +
    `<g transform="${TO_BOX}"><path d="${VANE}"/></g>` +
    `<g transform="${TO_BOX}"><path d="${NIB}"/></g>` +
    `</svg>`
  );
}
