import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AbortGate, ABORT_WAIT_MS } from './abortGate';
import { chatStorageKey, type ChatEntry } from './chatRules';
import { ChatSaver, readChat, SAVE_DELAY_MS } from './chatStorage';

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe('the wait after an abort', () => {
  it('lets one abort through per wait and gives the turn up after 3 s', () => {
    const gate = new AbortGate();
    const gaveUp = vi.fn();
    expect(gate.start(gaveUp)).toBe(true);
    expect(gate.start(gaveUp)).toBe(false);
    vi.advanceTimersByTime(ABORT_WAIT_MS - 1);
    expect(gaveUp).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(gaveUp).toHaveBeenCalledTimes(1);
    expect(gate.start(gaveUp)).toBe(true);
  });

  it('is closed early by the end of the turn', () => {
    const gate = new AbortGate();
    const gaveUp = vi.fn();
    gate.start(gaveUp);
    gate.settle();
    vi.advanceTimersByTime(ABORT_WAIT_MS * 2);
    expect(gaveUp).not.toHaveBeenCalled();
    expect(gate.pending).toBe(false);
  });
});

describe('chat writes', () => {
  const chat = (text: string): ChatEntry[] => [{ type: 'user', text }];
  const stored = (target: string) => localStorage.getItem(chatStorageKey(target));

  it('writes the newest chat once the changes pause', () => {
    const saver = new ChatSaver();
    saver.schedule('local', chat('a'));
    vi.advanceTimersByTime(SAVE_DELAY_MS - 100);
    saver.schedule('local', chat('ab'));
    vi.advanceTimersByTime(SAVE_DELAY_MS - 100);
    expect(stored('local')).toBeNull();
    vi.advanceTimersByTime(100);
    expect(readChat('local')).toEqual(chat('ab'));
  });

  it('writes a waiting chat at once when another target is scheduled', () => {
    const saver = new ChatSaver();
    saver.schedule('local', chat('local words'));
    saver.schedule('srv', chat('server words'));
    expect(readChat('local')).toEqual(chat('local words'));
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    expect(readChat('srv')).toEqual(chat('server words'));
  });

  it('drops a waiting write of a cleared chat and writes nothing for an empty one', () => {
    const saver = new ChatSaver();
    saver.schedule('local', chat('gone'));
    saver.cancel('local');
    saver.schedule('local', []);
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    expect(stored('local')).toBeNull();
  });
});
