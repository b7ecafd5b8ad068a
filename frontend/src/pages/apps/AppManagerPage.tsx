import { useRef, useState, type HTMLAttributes, type KeyboardEvent, type ReactNode } from 'react';
import { openToolPathsConfig } from '../../bridge/commands';
import type { ModelConfig, ToolInfo } from '../../bridge/types';
import { useLocale } from '../../i18n/LocaleProvider';
import { useNavigationStore } from '../../stores/navigation';
import { Glyph } from '../../ui/Glyph';
import { useCopied } from '../../ui/useCopied';
import { useDialogFocus } from '../../ui/useDialogFocus';
import { ModelIcon, SvgIcon } from '../icons';
import { CATEGORY_TABS, eligibleModels, launchState, officialMarker, officialModelDefaults, protocolsOf, rowProtocol, sortTools, toolDisplayName, urlInUse, urlLine } from './appRules';
import { useAppManager } from './AppManagerProvider';

export function AppManagerHeaderActions() {
  const { t } = useLocale();
  const { isScanning, scanTools } = useAppManager();
  return (
    <>
      <button type="button" className="btn btn-small" title={t('btn.editPaths')} aria-label={t('btn.editPaths')} onClick={() => void openToolPathsConfig().catch(() => undefined)}>
        <Glyph name="gear" size={13} />
      </button>
      <button type="button" className="btn btn-small" disabled={isScanning} onClick={() => void scanTools().catch(() => undefined)}>
        <SvgIcon d="M20 11a8 8 0 1 0-2.3 5.7M20 4v7h-7" size={13} className={isScanning ? 'spin' : ''} />
        {t('btn.refresh')}
      </button>
    </>
  );
}

export function ToolIcon({ id, className }: { id: string; className: string }) {
  const [ext, setExt] = useState<'svg' | 'png' | null>('svg');
  if (!ext) return null;
  return <img className={className} src={`./icons/tools/${id}.${ext}`} alt="" onError={() => setExt(ext === 'svg' ? 'png' : null)} />;
}

type CardLine = readonly [key: string, value: string | undefined];

// What another page may put on the card in place of the tool's own values.
export interface ToolCardOverrides {
  name?: string;
  lines?: readonly CardLine[];
  icon?: ReactNode;
  selected?: boolean;
  onSelect?: () => void;
  actions?: ReactNode;
}

// Enter or Space on the element itself (not on a button inside it) does what a click does.
export const onActivate = (act: () => unknown) => (e: KeyboardEvent<HTMLElement>) => {
  if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
  e.preventDefault();
  act();
};

export function ToolCard({ tool, over = {} }: { tool: ToolInfo; over?: ToolCardOverrides }) {
  const { t, locale } = useLocale();
  const { selectedTool, setSelectedTool, aiInstallableIds, installViaAgent } = useAppManager();
  const selected = over.selected ?? selectedTool === tool.id;
  const installable = aiInstallableIds.includes(tool.id);
  const opacity = selected ? 'op-100' : tool.installed ? 'op-60' : installable ? 'op-30' : 'op-20';
  const value = (v?: string) => (tool.installed && v ? v : '-');
  const name = over.name ?? toolDisplayName(tool, locale);
  const lines: readonly CardLine[] = over.lines ?? [
    ['tool.models', tool.activeModel],
    ['tool.app', tool.detectedPath],
    ['tool.config', tool.configPath],
    ['tool.version', tool.version],
  ];
  const select = () => tool.installed && (over.onSelect ? over.onSelect() : setSelectedTool(tool.id));
  // A card holds buttons of its own, so it is a button by role: Tab reaches an installed tool's
  // card, Enter or Space picks it.
  return (
    <div
      className={`tool-card ${selected ? 'selected' : ''} ${tool.installed ? '' : 'dimmed'}`}
      data-testid="tool-card"
      data-tool-id={tool.id}
      onClick={select}
      {...(tool.installed ? { role: 'button', tabIndex: 0, 'aria-pressed': selected, 'aria-label': name, onKeyDown: onActivate(select) } : {})}
    >
      <div className="tool-name">{name}</div>
      {over.actions}
      {over.icon !== undefined ? <span className={`tool-icon ${opacity}`}>{over.icon}</span> : <ToolIcon id={tool.id} className={`tool-icon ${opacity}`} />}
      {!tool.installed && installable ? (
        <button type="button" className="btn btn-small install-btn" onClick={() => installViaAgent(tool.id, tool.name)}>
          {t('agent.installViaUlvane')}
        </button>
      ) : (
        <dl className="tool-lines">
          {lines.map(([k, v]) => (
            <div key={k} className="model-line" data-line={k}>
              {t(k)}: <span title={value(v)}>{value(v)}</span>
            </div>
          ))}
        </dl>
      )}
    </div>
  );
}

