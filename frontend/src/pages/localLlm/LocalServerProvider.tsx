// The Local LLM page's shared state, for the whole run: the chosen model, the files found in the
// model folders, the engine name, whether the server runs and on which port, and its log lines.
// The one-second poll of the server's status and log lives here, so it runs whether or not the
// page is shown.
import { createContext, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { getLlmServerInfo, getLlmServerLogs, getModelsDirs, scanGgufFiles } from '../../bridge/commands';
import { notify } from '../../bridge/notifications';
import type { GgufFile } from '../../bridge/types';
import { useProvided } from '../../ui/context';
import { DEFAULT_PORT, DEFAULT_RUNTIME } from './serverRules';

export const POLL_MS = 1000;

export interface LocalServerValue {
  selectedModelPath: string | null;
  setSelectedModelPath: (path: string | null) => void;
  ggufFiles: GgufFile[];
  isScanning: boolean;
  modelsDirs: string[];
  runtime: string;
  setRuntime: (r: string) => void;
  serverRunning: boolean;
  setServerRunning: (running: boolean) => void;
  serverPort: number;
  setServerPort: (port: number) => void;
  rescanModels: () => Promise<void>;
  output: string[];
  appendOutput: (line: string) => void;
  // Empties the view and forgets the last log shown, so the next log replaces the view.
  resetOutput: () => void;
}

const Context = createContext<LocalServerValue | null>(null);
export const useLocalServer = () => useProvided(Context, 'useLocalServer must be used within LocalServerProvider');

export function LocalServerProvider({ children, pollMs = POLL_MS }: { children: ReactNode; pollMs?: number }) {
  const [selectedModelPath, setSelectedModelPath] = useState<string | null>(null);
  const [ggufFiles, setGgufFiles] = useState<GgufFile[]>([]);
  const [isScanning, setScanning] = useState(false);
  const [modelsDirs, setModelsDirs] = useState<string[]>([]);
  const [runtime, setRuntime] = useState(DEFAULT_RUNTIME);
  const [serverRunning, setRunningState] = useState(false);
  const [serverPort, setServerPort] = useState(DEFAULT_PORT);
  const [output, setOutput] = useState<string[]>([]);
  const lastRunning = useRef(false);
  const lastShown = useRef('');
  const scans = useRef(0);

  // Running as the page last knew it; a change tells the model list to reload.
  const setServerRunning = useCallback((running: boolean) => {
    setRunningState(running);
    if (running !== lastRunning.current) {
      lastRunning.current = running;
      notify('models-changed');
    }
  }, []);

  const rescanModels = useCallback(async () => {
    const mine = ++scans.current;
    setScanning(true);
    try {
      const dirs = await getModelsDirs();
      const found: GgufFile[] = [];
      for (const dir of dirs) found.push(...(await scanGgufFiles(dir)));
      // A scan that a later one overtook leaves the list to it.
      if (mine === scans.current) {
        setModelsDirs(dirs);
        setGgufFiles(found);
      }
    } catch (e) {
      console.warn('[LocalServer] Failed to scan models:', e);
    } finally {
      if (mine === scans.current) setScanning(false);
    }
  }, []);

  useEffect(() => {
    // The scan is the outside work this effect starts; its flag is part of it.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void rescanModels();
  }, [rescanModels]);

  // One round at a time: the next starts a second after the previous one answered.
  useEffect(() => {
    let live = true;
    let timer: number | undefined;
    const round = async () => {
      try {
        const info = await getLlmServerInfo();
        if (!live) return;
        setServerRunning(info?.running === true);
        const lines = await getLlmServerLogs();
        if (!live) return;
        if (Array.isArray(lines) && lines.length > 0) {
          const joined = lines.join('\n');
          if (joined !== lastShown.current) {
            lastShown.current = joined;
            setOutput(lines.map(String));
          }
        }
      } catch (e) {
        console.warn('[LocalServer] Poll error:', e);
      }
      if (live) timer = window.setTimeout(() => void round(), pollMs);
    };
    void round();
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [pollMs, setServerRunning]);

  const appendOutput = useCallback((line: string) => setOutput((o) => [...o, line]), []);
  const resetOutput = useCallback(() => {
    lastShown.current = '';
    setOutput([]);
  }, []);

  const value = useMemo<LocalServerValue>(
    () => ({
      selectedModelPath,
      setSelectedModelPath,
      ggufFiles,
      isScanning,
      modelsDirs,
      runtime,
      setRuntime,
      serverRunning,
      setServerRunning,
      serverPort,
      setServerPort,
      rescanModels,
      output,
      appendOutput,
      resetOutput,
    }),
    [selectedModelPath, ggufFiles, isScanning, modelsDirs, runtime, serverRunning, setServerRunning, serverPort, rescanModels, output, appendOutput, resetOutput],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}
