import { afterEach, describe, expect, it, vi } from 'vitest';
import { subscribe } from './events';
import { appWindow, getAppVersion, openWithSystem, type ShellScriptApi } from './shell';
import { setTransport, type Transport } from './transport';

function recorder() {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const t: Transport = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      return Promise.resolve(cmd === 'plugin:app|version' ? '1.2.3' : null);
    },
    listen: () => () => undefined,
  };
  setTransport(t);
  return calls;
}

afterEach(() => {
  setTransport(undefined);
  delete window.__VANTREEL__;
});

describe('shell services', () => {
  it('fall back to the named shell operations without the shell object', async () => {
    const calls = recorder();
    await appWindow.minimize();
    await appWindow.setSize(1400, 900);
    await openWithSystem('https://example.org/');
    expect(await getAppVersion()).toBe('1.2.3');
    expect(calls).toEqual([
      { cmd: 'plugin:window|minimize', args: {} },
      { cmd: 'plugin:window|set_size', args: { width: 1400, height: 900 } },
      { cmd: 'plugin:shell|open', args: { path: 'https://example.org/' } },
      { cmd: 'plugin:app|version', args: {} },
    ]);
  });

  it('go through the shell object when the shell injected one', async () => {
    const calls = recorder();
    const minimize = vi.fn(() => Promise.resolve());
    const setSize = vi.fn(() => Promise.resolve());
    const onCloseRequested = vi.fn(() => Promise.resolve(() => undefined));
    window.__VANTREEL__ = {
      window: { getCurrentWindow: () => ({ minimize, setSize, onCloseRequested }) },
      app: { getVersion: () => Promise.resolve('9.9.9') },
    } as unknown as ShellScriptApi;
    await appWindow.minimize();
    await appWindow.setSize(1400, 900);
    await appWindow.onCloseRequested(() => undefined);
    expect(await getAppVersion()).toBe('9.9.9');
    expect(minimize).toHaveBeenCalledOnce();
    expect(setSize).toHaveBeenCalledWith({ width: 1400, height: 900 });
    expect(onCloseRequested).toHaveBeenCalledOnce();
    expect(calls).toEqual([]);
  });

  it('hear resizes from the page itself without the shell object', async () => {
    const seen = vi.fn();
    const stop = await appWindow.onResized(seen);
    window.dispatchEvent(new Event('resize'));
    stop();
    window.dispatchEvent(new Event('resize'));
    expect(seen).toHaveBeenCalledOnce();
  });
});

describe('subscribe', () => {
  it('removes a handler whose owner went away before the registration completed', async () => {
    let release!: (u: () => void) => void;
    const unlisten = vi.fn();
    const stop = subscribe(() => new Promise((ok) => (release = ok)));
    stop();
    release(unlisten);
    await Promise.resolve();
    await Promise.resolve();
    expect(unlisten).toHaveBeenCalledOnce();
  });
});