export function ToolGrid() {
  const { t } = useLocale();
  const { detectedTools, isScanning, activeToolCategory, setActiveToolCategory, aiInstallableIds } = useAppManager();
  const tools = sortTools(detectedTools, activeToolCategory, aiInstallableIds);
  return (
    <div className="tool-area">
      <div className="tabs category-tabs" role="tablist">
        {CATEGORY_TABS.map(([v, key]) => (
          <button key={v} type="button" role="tab" aria-selected={activeToolCategory === v} className={activeToolCategory === v ? 'active' : ''} onClick={() => setActiveToolCategory(v)}>
            {t(key)}
          </button>
        ))}
      </div>
      <div className="tool-grid">
        {isScanning && detectedTools.length === 0
          ? [0, 1, 2, 3, 4, 5].map((k) => <div key={k} className="tool-card placeholder" />)
          : tools.map((tool) => <ToolCard key={tool.id} tool={tool} />)}
      </div>
    </div>
  );
}

function OptionSwitch({ label, hint, command, on, onChange }: { label: string; hint: string; command?: string; on: boolean; onChange: (v: boolean) => void }) {
  const [tip, setTip] = useState(false);
  const [copied, copy] = useCopied();
  const hide = useRef<number | undefined>(undefined);
  return (
    <span className="option-switch">
      <span>{label}</span>
      <button type="button" role="switch" aria-checked={on} aria-label={label} className={`switch ${on ? 'on' : ''}`} onClick={() => onChange(!on)}>
        <span />
      </button>
      <span
        className="hint-bubble"
        onMouseEnter={() => (window.clearTimeout(hide.current), setTip(true))}
        onMouseLeave={() => (hide.current = window.setTimeout(() => setTip(false), 160))}
      >
        ?
        {tip && (
          <span className="tooltip" role="tooltip">
            {hint}
            {command && (
              <span className="tip-command">
                <code>{command}</code>
                <button type="button" className="link-btn" onClick={() => copy(command)}>
                  {copied ? '✓' : '⧉'}
                </button>
              </span>
            )}
          </span>
        )}
      </span>
    </span>
  );
}

// The list's radio mark and choice, when another page keeps them itself.
export interface ModelChoice {
  chosen: string | null;
  choose: (internalId: string) => void;
}

function ModelRow({ tool, model, choice }: { tool: ToolInfo; model: ModelConfig; choice?: ModelChoice }) {
  const { toolModelConfig, handleSelectModel, modelProtocolSelection, setModelProtocolSelection } = useAppManager();
  const protocols = protocolsOf(tool.apiProtocol) ?? ['openai', 'anthropic'];
  const protocol = rowProtocol(tool.apiProtocol, model, modelProtocolSelection);
  const chosen = (choice ? choice.chosen : toolModelConfig[tool.id]) === model.internalId;
  const flip = protocols.length > 1 && model.baseUrl && model.anthropicUrl;
  const pick = () => (choice ? choice.choose(model.internalId) : handleSelectModel(tool.id, model.internalId));
  return (
    <div className={`model-row ${chosen ? 'chosen' : ''}`} role="radio" aria-checked={chosen} tabIndex={0} aria-label={model.name || 'Untitled Model'} data-testid="tool-model-row" onClick={pick} onKeyDown={onActivate(pick)}>
      <span className={`radio ${chosen ? 'on' : ''}`} />
      {model.internalId === 'local-server' ? (
        <SvgIcon d="M4 4h16v6H4zM4 14h16v6H4zM8 7h.01M8 17h.01" size={18} />
      ) : (
        <ModelIcon name={model.name} modelId={model.modelId} className="row-icon" fallback />
      )}
      <span className="row-text">
        <b>{model.name || 'Untitled Model'}</b>
        <small>{urlLine(urlInUse(model, protocol)) ?? 'No URL Configured'}</small>
      </span>
      {flip && (
        <button
          type="button"
          className="proto-label"
          onClick={(e) => {
            e.stopPropagation();
            setModelProtocolSelection({ ...modelProtocolSelection, [model.internalId]: protocol === 'openai' ? 'anthropic' : 'openai' });
          }}
        >
          {protocol === 'openai' ? 'OpenAI' : 'Anthropic'} ⇄
        </button>
      )}
    </div>
  );
}

