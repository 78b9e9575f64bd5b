// The page benchmarks: real pages in Chromium through the test hosts, like
// the browser tests, printing figures. Run by the `reading_bench` target.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["tests/bench/**/*_bench.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
});
