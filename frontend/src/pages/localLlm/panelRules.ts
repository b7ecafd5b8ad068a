// The rules of the model panel that need no back end: shard groups and model cards of the LOCAL
// tab, memory estimates and fit labels, and the store catalogue of the STORE tab.
import type { GgufFile } from '../../bridge/types';

// --- LOCAL: files into cards ---

const SHARD = /^(.*)-(\d{5})-of-(\d{5})\.gguf$/i;

// Every file that is not a shard, in scan order, then one file per shard group: the group's first
// file by name, carrying the size of the whole group.
export function groupShardFiles(files: readonly GgufFile[]): GgufFile[] {
  const single: GgufFile[] = [];
  const groups = new Map<string, GgufFile[]>();
  for (const f of files) {
    const m = SHARD.exec(f.fileName);
    if (!m) {
      single.push(f);
      continue;
    }
    const key = `${m[1]}\u0000${m[3]}`;
    const group = groups.get(key);
    if (group) group.push(f);
    else groups.set(key, [f]);
  }
  const shards = [...groups.values()].map((g) => {
    const sorted = [...g].sort((a, b) => (a.fileName < b.fileName ? -1 : a.fileName > b.fileName ? 1 : 0));
    return { ...sorted[0], fileSize: g.reduce((sum, f) => sum + (Number.isFinite(f.fileSize) ? f.fileSize : 0), 0) };
  });
  return [...single, ...shards];
}

export interface ModelCard {
  name: string;
  icon?: string;
  sourceDir: string;
  variants: GgufFile[];
}

const ICON_KEYWORDS = ['qwen', 'llama', 'deepseek', 'mistral', 'phi', 'gemma', 'yi', 'internlm', 'glm', 'chatglm', 'nemotron', 'codestral', 'mixtral', 'granite'];
const CARD_SHARD_SUFFIX = /-\d{5}-of-\d{5}$/i;
const CARD_QUANT_SUFFIX = /[-.](q[\d_]+[a-z_]*|f16|f32|fp16|bf16)$/i;

export function cardKey(fileName: string): string {
  return fileName.replace(/\.gguf$/i, '').replace(CARD_SHARD_SUFFIX, '').replace(CARD_QUANT_SUFFIX, '');
}

const titleCase = (key: string) =>
  key
    .replace(/[-_]/g, ' ')
    .split(' ')
    .map((w) => (w ? w[0].toUpperCase() + w.slice(1) : w))
    .join(' ');

const slashed = (p: string) => p.replace(/\\/g, '/');

// The listed folder a file lies in. A folder holds a path only up to a separator, so "/m" does not
// claim "/models/x.gguf".
export function sourceDirOf(filePath: string, dirs: readonly string[]): string {
  const path = slashed(filePath);
  for (const dir of dirs) {
    const d = slashed(dir).replace(/\/+$/, '');
    if (d === '' ? path.startsWith('/') : path.startsWith(`${d}/`)) return dir;
  }
  return '';
}

export function groupModelCards(files: readonly GgufFile[], dirs: readonly string[]): ModelCard[] {
  const cards = new Map<string, ModelCard>();
  for (const f of files) {
    const key = cardKey(f.fileName);
    let card = cards.get(key);
    if (!card) {
      const lower = f.fileName.toLowerCase();
      card = { name: titleCase(key), icon: ICON_KEYWORDS.find((k) => lower.includes(k)), sourceDir: sourceDirOf(f.filePath, dirs), variants: [] };
      cards.set(key, card);
    }
    card.variants.push(f);
  }
  return [...cards.values()];
}

export function quantLabel(fileName: string): string {
  const m = /[-.](q\d[\d_]*[a-z_]*)/i.exec(fileName);
  return m ? m[1].toUpperCase() : 'Default';
}

// --- memory ---

export const estimateVramGb = (bytes: number) => Math.round((bytes / 1e9) * 1.2 * 10) / 10;

export type FitLabel = 'easy' | 'good' | 'tight' | 'heavy' | 'impossible';
export const FIT_TONE: Record<FitLabel, 'green' | 'accent' | 'yellow' | 'red'> = {
  easy: 'green',
  good: 'accent',
  tight: 'yellow',
  heavy: 'red',
  impossible: 'red',
};

