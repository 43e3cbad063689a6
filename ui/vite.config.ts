import { defineConfig } from "vitest/config";

// The page is served from the executable's asset table, so the build is one flat set of
// hashed files under /assets/ with absolute paths.
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    target: "es2022",
    reportCompressedSize: false,
    modulePreload: { polyfill: false },
  },
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
  },
});
