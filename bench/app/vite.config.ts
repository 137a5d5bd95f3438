import { defineConfig } from 'vite';

// Bundles the Node-side runner (TypeScript, the host's WebDriver helper) into one script.
export default defineConfig({
  publicDir: false,
  build: {
    ssr: 'bench/app/run.ts',
    outDir: 'bench/out/app',
    emptyOutDir: true,
    target: 'node20',
  },
});