// A bound belongs to the lower label; the slack keeps 2.1 GB of 3 GB (0.7000000000000001) Easy.
const AT_MOST = (ratio: number, bound: number) => ratio <= bound + 1e-9;

export function vramFitLabel(needGb: number, vramGb: number | null | undefined): FitLabel | undefined {
  if (!vramGb || !Number.isFinite(vramGb) || vramGb <= 0 || !Number.isFinite(needGb)) return undefined;
  const ratio = needGb / vramGb;
  if (AT_MOST(ratio, 0.7)) return 'easy';
  if (AT_MOST(ratio, 1)) return 'good';
  if (AT_MOST(ratio, 1.3)) return 'tight';
  if (AT_MOST(ratio, 3)) return 'heavy';
  return 'impossible';
}

// The first number in a text such as "24GB" or "~8.5 GB"; 0 without one.
export function firstNumber(text: string): number {
  const m = /\d+(?:\.\d+)?/.exec(text);
  return m ? Number(m[0]) : 0;
}

// --- STORE: the catalogue ---

export interface StoreVariant {
  quantization: string;
  files: string[];
  fileSize: number;
  recommendedVRAM: string;
}

export interface StoreEntry {
  id: string;
  name: string;
  icon: string;
  description: string;
  huggingfaceRepo: string;
  modelScopeRepo?: string;
  runtimes?: string[];
  variants: StoreVariant[];
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);

// A repository path the download may take: relative, with no ".." segment.
export function isSafeRepoPath(path: string): boolean {
  if (path === '' || /^[\\/]/.test(path) || /^[a-z]:/i.test(path)) return false;
  return !path.split(/[\\/]/).some((s) => s === '..');
}

function normalizeVariant(v: unknown): StoreVariant | undefined {
  if (!isObject(v)) return undefined;
  let files: string[];
  if (Array.isArray(v.files) && v.files.length > 0) {
    if (!v.files.every((f) => typeof f === 'string' && f !== '')) return undefined;
    files = v.files as string[];
  } else if (typeof v.fileName === 'string' && v.fileName !== '') {
    files = [v.fileName];
  } else {
    return undefined;
  }
  if (!files.every(isSafeRepoPath)) return undefined;
  return { quantization: text(v.quantization), files, fileSize: count(v.fileSize), recommendedVRAM: text(v.recommendedVRAM) };
}

export function normalizeStoreCatalogue(value: unknown): StoreEntry[] {
  if (!Array.isArray(value)) return [];
  const out: StoreEntry[] = [];
  for (const e of value) {
    if (!isObject(e) || !Array.isArray(e.variants)) continue;
    const variants = e.variants.map(normalizeVariant).filter((v): v is StoreVariant => v !== undefined);
    if (variants.length === 0) continue;
    const entry: StoreEntry = {
      id: text(e.id),
      name: text(e.name),
      icon: text(e.icon),
      description: text(e.description),
      huggingfaceRepo: text(e.huggingfaceRepo),
      variants,
    };
    if (typeof e.modelScopeRepo === 'string') entry.modelScopeRepo = e.modelScopeRepo;
    if (Array.isArray(e.runtimes)) entry.runtimes = e.runtimes.map(text);
    out.push(entry);
  }
  return out;
}

export const shownForRuntime = (e: StoreEntry, runtime: string) => (e.runtimes ?? ['llama-server']).includes(runtime);

export const lastSegment = (path: string) => {
  const parts = path.split('/');
  return parts[parts.length - 1] ?? '';
};

export function filesOnDisk(files: readonly string[], scanned: readonly GgufFile[]): boolean {
  if (files.length === 0) return false;
  const names = new Set(scanned.map((f) => f.fileName));
  return files.every((f) => names.has(lastSegment(f)));
}

// The key of a variant's transfer entry.
export const transferKeyOf = (files: readonly string[]) => (files.length > 0 ? lastSegment(files[0]) : '');

// An icon name from the catalogue becomes a path only when it is a plain file name.
export function catalogueIconPath(icon: string): string | undefined {
  return /^[A-Za-z0-9._-]+$/.test(icon) ? `./icons/models/${icon}.svg` : undefined;
}

export const displayQuantization = (q: string) => q.replace(/^UD-/, '');
export const runtimeLabel = (r: string) => (r === 'llama-server' ? 'llama.cpp' : r);
