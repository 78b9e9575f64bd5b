// Identities for new marks: random version-4 UUIDs in lower-case text. Only a
// cryptographic random source will do; there is no weaker stand-in, because two
// readers' marks must never share an id when their copies come back.

const NO_SOURCE = "Kestrune needs a working crypto.getRandomValues to make paragraph ids";

/** A new random identity in the form of a version-4 UUID, lower case. */
export function newId(): string {
  const source = globalThis.crypto as Crypto | undefined;
  if (!source || typeof source.getRandomValues !== "function") throw new Error(NO_SOURCE);
  if (typeof source.randomUUID === "function") return source.randomUUID();

  const bytes = source.getRandomValues(new Uint8Array(16));
  bytes[6] = ((bytes[6] ?? 0) & 0x0f) | 0x40; // version 4
  bytes[8] = ((bytes[8] ?? 0) & 0x3f) | 0x80; // variant 10
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return [hex.slice(0, 8), hex.slice(8, 12), hex.slice(12, 16), hex.slice(16, 20), hex.slice(20)].join("-");
}
