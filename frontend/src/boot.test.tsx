import { act, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bootApp } from './boot';
import { setTransport, type Transport } from './bridge/transport';
import { resetCatalogues } from './i18n/locale';

function backend(answers: Record<string, () => Promise<unknown>>) {
  const calls: string[] = [];
  const t: Transport = {
    invoke(cmd) {
      calls.push(cmd);
      return (answers[cmd] ?? (() => Promise.reject(`command ${cmd} is not available in this build`)))();
    },
    listen: () => () => undefined,
  };
  setTransport(t);
  return calls;
}

afterEach(() => {
  setTransport(undefined);
  resetCatalogues();
  document.body.replaceChildren();
  vi.restoreAllMocks();
});

describe('boot', () => {
  it('renders in the browser language when the settings cannot be read, and still reports ready', async () => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('zh-TW');
    const calls = backend({ get_settings: () => Promise.reject('settings unavailable') });
    const root = document.createElement('div');
    root.id = 'root';
    document.body.append(root);
    await act(async () => {
      await bootApp();
    });
    expect(document.documentElement.lang).toBe('zh-Hant');
    expect(await screen.findByRole('button', { name: 'AI 新聞' })).toBeTruthy();
    expect(calls).toContain('app_ready');
  });

  it('shows the boot-failure screen when there is nowhere to draw, and still reports ready', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const calls = backend({ get_settings: () => Promise.resolve({ locale: 'en' }), app_ready: () => Promise.resolve(null) });
    await bootApp();
    expect(console.error).toHaveBeenCalledWith('[main] boot failed before render:', expect.any(Error));
    expect(calls.at(-1)).toBe('app_ready');
  });

  it('shows the failure screen instead of the page after the shell saw the page process end twice', async () => {
    const calls = backend({ app_ready: () => Promise.resolve(null) });
    const root = document.createElement('div');
    root.id = 'root';
    document.body.append(root);
    window.history.replaceState(null, '', '/index.html?token=t#web-process-ended');
    const reload = vi.fn();
    vi.spyOn(window, 'location', 'get').mockReturnValue({ ...window.location, hash: window.location.hash, reload });
    await bootApp();
    expect(calls).toEqual(['app_ready']);
    expect(screen.getByRole('alert').textContent).toContain('Startup failed');
    screen.getByRole('button', { name: 'Reload' }).click();
    expect(reload).toHaveBeenCalled();
    vi.restoreAllMocks();
    expect(window.location.href).toMatch(/\/index\.html\?token=t$/);
  });
});
