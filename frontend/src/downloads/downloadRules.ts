// The transfer record and what the download bar shows of it, without React.
import type { DownloadProgress } from '../bridge/types';

export interface Transfer {
  fileName: string;
  repo?: string;
  files?: string[];
  progress: number;
  downloaded: number;
  total: number;
  status: string;
  shardIndex?: number;
  shardCount?: number;
}

// Kept in the order the keys were first seen (a Map, so that a name such as "7" keeps its place).
export type Transfers = ReadonlyMap<string, Transfer>;

export const ENGINE_KEY = 'llama-server';
export const FINISHED = new Set(['completed', 'error', 'cancelled']);
export const isActive = (status: string) => status === 'downloading' || status === 'speed_test';

export const keyOfFiles = (files: readonly string[]) => {
  const parts = (files[0] ?? '').split('/');
  return parts[parts.length - 1] ?? '';
};

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const optNum = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

// The entry an event leaves: the numbers and status from the event, the repo and files of the
// download this page started, if it did.
export function applyProgress(prev: Transfer | undefined, e: DownloadProgress): Transfer {
  return {
    fileName: e.fileName,
    repo: prev?.repo,
    files: prev?.files,
    progress: num(e.progress),
    downloaded: num(e.downloaded),
    total: num(e.total),
    status: String(e.status),
    shardIndex: optNum(e.shardIndex),
    shardCount: optNum(e.shardCount),
  };
}

export function startedTransfer(repo: string, files: string[]): Transfer {
  const t: Transfer = { fileName: keyOfFiles(files), repo, files, progress: 0, downloaded: 0, total: 0, status: 'downloading' };
  if (files.length >= 2) {
    t.shardCount = files.length;
    t.shardIndex = 1;
  }
  return t;
}

const RANK: Record<string, number> = { downloading: 0, speed_test: 0, paused: 1, error: 2, completed: 3, cancelled: 4 };
export const rankOf = (status: string) => RANK[status] ?? 9;

// By status rank; equals keep the order they were first seen in.
export function orderTransfers(transfers: Transfers): Transfer[] {
  return [...transfers.values()]
    .map((t, i) => [t, i] as const)
    .sort((a, b) => rankOf(a[0].status) - rankOf(b[0].status) || a[1] - b[1])
    .map(([t]) => t);
}

const DISPLAY: Record<string, string> = { 'llama-server': 'llama.cpp', vllm: 'vLLM', sglang: 'SGLang' };

export const MAX_NAME = 32;

export function shortenName(name: string, max = MAX_NAME): string {
  if (name.length <= max) return name;
  const dot = name.lastIndexOf('.');
  if (dot > 0) {
    const ext = name.slice(dot);
    const keep = max - 3 - ext.length;
    if (keep > 0) return `${name.slice(0, keep)}...${ext}`;
  }
  return `${name.slice(0, max - 3)}...`;
}

export const displayName = (fileName: string) => shortenName(DISPLAY[fileName] ?? fileName);
