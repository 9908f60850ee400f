import { defineConfig } from "vitest/config";

// The program serves the built page from its own origin (app://localhost/), so every asset is addressed from
// the root. One script and one stylesheet, with content hashes in their names, is what the shell embeds.
export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: "es2020",
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  test: {
    include: ["tests/unit/**/*.test.{ts,tsx}"],
  },
});
