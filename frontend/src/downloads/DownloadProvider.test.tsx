import { useLayoutEffect } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport, type EventMessage } from '../bridge/transport';
import type { DownloadProgress } from '../bridge/types';
import { DownloadBar } from './DownloadBar';
import { DownloadProvider, useDownload } from './DownloadProvider';

type Handler = (msg: EventMessage) => void;

// A back end whose download_model waits until the test settles it.
function backend() {
  const calls: [string, Record<string, unknown>][] = [];
  const listeners = new Set<Handler>();
  let settle: { resolve: (v: unknown) => void; reject: (e: unknown) => void } | undefined;
  setTransport({
    invoke(cmd, args) {
      calls.push([cmd, args]);
      if (cmd === 'download_model') return new Promise((resolve, reject) => (settle = { resolve, reject }));
      return Promise.resolve(null);
    },
    listen(_event, handler) {
      listeners.add(handler);
      return () => listeners.delete(handler);
    },
  });
  return {
    calls,
    listeners,
    emit: (payload: DownloadProgress) => act(() => listeners.forEach((h) => h({ event: 'download-progress', payload }))),
    fail: (e: unknown) => act(async () => settle?.reject(e)),
  };
}

const starter: { current: (repo: string, files: string[]) => Promise<void> } = { current: () => Promise.resolve() };
const start = (repo: string, files: string[]) => starter.current(repo, files);
function Starter() {
  const { startDownload } = useDownload();
  useLayoutEffect(() => {
    starter.current = startDownload;
  });
  return null;
}

async function mount() {
  render(
    <DownloadProvider>
      <Starter />
      <DownloadBar />
    </DownloadProvider>,
  );
  await act(async () => undefined);
}

const ev = (fileName: string, status: string, extra: Partial<DownloadProgress> = {}): DownloadProgress => ({ fileName, status, progress: 0, downloaded: 0, total: 0, ...extra });
const bar = () => screen.queryByTestId('download-bar');

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setTransport(undefined);
});

describe('download bar', () => {
  it('shows nothing before a transfer, then the event, and removes a finished one after 5 s', async () => {
    const b = backend();
    await mount();
    expect(bar()).toBeNull();
    b.emit(ev('m.gguf', 'downloading', { progress: 35, downloaded: 350_000_000, total: 1_000_000_000 }));
    expect(bar()?.textContent).toContain('m.gguf');
    expect(bar()?.textContent).toContain('35%');
    expect(bar()?.textContent).toContain('350 MB/1.0 GB');
    b.emit(ev('m.gguf', 'completed', { progress: 100 }));
    expect(bar()?.textContent).toContain('status.complete');
    // Later events of the key do not hold the removal back.
    await act(() => vi.advanceTimersByTimeAsync(4000));
    b.emit(ev('m.gguf', 'completed', { progress: 100 }));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(bar()).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(bar()).toBeNull();
  });

  it('keeps an entry that a new download of the same key started within the 5 s', async () => {
    const b = backend();
    await mount();
    b.emit(ev('m.gguf', 'completed', { progress: 100 }));
    await act(() => vi.advanceTimersByTimeAsync(3000));
    act(() => void start('org/r', ['dir/m.gguf']));
    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(screen.getByTestId('download-row').dataset.status).toBe('downloading');
    expect(b.calls.filter(([c]) => c === 'download_model')).toEqual([['download_model', { repo: 'org/r', files: ['dir/m.gguf'] }]]);
  });

  it.each([
    ['a running download', [] as string[], 'error'],
    ['a paused download', ['paused'], 'paused'],
    ['a cancelled download', ['cancelled'], 'cancelled'],
  ])('turns a rejected call of %s into %s', async (_n, events, status) => {
    const b = backend();
    await mount();
    act(() => void start('org/r', ['a-00001-of-00002.gguf', 'a-00002-of-00002.gguf']));
    expect(screen.getByTestId('download-shard').textContent).toBe('shard 1/2');
    for (const s of events) b.emit(ev('a-00001-of-00002.gguf', s, { shardIndex: 2, shardCount: 2, downloaded: 10, total: 20 }));
    await b.fail('Download paused');
    expect(screen.getByTestId('download-row').dataset.status).toBe(status);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(bar() === null).toBe(status !== 'paused');
  });

  it('resumes a paused download with its repo and files, and cancels with them', async () => {
    const b = backend();
    await mount();
    act(() => void start('org/r', ['d/a-00001-of-00002.gguf', 'd/a-00002-of-00002.gguf']));
    b.emit(ev('a-00001-of-00002.gguf', 'paused', { downloaded: 5, total: 20 }));
    expect(bar()?.textContent).toContain('0%');
    expect(bar()?.textContent).toContain('download.pause');
    expect(screen.queryByRole('button', { name: 'aria.pause' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'aria.resume' }));
    fireEvent.click(screen.getByRole('button', { name: 'aria.cancel' }));
    await act(async () => undefined);
    const files = ['d/a-00001-of-00002.gguf', 'd/a-00002-of-00002.gguf'];
    expect(b.calls.filter(([c]) => c !== 'pause_download')).toEqual([
      ['download_model', { repo: 'org/r', files }],
      ['download_model', { repo: 'org/r', files }],
      ['cancel_download', { files }],
    ]);
  });

  it('shows the engine without a pause button and cancels it with null; a second active one is "in queue"', async () => {
    const b = backend();
    await mount();
    b.emit(ev('done.gguf', 'completed'));
    b.emit(ev('llama-server', 'downloading', { progress: 10 }));
    b.emit(ev('other.gguf', 'speed_test'));
    expect(screen.getByTestId('download-row').textContent).toContain('llama.cpp');
    expect(screen.getByTestId('download-queue').textContent).toBe('+1 download.inQueue');
    expect(screen.queryByRole('button', { name: 'aria.pause' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'aria.cancel' }));
    await act(async () => undefined);
    expect(b.calls).toContainEqual(['cancel_download', { files: null }]);
  });
});
