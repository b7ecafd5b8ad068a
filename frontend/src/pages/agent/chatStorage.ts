// The stored chats of the agent page, one localStorage key per target. A write waits 800 ms so a
// stream of deltas is written once; a write still waiting when another target's chat is scheduled
// (or the page goes away) is made at once rather than dropped.
import { chatStorageKey, fromStored, parseStoredChat, toStored, type ChatEntry, type StoredRecord } from './chatRules';

export const SAVE_DELAY_MS = 800;

export function readChat(target: string): ChatEntry[] {
  try {
    return fromStored(parseStoredChat(window.localStorage.getItem(chatStorageKey(target))));
  } catch {
    return [];
  }
}

function write(target: string, records: StoredRecord[]): void {
  try {
    window.localStorage.setItem(chatStorageKey(target), JSON.stringify(records));
  } catch {
    // storage full or unavailable: the chat lives in memory only
  }
}

export function removeChat(target: string): void {
  try {
    window.localStorage.removeItem(chatStorageKey(target));
  } catch {
    // nothing stored to lose
  }
}

export class ChatSaver {
  private pending: { target: string; records: StoredRecord[]; timer: number } | null = null;

  constructor(private readonly delay = SAVE_DELAY_MS) {}

  schedule(target: string, chat: readonly ChatEntry[]): void {
    if (chat.length === 0) return;
    const records = toStored(chat);
    if (records.length === 0) return;
    if (this.pending && this.pending.target !== target) this.flush();
    this.cancel();
    const timer = window.setTimeout(() => {
      this.pending = null;
      write(target, records);
    }, this.delay);
    this.pending = { target, records, timer };
  }

  flush(): void {
    const p = this.pending;
    if (!p) return;
    window.clearTimeout(p.timer);
    this.pending = null;
    write(p.target, p.records);
  }

  // Drops a waiting write of that target (or any target): used when its chat is cleared.
  cancel(target?: string): void {
    const p = this.pending;
    if (!p || (target !== undefined && p.target !== target)) return;
    window.clearTimeout(p.timer);
    this.pending = null;
  }
}
