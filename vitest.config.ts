import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { reactOnPreact } from './vite.config';

// Two kinds of tests: page logic and components under jsdom, and tests that drive a
// real browser or real processes from Node.
export default defineConfig({
  plugins: [react()],
  resolve: {
    alias: [
      // Under Node their CommonJS builds would load React itself; their module builds go
      // through the alias below.
      { find: /^@testing-library\/react$/, replacement: '@testing-library/react/dist/@testing-library/react.esm.js' },
      { find: /^lucide-react$/, replacement: 'lucide-react/dist/esm/lucide-react.mjs' },
      { find: /^react-window$/, replacement: 'react-window/dist/react-window.js' },
      ...reactOnPreact,
    ],
  },
  test: {
    // Libraries that import React go through the same alias, so that tests render on the
    // page's runtime.
    server: { deps: { inline: [/@testing-library\/react/, /react-window/, /lucide-react/, /preact/] } },
    projects: [
      {
        extends: true,
        test: { name: 'unit', environment: 'jsdom', include: ['src/**/*.test.{ts,tsx}'] },
      },
      {
        extends: true,
        test: {
          name: 'browser',
          environment: 'node',
          include: ['e2e/**/*.test.ts'],
          globalSetup: ['e2e/leftover_processes.ts'],
          testTimeout: 120000,
          hookTimeout: 180000,
          fileParallelism: false,
        },
      },
    ],
  },
});
