// The main area of the Local LLM page: model line, choices, engine and start row, server output;
// the endpoint bar under the page while the server runs.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import {
  getLlmCustomCommand,
  getLocalEngineStatus,
  getSystemInfo,
  installLocalEngine,
  listEngineReleaseOptions,
  openFolder,
  startLlmServer,
  stopLlmServer,
} from '../../bridge/commands';
import type { EngineReleaseOption, SystemInfo } from '../../bridge/types';
import { useDownload } from '../../downloads/DownloadProvider';
import { useLocale } from '../../i18n/LocaleProvider';
import { useNavigationStore } from '../../stores/navigation';
import { Dropdown } from '../../ui/Dropdown';
import { copyText } from '../../ui/links';
import { SvgIcon } from '../icons';
import { CustomCommandEditor } from './CustomCommandEditor';
import { EnginePicker } from './EnginePicker';
import { useLocalServer } from './LocalServerProvider';
import { CONTEXT_OPTIONS, DEFAULT_CONTEXT, engineFacts, engineProgressText, engineStateOfTransfer, modelLabel, offersReleasePicker, randomPort, startDisabled, type EngineState } from './serverRules';

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

const ICON = {
  folder: 'M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2h8.5A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z',
  play: 'M7 4.5v15l12-7.5z',
  stop: 'M6 6h12v12H6z',
  gear: 'M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1',
  chip: 'M6 6h12v12H6zM9.5 9.5h5v5h-5zM9 3v3M15 3v3M9 18v3M15 18v3M3 9h3M3 15h3M18 9h3M18 15h3',
  down: 'M12 5v14M6 13l6 6 6-6',
  spinner: 'M21 12a9 9 0 1 1-6.2-8.6',
};

const TIERS = [
  ['server.tier.entry', 'RTX 4090 24GB / Apple M4 Pro 48GB', 'Qwen3.5 9B、Granite 4.1 8B、Gemma 4 E4B'],
  ['server.tier.recommended', 'RTX 5090 32GB / Apple M4 Max 64–96GB', 'Granite 4.1 30B(MoE)、Qwen3.6 35B-A3B(MoE)、Gemma 4 31B'],
  ['server.tier.flagship', 'H100 80GB / H200 / A100 / Mac Studio M3 Ultra 192GB+', 'Qwen3.6 27B、Qwen3.6 27B Opus Distill v2、Nemotron 3 Nano Omni 30B-A3B'],
] as const;

const FOLLOW_SLACK_PX = 40;

const Spinner = () => <SvgIcon d={ICON.spinner} size={14} className="spin" />;

function EngineBox({ runtime, binaryNames, version }: { runtime: string; binaryNames: string[]; version: string }) {
  return (
    <span className="engine-box" data-testid="engine-box">
      <SvgIcon d={ICON.chip} size={14} />
      {binaryNames.length > 0 ? (
        binaryNames.map((n, i) => (
          <span key={`${n}-${i}`} className={i === 0 ? 'engine-first' : 'muted'}>
            {i > 0 && '+'}
            {n}
          </span>
        ))
      ) : (
        <span>
          {runtime}
          {version && ` v${version}`}
        </span>
      )}
    </span>
  );
}

function useFollowingOutput(lines: string[]) {
  const view = useRef<HTMLDivElement>(null);
  const [following, setFollowing] = useState(true);
  useLayoutEffect(() => {
    const el = view.current;
    if (following && el) el.scrollTop = el.scrollHeight;
  }, [lines, following]);
  const onScroll = useCallback(() => {
    const el = view.current;
    if (el) setFollowing(el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX);
  }, []);
  const jumpToEnd = useCallback(() => {
    const el = view.current;
    el?.scrollTo?.({ top: el.scrollHeight, behavior: 'smooth' });
    setFollowing(true);
  }, []);
  return { view, following, setFollowing, onScroll, jumpToEnd };
}

interface OutputProps {
  lines: string[];
  view: RefObject<HTMLDivElement>;
  following: boolean;
  onScroll: () => void;
  onJump: () => void;
}

