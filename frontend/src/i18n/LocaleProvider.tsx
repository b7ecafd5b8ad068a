import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import { getSettings, saveSettings } from '../bridge/commands';
import type { AppSettings, LocaleId } from '../bridge/types';
import { catalogueOf, loadCatalogue, lookup } from './locale';

export interface LocaleValue {
  locale: LocaleId;
  setLocale: (locale: LocaleId) => void;
  t: (key: string) => string;
}

const LocaleContext = createContext<LocaleValue>({
  locale: 'en',
  setLocale: () => undefined,
  t: (key) => key,
});

export function useLocale(): LocaleValue {
  return useContext(LocaleContext);
}

async function persistLocale(locale: LocaleId): Promise<void> {
  let settings: AppSettings;
  try {
    settings = { ...(await getSettings()), locale };
  } catch {
    settings = { locale };
  }
  await saveSettings(settings).catch(() => undefined);
}

export function LocaleProvider({ initial, children }: { initial: LocaleId; children: ReactNode }) {
  const [locale, setLocaleState] = useState<LocaleId>(initial);
  // The locale whose catalogue is ready; texts come from it (English while a load runs).
  const [effective, setEffective] = useState<LocaleId>(catalogueOf(initial) ? initial : 'en');

  const current = useRef(initial);

  const setLocale = useCallback((next: LocaleId) => {
    current.current = next;
    setLocaleState(next);
    document.documentElement.lang = next;
    if (catalogueOf(next)) {
      setEffective(next);
    } else {
      setEffective('en');
      void loadCatalogue(next).then(() => {
        if (current.current === next && catalogueOf(next)) setEffective(next);
      });
    }
    void persistLocale(next);
  }, []);

  const value = useMemo<LocaleValue>(() => {
    const catalogue = catalogueOf(effective);
    return { locale, setLocale, t: (key: string) => lookup(catalogue, key) };
  }, [locale, effective, setLocale]);

  return <LocaleContext.Provider value={value}>{children}</LocaleContext.Provider>;
}
