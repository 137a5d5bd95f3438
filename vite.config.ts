import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// `make dev` starts the sidecar first and passes its address and token here: the page
// then runs without a bridge, talks to its own origin, and the proxy adds the token.
const devApi = process.env.LARKSPIRE_DEV_API;
const devToken = process.env.LARKSPIRE_DEV_TOKEN ?? '';

// The page runs on Preact's React-compatible layer: the same components at a fraction of the
// script (react-dom alone was 62 % of it).
export const reactOnPreact = [
  { find: /^react-dom\/test-utils$/, replacement: 'preact/test-utils' },
  { find: /^react-dom\/client$/, replacement: 'preact/compat/client' },
  { find: /^react-dom$/, replacement: 'preact/compat' },
  { find: /^react\/jsx-runtime$/, replacement: 'preact/jsx-runtime' },
  { find: /^react\/jsx-dev-runtime$/, replacement: 'preact/jsx-dev-runtime' },
  { find: /^react$/, replacement: 'preact/compat' },
];

export default defineConfig({
  plugins: [react(), tailwindcss()],
  resolve: { alias: reactOnPreact },
  build: { outDir: 'dist', emptyOutDir: true, assetsInlineLimit: 0 },
  server: {
    port: 5173,
    strictPort: true,
    proxy: devApi
      ? {
          '/api': {
            target: devApi,
            changeOrigin: true,
            headers: devToken ? { Authorization: `Bearer ${devToken}` } : {},
          },
        }
      : undefined,
  },
});
