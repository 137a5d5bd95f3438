import { defineConfig } from 'vite';

// Bundles the sidecar-recovery runner (TypeScript, the host's WebDriver helper) into one script.
export default defineConfig({
  publicDir: false,
  build: {
    ssr: 'bench/app/recovery.ts',
    outDir: 'bench/out/recovery',
    emptyOutDir: true,
    target: 'node20',
  },
});
