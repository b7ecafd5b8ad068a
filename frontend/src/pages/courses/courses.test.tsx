import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { REMOTE_ORIGINS } from '../../../csp';
import { LocaleProvider } from '../../i18n/LocaleProvider';
import { AiCoursesProvider, useAiCourses } from './AiCoursesProvider';
import { builtinCategoriesEn, builtinCategoriesZh, builtinCoursesEn, builtinCoursesZh } from './builtinCourses';
import { courseMirrors } from './courseFeed';
import { CACHE_KEYS, courseHost, mergeCourseCatalog } from './courseRules';
import { displayLangOf } from './CoursesPage';

const HOUR = 3_600_000;
const course = (id: string, lang: 'en' | 'zh') => ({ id, name: id, url: `https://${id}.example`, category: 'X', lang });

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('the display language', () => {
  it.each([
    ['zh-Hans', 'zh'],
    ['zh-Hant', 'zh'],
    ['ja', 'en'],
    ['en', 'en'],
  ])('%s reads the %s list', (locale, lang) => expect(displayLangOf(locale)).toBe(lang));
});

describe('the catalogue', () => {
  it('takes a cached list only when it has courses, and the newer fetch time', () => {
    const now = 5_000;
    const en = { courses: [course('a', 'en')], categories: ['X'], fetchedAt: 1_000 };
    const zhEmpty = { courses: [], categories: [], fetchedAt: 2_000 };
    const c = mergeCourseCatalog(en, zhEmpty, now);
    expect(c.courses.map((x) => x.id)).toEqual(['a', ...builtinCoursesZh.map((x) => x.id)]);
    expect(c.categoriesByLang).toEqual({ en: ['X'], zh: builtinCategoriesZh });
    expect(c.fetchedAt).toBe(2_000);
    expect(mergeCourseCatalog(null, null, now).fetchedAt).toBe(now);
  });

  it('built-in lists hold their categories in order, each row in one of them', () => {
    const counts = (list: readonly { category: string }[], cats: string[]) => cats.map((c) => list.filter((x) => x.category === c).length);
    expect(counts(builtinCoursesEn, builtinCategoriesEn)).toEqual([4, 5, 1, 3, 2]);
    expect(counts(builtinCoursesZh, builtinCategoriesZh)).toEqual([1, 8, 3, 10]);
    expect(builtinCoursesEn.every((c) => c.id.startsWith('en-') && c.url.startsWith('https://'))).toBe(true);
    expect(builtinCoursesZh.every((c) => c.id.startsWith('cn-') && c.url.startsWith('https://'))).toBe(true);
    expect([builtinCoursesEn[0].category, builtinCoursesZh[0].category]).toEqual(['AI Coding', 'AI 编程']);
  });

  it.each([
    ['https://www.example.com/x', 'example.com'],
    ['https://sub.example.com', 'sub.example.com'],
    ['not a url', 'not a url'],
  ])('courseHost(%j) is %j', (url, host) => expect(courseHost(url)).toBe(host));

  it('every mirror host is one the page policy lets it read', () => {
    for (const m of courseMirrors) expect(REMOTE_ORIGINS).toContain(new URL(m.base).origin);
  });
});

function Probe() {
  const { catalog, error, syncing, initialLoading } = useAiCourses();
  return <output data-testid="probe">{JSON.stringify({ n: catalog.courses.length, error, syncing, initialLoading })}</output>;
}

describe('the refresh', () => {
  it('fetches only the list whose cache is older than six hours, skipping a bad mirror', async () => {
    const now = Date.now();
    localStorage.setItem(CACHE_KEYS.en, JSON.stringify({ enCourses: [course('e', 'en')], enCategories: ['X'], fetchedAt: now - 5 * HOUR }));
    localStorage.setItem(CACHE_KEYS.zh, JSON.stringify({ zhCourses: [course('z', 'zh')], zhCategories: ['X'], fetchedAt: now - 7 * HOUR }));
    const asked: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      asked.push(url);
      if (url.startsWith(courseMirrors[0].base)) return new Response('{"courses": []}', { status: 200 }); // no categories
      return new Response(JSON.stringify({ courses: [{ id: 'n1', name: '<b>x</b>', url: 'https://n.example' }, { id: 2 }], categories: ['Y'] }), { status: 200 });
    });
    render(
      <LocaleProvider initial="en">
        <AiCoursesProvider>
          <Probe />
        </AiCoursesProvider>
      </LocaleProvider>,
    );
    await waitFor(() => expect(JSON.parse(screen.getByTestId('probe').textContent!)).toMatchObject({ syncing: false, error: null, n: 2 }));
    expect(asked).toEqual([`${courseMirrors[0].base}/cn.json`, `${courseMirrors[1].base}/cn.json`]);
    const stored = JSON.parse(localStorage.getItem(CACHE_KEYS.zh)!);
    expect(stored.zhCourses).toEqual([{ id: 'n1', name: '<b>x</b>', url: 'https://n.example', category: '', lang: 'zh' }]);
    expect(stored.zhCategories).toEqual(['Y']);
  });

  it('without a network shows both built-in lists and keeps the failure', async () => {
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Failed to fetch');
    });
    render(
      <AiCoursesProvider>
        <Probe />
      </AiCoursesProvider>,
    );
    await waitFor(() => expect(JSON.parse(screen.getByTestId('probe').textContent!)).toMatchObject({ syncing: false, initialLoading: false, error: 'Failed to fetch' }));
    expect(JSON.parse(screen.getByTestId('probe').textContent!).n).toBe(37);
  });
});
