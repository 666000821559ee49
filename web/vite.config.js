import { defineConfig } from 'vite';

// The bundle is loaded from the studio's resources by Qt WebEngine (Chromium 102). Relative
// addresses and fixed file names let the build list its outputs and the resources name them.
// A classic script (no module): module scripts from the resource scheme are not guaranteed to load.
export default defineConfig({
  base: './',
  build: {
    target: 'chrome102',
    outDir: process.env.ZORV_WEB_OUT_DIR || 'dist',
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 100000000,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        format: 'iife',
        inlineDynamicImports: true,
        entryFileNames: 'viewer.js',
        assetFileNames: '[name][extname]',
      },
    },
  },
  plugins: [{
    name: 'classic-script',
    transformIndexHtml: {
      order: 'post',
      handler: (html) => html.replace(/<script type="module" crossorigin/g, '<script defer'),
    },
  }],
});
