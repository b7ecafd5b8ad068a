// Fetching one course list from its mirrors.
import { looksLikeHtml } from '../pulse/pulseRules';
import type { Course } from './builtinCourses';
import type { CourseLang } from './courseRules';

export const courseMirrors = [
  { name: 'vantreel', base: 'https://vantreel.app/courses' },
  { name: 'github', base: 'https://raw.githubusercontent.com/vantreel/Vantreel/main/docs/courses' },
] as const;

export const COURSE_FILES: Record<CourseLang, string> = { en: 'en.json', zh: 'cn.json' };

export interface CourseFile {
  courses: Course[];
  categories: string[];
}

// Remote rows become plain text fields; a row without a text id, name and url is left out.
export function toCourse(v: unknown, lang: CourseLang): Course | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  if (typeof o.id !== 'string' || typeof o.name !== 'string' || typeof o.url !== 'string') return null;
  const course: Course = { id: o.id, name: o.name, url: o.url, category: typeof o.category === 'string' ? o.category : '', lang };
  if (typeof o.description === 'string') course.description = o.description;
  return course;
}

async function fetchFrom(m: { name: string; base: string }, file: string, lang: CourseLang): Promise<CourseFile> {
  const res = await fetch(`${m.base}/${file}`, { cache: 'no-cache' });
  if (!res.ok) throw new Error(`${m.name} ${res.status}`);
  const body = await res.text();
  if (looksLikeHtml(body)) throw new Error(`${m.name} returned HTML`);
  const parsed = JSON.parse(body) as { courses?: unknown; categories?: unknown } | null;
  if (!parsed || !Array.isArray(parsed.courses) || !Array.isArray(parsed.categories)) throw new Error(`${m.name} invalid shape`);
  const courses = parsed.courses.map((c) => toCourse(c, lang)).filter((c): c is Course => c !== null);
  return { courses, categories: parsed.categories.filter((c): c is string => typeof c === 'string') };
}

export async function fetchCourseFile(lang: CourseLang): Promise<CourseFile> {
  let last: unknown = null;
  for (const m of courseMirrors) {
    try {
      return await fetchFrom(m, COURSE_FILES[lang], lang);
    } catch (e) {
      last = e;
    }
  }
  throw last instanceof Error ? last : new Error(`all ${lang} mirrors failed`);
}
