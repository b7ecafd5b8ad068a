import { create } from 'zustand';

export const PAGE_IDS = [
  'news',
  'projects',
  'courses',
  'models',
  'apps',
  'aiCareer',
  'myProjects',
  'localLlm',
  'ulvane',
  'feedback',
] as const;
export type PageId = (typeof PAGE_IDS)[number];

interface NavigationState {
  activePage: PageId;
  ulvanePrefill?: string;
  updateAvailable: string | null;
  setActivePage: (page: PageId) => void;
  goToUlvane: (prefill: string) => void;
  setUpdateAvailable: (version: string | null) => void;
}

export const useNavigationStore = create<NavigationState>((set) => ({
  activePage: 'news',
  ulvanePrefill: undefined,
  updateAvailable: null,
  setActivePage: (activePage) => set({ activePage }),
  goToUlvane: (ulvanePrefill) => set({ activePage: 'ulvane', ulvanePrefill }),
  setUpdateAvailable: (updateAvailable) => set({ updateAvailable }),
}));
