import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { contentSecurityPolicy } from './csp';
import { toolPages } from './toolPages';

// The brand face the page declares inline, under the fixed name it asks for.
function brandFont(): Plugin {
  const source = fileURLToPath(
    new URL('./node_modules/@fontsource/lora/files/lora-latin-700-italic.woff2', import.meta.url),
  );
  return {
    name: 'vantreel-brand-font',
    apply: 'build',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'fonts/Lora-BoldItalic.woff2', source: readFileSync(source) });
    },
  };
}

export default defineConfig({
  plugins: [react(), brandFont(), contentSecurityPolicy(), toolPages()],
  base: './',
  build: { outDir: 'dist', emptyOutDir: true, assetsInlineLimit: 0 },
  test: { environment: 'jsdom', setupFiles: ['./src/testSetup.ts'] },
});
