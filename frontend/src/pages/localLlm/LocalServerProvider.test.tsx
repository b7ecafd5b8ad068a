import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../bridge/transport';
import { LocalServerProvider } from './LocalServerProvider';
import { LocalServerProbe, localServer, type Answer } from './testing';


// A back end answering each command by the given function; an answer that is a promise is
// awaited, so a test can hold it back.
function backend(answers: Record<string, Answer>) {
  const calls: string[] = [];
  let inFlight = 0;
  let most = 0;
  setTransport({
    async invoke(cmd, args) {
      calls.push(cmd);
      inFlight += 1;
      most = Math.max(most, inFlight);
      try {
        const a = answers[cmd];
        if (!a) return null;
        return await a(args);
      } finally {
        inFlight -= 1;
      }
    },
    listen: () => () => undefined,
  });
  return { calls, most: () => most, count: (cmd: string) => calls.filter((c) => c === cmd).length };
}

async function mount() {
  render(
    <LocalServerProvider>
      <LocalServerProbe />
    </LocalServerProvider>,
  );
  await act(async () => undefined);
}

const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setTransport(undefined);
});

describe('server poll', () => {
  it('starts the next round only a second after the previous one answered', async () => {
    let release: () => void = () => undefined;
    const b = backend({
      get_llm_server_info: () => new Promise((ok) => (release = () => ok({ running: false, port: 11434 }))),
      get_llm_server_logs: () => [],
      get_models_dirs: () => [],
    });
    await mount();
    // A back end that takes ten seconds to answer gets no second call meanwhile.
    await tick(10_000);
    expect(b.count('get_llm_server_info')).toBe(1);
    release();
    await tick(999);
    expect(b.count('get_llm_server_info')).toBe(1);
    await tick(1);
    expect(b.count('get_llm_server_info')).toBe(2);
    expect(b.count('get_llm_server_logs')).toBe(1);
  });

  it('keeps polling after a failure', async () => {
    let n = 0;
    const b = backend({
      get_llm_server_info: () => (++n === 1 ? Promise.reject('broken pipe') : { running: false }),
      get_llm_server_logs: () => [],
      get_models_dirs: () => [],
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await mount();
    await tick(2000);
    expect(b.count('get_llm_server_info')).toBe(3);
    expect(warn).toHaveBeenCalledWith('[LocalServer] Poll error:', 'broken pipe');
    warn.mockRestore();
  });

  it('keeps the last lines through an empty log, and a note until the log changes', async () => {
    let logs: string[] = ['[10:00:00] ready'];
    let running = true;
    const changed = vi.fn();
    window.addEventListener('models-changed', changed);
    backend({
      get_llm_server_info: () => ({ running }),
      get_llm_server_logs: () => logs,
      get_models_dirs: () => [],
    });
    await mount();
    expect(localServer().output).toEqual(['[10:00:00] ready']);
    expect(localServer().serverRunning).toBe(true);
    act(() => localServer().appendOutput('[Error] Failed to stop: nope'));
    await tick(1000);
    expect(localServer().output).toEqual(['[10:00:00] ready', '[Error] Failed to stop: nope']);
    running = false;
    logs = [];
    await tick(1000);
    expect(localServer().serverRunning).toBe(false);
    expect(localServer().output).toEqual(['[10:00:00] ready', '[Error] Failed to stop: nope']);
    logs = ['[10:00:00] ready', '[10:00:05] Server stopped'];
    await tick(1000);
    expect(localServer().output).toEqual(logs);
    // Forgetting the last log lets the same log fill an emptied view again.
    act(() => localServer().resetOutput());
    expect(localServer().output).toEqual([]);
    await tick(1000);
    expect(localServer().output).toEqual(logs);
    expect(changed).toHaveBeenCalledTimes(2);
    window.removeEventListener('models-changed', changed);
  });
});

describe('model scan', () => {
  it('lets a later scan win over an earlier one that answers after it', async () => {
    const held: (() => void)[] = [];
    let round = 0;
    backend({
      get_llm_server_info: () => new Promise(() => undefined),
      get_models_dirs: () => ['/m'],
      // The scan of the mount waits; the one asked for next answers at once.
      scan_gguf_files: () => {
        round += 1;
        const files = [{ fileName: `round-${round}.gguf`, filePath: `/m/round-${round}.gguf`, fileSize: 1 }];
        return round === 1 ? new Promise((ok) => held.push(() => ok(files))) : files;
      },
    });
    await mount();
    await act(() => localServer().rescanModels());
    expect(localServer().ggufFiles.map((f) => f.fileName)).toEqual(['round-2.gguf']);
    await act(async () => held.forEach((release) => release()));
    expect(localServer().ggufFiles.map((f) => f.fileName)).toEqual(['round-2.gguf']);
    expect(localServer().isScanning).toBe(false);
  });

  it('joins the folders in order and keeps the last list when a scan fails', async () => {
    let fail = false;
    backend({
      get_llm_server_info: () => new Promise(() => undefined),
      get_models_dirs: () => (fail ? Promise.reject('gone') : ['/a', '/b']),
      scan_gguf_files: ({ dir }) => [{ fileName: `${String(dir).slice(1)}.gguf`, filePath: `${dir}/x.gguf`, fileSize: 1 }],
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await mount();
    expect(localServer().ggufFiles.map((f) => f.fileName)).toEqual(['a.gguf', 'b.gguf']);
    expect(localServer().modelsDirs).toEqual(['/a', '/b']);
    fail = true;
    await act(() => localServer().rescanModels());
    expect(localServer().ggufFiles).toHaveLength(2);
    expect(localServer().isScanning).toBe(false);
    expect(warn).toHaveBeenCalledWith('[LocalServer] Failed to scan models:', 'gone');
    warn.mockRestore();
  });
});
