import { createContext, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { applyModelToTool, getInstallIndex, getModels, launchGame, restoreToolToOfficial, startTool } from '../../bridge/commands';
import type { ModelConfig, ToolInfo } from '../../bridge/types';
import { fill } from '../../i18n/locale';
import { useLocale } from '../../i18n/LocaleProvider';
import { useNavigationStore } from '../../stores/navigation';
import { useToolScanStore, type Protocol } from '../../stores/toolScan';
import { useProvided } from '../../ui/context';
import { useToast } from '../../ui/Toast';
import { buildModelInfo, isOfficial, officialModelDefaults, readSwitch, restoredNotice, toolDisplayName, writeSwitch } from './appRules';

const KEYS = {
  launchAfter: 'vantreel_appmgr_launch_after',
  agreed: 'vantreel_appmgr_apply_config',
  codexRelay: 'vantreel_codex_relay_mode',
  passthrough: 'vantreel_codex_responses_passthrough',
  desktopRelay: 'vantreel_claudedesktop_relay_mode',
  oneM: 'vantreel_claude_1m_mode',
} as const;

export const LAUNCH_LOCK_MS = 3000;

// Success, a failure with its text, or a failure without one (undefined).
type Outcome = { ok: true } | { ok: false; text?: string };

function rejectionText(e: unknown): string | undefined {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  return text.trim() || undefined;
}

export interface AppManagerValue {
  selectedTool: string | null;
  setSelectedTool: (id: string | null) => void;
  activeToolCategory: string;
  setActiveToolCategory: (c: string) => void;
  launchAfterApply: boolean;
  setLaunchAfterApply: (v: boolean) => void;
  agreedConfigPolicy: boolean;
  setAgreedConfigPolicy: (v: boolean) => void;
  codexRelayMode: boolean;
  codexResponsesPassthrough: boolean;
  claudeDesktopRelayMode: boolean;
  claude1mMode: boolean;
  setCodexRelayMode: (v: boolean) => void;
  setCodexResponsesPassthrough: (v: boolean) => void;
  setClaudeDesktopRelayMode: (v: boolean) => void;
  setClaude1mMode: (v: boolean) => void;
  toolModelConfig: Record<string, string | null>;
  handleSelectModel: (toolId: string, value: string | null) => void;
  selectedToolData: ToolInfo | undefined;
  applyError: string | null;
  setApplyError: (v: string | null) => void;
  restoreNotice: string | null;
  setRestoreNotice: (v: string | null) => void;
  detectedTools: ToolInfo[];
  isScanning: boolean;
  scanTools: () => Promise<void>;
  userModels: ModelConfig[];
  reloadModels: () => void;
  modelProtocolSelection: Record<string, Protocol>;
  setModelProtocolSelection: (u: Record<string, Protocol>) => void;
  handleLaunch: () => Promise<void>;
  installViaAgent: (toolId: string, name: string) => void;
  aiInstallableIds: string[];
  loadInstallIndex: () => void;
  isLaunching: boolean;
}

const Context = createContext<AppManagerValue | null>(null);
export const useAppManager = () => useProvided(Context, 'useAppManager must be used within an AppManagerProvider');

export function AppManagerProvider({ children }: { children: ReactNode }) {
  const { t, locale } = useLocale();
  const { showToast } = useToast();
  const { detectedTools, isScanning, scanTools, modelProtocolSelection, setModelProtocolSelection, setDetectedTools } = useToolScanStore();
  const activePage = useNavigationStore((s) => s.activePage);
  const [selectedTool, setSelectedTool] = useState<string | null>(null);
  const [activeToolCategory, setActiveToolCategory] = useState('ALL');
  const [launchAfterApply, setLaunchAfter] = useState(() => readSwitch(KEYS.launchAfter, true));
  const [agreedConfigPolicy, setAgreed] = useState(() => readSwitch(KEYS.agreed, true));
  const [codexRelayMode, setCodexRelay] = useState(() => readSwitch(KEYS.codexRelay, false));
  const [codexResponsesPassthrough, setPassthrough] = useState(() => readSwitch(KEYS.passthrough, false));
  const [claudeDesktopRelayMode, setDesktopRelay] = useState(() => readSwitch(KEYS.desktopRelay, false));
  const [claude1mMode, setOneM] = useState(() => readSwitch(KEYS.oneM, false));
  const [toolModelConfig, setToolModelConfig] = useState<Record<string, string | null>>({
    claudecode: null,
    openclaw: null,
    opencode: null,
    codex: null,
    hermes: null,
  });
  const [userModels, setUserModels] = useState<ModelConfig[]>([]);
  const [aiInstallableIds, setInstallable] = useState<string[]>([]);
  const [isLaunching, setLaunching] = useState(false);
  const [applyError, setApplyError] = useState<string | null>(null);
  const [restoreNotice, setRestoreNotice] = useState<string | null>(null);
  const launching = useRef(false);
  const launchTimer = useRef<number | undefined>(undefined);

  // Every value the apply steps read, as it stands at the moment of the call.
  const live = useRef({ userModels, detectedTools, modelProtocolSelection, codexRelayMode, codexResponsesPassthrough, claudeDesktopRelayMode, claude1mMode, toolModelConfig });
  useLayoutEffect(() => {
    live.current = { userModels, detectedTools, modelProtocolSelection, codexRelayMode, codexResponsesPassthrough, claudeDesktopRelayMode, claude1mMode, toolModelConfig };
  });

  const reloadModels = useCallback(() => {
    getModels()
      .then(setUserModels)
      .catch(() => undefined);
  }, []);
  const loadInstallIndex = useCallback(() => {
    getInstallIndex()
      .then((text) => {
        const parsed: unknown = JSON.parse(text);
        const ids = (parsed as { ids?: unknown } | null)?.ids;
        if (Array.isArray(ids)) setInstallable(ids.filter((x): x is string => typeof x === 'string'));
      })
      .catch(() => undefined);
  }, []);

  useEffect(reloadModels, [reloadModels]);
  const wasManaging = useRef(false);
  useEffect(() => {
    const managing = activePage === 'apps' || activePage === 'myProjects';
    if (managing !== wasManaging.current) reloadModels();
    wasManaging.current = managing;
    if (activePage === 'apps') loadInstallIndex();
  }, [activePage, reloadModels, loadInstallIndex]);

  const setActive = useCallback(
    (toolId: string, activeModel: string) => setDetectedTools((old) => old.map((x) => (x.id === toolId ? { ...x, activeModel } : x))),
    [setDetectedTools],
  );

  const applyModel = useCallback(
    async (toolId: string, internalId: string, over: { relay?: boolean; passthrough?: boolean; oneM?: boolean } = {}): Promise<Outcome> => {
      const s = live.current;
      const model = s.userModels.find((m) => m.internalId === internalId);
      if (!model) return { ok: false };
      const tool = s.detectedTools.find((x) => x.id === toolId);
      const relay = over.relay ?? (toolId === 'claudedesktop' ? s.claudeDesktopRelayMode : s.codexRelayMode);
      const passthrough = over.passthrough ?? s.codexResponsesPassthrough;
      const oneM = over.oneM ?? s.claude1mMode;
      const info = buildModelInfo(toolId, tool, model, s.modelProtocolSelection, { relay, passthrough, oneM });
      try {
        const r = await applyModelToTool(toolId, info);
        if (r.success) {
          setActive(toolId, model.modelId || model.internalId);
          return { ok: true };
        }
        return { ok: false, text: r.message || undefined };
      } catch (e) {
        return { ok: false, text: rejectionText(e) };
      }
    },
    [setActive],
  );

  const restoreOfficial = useCallback(
    async (toolId: string): Promise<Outcome> => {
      try {
        const r = await restoreToolToOfficial(toolId);
        if (r.success) {
          setActive(toolId, officialModelDefaults[toolId]?.name ?? '');
          setRestoreNotice(restoredNotice(r.message, t));
          return { ok: true };
        }
        return { ok: false, text: r.message || undefined };
      } catch (e) {
        return { ok: false, text: rejectionText(e) };
      }
    },
    [setActive, t],
  );

  const fail = useCallback((o: Outcome) => !o.ok && setApplyError(o.text ?? t('agent.applyFailed')), [t]);

  const handleLaunch = useCallback(async () => {
    const s = live.current;
    const tool = s.detectedTools.find((x) => x.id === selectedTool);
    if (!tool || launching.current) return;
    launching.current = true;
    setLaunching(true);
    launchTimer.current = window.setTimeout(() => {
      launching.current = false;
      setLaunching(false);
    }, LAUNCH_LOCK_MS);
    const unlock = () => {
      window.clearTimeout(launchTimer.current);
      launching.current = false;
      setLaunching(false);
    };
    const chosen = s.toolModelConfig[tool.id] ?? null;
    if (!tool.noModelConfig && !tool.launchFile && agreedConfigPolicy && chosen) {
      const outcome = isOfficial(chosen) ? await restoreOfficial(tool.id) : await applyModel(tool.id, chosen);
      if (!outcome.ok) {
        fail(outcome);
        unlock();
        return;
      }
    }
    if (!(launchAfterApply || tool.noModelConfig)) return;
    const userModel = chosen && !isOfficial(chosen) ? s.userModels.find((m) => m.internalId === chosen) : undefined;
    try {
      if (tool.launchFile) {
        const modelConfig = userModel
          ? {
              baseUrl: userModel.baseUrl,
              anthropicUrl: userModel.anthropicUrl,
              apiKey: userModel.apiKey,
              model: userModel.modelId || userModel.name || 'unknown',
              name: userModel.name,
              protocol: s.modelProtocolSelection[userModel.internalId] ?? 'openai',
              locale,
            }
          : { locale };
        const r = (await launchGame(tool.id, tool.launchFile, modelConfig)) as { success: boolean; message?: string };
        if (r && r.success === false) {
          setApplyError(r.message || t('agent.launchFailed'));
          return;
        }
        if (userModel) setActive(tool.id, userModel.modelId || userModel.internalId);
      } else {
        await startTool(tool.id, tool.startCommand ?? null);
      }
      showToast('success', fill(t('agent.launched'), { name: toolDisplayName(tool, locale) }));
    } catch (e) {
      setApplyError(rejectionText(e) ?? t('agent.launchFailed'));
    }
  }, [selectedTool, agreedConfigPolicy, launchAfterApply, locale, applyModel, restoreOfficial, fail, setActive, showToast, t]);

  // Re-applies the model chosen for the first of the given tools that has one.
  const reapply = useCallback(
    (tools: readonly string[], over: { relay?: boolean; passthrough?: boolean; oneM?: boolean }, all = false) => {
      const run = async () => {
        for (const id of tools) {
          const chosen = live.current.toolModelConfig[id];
          if (!chosen) continue;
          if (!isOfficial(chosen)) fail(await applyModel(id, chosen, over));
          if (!all) return;
        }
      };
      void run();
    },
    [applyModel, fail],
  );

  const setCodexRelayMode = useCallback(
    (v: boolean) => {
      setCodexRelay(v);
      writeSwitch(KEYS.codexRelay, v);
      if (v) {
        setPassthrough(false);
        writeSwitch(KEYS.passthrough, false);
      }
      live.current = { ...live.current, codexRelayMode: v, codexResponsesPassthrough: v ? false : live.current.codexResponsesPassthrough };
      reapply(['codex', 'codexdesktop'], v ? { relay: v, passthrough: false } : { relay: v });
    },
    [reapply],
  );
  const setCodexResponsesPassthrough = useCallback(
    (v: boolean) => {
      setPassthrough(v);
      writeSwitch(KEYS.passthrough, v);
      if (v) {
        setCodexRelay(false);
        writeSwitch(KEYS.codexRelay, false);
      }
      live.current = { ...live.current, codexResponsesPassthrough: v, codexRelayMode: v ? false : live.current.codexRelayMode };
      reapply(['codex', 'codexdesktop'], v ? { passthrough: v, relay: false } : { passthrough: v });
    },
    [reapply],
  );
  const setClaudeDesktopRelayMode = useCallback(
    (v: boolean) => {
      setDesktopRelay(v);
      writeSwitch(KEYS.desktopRelay, v);
      reapply(['claudedesktop'], { relay: v });
    },
    [reapply],
  );
  const setClaude1mMode = useCallback(
    (v: boolean) => {
      setOneM(v);
      writeSwitch(KEYS.oneM, v);
      reapply(['claudedesktop', 'claudecode'], { oneM: v }, true);
    },
    [reapply],
  );

  const value = useMemo<AppManagerValue>(
    () => ({
      selectedTool,
      setSelectedTool,
      activeToolCategory,
      setActiveToolCategory,
      launchAfterApply,
      setLaunchAfterApply: (v) => (setLaunchAfter(v), writeSwitch(KEYS.launchAfter, v)),
      agreedConfigPolicy,
      setAgreedConfigPolicy: (v) => (setAgreed(v), writeSwitch(KEYS.agreed, v)),
      codexRelayMode,
      codexResponsesPassthrough,
      claudeDesktopRelayMode,
      claude1mMode,
      setCodexRelayMode,
      setCodexResponsesPassthrough,
      setClaudeDesktopRelayMode,
      setClaude1mMode,
      toolModelConfig,
      handleSelectModel: (toolId, v) => setToolModelConfig((old) => ({ ...old, [toolId]: v })),
      selectedToolData: detectedTools.find((x) => x.id === selectedTool),
      applyError,
      setApplyError,
      restoreNotice,
      setRestoreNotice,
      detectedTools,
      isScanning,
      scanTools,
      userModels,
      reloadModels,
      modelProtocolSelection,
      setModelProtocolSelection,
      handleLaunch,
      installViaAgent: (_id, name) => useNavigationStore.getState().goToUlvane(t('ulvane.hintInstall').replace('{agent}', name)),
      aiInstallableIds,
      loadInstallIndex,
      isLaunching,
    }),
    [selectedTool, activeToolCategory, launchAfterApply, agreedConfigPolicy, codexRelayMode, codexResponsesPassthrough, claudeDesktopRelayMode, claude1mMode, setCodexRelayMode, setCodexResponsesPassthrough, setClaudeDesktopRelayMode, setClaude1mMode, toolModelConfig, detectedTools, applyError, restoreNotice, isScanning, scanTools, userModels, reloadModels, modelProtocolSelection, setModelProtocolSelection, handleLaunch, t, aiInstallableIds, loadInstallIndex, isLaunching],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}
