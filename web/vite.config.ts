/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'

// The build lands where the hub embeds it: cmd/server/src/dist.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    outDir: '../cmd/server/src/dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // Every target browser supports module preloading natively.
    modulePreload: { polyfill: false },
    // Keep fonts as files under /assets instead of inlining them.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'happy-dom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // The machine is shared with other builds; a page test can take seconds there.
    testTimeout: 20_000,
    unstubGlobals: true,
  },
})
