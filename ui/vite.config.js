import { resolve } from 'node:path';
import { defineConfig } from 'vite';

const root = import.meta.dirname;

export default defineConfig({
  root,
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The web views load module preloads natively; the polyfill would only add code.
    modulePreload: { polyfill: false },
    // Everything stays a file of its own so the policy never has to admit inline data.
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        settings: resolve(root, 'settings.html'),
        pill: resolve(root, 'pill.html'),
      },
      // The shared bridge chunk keeps its export names, so page tests can import it as it is.
      output: { minifyInternalExports: false },
    },
  },
});
