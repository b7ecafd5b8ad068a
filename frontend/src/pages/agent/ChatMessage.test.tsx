import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/react';
import { ChatMessage } from './ChatMessage';

vi.mock('../../bridge/shell', () => ({ openWithSystem: vi.fn(() => Promise.resolve()) }));
import { openWithSystem } from '../../bridge/shell';

const PROBE = [
  'Hello <img src=x onerror="window.__pwned=1"> <script>window.__pwned=2</script>',
  '[run](javascript:window.__pwned=3) [mail](mailto:a@example.com) [web](https://example.com/x)',
  '![leak](http://127.0.0.1:9/leak.png)',
  '| a | b |\n|---|---|\n| 1 | ~~2~~ |',
].join('\n\n');

describe('model text', () => {
  it('never becomes markup, never loads an image and opens only web and mail links', () => {
    const { container } = render(<ChatMessage role="assistant" text={PROBE} />);
    expect(container.querySelector('img, script, iframe')).toBeNull();
    expect(container.querySelector('[onerror]')).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror=');
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
    // GFM: the table and the strike-through are drawn.
    expect(container.querySelector('table del')?.textContent).toBe('2');

    const links = Array.from(container.querySelectorAll('a'));
    const byText = (t: string) => links.find((a) => a.textContent?.includes(t))!;
    expect(byText('run').getAttribute('href')).toBeNull();
    fireEvent.click(byText('run'));
    expect(openWithSystem).not.toHaveBeenCalled();
    fireEvent.click(byText('web'));
    fireEvent.click(byText('mail'));
    fireEvent.click(byText('leak'));
    expect(vi.mocked(openWithSystem).mock.calls.map((c) => c[0])).toEqual([
      'https://example.com/x',
      'mailto:a@example.com',
      'http://127.0.0.1:9/leak.png',
    ]);
  });

  it('renders nothing for an answer that was only reasoning, and keeps user text as typed', () => {
    expect(render(<ChatMessage role="assistant" text="<think>plan</think>" />).container.textContent).toBe('');
    const user = render(<ChatMessage role="user" text={'**not bold** <b>x</b>'} />);
    expect(user.container.querySelector('b, strong')).toBeNull();
    expect(user.container.textContent).toBe('**not bold** <b>x</b>');
  });
});
