// One record of every transfer the back end reports, for the whole run: the download bar shows
// it, the Local LLM page reads engine progress and variant states from it and starts downloads.
import { createContext, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { cancelDownload as cancelCommand, downloadModel, pauseDownload as pauseCommand } from '../bridge/commands';
import { onDownloadProgress, subscribe } from '../bridge/events';
import type { DownloadProgress } from '../bridge/types';
import { useProvided } from '../ui/context';
import { applyProgress, FINISHED, keyOfFiles, startedTransfer, type Transfer, type Transfers } from './downloadRules';

export const REMOVE_AFTER_MS = 5000;

export interface DownloadValue {
  downloads: Transfers;
  startDownload: (repo: string, files: string[]) => Promise<void>;
  pauseDownload: () => Promise<void>;
  cancelDownload: (files?: string[] | null) => Promise<void>;
}

const DownloadContext = createContext<DownloadValue | null>(null);
export const useDownload = () => useProvided(DownloadContext, 'useDownload must be used within DownloadProvider');

export function DownloadProvider({ children }: { children: ReactNode }) {
  const [downloads, setDownloads] = useState<Transfers>(() => new Map());
  // The latest record, for the steps that read it after an await.
  const latest = useRef<Transfers>(downloads);
  const timers = useRef(new Map<string, number>());

  const update = useCallback((edit: (m: Map<string, Transfer>) => void) => {
    const next = new Map(latest.current);
    edit(next);
    latest.current = next;
    setDownloads(next);
  }, []);

  const clearTimer = useCallback((key: string) => {
    const t = timers.current.get(key);
    if (t !== undefined) window.clearTimeout(t);
    timers.current.delete(key);
  }, []);

  const removeLater = useCallback(
    (key: string) => {
      clearTimer(key);
      timers.current.set(
        key,
        window.setTimeout(() => {
          timers.current.delete(key);
          update((m) => m.delete(key));
        }, REMOVE_AFTER_MS),
      );
    },
    [clearTimer, update],
  );

  useEffect(() => {
    const all = timers.current;
    const stop = subscribe(() =>
      onDownloadProgress((e: DownloadProgress) => {
        if (!e || typeof e.fileName !== 'string') return;
        update((m) => m.set(e.fileName, applyProgress(m.get(e.fileName), e)));
        if (FINISHED.has(String(e.status))) removeLater(e.fileName);
      }),
    );
    return () => {
      stop();
      for (const t of all.values()) window.clearTimeout(t);
      all.clear();
    };
  }, [update, removeLater]);

  const startDownload = useCallback(
    async (repo: string, files: string[]) => {
      if (files.length === 0) return;
      const key = keyOfFiles(files);
      clearTimer(key);
      update((m) => m.set(key, startedTransfer(repo, files)));
      try {
        await downloadModel(repo, files);
      } catch (e) {
        console.warn('[DownloadContext] Download failed:', e);
        const now = latest.current.get(key);
        if (now && (now.status === 'paused' || now.status === 'cancelled')) return;
        update((m) => m.set(key, { ...(now ?? startedTransfer(repo, files)), status: 'error' }));
        removeLater(key);
      }
    },
    [clearTimer, update, removeLater],
  );

  const pauseDownload = useCallback(async () => {
    try {
      await pauseCommand();
    } catch (e) {
      console.warn('[DownloadContext] Pause failed:', e);
    }
  }, []);

  const cancelDownload = useCallback(async (files?: string[] | null) => {
    try {
      await cancelCommand(files && files.length > 0 ? files : null);
    } catch (e) {
      console.warn('[DownloadContext] Cancel failed:', e);
    }
  }, []);

  const value = useMemo(() => ({ downloads, startDownload, pauseDownload, cancelDownload }), [downloads, startDownload, pauseDownload, cancelDownload]);
  return <DownloadContext.Provider value={value}>{children}</DownloadContext.Provider>;
}
