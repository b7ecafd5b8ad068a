import { memo, useEffect, useRef, useState } from 'react';
import { addModel, decryptSecret, deleteModel, encryptSecret, getModelDirectory, updateModel } from '../../bridge/commands';
import { readClipboardText } from '../../bridge/shell';
import type { DirectoryEntry, ModelConfig, ModelDirectory } from '../../bridge/types';
import { fill } from '../../i18n/locale';
import { useLocale } from '../../i18n/LocaleProvider';
import { useConfirm } from '../../ui/Confirm';
import { useToast } from '../../ui/Toast';
import { Glyph } from '../../ui/Glyph';
import { openExternal } from '../../ui/links';
import { useDialogFocus } from '../../ui/useDialogFocus';
import { ModelIcon, SvgIcon } from '../icons';
import { builtinDirectory } from './directory';
import { ModelIdCombobox } from './ModelIdCombobox';
import { useModelNexus } from './ModelNexusProvider';
import {
  formFromEntry,
  hostOf,
  isEnveloped,
  kindOf,
  localKeyPlaceholder,
  pingVerdict,
  storedOutcome,
  sortByRegion,
  sourceOf,
  trimAnthropicUrl,
  trimOpenAiUrl,
  formProblems,
  withLoopbackDefaults,
  type FormField,
  type FormProblem,
  type ModelForm,
  type PingOutcome,
} from './modelRules';

export function ModelNexusHeaderActions() {
  const { t } = useLocale();
  const { isTesting, pingAllModels } = useModelNexus();
  const { showToast } = useToast();
  const run = async () => {
    if (!(await pingAllModels())) showToast('info', t('latency.nothingToTest'));
  };
  return (
    <button type="button" className="btn btn-small" disabled={isTesting} onClick={() => void run()}>
      <Glyph name="activity" size={13} />
      {t('btn.pingAll')}
    </button>
  );
}

const SCRAMBLE_SET = 'ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜﾝ0123456789';
const WORD = 'VANTREEL';
const randomChar = () => SCRAMBLE_SET[Math.floor(Math.random() * SCRAMBLE_SET.length)];

export function LatencyScramble() {
  const [started] = useState(() => Date.now());
  const [letters, setLetters] = useState(() => [...WORD].map(randomChar));
  useEffect(() => {
    const timer = window.setInterval(() => {
      const elapsed = Date.now() - started;
      setLetters([...WORD].map((c, k) => (elapsed >= 400 + 200 * k ? c : randomChar())));
      if (elapsed >= 1800) window.clearInterval(timer);
    }, 100);
    return () => window.clearInterval(timer);
  }, [started]);
  return (
    <span className="latency-scramble" data-testid="latency-scramble">
      {letters.map((c, k) => (
        <span key={k} className={c === WORD[k] ? 'settled' : 'unsettled'}>
          {c}
        </span>
      ))}
    </span>
  );
}

interface CardProps {
  model: ModelConfig;
  latency?: PingOutcome;
  pinging: boolean;
  selected: boolean;
  onSelect: (id: string) => void;
  onEdit: (m: ModelConfig) => void;
  onDelete: (m: ModelConfig) => void;
}

