// How the page words a failure it shows.

/** The words of an error: its message when it has one, else the error itself
 * as text (a rejected command arrives as its sentence). */
export function said(error: unknown): string {
  if (typeof error === "object" && error !== null && "message" in error) return String(error.message);
  return String(error);
}
