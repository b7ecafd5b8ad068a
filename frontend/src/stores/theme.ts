import { create } from 'zustand';
import { getSettings, saveSettings } from '../bridge/commands';

export type ThemeMode = 'light' | 'dark' | 'system';
export type ResolvedTheme = 'light' | 'dark';

const darkQuery = () => window.matchMedia?.('(prefers-color-scheme: dark)');
export const systemTheme = (): ResolvedTheme => (darkQuery()?.matches ? 'dark' : 'light');
export const resolveTheme = (mode: ThemeMode): ResolvedTheme => (mode === 'system' ? systemTheme() : mode);

// The style sheet holds transitions and animations off while the root carries this class.
export const FREEZE_CLASS = 'theme-switching';

// Sets the palette and remembers it for the next start's first paint. With the guard, every
// transition is held off so the whole window changes colour at once.
export function applyTheme(theme: ResolvedTheme, guard: boolean): void {
  const root = document.documentElement;
  if (guard) root.classList.add(FREEZE_CLASS);
  root.setAttribute('data-theme', theme);
  try {
    window.localStorage.setItem('theme', theme);
  } catch {
    // storage unavailable: the next start follows the system
  }
  if (guard) {
    void root.offsetHeight; // force the layout under the frozen rule
    requestAnimationFrame(() => requestAnimationFrame(() => root.classList.remove(FREEZE_CLASS)));
  }
}

interface ThemeState {
  mode: ThemeMode;
  resolved: ResolvedTheme;
  setMode: (mode: ThemeMode) => Promise<void>;
  init: () => Promise<void>;
}

export const useThemeStore = create<ThemeState>((set, get) => ({
  mode: 'system',
  resolved: typeof window === 'undefined' ? 'dark' : systemTheme(),
  async init() {
    let mode: ThemeMode = 'system';
    try {
      const s = await getSettings();
      if (s.themeMode === 'light' || s.themeMode === 'dark') mode = s.themeMode;
    } catch {
      // keep following the system
    }
    const resolved = resolveTheme(mode);
    applyTheme(resolved, false);
    set({ mode, resolved });
    darkQuery()?.addEventListener('change', () => {
      if (get().mode !== 'system') return;
      const next = systemTheme();
      applyTheme(next, true);
      set({ resolved: next });
    });
  },
  async setMode(mode) {
    const resolved = resolveTheme(mode);
    applyTheme(resolved, true);
    set({ mode, resolved });
    try {
      const s = await getSettings();
      await saveSettings({ ...s, themeMode: mode === 'system' ? null : mode });
    } catch {
      // the choice holds for this run
    }
  },
}));