const ModelCard = memo(function ModelCard({ model, latency, pinging, selected, onSelect, onEdit, onDelete }: CardProps) {
  const { t } = useLocale();
  const kind = kindOf(model);
  const shown: PingOutcome | undefined = latency ?? storedOutcome(model);
  let latencyView;
  let reason: string | null = null;
  if (pinging) latencyView = <LatencyScramble />;
  else if (shown) {
    const verdict = pingVerdict(shown);
    const status = shown.status !== undefined ? ` · ${shown.status}` : '';
    if (verdict.kind === 'error') {
      latencyView = <span className="tone-red" data-state="error">{t('latency.error')}</span>;
      reason = shown.error || t('latency.noAnswer');
    } else if (verdict.kind === 'warning') {
      latencyView = (
        <span className="tone-yellow" data-state="warning">
          <Glyph name="warning" size={12} /> {shown.latency}ms{status}
        </span>
      );
      reason = fill(t(verdict.reasonKey), { status: shown.status ?? '' });
    } else
      latencyView = (
        <span className={`tone-${verdict.tone}`} data-state="ok">
          {shown.latency}ms{status}
        </span>
      );
  } else latencyView = <span className="muted">{t('model.notTested')}</span>;
  return (
    <div
      className={`model-card ${selected ? 'selected' : ''}`}
      data-testid="model-card"
      data-model-id={model.internalId}
      onClick={() => onSelect(model.internalId)}
    >
      <div className="model-kind">{kind ? t(kind === 'local' ? 'model.local' : 'model.cloud') : ' '}</div>
      {model.type !== 'DEMO' && (
        <div className="model-card-actions">
          <button type="button" className="link-btn danger" onClick={(e) => (e.stopPropagation(), onDelete(model))}>
            [{t('btn.delete')}]
          </button>
          <button type="button" className="link-btn" onClick={(e) => (e.stopPropagation(), void onEdit(model))}>
            [{t('btn.edit')}]
          </button>
        </div>
      )}
      <div className="model-name">{model.name}</div>
      <div className="model-line">
        {t('model.label')}: <span>{model.modelId || '-'}</span>
      </div>
      <div className="model-line">
        {t('model.source')}: <span>{sourceOf(model)}</span>
      </div>
      <div className="model-line" data-testid="model-latency">
        {t('model.latency')}: {latencyView}
      </div>
      {reason && !pinging && (
        <div className="model-line latency-reason" data-testid="latency-reason" title={reason}>
          {reason}
        </div>
      )}
      <div className="model-line protocols">
        {!model.baseUrl && !model.anthropicUrl && '-'}
        {model.baseUrl && <span className={model.openaiTested ? '' : 'dim'}>[OpenAI]</span>}
        {model.baseUrl && model.anthropicUrl && ' '}
        {model.anthropicUrl && <span className={model.anthropicTested ? '' : 'dim'}>[Anthropic]</span>}
      </div>
      <ModelIcon name={model.name} modelId={model.modelId} className={`model-card-icon ${selected ? 'full' : ''}`} />
    </div>
  );
});

export function ModelCardGrid() {
  const { t } = useLocale();
  const confirm = useConfirm();
  const nexus = useModelNexus();
  const { userModels, setUserModels, isLoadingModels, selectedModel, setSelectedModel, modelLatencies, pingingModelIds, beginEdit, beginAdd } = nexus;
  const [failure, setFailure] = useState<string | null>(null);

  const onDelete = async (m: ModelConfig) => {
    const yes = await confirm({
      title: t('model.deleteTitle'),
      message: t('model.deleteConfirm'),
      confirmText: t('btn.delete'),
      cancelText: t('btn.cancel'),
      type: 'danger',
    });
    if (!yes) return;
    // The card goes only when the back end removed the model; a refusal stays visible as one.
    try {
      if (await deleteModel(m.internalId)) setUserModels((old) => old.filter((x) => x.internalId !== m.internalId));
      else setFailure(t('model.deleteFailed'));
    } catch (e) {
      setFailure(failureText(e, t('model.deleteFailed')));
    }
  };
  const onSelect = (id: string) => setSelectedModel(selectedModel === id ? null : id);

  return (
    <div className="model-grid-wrap">
      {failure && (
        <div className="page-failure" role="alert">
          <span>{failure}</span>
          <button type="button" className="link-btn" onClick={() => setFailure(null)}>
            [×]
          </button>
        </div>
      )}
      <div className="model-grid" data-testid="model-grid">
        {isLoadingModels
          ? [0, 1, 2, 3].map((k) => <div key={k} className="model-card placeholder" />)
          : userModels.map((m) => (
              <ModelCard
                key={m.internalId}
                model={m}
                latency={modelLatencies[m.internalId]}
                pinging={pingingModelIds.has(m.internalId)}
                selected={selectedModel === m.internalId}
                onSelect={onSelect}
                onEdit={beginEdit}
                onDelete={(x) => void onDelete(x)}
              />
            ))}
        {!isLoadingModels && (
          <button type="button" className="model-card add-tile" onClick={beginAdd}>
            <span className="add-title">{t('btn.addModel')}</span>
            <span className="muted">OpenAI / Anthropic API</span>
          </button>
        )}
      </div>
    </div>
  );
}

// The text of a rejected call; a rejection without text still reads as a failure.
export function failureText(e: unknown, fallback: string): string {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  return text.trim() || fallback;
}

export function ModelEditorDialog() {
  const { showAddModelModal } = useModelNexus();
  return showAddModelModal ? <EditorBody /> : null;
}

const FIELD_LABELS: Record<FormField, string> = {
  name: 'model.name',
  baseUrl: 'model.openaiUrl',
  anthropicUrl: 'model.anthropicUrl',
  modelId: 'model.modelId',
};

function FieldProblem({ problem }: { problem?: FormProblem }) {
  const { t } = useLocale();
  if (!problem) return null;
  return <small className="tone-red field-problem">{t(problem.kind === 'missing' ? 'model.fieldRequired' : 'model.urlInvalid')}</small>;
}

