import { create } from 'zustand';
import type { CareerFamily } from '../../bridge/types';

export const careerFamilies: readonly { id: CareerFamily; name: string; icon: string }[] = [
  { id: 'claude', name: 'Claude', icon: 'claudecode' },
  { id: 'codex', name: 'Codex', icon: 'codex' },
  { id: 'opencode', name: 'OpenCode', icon: 'opencode' },
  { id: 'hermes', name: 'Hermes', icon: 'hermes' },
  { id: 'mimo', name: 'MiMo', icon: 'mimocode' },
];

interface CareerState {
  selectedFamily: CareerFamily;
  setSelectedFamily: (f: CareerFamily) => void;
  refreshKey: number;
  refreshing: boolean;
  refresh: () => void;
  setRefreshing: (v: boolean) => void;
}

export const useCareerStore = create<CareerState>((set) => ({
  selectedFamily: 'claude',
  setSelectedFamily: (selectedFamily) => set({ selectedFamily }),
  refreshKey: 0,
  refreshing: false,
  refresh: () => set((s) => ({ refreshKey: s.refreshKey + 1, refreshing: true })),
  setRefreshing: (refreshing) => set({ refreshing }),
}));
