import { createContext, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useProvided } from '../../ui/context';
import { fetchCourseFile } from './courseFeed';
import { CACHE_KEYS, cacheRecord, isFresh, mergeCourseCatalog, parseCache, type CachedCourses, type CourseCatalog, type CourseLang } from './courseRules';

export interface AiCoursesValue {
  catalog: CourseCatalog;
  initialLoading: boolean;
  syncing: boolean;
  error: string | null;
  selectedCategory: string;
  setSelectedCategory: (c: string) => void;
  retry: () => void;
  // Languages whose last fetched list held no course (the built-in list shows in its place).
  emptyFeeds: readonly CourseLang[];
  // Set once a REFRESH has ended, so the page can say how it went.
  refreshed: boolean;
}

const Context = createContext<AiCoursesValue | null>(null);
export const useAiCourses = () => useProvided(Context, 'useAiCourses must be used within an AiCoursesProvider');

const LANGS: readonly CourseLang[] = ['en', 'zh'];

function readCache(lang: CourseLang): CachedCourses | null {
  try {
    return parseCache(localStorage.getItem(CACHE_KEYS[lang]), lang);
  } catch {
    return null;
  }
}
function writeCache(lang: CourseLang, c: CachedCourses) {
  try {
    localStorage.setItem(CACHE_KEYS[lang], cacheRecord(lang, c));
  } catch {
    /* kept in memory for this run */
  }
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : 'Network error');

export function AiCoursesProvider({ children }: { children: ReactNode }) {
  const [caches, setCaches] = useState<Record<CourseLang, CachedCourses | null>>(() => ({ en: readCache('en'), zh: readCache('zh') }));
  const [initialLoading, setInitialLoading] = useState(() => caches.en === null && caches.zh === null);
  const [syncing, setSyncing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selectedCategory, setSelectedCategory] = useState('all');
  const [refreshed, setRefreshed] = useState(false);
  const generation = useRef(0);

  const refresh = useCallback(async (force: boolean) => {
    const now = Date.now();
    const stale = LANGS.filter((l) => force || !isFresh(readCache(l), now));
    if (stale.length === 0) return; // both caches are fresh, so neither is missing
    const gen = ++generation.current;
    setSyncing(true);
    setError(null);
    setRefreshed(false);
    let failure: string | null = null;
    await Promise.all(
      stale.map(async (lang) => {
        try {
          const file = await fetchCourseFile(lang);
          if (gen !== generation.current) return;
          const record: CachedCourses = { ...file, fetchedAt: Date.now() };
          writeCache(lang, record);
          setCaches((old) => ({ ...old, [lang]: record }));
        } catch (e) {
          failure = messageOf(e);
        }
      }),
    );
    if (gen !== generation.current) return;
    if (failure !== null) setError(failure);
    setInitialLoading(false);
    setSyncing(false);
    if (force) setRefreshed(true);
  }, []);

  useEffect(() => {
    void Promise.resolve().then(() => refresh(false));
  }, [refresh]);

  const catalog = useMemo(() => mergeCourseCatalog(caches.en, caches.zh), [caches]);
  const emptyFeeds = useMemo(() => LANGS.filter((l) => caches[l] !== null && caches[l]?.courses.length === 0), [caches]);
  const retry = useCallback(() => void refresh(true), [refresh]);
  const value = useMemo<AiCoursesValue>(
    () => ({ catalog, initialLoading, syncing, error, selectedCategory, setSelectedCategory, retry, emptyFeeds, refreshed }),
    [catalog, initialLoading, syncing, error, selectedCategory, retry, emptyFeeds, refreshed],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}
