import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport, type Transport } from '../bridge/transport';
import type { AppSettings } from '../bridge/types';
import { resetCatalogues } from '../i18n/locale';
import { LocaleProvider, useLocale } from '../i18n/LocaleProvider';
import { applyCloseChoice, onSystemCloseRequest, titleBarClose } from './closeBehavior';
import { ErrorBoundary } from './ErrorBoundary';

// A back end holding one settings record; records every call.
function backend(settings: AppSettings | Error) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const t: Transport = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      if (cmd === 'get_settings') return settings instanceof Error ? Promise.reject(settings.message) : Promise.resolve(settings);
      return Promise.resolve(null);
    },
    listen: () => () => undefined,
  };
  setTransport(t);
  return calls;
}
const windowOps = (calls: { cmd: string }[]) => calls.filter((c) => c.cmd.startsWith('plugin:')).map((c) => c.cmd);

afterEach(() => {
  cleanup();
  setTransport(undefined);
  resetCatalogues();
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('close behaviour', () => {
  it.each([
    ['nothing stored', {}, true, []],
    ['chosen, but the choice is null (always ask)', { closeWindowBehaviorSet: true, closeToTray: null }, true, []],
    ['to the tray', { closeWindowBehaviorSet: true, closeToTray: true }, false, ['plugin:window|hide']],
    ['quit', { closeWindowBehaviorSet: true, closeToTray: false }, false, ['plugin:window|destroy']],
    ['a choice without the mark', { closeWindowBehaviorSet: false, closeToTray: true }, true, []],
  ] as const)('title-bar close with %s', async (_n, settings, asks, ops) => {
    const calls = backend(settings);
    expect(await titleBarClose()).toBe(asks);
    expect(windowOps(calls)).toEqual(ops);
  });

  it('asks when the settings cannot be read', async () => {
    backend(new Error('unreadable'));
    expect(await titleBarClose()).toBe(true);
  });

  it('remembers the first answer and keeps the rest of the settings', async () => {
    const calls = backend({ locale: 'ja', themeMode: null, closeToTray: null, closeWindowBehaviorSet: null, displayName: 'x' });
    await applyCloseChoice('tray');
    expect(calls.find((c) => c.cmd === 'save_settings')?.args).toEqual({
      settings: { locale: 'ja', themeMode: null, closeToTray: true, closeWindowBehaviorSet: true, displayName: 'x' },
    });
    expect(windowOps(calls)).toEqual(['plugin:window|hide']);
  });

  it('stores nothing after "always ask" and still does what was chosen', async () => {
    const calls = backend({ closeWindowBehaviorSet: true, closeToTray: null });
    await applyCloseChoice('quit');
    expect(calls.some((c) => c.cmd === 'save_settings')).toBe(false);
    expect(windowOps(calls)).toEqual(['plugin:window|destroy']);
  });

  it.each([
    ['to the tray', { closeToTray: true }, true],
    ['quit', { closeToTray: false }, false],
    ['unset', { closeToTray: null }, false],
  ])('a system close request with %s never asks', async (_n, settings, cancelled) => {
    const calls = backend(settings);
    const preventDefault = vi.fn();
    await onSystemCloseRequest({ preventDefault });
    expect(preventDefault).toHaveBeenCalledTimes(cancelled ? 1 : 0);
    expect(windowOps(calls)).toEqual(cancelled ? ['plugin:window|hide'] : []);
  });

  it('lets the window close when the handler fails', async () => {
    backend(new Error('gone'));
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const preventDefault = vi.fn();
    await onSystemCloseRequest({ preventDefault });
    expect(preventDefault).not.toHaveBeenCalled();
    expect(log).toHaveBeenCalledWith('[main] Error in close handler:', 'gone');
  });
});

describe('switching the language', () => {
  function Probe() {
    const { t, setLocale, locale } = useLocale();
    return (
      <button onClick={() => setLocale('ja')}>
        {locale}:{t('nav.news')}
      </button>
    );
  }

  it('shows English until the catalogue is in, then the new language, and saves it', async () => {
    const calls = backend({ locale: null, themeMode: 'dark' });
    render(
      <LocaleProvider initial="en">
        <Probe />
      </LocaleProvider>,
    );
    fireEvent.click(screen.getByRole('button'));
    expect(screen.getByRole('button').textContent).toBe('ja:AI News');
    expect(document.documentElement.lang).toBe('ja');
    await screen.findByText('ja:AIニュース');
    expect(calls.find((c) => c.cmd === 'save_settings')?.args).toEqual({ settings: { locale: 'ja', themeMode: 'dark' } });
  });

  it('saves only the locale when the settings cannot be read', async () => {
    const calls = backend(new Error('unreadable'));
    render(
      <LocaleProvider initial="en">
        <Probe />
      </LocaleProvider>,
    );
    fireEvent.click(screen.getByRole('button'));
    await screen.findByText('ja:AIニュース');
    await act(async () => undefined);
    expect(calls.find((c) => c.cmd === 'save_settings')?.args).toEqual({ settings: { locale: 'ja' } });
  });
});

describe('error boundary', () => {
  function Broken(): never {
    throw new TypeError('x is undefined');
  }

  it.each([
    ['the storage key', 'zh-TW', 'en', '應用程式發生錯誤'],
    ['the document language', null, 'ja', 'エラーが発生しました'],
  ])('speaks the language of %s', (_n, stored, lang, title) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    if (stored) localStorage.setItem('vantreel-locale', stored);
    document.documentElement.lang = lang;
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(document.querySelector('.failure-details')?.textContent).toMatch(/^TypeError: x is undefined\n\n/);
  });
});
