// Build step: the page's content-security policy, made from what the build itself emits. Every
// inline script and style of the finished page is allowed by its SHA-256 hash; everything else
// must come from the page's own origin.
import { createHash } from 'node:crypto';
import type { Plugin } from 'vite';

const hashOf = (text: string) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

export const REMOTE_ORIGINS = [
  'https://vantreel.app',
  'https://vantreel-pulse-1327364471.cos.ap-hongkong.myqcloud.com',
  'https://lumenfold.github.io',
  'https://cdn.jsdelivr.net',
  'https://raw.githubusercontent.com',
];

export function inlineHashes(html: string, tag: 'script' | 'style'): string[] {
  const re = new RegExp(`<${tag}(\\s[^>]*)?>([\\s\\S]*?)</${tag}>`, 'gi');
  const out: string[] = [];
  for (const m of html.matchAll(re)) {
    if (tag === 'script' && /\ssrc\s*=/.test(m[1] ?? '')) continue;
    out.push(hashOf(m[2]));
  }
  return out;
}

export function policyFor(html: string): string {
  const scripts = inlineHashes(html, 'script');
  const styles = inlineHashes(html, 'style');
  return [
    "default-src 'none'",
    `script-src 'self' ${scripts.join(' ')}`.trim(),
    `style-src 'self' ${styles.join(' ')}`.trim(),
    // React sets element styles through the style object, which the policy does not govern;
    // attributes written into markup are not used.
    "img-src 'self' data:",
    "font-src 'self'",
    // The remote files the page reads itself: the maker's version index and the news and course
    // files with their mirrors.
    `connect-src 'self' ${REMOTE_ORIGINS.join(' ')}`,
    "base-uri 'none'",
    "form-action 'none'",
    "object-src 'none'",
  ].join('; ');
}

export function contentSecurityPolicy(): Plugin {
  return {
    name: 'vantreel-csp',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const meta = `<meta http-equiv="Content-Security-Policy" content="${policyFor(html)}" />`;
        return html.replace(/<head>/i, `<head>\n    ${meta}`);
      },
    },
  };
}
