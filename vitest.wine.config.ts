// The setup's commands under Wine, through setup-test-host (named by
// KESTRUNE_SETUP_TEST_HOST, as ctest of the windows preset sets it): real
// installs in one Wine prefix, so one file and one test at a time.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["tests/wine/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    // Limits against hangs only: Wine is slow, and nothing here measures speed.
    testTimeout: 600_000,
    hookTimeout: 300_000,
    teardownTimeout: 60_000,
    expect: { requireAssertions: true, poll: { timeout: 60_000 } },
  },
});
