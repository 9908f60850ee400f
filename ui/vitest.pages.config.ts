import { defineConfig } from "vitest/config";

// The page tests drive the built page in Debian's Chromium; each file starts its own browser.
export default defineConfig({
  test: {
    include: ["tests/pages/**/*.test.ts"],
    testTimeout: 30000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
});
