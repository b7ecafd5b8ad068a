// The course catalogue: the two cached lists, their freshness, and the merge with the built-in
// lists.
import { toCourse } from './courseFeed';
import { builtinCategoriesEn, builtinCategoriesZh, builtinCoursesEn, builtinCoursesZh, type Course } from './builtinCourses';

export type CourseLang = 'en' | 'zh';
export const COURSE_FRESH_MS = 21_600_000;

export const CACHE_KEYS: Record<CourseLang, string> = { en: 'courses:cache:en:v2', zh: 'courses:cache:zh' };
const FIELDS: Record<CourseLang, { courses: string; categories: string }> = {
  en: { courses: 'enCourses', categories: 'enCategories' },
  zh: { courses: 'zhCourses', categories: 'zhCategories' },
};

export interface CachedCourses {
  courses: Course[];
  categories: string[];
  fetchedAt: number;
}

export interface CourseCatalog {
  courses: Course[];
  categoriesByLang: Record<CourseLang, string[]>;
  fetchedAt: number;
}

// A cache record that does not parse or lacks either list counts as absent.
export function parseCache(raw: string | null, lang: CourseLang): CachedCourses | null {
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw) as Record<string, unknown> | null;
    if (!v || typeof v !== 'object') return null;
    const courses = v[FIELDS[lang].courses];
    const categories = v[FIELDS[lang].categories];
    if (!Array.isArray(courses) || !Array.isArray(categories)) return null;
    const at = typeof v.fetchedAt === 'number' && Number.isFinite(v.fetchedAt) ? v.fetchedAt : 0;
    const kept = courses.map((c) => toCourse(c, lang)).filter((c): c is Course => c !== null);
    return { courses: kept, categories: categories.filter((c): c is string => typeof c === 'string'), fetchedAt: at };
  } catch {
    return null;
  }
}

export function cacheRecord(lang: CourseLang, c: CachedCourses): string {
  return JSON.stringify({ [FIELDS[lang].courses]: c.courses, [FIELDS[lang].categories]: c.categories, fetchedAt: c.fetchedAt });
}

export const isFresh = (c: CachedCourses | null, now: number) => c !== null && now - c.fetchedAt < COURSE_FRESH_MS;

export function mergeCourseCatalog(enCache: CachedCourses | null, zhCache: CachedCourses | null, now = Date.now()): CourseCatalog {
  const list = (c: CachedCourses | null, builtin: readonly Course[]) => (c && c.courses.length > 0 ? c.courses : [...builtin]);
  const cats = (c: CachedCourses | null, builtin: readonly string[]) => (c && c.categories.length > 0 ? c.categories : [...builtin]);
  const times = [enCache, zhCache].filter((c): c is CachedCourses => c !== null).map((c) => c.fetchedAt);
  return {
    courses: [...list(enCache, builtinCoursesEn), ...list(zhCache, builtinCoursesZh)],
    categoriesByLang: { en: cats(enCache, builtinCategoriesEn), zh: cats(zhCache, builtinCategoriesZh) },
    fetchedAt: times.length > 0 ? Math.max(...times) : now,
  };
}

// The host of a course link without "www.", or the link itself when it does not parse.
export function courseHost(url: string): string {
  try {
    return new URL(url).host.replace(/^www\./, '');
  } catch {
    return url;
  }
}
