// Choosing the language, loading its catalogue and looking texts up.
import type { LocaleId } from '../bridge/types';
import { en } from '../locales/en';

export type Catalogue = Readonly<Record<string, string>>;

export const LOCALES: readonly { id: LocaleId; label: string }[] = [
  { id: 'en', label: 'English' },
  { id: 'zh-Hans', label: '简体中文' },
  { id: 'zh-Hant', label: '繁體中文' },
  { id: 'ja', label: '日本語' },
];

export const LOCALE_STORAGE_KEY = 'vantreel-locale';

export function resolveLocale(tag: string | null | undefined): LocaleId {
  if (!tag) return 'en';
  if (/^zh[-_](tw|hk|mo|hant)/i.test(tag)) return 'zh-Hant';
  if (/^zh/i.test(tag)) return 'zh-Hans';
  if (/^ja/i.test(tag)) return 'ja';
  return 'en';
}

export function readStoredLocaleTag(): string | null {
  try {
    return window.localStorage.getItem(LOCALE_STORAGE_KEY);
  } catch {
    return null;
  }
}

// The locale before the settings are read: the storage key, else the browser language.
export function candidateLocale(stored: string | null, browserLanguage: string | undefined): LocaleId {
  if (stored) return resolveLocale(stored);
  return resolveLocale(browserLanguage || 'en');
}

// The stored setting wins when it is a non-empty text.
export function chooseLocale(candidate: LocaleId, settingsLocale: unknown): LocaleId {
  if (typeof settingsLocale === 'string' && settingsLocale !== '') return resolveLocale(settingsLocale);
  return candidate;
}

type Loader = () => Promise<{ default: Catalogue }>;
const loaders: Record<Exclude<LocaleId, 'en'>, Loader> = {
  ja: () => import('../locales/ja'),
  'zh-Hans': () => import('../locales/zh-Hans'),
  'zh-Hant': () => import('../locales/zh-Hant'),
};

const loaded = new Map<LocaleId, Catalogue>([['en', en]]);
const inFlight = new Map<LocaleId, Promise<void>>();

export function catalogueOf(locale: LocaleId): Catalogue | undefined {
  return loaded.get(locale);
}

// Completes once the catalogue is there or its load failed; never fails. A failed load is tried
// again the next time that locale is asked for.
export function loadCatalogue(locale: LocaleId, loader: Loader | undefined = locale === 'en' ? undefined : loaders[locale]): Promise<void> {
  if (loaded.has(locale) || !loader) return Promise.resolve();
  const running = inFlight.get(locale);
  if (running) return running;
  const p = loader()
    .then((m) => {
      loaded.set(locale, m.default);
    })
    .catch((e) => {
      console.warn(`[App] locale ${locale} failed to load`, e);
    })
    .finally(() => inFlight.delete(locale));
  inFlight.set(locale, p);
  return p;
}

// For tests: forget the catalogues loaded so far.
export function resetCatalogues(): void {
  loaded.clear();
  loaded.set('en', en);
  inFlight.clear();
}

// A text of the effective locale, else English, else the key itself.
export function lookup(catalogue: Catalogue | undefined, key: string): string {
  const own = (catalogue ?? en)[key];
  if (own) return own;
  const english = en[key];
  if (english) return english;
  return key;
}

// Fills "{name}" placeholders: each by a plain replacement of its first occurrence.
export function fill(text: string, values: Record<string, string | number>): string {
  let out = text;
  for (const [name, value] of Object.entries(values)) out = out.replace(`{${name}}`, String(value));
  return out;
}
