// Fetching the feed file from its mirrors, and moving items a former version kept in local
// storage into the archive.
import { invoke } from '../../bridge/transport';
import type { NewsItem } from '../../bridge/types';
import { isArchivable, looksLikeHtml, rotationOrder, type FeedLang } from './pulseRules';

export interface Mirror {
  name: string;
  base: string;
}

export const pulseMirrorsZh: readonly Mirror[] = [
  { name: 'vantreel', base: 'https://vantreel.app/pulse' },
  { name: 'tencent-hk', base: 'https://vantreel-pulse-1327364471.cos.ap-hongkong.myqcloud.com' },
  { name: 'pages', base: 'https://lumenfold.github.io/ai-news-aggregator/data' },
  { name: 'jsdelivr', base: 'https://cdn.jsdelivr.net/gh/lumenfold/ai-news-aggregator@main/data' },
  { name: 'github-raw', base: 'https://raw.githubusercontent.com/lumenfold/ai-news-aggregator/main/data' },
];

export const pulseMirrorsEn: readonly Mirror[] = [
  { name: 'vantreel', base: 'https://vantreel.app/pulse' },
  { name: 'tencent-hk', base: 'https://vantreel-pulse-1327364471.cos.ap-hongkong.myqcloud.com' },
  { name: 'jsdelivr', base: 'https://cdn.jsdelivr.net/gh/vantreel/Vantreel@main/docs/pulse' },
  { name: 'github-raw', base: 'https://raw.githubusercontent.com/vantreel/Vantreel/main/docs/pulse' },
];

const FEEDS: Record<FeedLang, { mirrors: readonly Mirror[]; file: string }> = {
  zh: { mirrors: pulseMirrorsZh, file: 'latest-7d.json' },
  en: { mirrors: pulseMirrorsEn, file: 'latest-7d-en.json' },
};

export const FETCH_TIMEOUT_MS = 10_000;

// The mirror that answered last, per feed language; memory only.
const lastGoodMirror: Record<FeedLang, number> = { zh: 0, en: 0 };
export const resetMirrorMemory = () => {
  lastGoodMirror.zh = 0;
  lastGoodMirror.en = 0;
};
export const lastGoodMirrorOf = (lang: FeedLang) => lastGoodMirror[lang];

const errorText = (e: unknown): string => (e instanceof Error ? e.message : typeof e === 'string' ? e : '');

// One mirror: the body parsed, or a failure naming the mirror. The time limit covers the body.
async function fetchFrom(m: Mirror, file: string): Promise<unknown> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(new Error(`${m.name} timed out`)), FETCH_TIMEOUT_MS);
  try {
    const res = await fetch(`${m.base}/${file}`, { cache: 'no-cache', signal: abort.signal });
    if (!res.ok) throw new Error(`${m.name} ${res.status}`);
    const body = await res.text();
    if (looksLikeHtml(body)) throw new Error(`${m.name} returned HTML`);
    try {
      return JSON.parse(body);
    } catch {
      throw new Error(`${m.name} bad JSON`);
    }
  } finally {
    clearTimeout(timer);
  }
}

export async function fetchPulseFeed(lang: FeedLang): Promise<unknown> {
  const { mirrors, file } = FEEDS[lang];
  let last: unknown = null;
  for (const i of rotationOrder(mirrors.length, lastGoodMirror[lang])) {
    try {
      const body = await fetchFrom(mirrors[i], file);
      lastGoodMirror[lang] = i;
      return body;
    } catch (e) {
      last = e;
    }
  }
  throw last instanceof Error ? last : new Error(errorText(last) || 'all mirrors failed');
}

// The global feed falls back to the bilingual one; what comes back is then the global feed.
export async function fetchPulseFeedWithFallback(lang: FeedLang): Promise<unknown> {
  if (lang === 'zh') return fetchPulseFeed('zh');
  try {
    return await fetchPulseFeed('en');
  } catch (e) {
    console.warn('[pulse] EN feed unavailable, falling back to bilingual feed:', e);
    return fetchPulseFeed('zh');
  }
}

// Items a former version kept in local storage go to the archive once. Its own save is not the
// logged wrapper: a refused save must leave both keys for the next launch.
export async function migrateLegacyPulseItems(lang: FeedLang): Promise<void> {
  const flag = `pulse:migrated-to-disk:${lang}`;
  const legacy = `pulse:items:${lang}`;
  try {
    if (localStorage.getItem(flag) === '1') return;
    const raw = localStorage.getItem(legacy);
    if (raw !== null) {
      const stored: unknown = JSON.parse(raw);
      const items: NewsItem[] = Array.isArray(stored) ? stored.filter(isArchivable) : [];
      if (items.length > 0) await invoke('pulse_save', { lang, items });
    }
    localStorage.removeItem(legacy);
    localStorage.setItem(flag, '1');
  } catch {
    console.warn(`[pulse] migrate ${lang} failed, will retry next launch`);
  }
}