function EditorBody() {
  const { t } = useLocale();
  const nexus = useModelNexus();
  const { modelModalAnimatingOut, closeModal, editingModelId, newModelForm: form, setNewModelForm, keyDestroyed, setUserModels } = nexus;
  const [saveError, setSaveError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // The form's problems show after the first attempt to save, then follow the typing.
  const [shownProblems, setShownProblems] = useState(false);


  const change = (patch: Partial<ModelForm>, urlsChanged = false) =>
    setNewModelForm((old) => {
      const next = { ...old, ...patch };
      return urlsChanged ? withLoopbackDefaults(next) : next;
    });
  const setKey = (apiKey: string) => {
    change({ apiKey });
    if (editingModelId) setUserModels((old) => old.map((m) => (m.internalId === editingModelId ? { ...m, apiKey } : m)));
  };
  const enveloped = isEnveloped(form.apiKey);
  const placeholderKey = form.apiKey === localKeyPlaceholder;

  const paste = async () => {
    const text = (await readClipboardText().catch(() => null))?.trim();
    if (text) change({ apiKey: text });
  };
  const toggleLock = async () => {
    if (busy) return;
    setBusy(true);
    try {
      if (enveloped) {
        const plain = await decryptSecret(form.apiKey).catch(() => '');
        setKey(plain || '');
      } else {
        const sealed = await encryptSecret(form.apiKey).catch(() => null);
        if (sealed) setKey(sealed);
      }
    } finally {
      setBusy(false);
    }
  };
  const problems = formProblems(form);
  const problemOf = (field: FormField) => (shownProblems ? problems.find((p) => p.field === field) : undefined);
  const save = async () => {
    if (busy) return;
    setShownProblems(true);
    if (problems.length > 0) return;
    setBusy(true);
    setSaveError(null);
    try {
      if (editingModelId) {
        const updated = await updateModel(editingModelId, {
          name: form.name,
          baseUrl: form.baseUrl,
          anthropicUrl: form.anthropicUrl,
          apiKey: form.apiKey,
          modelId: form.modelId,
        });
        if (updated && typeof updated === 'object') setUserModels((old) => old.map((m) => (m.internalId === editingModelId ? updated : m)));
      } else {
        const created = await addModel({
          name: form.name,
          baseUrl: form.baseUrl,
          ...(form.anthropicUrl ? { anthropicUrl: form.anthropicUrl } : {}),
          apiKey: form.apiKey,
          modelId: form.modelId,
        });
        setUserModels((old) => [...old, created]);
      }
      nexus.setEditingModelId(null);
      setNewModelForm({ name: '', baseUrl: '', anthropicUrl: '', apiKey: '', modelId: '' });
      nexus.setShowAddModelModal(false);
    } catch (e) {
      setSaveError(failureText(e, t('model.saveFailed')));
    } finally {
      setBusy(false);
    }
  };
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box, closeModal);

  return (
    <div className={`overlay blur ${modelModalAnimatingOut ? 'closing' : ''}`} onMouseDown={(e) => e.target === e.currentTarget && closeModal()}>
      <div ref={box} role="dialog" aria-modal="true" aria-labelledby="model-dialog-title" className="model-dialog" data-testid="model-dialog">
        <header className="model-dialog-head">
          <h2 id="model-dialog-title">
            <span className="accent">&gt;_</span> {editingModelId ? t('model.editConfig') : t('btn.addModel')}
          </h2>
          <button type="button" className="titlebar-button" aria-label={t('btn.close')} onClick={closeModal}>
            <Glyph name="close" size={14} />
          </button>
        </header>
        <label className="field">
          <span>{t('model.name')}</span>
          <input value={form.name} placeholder={t('model.namePlaceholder')} aria-invalid={!!problemOf('name')} onChange={(e) => change({ name: e.target.value })} />
          <FieldProblem problem={problemOf('name')} />
        </label>
        <label className="field">
          <span>{t('model.openaiUrl')}</span>
          <input
            value={form.baseUrl}
            placeholder={t('model.openaiUrlPlaceholder')}
            aria-invalid={!!problemOf('baseUrl')}
            onChange={(e) => change({ baseUrl: trimOpenAiUrl(e.target.value) }, true)}
          />
          <FieldProblem problem={problemOf('baseUrl')} />
        </label>
        <label className="field">
          <span>{t('model.anthropicUrl')}</span>
          <input
            value={form.anthropicUrl}
            placeholder={t('model.anthropicUrlPlaceholder')}
            aria-invalid={!!problemOf('anthropicUrl')}
            onChange={(e) => change({ anthropicUrl: trimAnthropicUrl(e.target.value) }, true)}
          />
          <FieldProblem problem={problemOf('anthropicUrl')} />
        </label>
        <div className="field">
          <span>{t('model.modelId')}</span>
          <ModelIdCombobox value={form.modelId} options={form.modelIdOptions ?? []} placeholder={t('model.modelIdPlaceholder')} onChange={(modelId) => change({ modelId })} />
          <FieldProblem problem={problemOf('modelId')} />
        </div>
        <label className="field">
          <span>{t('model.apiKey')}</span>
          <span className="key-field">
            <input
              value={enveloped ? '•'.repeat(15) : form.apiKey}
              readOnly={enveloped}
              placeholder="sk-…"
              aria-label={t('model.apiKey')}
              onChange={(e) => change({ apiKey: e.target.value })}
            />
            {!placeholderKey && !enveloped && (
              <button type="button" className="key-btn" aria-label={t('model.pasteKey')} onClick={() => void paste()}>
                <SvgIcon d="M9 4h6v3H9zM7 5H5v15h14V5h-2" />
              </button>
            )}
            {!placeholderKey && (
              <button
                type="button"
                className={`key-btn ${enveloped ? 'locked' : ''}`}
                aria-label={enveloped ? t('model.unlockKey') : t('model.lockKey')}
                data-testid="key-lock"
                disabled={!form.apiKey || busy}
                onClick={() => void toggleLock()}
              >
                <SvgIcon d={enveloped ? 'M6 11h12v9H6zM8 11V8a4 4 0 0 1 8 0v3' : 'M6 11h12v9H6zM8 11V8a4 4 0 0 1 7.5-2'} />
              </button>
            )}
          </span>
          {enveloped && <small className={keyDestroyed ? 'tone-red' : 'muted'}>{keyDestroyed ? t('key.destroyed') : t('key.encrypted')}</small>}
        </label>
        {shownProblems && problems.length > 0 && (
          <p className="tone-red" role="alert" data-testid="form-problems">
            {fill(t('model.formIncomplete'), { fields: problems.map((p) => t(FIELD_LABELS[p.field])).join(', ') })}
          </p>
        )}
        {saveError && (
          <p className="tone-red" role="alert">
            {saveError}
          </p>
        )}
        <div className="confirm-buttons">
          <button type="button" className="btn" onClick={closeModal}>
            {t('model.escCancel')}
          </button>
          <button type="button" className="btn btn-confirm" disabled={busy} onClick={() => void save()}>
            {t('model.enterSave')}
          </button>
        </div>
      </div>
    </div>
  );
}

