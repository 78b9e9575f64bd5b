import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["tests/page/**/*.test.ts"],
    environment: "node",
    // Limits against hangs only: a loaded machine (CI runs every suite at
    // once) can take several times the default five seconds over a search
    // that tries every case, and nothing here is a measure of speed.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
