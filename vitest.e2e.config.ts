// The browser tests: the test host program (named by KESTRUNE_TEST_HOST, as
// ctest sets it) serves the real page, and Debian's Chromium shows it. One
// file at a time, so that a small machine runs one browser at once.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["tests/e2e/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    // Limits against hangs only: nothing here is a measure of speed.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    teardownTimeout: 30_000,
    // A test that waits for the page to settle waits this long at most.
    expect: { requireAssertions: true, poll: { timeout: 20_000 } },
  },
});