function ProviderDirectoryRow({ entry }: { entry: DirectoryEntry }) {
  const { t } = useLocale();
  const { setNewModelForm, setEditingModelId, setKeyDestroyed, setShowAddModelModal } = useModelNexus();
  const add = () => {
    setNewModelForm(formFromEntry(entry));
    setEditingModelId(null);
    setKeyDestroyed(false);
    setShowAddModelModal(true);
  };
  return (
    <div className="directory-row" data-testid="directory-row">
      <button type="button" className="half left" aria-label={fill(t('model.addFromDirectory'), { name: entry.name })} onClick={add} />
      <button type="button" className="half right" aria-label={fill(t('model.openWebsite'), { name: entry.name })} onClick={() => void openExternal(entry.url)} />
      <div className="directory-face">
        <span className="plus">+</span>
        <ModelIcon name={entry.name} modelId="" className="directory-icon" fallback />
        <span className="directory-text">
          <b>{entry.name}</b>
          <small>{hostOf(entry.url)}</small>
        </span>
        <SvgIcon d="M14 4h6v6M20 4l-9 9M18 14v6H4V6h6" className="external" />
      </div>
    </div>
  );
}

export function ProviderDirectoryPane() {
  const { t, locale } = useLocale();
  const [tab, setTab] = useState<'providers' | 'relays'>('providers');
  const [directory, setDirectory] = useState<ModelDirectory>(builtinDirectory);
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    getModelDirectory()
      .then((d) => d && setDirectory(d))
      .catch(() => undefined);
  }, []);
  const entries = sortByRegion(directory[tab], locale);
  return (
    <div className="directory-pane">
      <div className="tabs" role="tablist">
        {(['providers', 'relays'] as const).map((k) => (
          <button key={k} type="button" role="tab" aria-selected={tab === k} className={tab === k ? 'active' : ''} onClick={() => setTab(k)}>
            {t(`model.${k}`)}
          </button>
        ))}
      </div>
      <div className="directory-list thin-scroll">
        {entries.map((e, k) => (
          <ProviderDirectoryRow key={`${e.name}-${k}`} entry={e} />
        ))}
      </div>
    </div>
  );
}
