import { create } from 'zustand';
import { scanTools as scanToolsCommand } from '../bridge/commands';
import type { ToolInfo } from '../bridge/types';

export type Protocol = 'openai' | 'anthropic';
type Update<T> = T | ((old: T) => T);
const apply = <T>(u: Update<T>, old: T): T => (typeof u === 'function' ? (u as (o: T) => T)(old) : u);

interface ToolScanState {
  detectedTools: ToolInfo[];
  isScanning: boolean;
  modelProtocolSelection: Record<string, Protocol>;
  setDetectedTools: (u: Update<ToolInfo[]>) => void;
  setModelProtocolSelection: (u: Update<Record<string, Protocol>>) => void;
  scanTools: () => Promise<void>;
}

export const useToolScanStore = create<ToolScanState>((set, get) => ({
  detectedTools: [],
  isScanning: false,
  modelProtocolSelection: {},
  setDetectedTools: (u) => set({ detectedTools: apply(u, get().detectedTools) }),
  setModelProtocolSelection: (u) => set({ modelProtocolSelection: apply(u, get().modelProtocolSelection) }),
  async scanTools() {
    set({ isScanning: true });
    try {
      set({ detectedTools: await scanToolsCommand() });
    } finally {
      set({ isScanning: false });
    }
  },
}));