export function ToolModelList({ tool, choice }: { tool: ToolInfo; choice?: ModelChoice }) {
  const { t } = useLocale();
  const { userModels, toolModelConfig, handleSelectModel } = useAppManager();
  const { local, cloud } = eligibleModels(tool.apiProtocol, userModels);
  const official = choice ? undefined : officialModelDefaults[tool.id];
  if (!cloud.length && !local.length && !official) {
    return (
      <div className="no-models">
        <p>{t('agent.noModelsTitle')}</p>
        <p>
          {t('agent.noModelsHintPre')} <b>{t('nav.modelNexus')}</b> {t('agent.noModelsHintPost')}
        </p>
      </div>
    );
  }
  const officialChosen = toolModelConfig[tool.id] === officialMarker(tool.id);
  const pickOfficial = () => handleSelectModel(tool.id, officialMarker(tool.id));
  return (
    <div className="tool-model-list thin-scroll" role="radiogroup" aria-label={t('agent.modelsTab')}>
      {local.length > 0 && <h3 className="muted">{t('agent.myLocalModel')}:</h3>}
      {local.map((m) => (
        <ModelRow key={m.internalId} tool={tool} model={m} choice={choice} />
      ))}
      {official && (
        <div
          className={`model-row ${officialChosen ? 'chosen' : ''}`}
          role="radio"
          aria-checked={officialChosen}
          tabIndex={0}
          aria-label={`${official.name} (${t('agent.restore')})`}
          data-testid="official-row"
          onClick={pickOfficial}
          onKeyDown={onActivate(pickOfficial)}
        >
          <span className={`radio ${officialChosen ? 'on' : ''}`} />
          <ModelIcon name={official.name} modelId={official.modelId} className="row-icon" fallback />
          <span className="row-text">
            <b>{official.name}</b>
            <small>{urlLine(official.url)}</small>
          </span>
          <span className="muted">{t('agent.restore')}</span>
        </div>
      )}
      {cloud.map((m) => (
        <ModelRow key={m.internalId} tool={tool} model={m} choice={choice} />
      ))}
    </div>
  );
}

export function ToolModelPanel() {
  const { t } = useLocale();
  const a = useAppManager();
  const tool = a.selectedToolData;
  const id = tool?.id ?? '';
  const codex = id === 'codex' || id === 'codexdesktop';
  const claude = id === 'claudecode' || id === 'claudedesktop';
  return (
    <div className="tool-model-panel">
      <header className="panel-head">
        <span className="kicker">{t('agent.modelsTab')}</span>
        {tool && <span>{tool.name}</span>}
      </header>
      {(codex || claude) && (
        <div className="switch-row">
          {codex && <OptionSwitch label={t('agent.codexResponsesLabel')} hint={t('agent.codexResponsesHint')} on={a.codexResponsesPassthrough} onChange={a.setCodexResponsesPassthrough} />}
          {claude && <OptionSwitch label="1M" hint={t('agent.claude1mHint')} command="/model claude-opus-4-8[1m]" on={a.claude1mMode} onChange={a.setClaude1mMode} />}
          {(codex || id === 'claudedesktop') && (
            <OptionSwitch
              label={t('agent.codexRelayLabel')}
              hint={t('agent.codexRelayHint')}
              on={id === 'claudedesktop' ? a.claudeDesktopRelayMode : a.codexRelayMode}
              onChange={id === 'claudedesktop' ? a.setClaudeDesktopRelayMode : a.setCodexRelayMode}
            />
          )}
        </div>
      )}
      {!tool ? <p className="muted center">{t('agent.selectTool')}</p> : tool.noModelConfig ? <p className="muted center">{t('agent.noModelConfig')}</p> : <ToolModelList tool={tool} />}
    </div>
  );
}

