import { defineConfig } from 'vite';

// Bundles the Node-side runner (TypeScript, the browser harness) into one script.
export default defineConfig({
  publicDir: false,
  build: {
    ssr: 'bench/page/run.ts',
    outDir: 'bench/out/runner',
    emptyOutDir: true,
  },
});
