import { createContext, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { pulseLoadAll, pulseSave } from '../../bridge/commands';
import type { NewsItem } from '../../bridge/types';
import { useLocale } from '../../i18n/LocaleProvider';
import { useProvided } from '../../ui/context';
import { fetchPulseFeedWithFallback, migrateLegacyPulseItems } from './pulseFeed';
import { isArchivable, type FeedLang } from './pulseRules';

export const FRESH_MS = 1_800_000;
const FEED_SOURCE_KEY = 'pulse:feed-source';
const metaKey = (lang: FeedLang) => `pulse:meta:${lang}`;

export interface AiPulseValue {
  items: NewsItem[];
  initialLoading: boolean;
  syncing: boolean;
  error: string | null;
  selectedDate: string | null;
  selectDate: (day: string | null) => void;
  retry: () => void;
  feedSource: FeedLang;
  setFeedSource: (lang: FeedLang) => void;
}

const Context = createContext<AiPulseValue | null>(null);
export const useAiPulse = () => useProvided(Context, 'useAiPulse must be used within an AiPulseProvider');

function readLastFetched(lang: FeedLang): number | null {
  try {
    const raw = localStorage.getItem(metaKey(lang));
    if (raw === null) return null;
    const v: unknown = JSON.parse(raw);
    const at = (v as { lastFetched?: unknown } | null)?.lastFetched;
    return typeof at === 'number' && Number.isFinite(at) ? at : null;
  } catch {
    return null;
  }
}
function writeLastFetched(lang: FeedLang, at: number) {
  try {
    localStorage.setItem(metaKey(lang), JSON.stringify({ lastFetched: at }));
  } catch {
    /* the next start fetches again */
  }
}
function storedFeedSource(): FeedLang {
  try {
    return localStorage.getItem(FEED_SOURCE_KEY) === 'en' ? 'en' : 'zh';
  } catch {
    return 'zh';
  }
}

const failureText = (e: unknown): string => {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  return text || 'Network error';
};

// The items of a feed file; a file without an item list is a fault of the feed.
function feedItems(feed: unknown): unknown[] {
  const items = (feed as { items?: unknown } | null)?.items;
  if (!Array.isArray(items)) throw new Error('feed has no items list');
  return items;
}

export function AiPulseProvider({ children }: { children: ReactNode }) {
  const { locale } = useLocale();
  const choosable = locale === 'zh-Hans';
  const [chosen, setChosen] = useState<FeedLang>(storedFeedSource);
  const feedSource: FeedLang = choosable ? chosen : 'en';
  const [items, setItems] = useState<NewsItem[]>([]);
  const [initialLoading, setInitialLoading] = useState(true);
  const [syncing, setSyncing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selectedDate, setSelectedDate] = useState<string | null>(null);
  const generation = useRef(0);
  const shown = useRef(feedSource);
  useLayoutEffect(() => {
    shown.current = feedSource;
  }, [feedSource]);

  // A change of the shown feed starts from an empty list.
  const [listedLang, setListedLang] = useState(feedSource);
  if (listedLang !== feedSource) {
    setListedLang(feedSource);
    setItems([]);
    setSelectedDate(null);
    setInitialLoading(true);
  }

  const load = useCallback(async (lang: FeedLang, force: boolean) => {
    const gen = ++generation.current;
    const live = () => gen === generation.current && shown.current === lang;
    let stored: NewsItem[] = [];
    try {
      await migrateLegacyPulseItems(lang);
      if (!live()) return;
      stored = await pulseLoadAll(lang);
    } catch {
      // The stored archive could not be read: the fetch below still may fill the page.
      stored = [];
    }
    if (!live()) return;
    setItems(stored);
    if (stored.length > 0) setInitialLoading(false);
    const last = readLastFetched(lang);
    if (!force && last !== null && Date.now() - last < FRESH_MS && stored.length > 0) {
      setInitialLoading(false);
      return;
    }
    setSyncing(true);
    setError(null);
    try {
      const fetched = feedItems(await fetchPulseFeedWithFallback(lang));
      if (!live()) return;
      await pulseSave(lang, fetched.filter(isArchivable));
      if (!live()) return;
      const fresh = await pulseLoadAll(lang);
      if (!live()) return;
      writeLastFetched(lang, Date.now());
      setItems(fresh);
    } catch (e) {
      if (live()) setError(failureText(e));
    } finally {
      if (live()) {
        setInitialLoading(false);
        setSyncing(false);
      }
    }
  }, []);

  useEffect(() => {
    void Promise.resolve().then(() => load(feedSource, false));
  }, [feedSource, load]);

  const retry = useCallback(() => void load(shown.current, true), [load]);
  const setFeedSource = useCallback(
    (lang: FeedLang) => {
      if (!choosable) return;
      try {
        localStorage.setItem(FEED_SOURCE_KEY, lang);
      } catch {
        /* the choice holds for this run */
      }
      setChosen(lang);
    },
    [choosable],
  );

  const value = useMemo<AiPulseValue>(
    () => ({ items, initialLoading, syncing, error, selectedDate, selectDate: setSelectedDate, retry, feedSource, setFeedSource }),
    [items, initialLoading, syncing, error, selectedDate, retry, feedSource, setFeedSource],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}
