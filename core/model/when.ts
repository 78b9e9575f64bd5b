// Moments in words for the reader.

const STAMP: Intl.DateTimeFormatOptions = {
  day: "numeric",
  month: "long",
  year: "numeric",
  hour: "numeric",
  minute: "2-digit",
};

/** The full stamp of a moment (a date, milliseconds since 1970-01-01 UTC, or a
 * date text) in local time and the user's locale; empty text for a moment
 * that is not a valid date. */
export function exactly(moment: Date | number | string): string {
  // Only the three forms name a moment; anything else (null among them) names
  // none, rather than the start of 1970.
  const form = typeof moment;
  if (!(moment instanceof Date) && form !== "number" && form !== "string") return "";
  const date = new Date(moment instanceof Date ? moment.getTime() : moment);
  if (Number.isNaN(date.getTime())) return "";
  return date.toLocaleString(undefined, STAMP);
}
