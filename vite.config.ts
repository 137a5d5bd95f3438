import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// `make dev` starts the sidecar first and passes its address and token here: the page
// then runs without a bridge, talks to its own origin, and the proxy adds the token.
const devApi = process.env.LARKSPIRE_DEV_API;
const devToken = process.env.LARKSPIRE_DEV_TOKEN ?? '';

export default defineConfig({
  plugins: [react(), tailwindcss()],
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
