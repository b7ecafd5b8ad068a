// The career page's arithmetic: day buckets of the heatmap points, the five statistics, the
// 30-week grid with its levels, the animation's timing, and the relative time of a session.
import type { HeatmapPoint } from '../../bridge/types';
import { localDayKey } from '../pulse/pulseRules';

export { localDayKey };

export const TOKEN_ESTIMATE_FACTOR = 12;
export const SESSION_PAGE_SIZE = 30;
export const WEEKS = 30;
const DAY_MS = 86_400_000;

export interface Point {
  ts: number;
  count: number;
}

export function toPoints(raw: readonly HeatmapPoint[]): Point[] {
  return raw.flatMap((p) => (typeof p.ts === 'number' && typeof p.count === 'number' ? [{ ts: p.ts, count: p.count }] : []));
}

export interface DayBuckets {
  messages: Map<string, number>;
  sessions: Map<string, number>;
}

export function bucketHeatmapPoints(points: readonly Point[]): DayBuckets {
  const messages = new Map<string, number>();
  const sessions = new Map<string, number>();
  for (const p of points) {
    const day = localDayKey(new Date(p.ts * 1000));
    messages.set(day, (messages.get(day) ?? 0) + p.count);
    sessions.set(day, (sessions.get(day) ?? 0) + 1);
  }
  return { messages, sessions };
}

const dayFromKey = (key: string) => {
  const [y, m, d] = key.split('-').map(Number);
  return new Date(y, m - 1, d);
};
const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);

// The longest run of consecutive calendar days among the given day keys.
export function longestStreak(days: Iterable<string>): number {
  const sorted = [...new Set(days)].sort();
  let best = 0;
  let run = 0;
  let prev: string | null = null;
  for (const day of sorted) {
    run = prev !== null && localDayKey(addDays(dayFromKey(prev), 1)) === day ? run + 1 : 1;
    best = Math.max(best, run);
    prev = day;
  }
  return best;
}

export interface CareerStats {
  sessions: number;
  messages: number;
  tokens: number;
  activeDays: number;
  longestStreak: number;
}

export function computeCareerStats(points: readonly Point[], tokenBytes: number): CareerStats {
  const { sessions } = bucketHeatmapPoints(points);
  return {
    sessions: points.length,
    messages: points.reduce((s, p) => s + p.count, 0),
    tokens: Math.round(tokenBytes * TOKEN_ESTIMATE_FACTOR),
    activeDays: sessions.size,
    longestStreak: longestStreak(sessions.keys()),
  };
}

export function formatCompactCount(n: number): string {
  const short = (v: number, unit: string) => `${(Math.round(v * 10) / 10).toFixed(1).replace(/\.0$/, '')}${unit}`;
  if (n < 1000) return n.toLocaleString();
  if (n < 1_000_000) return short(n / 1000, 'K');
  if (n < 1_000_000_000) return short(n / 1_000_000, 'M');
  return short(n / 1_000_000_000, 'B');
}

export interface GridCell {
  date: Date;
  key: string;
  count: number;
  level: number;
  future: boolean;
}

export function heatLevel(count: number, max: number, future = false): number {
  if (future || count <= 0) return 0;
  if (max <= 1) return 1;
  const q = Math.sqrt(count) / Math.sqrt(max);
  if (q > 0.75) return 4;
  if (q > 0.5) return 3;
  if (q > 0.25) return 2;
  return 1;
}

// 30 columns of 7 days, Sunday on top, ending with the Saturday of this week; column by column.
export function buildHeatmapGrid(messages: ReadonlyMap<string, number>, now = new Date()): GridCell[] {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const last = addDays(today, 6 - today.getDay());
  const cells: Omit<GridCell, 'level'>[] = [];
  for (let c = 0; c < WEEKS; c++) {
    for (let r = 0; r < 7; r++) {
      const date = addDays(last, -((WEEKS - 1 - c) * 7 + (6 - r)));
      const key = localDayKey(date);
      cells.push({ date, key, count: messages.get(key) ?? 0, future: date > today });
    }
  }
  const max = cells.reduce((m, c) => Math.max(m, c.count), 0);
  return cells.map((c) => ({ ...c, level: heatLevel(c.count, max, c.future) }));
}

// Animation timing of the grid.
export const STEP_MS = 30;
export const CELL_MS = 450;
export const PHASE_MS = (WEEKS - 1) * STEP_MS + 150 + CELL_MS;
export const cellDelay = (i: number) => Math.max(0, (WEEKS - 1 - Math.floor(i / 7)) * STEP_MS + (((i * 0.6180339887) % 1) - 0.5) * 300);
const fract = (x: number) => x - Math.floor(x);
export const loadOpacity = (i: number) => 0.28 + 0.54 * fract(Math.sin(i * 12.9898 + 78.233) * 43758.5453);
export const easeOut = (t: number) => {
  const c = Math.min(1, Math.max(0, t));
  return 1 - (1 - c) * (1 - c);
};

// A saved time: a date text, else seconds or milliseconds, else now.
export function parseSavedAt(v: unknown, now = Date.now()): number {
  if (typeof v === 'string' && v.trim() !== '' && Number.isNaN(Number(v))) {
    const t = Date.parse(v);
    if (!Number.isNaN(t)) return t;
  }
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  if (Number.isFinite(n) && n > 0) return n < 100_000_000_000 ? n * 1000 : n;
  return now;
}

export type RelativeTime = { key: string; days?: number } | { date: Date };

export function relativeSessionTime(savedMs: number, now: number): RelativeTime {
  const diff = now - savedMs;
  if (diff < 3_600_000) return { key: 'aiCareer.timeJustNow' };
  const saved = new Date(savedMs);
  if (localDayKey(saved) === localDayKey(new Date(now))) return { key: 'aiCareer.timeToday' };
  if (localDayKey(saved) === localDayKey(new Date(now - DAY_MS))) return { key: 'aiCareer.timeYesterday' };
  const days = Math.floor(diff / DAY_MS);
  if (days < 7) return { key: 'aiCareer.timeDaysAgo', days };
  return { date: saved };
}