export function LaunchBar() {
  const { t } = useLocale();
  const a = useAppManager();
  const onProjects = useNavigationStore((s) => s.activePage === 'myProjects');
  const tool = a.selectedToolData;
  const state = launchState(tool, tool ? a.toolModelConfig[tool.id] : null, a.agreedConfigPolicy, a.launchAfterApply, a.isLaunching);
  const inert = Boolean(tool?.noModelConfig);
  return (
    <div className="launch-bar">
      <span className="accent hint">{t(onProjects ? 'hint.myProjects' : 'hint.devInvite')}</span>
      {/* While a launch runs the button only says it is busy (handleLaunch refuses a second run):
          a disabled button would drop the keyboard focus, and the notice that follows would have
          nowhere to give it back to. */}
      <button
        type="button"
        className="btn btn-confirm launch-btn"
        disabled={state.disabled && !a.isLaunching}
        aria-disabled={state.disabled}
        aria-busy={a.isLaunching}
        onClick={() => void a.handleLaunch()}
      >
        {t(state.label)}
      </button>
      <label className={`check ${inert ? 'dim' : ''}`}>
        <input type="checkbox" checked={a.launchAfterApply} disabled={inert} onChange={(e) => a.setLaunchAfterApply(e.target.checked)} />
        {t('agent.applyAndLaunch')}
      </label>
      <label className={`check ${inert ? 'dim' : ''}`}>
        <input type="checkbox" checked={a.agreedConfigPolicy} disabled={inert} onChange={(e) => a.setAgreedConfigPolicy(e.target.checked)} />
        {t('agent.appliedVia')}
      </label>
    </div>
  );
}

// A small modal with one message and its Confirm button.
function NoticeBox({ onClose, children, ...box }: { onClose: () => void; children: ReactNode } & HTMLAttributes<HTMLDivElement>) {
  const ref = useRef<HTMLDivElement>(null);
  useDialogFocus(ref, onClose);
  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={ref} aria-modal="true" {...box}>
        {children}
      </div>
    </div>
  );
}

export function ApplyErrorDialog() {
  const { t } = useLocale();
  const { applyError, setApplyError } = useAppManager();
  if (applyError === null) return null;
  return (
    <NoticeBox onClose={() => setApplyError(null)} role="alertdialog" aria-labelledby="apply-error-title" aria-describedby="apply-error-message" className="confirm-box confirm-danger" data-testid="apply-error">
        <h2 className="confirm-title" id="apply-error-title">
          <Glyph name="warning" />
          <span>{t('agent.errorTitle')}</span>
        </h2>
        <p className="confirm-message" id="apply-error-message">{applyError}</p>
        <div className="confirm-buttons">
          <button type="button" className="btn btn-confirm" onClick={() => setApplyError(null)}>
            {t('common.confirm')}
          </button>
        </div>
    </NoticeBox>
  );
}

// What a restore did to the tool's files, in the user's language.
export function RestoreNoticeDialog() {
  const { t } = useLocale();
  const { restoreNotice, setRestoreNotice } = useAppManager();
  if (restoreNotice === null) return null;
  return (
    <NoticeBox onClose={() => setRestoreNotice(null)} role="dialog" aria-label={t('aria.restore')} aria-describedby="restore-notice-message" className="confirm-box" data-testid="restore-notice">
        <p className="confirm-message" id="restore-notice-message">{restoreNotice}</p>
        <div className="confirm-buttons">
          <button type="button" className="btn btn-confirm" onClick={() => setRestoreNotice(null)}>
            {t('common.confirm')}
          </button>
        </div>
    </NoticeBox>
  );
}
