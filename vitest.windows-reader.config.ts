// The reader's browser suites that reach the native side, against the
// Windows reader as built: reader-test-host --windows runs kestrune-reader.exe
// under Wine in WINEPREFIX and carries its pages to Debian's Chromium through
// the relay bridge (ctest of the windows preset sets KESTRUNE_WINDOWS_READER,
// KESTRUNE_READER_TEST_HOST and the rest). One reader in one prefix: one file
// at a time.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: [
      "tests/e2e/reader-commands.test.ts",
      "tests/e2e/reading.test.ts",
      "tests/e2e/marking.test.ts",
      "tests/e2e/reader-themes.test.ts",
    ],
    environment: "node",
    fileParallelism: false,
    // Limits against hangs only: Wine is slow, and nothing here measures speed.
    testTimeout: 300_000,
    hookTimeout: 300_000,
    teardownTimeout: 60_000,
    expect: { requireAssertions: true, poll: { timeout: 60_000 } },
  },
});
