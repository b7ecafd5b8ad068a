// Pure rules of the news feed: item times and days, the language of a title, which items are
// projects, source cleaning, relative ages, the archive's month lists and the mirror order.
import type { NewsItem } from '../../bridge/types';

export type FeedLang = 'zh' | 'en';

const FUTURE_SLACK_MS = 300_000;

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

// An answer body that is a web page rather than a feed file.
export function looksLikeHtml(body: string): boolean {
  const head = body.slice(0, 200).trimStart().toLowerCase();
  return head.startsWith('<!doctype html') || head.startsWith('<html');
}

// The item's time: published, unless that lies well in the future and a seen time exists.
export function effectiveTimestamp(item: NewsItem, now = Date.now()): string {
  const published = text(item.published_at);
  const seen = text(item.first_seen_at) || text(item.last_seen_at);
  if (!published) return seen;
  const t = Date.parse(published);
  if (!Number.isNaN(t) && t - now > FUTURE_SLACK_MS && seen) return seen;
  return published;
}

const pad2 = (n: number) => String(n).padStart(2, '0');
export const localDayKey = (d: Date) => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;

// The local calendar day of a time text; its first ten characters when it does not parse.
export function itemDayKey(time: string): string {
  if (!time) return '';
  const t = Date.parse(time);
  if (Number.isNaN(t)) return time.slice(0, 10);
  return localDayKey(new Date(t));
}

const CJK = /[\u3400-\u4DBF\u4E00-\u9FFF\uF900-\uFAFF]/;
const HAN = /[\u4E00-\u9FFF]/;

export function titleLanguage(item: NewsItem): FeedLang {
  const title = text(item.title) || text(item.title_zh);
  return CJK.test(title) ? 'zh' : 'en';
}

const REPO_LINK = /^https?:\/\/(www\.)?github\.com\//i;
const HUB_LINK = /^https?:\/\/huggingface\.co\/(spaces|models|datasets)\//i;

export function isProjectItem(item: NewsItem): boolean {
  const url = text(item.url);
  if (REPO_LINK.test(url) || HUB_LINK.test(url)) return true;
  const where = `${text(item.source)} ${text(item.site_name)}`.toLowerCase();
  return where.includes('trending') || where.includes('开源');
}

// The source line of the global feed without its Chinese annotations.
export function stripCjkFromSource(source: string): string {
  let s = source.replace(/\([^()]*\)|（[^（）]*）/g, (group) => (HAN.test(group) ? '' : group));
  const tail = s.match(/[·∙•|][^·•|]*$/);
  if (tail && tail.index !== undefined && HAN.test(tail[0])) s = s.slice(0, tail.index);
  return s.replace(/\s+/g, ' ').trim();
}

export type Translate = (key: string) => string;

export function formatRelativeAge(thenMs: number, t: Translate, now = Date.now()): string {
  const s = Math.max(0, Math.floor((now - thenMs) / 1000));
  const n = (key: string, v: number) => t(key).replace('{n}', String(v));
  if (s < 60) return t('pulse.relJustNow');
  if (s < 3600) return n('pulse.relMinutes', Math.floor(s / 60));
  if (s < 86400) return n('pulse.relHours', Math.floor(s / 3600));
  return n('pulse.relDays', Math.floor(s / 86400));
}

export interface DayCount {
  day: string;
  count: number;
}
export interface MonthGroup {
  month: string;
  days: DayCount[];
}

// Days (newest first) grouped by month in the order met; a month with gaps lists every day from
// its highest down to its lowest, the filled ones with the count 0.
export function fillMonthGaps(days: readonly DayCount[]): MonthGroup[] {
  const groups: MonthGroup[] = [];
  for (const d of days) {
    const month = d.day.slice(0, 7);
    let g = groups.find((x) => x.month === month);
    if (!g) groups.push((g = { month, days: [] }));
    g.days.push(d);
  }
  return groups.map((g) => {
    if (g.days.length < 2) return g;
    const nums = g.days.map((d) => Number(d.day.slice(8, 10)));
    const hi = Math.max(...nums);
    const lo = Math.min(...nums);
    if (nums.some(Number.isNaN) || hi - lo + 1 === g.days.length) return g;
    const counts = new Map(g.days.map((d) => [Number(d.day.slice(8, 10)), d.count]));
    const filled: DayCount[] = [];
    for (let n = hi; n >= lo; n--) filled.push({ day: `${g.month}-${pad2(n)}`, count: counts.get(n) ?? 0 });
    return { month: g.month, days: filled };
  });
}

// The order in which mirrors are tried: the table rotated to begin at the last good one.
export function rotationOrder(length: number, start: number): number[] {
  if (length <= 0) return [];
  const r = ((start % length) + length) % length;
  return Array.from({ length }, (_, i) => (r + i) % length);
}

// The archive takes only items with a text id, source, title and url: one item without them
// would make it refuse the whole batch.
export function isArchivable(v: unknown): v is NewsItem {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return false;
  const o = v as Record<string, unknown>;
  return ['id', 'source', 'title', 'url'].every((k) => typeof o[k] === 'string');
}

// Feed links open only when they are web addresses.
export function isFeedLink(url: unknown): url is string {
  if (typeof url !== 'string') return false;
  try {
    const p = new URL(url.trim()).protocol;
    return p === 'http:' || p === 'https:';
  } catch {
    return false;
  }
}

// The items of one feed language and one page variant.
export function candidatesOf(items: readonly NewsItem[], lang: FeedLang, projects: boolean): NewsItem[] {
  return items.filter((it) => titleLanguage(it) === lang && isProjectItem(it) === projects);
}

export function dayCounts(items: readonly NewsItem[], now = Date.now()): DayCount[] {
  const counts = new Map<string, number>();
  for (const it of items) {
    const day = itemDayKey(effectiveTimestamp(it, now));
    if (day) counts.set(day, (counts.get(day) ?? 0) + 1);
  }
  return [...counts.entries()].sort((a, b) => (a[0] < b[0] ? 1 : a[0] > b[0] ? -1 : 0)).map(([day, count]) => ({ day, count }));
}

export function displayTitle(item: NewsItem, lang: FeedLang): string {
  if (lang === 'en' && text(item.title_en)) return text(item.title_en);
  return text(item.title_zh) || text(item.title);
}
