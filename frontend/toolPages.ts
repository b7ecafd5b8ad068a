// Build step: the two tool pages. Each is one HTML file with its style and script inline (its
// script bundled from src/tools), and a content-security policy that allows exactly those
// inline parts by hash. The pages talk to the user's model endpoint, wherever it is.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { buildSync } from 'esbuild';
import type { Plugin } from 'vite';
import { inlineHashes } from './csp';

export const TOOL_PAGES = [
  { name: 'reversi', template: 'src/tools/reversi/reversi.html', entry: 'src/tools/reversi/page.ts' },
  { name: 'translator', template: 'src/tools/translator/translator.html', entry: 'src/tools/translator/page.ts' },
] as const;

const SCRIPT_SLOT = '<script>/* page script */</script>';

export function toolPolicyFor(html: string): string {
  return [
    "default-src 'none'",
    `script-src ${inlineHashes(html, 'script').join(' ')}`,
    `style-src ${inlineHashes(html, 'style').join(' ')}`,
    "img-src 'none'",
    // The model endpoint is the user's choice: any web address, loopback included.
    'connect-src http: https:',
    "base-uri 'none'",
    "form-action 'none'",
    "object-src 'none'",
  ].join('; ');
}

export function assembleToolPage(template: string, script: string): string {
  if (!template.includes(SCRIPT_SLOT)) throw new Error('the tool page template has no script slot');
  // A "</script" inside the bundle would end the element early.
  const safe = script.replace(/<\/script/gi, '<\\/script');
  const html = template.replace(SCRIPT_SLOT, () => `<script>\n${safe}</script>`);
  const meta = `<meta http-equiv="Content-Security-Policy" content="${toolPolicyFor(html)}" />`;
  return html.replace('<meta charset="UTF-8" />', () => `<meta charset="UTF-8" />\n    ${meta}`);
}

export function buildToolPage(root: string, page: (typeof TOOL_PAGES)[number]): string {
  const bundled = buildSync({
    entryPoints: [`${root}/${page.entry}`],
    bundle: true,
    format: 'iife',
    target: 'es2020',
    minify: true,
    write: false,
    charset: 'utf8',
    legalComments: 'none',
  });
  return assembleToolPage(readFileSync(`${root}/${page.template}`, 'utf8'), bundled.outputFiles[0].text);
}

export function toolPages(): Plugin {
  const root = fileURLToPath(new URL('.', import.meta.url));
  return {
    name: 'vantreel-tool-pages',
    apply: 'build',
    generateBundle() {
      for (const page of TOOL_PAGES)
        this.emitFile({ type: 'asset', fileName: `tools/${page.name}.html`, source: buildToolPage(root, page) });
    },
  };
}
