import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { reactOnPreact } from '../../vite.config';

// The benchmark page: the message list and its plain baseline, built like the page.
export default defineConfig({
  root: import.meta.dirname,
  plugins: [react(), tailwindcss()],
  resolve: { alias: reactOnPreact },
  build: { outDir: '../out/page', emptyOutDir: true },
});