function OutputView({ lines, view, following, onScroll, onJump }: OutputProps) {
  const { t } = useLocale();
  const goToUlvane = useNavigationStore((s) => s.goToUlvane);
  return (
    <div className="server-output">
      <div className="server-output-head">{t('server.stdout')}</div>
      <div className="server-output-lines" ref={view} onScroll={onScroll} data-testid="server-output">
        {lines.length > 0 ? (
          lines.map((line, i) => (
            <div key={i} className={`output-line ${line.includes('[Error]') || line.includes('[ERR]') ? 'tone-red' : ''}`}>
              <span className="prompt-mark">$</span>
              {line}
            </div>
          ))
        ) : (
          <div className="output-empty">
            <div>
              <span className="accent">&gt; </span>
              {t('server.awaitingInit')}
            </div>
            <div className="muted">{t('server.selectConfigStart')}</div>
            <table className="tier-table">
              <caption>{t('server.tier.minSpec')}</caption>
              <tbody>
                {TIERS.map(([key, hardware, models]) => (
                  <tr key={key}>
                    <th>{t(key)}</th>
                    <td>{hardware}</td>
                    <td className="muted">{models}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            <div className="hint-buttons">
              {(['ulvane.hintDetectCuda', 'ulvane.hintInstallCuda'] as const).map((k) => (
                <button key={k} type="button" className="btn btn-small" onClick={() => goToUlvane(t(k))}>
                  {t(k)}
                </button>
              ))}
            </div>
          </div>
        )}
      </div>
      {!following && lines.length > 0 && (
        <button type="button" className="jump-end" aria-label={t('aria.scrollToEnd')} onClick={onJump}>
          <SvgIcon d={ICON.down} size={14} />
        </button>
      )}
    </div>
  );
}

export function ServerPanel() {
  const { t } = useLocale();
  const s = useLocalServer();
  const { downloads } = useDownload();
  const [contextSize, setContextSize] = useState(DEFAULT_CONTEXT);
  const [gpuLayers, setGpuLayers] = useState(-1);
  const [system, setSystem] = useState<SystemInfo | null>(null);
  // The engine state belongs to the runtime it was found for; another runtime reads "checking"
  // until its status answers.
  const [engineOf, setEngineOf] = useState<{ runtime: string; state: EngineState } | null>(null);
  const [installDir, setInstallDir] = useState<string | undefined>(undefined);
  const [binaryNames, setBinaryNames] = useState<string[]>([]);
  const [version, setVersion] = useState('');
  const [releasesOf, setReleasesOf] = useState<{ key: string; options: EngineReleaseOption[] } | null>(null);
  const [customCommandSet, setCustomCommandSet] = useState(false);
  const [editorOpen, setEditorOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const { view, following, setFollowing, onScroll, jumpToEnd } = useFollowingOutput(s.output);
  const { runtime, rescanModels, appendOutput } = s;
  const engine: EngineState = engineOf?.runtime === runtime ? engineOf.state : 'checking';
  const setEngine = useCallback((state: EngineState) => setEngineOf({ runtime, state }), [runtime]);
  const releaseKey = system && offersReleasePicker(system.os, system.hasNvidiaGpu, runtime) ? runtime : '';
  const releases = releaseKey && releasesOf?.key === releaseKey ? releasesOf.options : [];

  useEffect(() => {
    getSystemInfo()
      .then((info) => {
        setSystem(info);
        if (!info?.hasNvidiaGpu && !info?.hasAmdGpu) setGpuLayers((g) => (g === -1 ? 0 : g));
      })
      .catch(() => undefined);
    getLlmCustomCommand()
      .then((cmd) => setCustomCommandSet(cmd !== null && cmd !== undefined))
      .catch(() => undefined);
  }, []);

  useEffect(() => {
    void rescanModels();
  }, [runtime, rescanModels]);

  useEffect(() => {
    let live = true;
    getLocalEngineStatus(runtime)
      .then((status) => {
        if (!live) return;
        const f = engineFacts(status, runtime);
        if (f.installDir !== undefined) setInstallDir(f.installDir);
        setBinaryNames(f.binaryNames);
        setVersion(f.version);
        setEngineOf({ runtime, state: f.state });
      })
      .catch(() => live && setEngineOf({ runtime, state: 'error' }));
    return () => {
      live = false;
    };
  }, [runtime]);

  useEffect(() => {
    if (!releaseKey) return;
    let live = true;
    listEngineReleaseOptions(releaseKey, 10)
      .then((options) => live && setReleasesOf({ key: releaseKey, options: Array.isArray(options) ? options : [] }))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [releaseKey]);

  // Each new status of the engine's transfer moves the engine state.
  const transfer = downloads.get(runtime);
  const transferStatus = transfer?.status;
  const [statusSeen, setStatusSeen] = useState(transferStatus);
  if (statusSeen !== transferStatus) {
    setStatusSeen(transferStatus);
    const next = engineStateOfTransfer(transferStatus);
    if (next) setEngine(next);
  }

  const install = async (version?: string, cudaVersion?: string) => {
    setEngine('downloading');
    try {
      await installLocalEngine(runtime, version, cudaVersion);
      setEngine('ready');
    } catch (e) {
      setEngine('error');
      appendOutput(`[Error] Engine install failed: ${errorText(e)}`);
    }
  };
  const setup = () => {
    if (releases.length > 0) setPickerOpen(true);
    else void install();
  };

  const toggle = async () => {
    if (s.serverRunning) {
      try {
        await stopLlmServer();
        s.setServerRunning(false);
      } catch (e) {
        appendOutput(`[Error] Failed to stop: ${errorText(e)}`);
      }
      return;
    }
    if (!s.selectedModelPath) return;
    s.resetOutput();
    setFollowing(true);
    try {
      await startLlmServer(s.selectedModelPath, s.serverPort, { gpuLayers, contextSize, runtime });
      s.setServerRunning(true);
    } catch (e) {
      appendOutput(`[Error] ${errorText(e)}`);
    }
  };

  const label = s.selectedModelPath ? modelLabel(s.selectedModelPath) : null;
  const gpu = system?.hasNvidiaGpu || system?.hasAmdGpu;
  // The CPU sign is drawn from the project's glyphs: the emoji has no glyph in many Linux font sets.
  const compute = gpu ? { id: 'compute', label: `⚡ ${t('server.gpuFull')}` } : { id: 'compute', label: t('server.cpuOnly'), icon: 'chip' as const };
  const disabled = startDisabled({ running: s.serverRunning, selected: s.selectedModelPath, engine, customCommandSet });
  const progress = transfer?.progress ?? 0;

  return (
    <div className="server-panel">
      <div className="model-select-line" data-testid="model-line">
        <span className="muted">{t('server.selectModel')}</span>{' '}
        {label ? (
          <>
            <b data-testid="model-label-name">{label.name}</b>
            {label.quant && <span className="quant-chip">{label.quant}</span>}
          </>
        ) : (
          <span className="muted">{t('server.selectFromPanel')}</span>
        )}
      </div>

      <div className="server-choices">
        <div className="choice">
          <span className="choice-label">{t('server.compute')}</span>
          <Dropdown value="compute" options={[compute]} onChange={() => undefined} disabled label={t('server.compute')} />
        </div>
        <div className="choice">
          <span className="choice-label">{t('server.context')}</span>
          <Dropdown value={String(contextSize)} options={[...CONTEXT_OPTIONS]} onChange={(id) => setContextSize(Number(id))} disabled={s.serverRunning} label={t('server.context')} />
        </div>
        <div className="choice">
          <span className="choice-label">{t('server.port')}</span>
          <Dropdown
            value={String(s.serverPort)}
            options={[
              { id: String(s.serverPort), label: String(s.serverPort) },
              { id: 'random', label: '🎲 Random' },
            ]}
            onChange={(id) => id === 'random' && s.setServerPort(randomPort())}
            disabled={s.serverRunning}
            label={t('server.port')}
          />
        </div>
        <div className="choice">
          <span className="choice-label">{t('server.runtime')}</span>
          <Dropdown value={runtime} options={[{ id: 'llama-server', label: 'llama.cpp' }]} onChange={s.setRuntime} disabled={s.serverRunning} label={t('server.runtime')} />
        </div>
      </div>

      <div className="action-row" data-testid="action-row" data-engine={engine}>
        {(engine === 'not-installed' || engine === 'error') && (
          <button type="button" className="btn setup-btn" onClick={setup}>
            {engine === 'error' && '⚠ '}
            {t('server.setupEngine')}
          </button>
        )}
        {engine === 'downloading' && (
          <div className="engine-progress" data-testid="engine-progress">
            <span className="engine-progress-fill" style={{ width: `${Math.max(0, Math.min(100, progress))}%` }} />
            <Spinner />
            <span>
              {t('server.downloading')}
              {engineProgressText(progress, transfer?.downloaded ?? 0, transfer?.total ?? 0)}
            </span>
          </div>
        )}
        {engine === 'checking' && (
          <div className="engine-progress">
            <Spinner />
          </div>
        )}
        {engine === 'update-available' && (
          <button type="button" className="btn btn-small" onClick={setup}>
            {t('server.upgradeEngine')}
          </button>
        )}
        {(engine === 'update-available' || engine === 'ready') && <EngineBox runtime={runtime} binaryNames={binaryNames} version={version} />}
        {(engine === 'update-available' || engine === 'ready') && <span className="action-spacer" />}
        <button type="button" className="btn icon-square" aria-label={t('aria.openEngineFolder')} disabled={!installDir} onClick={() => installDir && void openFolder(installDir).catch(() => undefined)}>
          <SvgIcon d={ICON.folder} size={15} />
        </button>
        <button type="button" className={`btn icon-square ${customCommandSet ? 'accent' : ''}`} aria-label={t('server.customCmdTitle')} onClick={() => setEditorOpen(true)}>
          <SvgIcon d={ICON.gear} size={15} />
        </button>
        <button type="button" className={`btn start-btn ${s.serverRunning ? 'running' : ''}`} disabled={disabled} onClick={() => void toggle()}>
          <SvgIcon d={s.serverRunning ? ICON.stop : ICON.play} size={13} />
          {t(s.serverRunning ? 'btn.stop' : 'btn.start')}
        </button>
      </div>

      <OutputView lines={s.output} view={view} following={following} onScroll={onScroll} onJump={jumpToEnd} />

      {pickerOpen && (
        <EnginePicker
          options={releases}
          onPick={(o) => {
            setPickerOpen(false);
            void install(o.tag, o.cudaVersion);
          }}
          onClose={() => setPickerOpen(false)}
        />
      )}
      {editorOpen && (
        <CustomCommandEditor
          port={s.serverPort}
          gpuLayers={gpuLayers}
          contextSize={contextSize}
          onSetChange={setCustomCommandSet}
          onError={(e) => appendOutput(`[Error] ${errorText(e)}`)}
          onClose={() => setEditorOpen(false)}
        />
      )}
    </div>
  );
}

export function EndpointBar() {
  const { t } = useLocale();
  const { serverRunning, serverPort } = useLocalServer();
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  if (!serverRunning) return null;
  const copy = (which: string, url: string) =>
    void copyText(url).then((ok) => {
      if (!ok) return;
      setCopied(which);
      window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => setCopied(null), 2000);
    });
  const address = (suffix: string) => `127.0.0.1:${serverPort}${suffix}`;
  return (
    <div className="endpoint-bar" data-testid="endpoint-bar">
      {(
        [
          ['openai', 'OpenAI:', '/v1'],
          ['anthropic', 'Anthropic:', '/anthropic'],
        ] as const
      ).map(([which, name, suffix], i) => (
        <span key={which} className="endpoint">
          {i > 0 && <span className="muted endpoint-sep">|</span>}
          <span className="muted">{name}</span> <span className="accent">{address(suffix)}</span>{' '}
          <button type="button" className="link-btn" data-testid={`copy-${which}`} onClick={() => copy(which, `http://${address(suffix)}`)}>
            {t(copied === which ? 'btn.copied' : 'btn.copy')}
          </button>
        </span>
      ))}
    </div>
  );
}
