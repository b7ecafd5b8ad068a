// @vitest-environment node
import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { assembleToolPage, buildToolPage, TOOL_PAGES } from '../../toolPages';

const hash = (t: string) => `'sha256-${createHash('sha256').update(t, 'utf8').digest('base64')}'`;

describe('tool pages', () => {
  it.each(TOOL_PAGES.map((p) => [p.name, p] as const))('%s is one file whose policy allows exactly its inline parts', (_, page) => {
    const html = buildToolPage(process.cwd(), page);
    const script = /<script>([\s\S]*?)<\/script>/.exec(html)![1];
    const style = /<style>([\s\S]*?)<\/style>/.exec(html)![1];
    const policy = /content="([^"]+)"/.exec(html)![1];
    expect(policy).toContain(`script-src ${hash(script)};`);
    expect(policy).toContain(`style-src ${hash(style)};`);
    expect(html.match(/<script/g)).toHaveLength(1);
    expect(html).not.toMatch(/<script[^>]+src=|<link[^>]+href=/);
  });

  it('keeps a closing script tag inside the bundle from ending the element', () => {
    const html = assembleToolPage('<meta charset="UTF-8" /><script>/* page script */</script>', 'var s = "</script><b>";');
    expect(html.match(/<\/script>/g)).toHaveLength(1);
  });
});
