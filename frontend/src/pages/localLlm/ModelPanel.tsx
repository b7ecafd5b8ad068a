// The right column of the Local LLM page: the models on disk (LOCAL) and the store catalogue
// (STORE).
import { useEffect, useMemo, useRef, useState } from 'react';
import { addModelsDir, detectGpu, getDownloadDir, getGpuInfo, getStoreModels, removeModelsDir, setDownloadDir } from '../../bridge/commands';
import { useDownload } from '../../downloads/DownloadProvider';
import { isActive, type Transfer } from '../../downloads/downloadRules';
import { fill } from '../../i18n/locale';
import { useLocale } from '../../i18n/LocaleProvider';
import { useConfirm } from '../../ui/Confirm';
import { SvgIcon } from '../icons';
import { useLocalServer } from './LocalServerProvider';
import {
  catalogueIconPath,
  displayQuantization,
  estimateVramGb,
  filesOnDisk,
  FIT_TONE,
  firstNumber,
  groupModelCards,
  groupShardFiles,
  normalizeStoreCatalogue,
  quantLabel,
  runtimeLabel,
  shownForRuntime,
  transferKeyOf,
  vramFitLabel,
  type ModelCard,
  type StoreEntry,
  type StoreVariant,
} from './panelRules';
import { formatSize } from './serverRules';

const CHIP = 'M6 6h12v12H6zM9.5 9.5h5v5h-5zM9 3v3M15 3v3M9 18v3M15 18v3M3 9h3M3 15h3M18 9h3M18 15h3';
const DOWNLOAD = 'M12 4v11M7 10l5 5 5-5M5 20h14';
const SPINNER = 'M21 12a9 9 0 1 1-6.2-8.6';

const TONE_CLASS = { green: 'tone-green', accent: 'accent', yellow: 'tone-yellow', red: 'tone-red' } as const;

function FitLabel({ needGb, vramGb }: { needGb: number; vramGb: number }) {
  const { t } = useLocale();
  const fit = vramFitLabel(needGb, vramGb);
  if (!fit) return null;
  return (
    <span className={`fit-label ${TONE_CLASS[FIT_TONE[fit]]}`} data-testid="fit-label">
      {t(`vram.${fit}`)}
    </span>
  );
}

// An icon that hides itself when it does not load.
function PanelIcon({ src, fallback }: { src?: string; fallback: boolean }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (!src) return fallback ? <SvgIcon d={CHIP} size={18} className="panel-icon muted" /> : null;
  if (failed === src) return null;
  return <img className="panel-icon" src={src} alt="" onError={() => setFailed(src)} />;
}

const Spinner = () => (
  <div className="panel-spinner" data-testid="panel-spinner">
    <SvgIcon d={SPINNER} size={18} className="spin" />
  </div>
);

// A count-aware message: the locale's plural form of `base`, with {count} filled in.
function pluralText(t: (k: string) => string, locale: string, base: string, count: number): string {
  const key = `${base}.${new Intl.PluralRules(locale).select(count)}`;
  const text = t(key);
  return fill(text === key ? t(`${base}.other`) : text, { count });
}

interface LocalCardProps {
  card: ModelCard;
  open: boolean;
  onToggle: () => void;
  deleteMode: boolean;
  picked: boolean;
  onPick: () => void;
  vramGb: number;
}

function LocalCard({ card, open, onToggle, deleteMode, picked, onPick, vramGb }: LocalCardProps) {
  const { t } = useLocale();
  const { selectedModelPath, setSelectedModelPath } = useLocalServer();
  const selected = card.variants.find((v) => v.filePath === selectedModelPath);
  return (
    <div className={`llm-card ${picked ? 'picked' : ''} ${selected ? 'selected' : ''}`} data-testid="local-card" data-name={card.name}>
      <button type="button" className="llm-card-head" onClick={deleteMode ? onPick : onToggle}>
        {deleteMode ? <span className={`check-box ${picked ? 'on' : ''}`} role="checkbox" aria-checked={picked} /> : <span className={`radio ${selected ? 'on' : ''}`} />}
        <PanelIcon src={card.icon ? `./icons/models/${card.icon}.svg` : undefined} fallback />
        <span className="llm-card-text">
          <b className="llm-card-name">{card.name}</b>
          {card.sourceDir && <small className="muted">{card.sourceDir}</small>}
        </span>
        <span className="llm-card-side muted">{selected ? quantLabel(selected.fileName) : `${card.variants.length} ${t('store.ver')}`}</span>
      </button>
      {open && !deleteMode && (
        <ul className="variant-list">
          {card.variants.map((v) => {
            const need = estimateVramGb(v.fileSize);
            const on = v.filePath === selectedModelPath;
            return (
              <li key={v.filePath}>
                <button type="button" className={`variant-row ${on ? 'on' : ''}`} data-testid="local-variant" onClick={() => setSelectedModelPath(v.filePath)}>
                  <b className="variant-quant">{quantLabel(v.fileName)}</b>
                  <span className="variant-size muted">
                    {need} GB · {formatSize(v.fileSize)}
                  </span>
                  <FitLabel needGb={need} vramGb={vramGb} />
                  <span className={`radio ${on ? 'on' : ''}`} />
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

function LocalTab({ dirs, setDirs, vramGb }: { dirs: string[]; setDirs: (d: string[]) => void; vramGb: number }) {
  const { t, locale } = useLocale();
  const confirm = useConfirm();
  const { ggufFiles, isScanning, rescanModels } = useLocalServer();
  const [openCard, setOpenCard] = useState<string | null>(null);
  const [deleteMode, setDeleteMode] = useState(false);
  const [picked, setPicked] = useState<ReadonlySet<string>>(new Set());
  const cards = useMemo(() => groupModelCards(groupShardFiles(ggufFiles), dirs), [ggufFiles, dirs]);

  const add = async () => {
    try {
      setDirs(await addModelsDir());
      await rescanModels();
    } catch (e) {
      console.warn('[ModelStore] Add dir failed:', e);
    }
  };
  const leaveDeleteMode = () => {
    setDeleteMode(false);
    setPicked(new Set());
  };
  const pick = (dir: string) => {
    if (!dir) return;
    setPicked((p) => {
      const next = new Set(p);
      if (next.has(dir)) next.delete(dir);
      else next.add(dir);
      return next;
    });
  };
  const remove = async () => {
    if (picked.size === 0) return;
    const yes = await confirm({
      title: t('server.removeDirectories'),
      message: pluralText(t, locale, 'server.removeDirectoryConfirm', picked.size),
      confirmText: t('btn.remove'),
      cancelText: t('btn.cancel'),
      type: 'danger',
    });
    if (!yes) return;
    try {
      for (const dir of picked) setDirs(await removeModelsDir(dir));
    } catch (e) {
      console.warn('[ModelStore] Remove dir failed:', e);
    }
    leaveDeleteMode();
    await rescanModels();
  };

  return (
    <div className="panel-body">
      <div className="folder-head">
        {deleteMode ? (
          <>
            <button type="button" className="link-btn" onClick={leaveDeleteMode}>
              {t('store.cancel')}
            </button>
            <button type="button" className="link-btn danger" disabled={picked.size === 0} onClick={() => void remove()}>
              [{t('store.remove')}({picked.size})]
            </button>
          </>
        ) : (
          <>
            <button type="button" className="link-btn" onClick={() => void add()}>
              {t('store.add')}
            </button>
            {cards.length > 0 && (
              <button type="button" className="link-btn danger" onClick={() => setDeleteMode(true)}>
                {t('store.del')}
              </button>
            )}
          </>
        )}
      </div>
      {isScanning && <Spinner />}
      {cards.length > 0 ? (
        cards.map((c) => (
          <LocalCard
            key={c.name}
            card={c}
            open={openCard === c.name}
            onToggle={() => setOpenCard((o) => (o === c.name ? null : c.name))}
            deleteMode={deleteMode}
            picked={c.sourceDir !== '' && picked.has(c.sourceDir)}
            onPick={() => pick(c.sourceDir)}
            vramGb={vramGb}
          />
        ))
      ) : (
        <div className="no-cards muted" data-testid="no-cards">
          <div>{t('server.selectModelDir')}</div>
          <div>{t('server.downloadFromStore')}</div>
          {dirs.map((d) => (
            <div key={d} className="folder-line">
              {d}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

function VariantState({ variant, repo, onDisk, transfer }: { variant: StoreVariant; repo: string; onDisk: boolean; transfer?: Transfer }) {
  const { t } = useLocale();
  const { startDownload } = useDownload();
  if (onDisk) return <span className="tone-green variant-done">✓</span>;
  if (transfer && (isActive(transfer.status) || transfer.status === 'paused')) {
    return (
      <span className={`variant-progress ${transfer.status === 'paused' ? 'tone-yellow' : 'accent'}`} data-testid="variant-progress">
        {transfer.progress}%
      </span>
    );
  }
  return (
    <button
      type="button"
      className={`icon-btn variant-download ${transfer?.status === 'error' ? 'tone-red' : ''}`}
      aria-label={t('aria.download')}
      data-testid="variant-download"
      onClick={(e) => {
        e.stopPropagation();
        void startDownload(repo, variant.files);
      }}
    >
      <SvgIcon d={DOWNLOAD} size={14} />
    </button>
  );
}

function StoreCard({ entry, open, onToggle, vramGb }: { entry: StoreEntry; open: boolean; onToggle: () => void; vramGb: number }) {
  const { t } = useLocale();
  const { ggufFiles } = useLocalServer();
  const { downloads } = useDownload();
  const ready = entry.variants.some((v) => filesOnDisk(v.files, ggufFiles));
  return (
    <div className="llm-card" data-testid="store-card" data-id={entry.id}>
      <button type="button" className="llm-card-head" onClick={onToggle}>
        <PanelIcon src={catalogueIconPath(entry.icon)} fallback={false} />
        <span className="llm-card-text">
          <b className="llm-card-name">{entry.name}</b>
          <span className="runtime-tags">
            {(entry.runtimes ?? []).map((r, i) => (
              <span key={`${r}-${i}`} className="runtime-tag">
                {runtimeLabel(r)}
              </span>
            ))}
          </span>
        </span>
        {ready && <span className="tone-green llm-card-side">{t('store.ready')}</span>}
      </button>
      {open && (
        <ul className="variant-list">
          {entry.variants.map((v, i) => (
            <li key={`${v.files.join('|')}-${i}`} className="variant-row store" data-testid="store-variant">
              <b className="variant-quant">{displayQuantization(v.quantization)}</b>
              <span className="variant-size muted">
                {v.recommendedVRAM} · {formatSize(v.fileSize)}
              </span>
              <FitLabel needGb={firstNumber(v.recommendedVRAM)} vramGb={vramGb} />
              <VariantState variant={v} repo={entry.huggingfaceRepo} onDisk={filesOnDisk(v.files, ggufFiles)} transfer={downloads.get(transferKeyOf(v.files))} />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

interface StoreTabProps {
  entries: StoreEntry[];
  loading: boolean;
  // Why the catalogue is missing, once a load came back without one.
  failure: string | null;
  onRetry: () => void;
  vramGb: number;
  downloadDir: string;
  onPickDownloadDir: () => void;
}

function StoreTab({ entries, loading, failure, onRetry, vramGb, downloadDir, onPickDownloadDir }: StoreTabProps) {
  const { t } = useLocale();
  const { runtime } = useLocalServer();
  const [openId, setOpenId] = useState<string | null>(null);
  const shown = entries.filter((e) => shownForRuntime(e, runtime));
  return (
    <div className="panel-body">
      {downloadDir && (
        <button type="button" className="download-location link-btn" data-testid="download-location" onClick={onPickDownloadDir}>
          {t('download.location')} <span className="accent">{downloadDir}</span>
        </button>
      )}
      {loading ? (
        <Spinner />
      ) : failure !== null ? (
        <div className="no-cards" role="alert" data-testid="store-failed">
          <p className="tone-red">{t('store.unreachable')}</p>
          {failure && <p className="muted">{failure}</p>}
          <button type="button" className="btn btn-small" onClick={onRetry}>
            {t('btn.retry')}
          </button>
        </div>
      ) : shown.length > 0 ? (
        shown.map((e, i) => {
          const key = `${e.id}#${i}`;
          return <StoreCard key={key} entry={e} open={openId === key} onToggle={() => setOpenId((o) => (o === key ? null : key))} vramGb={vramGb} />;
        })
      ) : (
        <div className="no-cards muted" data-testid="store-empty">
          {fill(t('store.noneForRuntime'), { runtime })}
        </div>
      )}
    </div>
  );
}

export function ModelPanel() {
  const { t } = useLocale();
  const { modelsDirs, ggufFiles, rescanModels } = useLocalServer();
  const { downloads } = useDownload();
  const [tab, setTab] = useState<'local' | 'store'>('local');
  const [entries, setEntries] = useState<StoreEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [storeFailure, setStoreFailure] = useState<string | null>(null);
  const [storeAttempt, setStoreAttempt] = useState(0);
  const [downloadDir, setDownloadDirText] = useState('');
  const [vramGb, setVramGb] = useState(0);
  const [dirs, setDirs] = useState<string[]>(modelsDirs);
  const [dirsSeen, setDirsSeen] = useState(modelsDirs);
  const loadingRef = useRef(false);

  // The provider's folder list replaces the panel's copy whenever it changes.
  if (dirsSeen !== modelsDirs) {
    setDirsSeen(modelsDirs);
    setDirs(modelsDirs);
  }

  useEffect(() => {
    getDownloadDir()
      .then((d) => typeof d === 'string' && setDownloadDirText(d))
      .catch(() => undefined);
    void (async () => {
      try {
        const cached = await getGpuInfo();
        const info = cached ?? (await detectGpu());
        const gb = Number(info?.gpuVramGb);
        if (Number.isFinite(gb) && gb > 0) setVramGb(gb);
      } catch {
        // no GPU memory known: no fit labels
      }
    })();
  }, []);

  // A finished download shows up in the LOCAL list.
  useEffect(() => {
    if ([...downloads.values()].some((d) => d.status === 'completed')) void rescanModels();
  }, [downloads, rescanModels]);

  // The back end answers an empty catalogue when neither the store nor its cached copy could be
  // read: that is a failure to reach the store, shown with a retry.
  useEffect(() => {
    if (tab !== 'store' || entries.length > 0 || loadingRef.current) return;
    loadingRef.current = true;
    setLoading(true);
    setStoreFailure(null);
    getStoreModels()
      .then((reply) => {
        if (!Array.isArray(reply)) throw new Error('the catalogue is not a list');
        const listed = normalizeStoreCatalogue(reply);
        setEntries(listed);
        if (listed.length === 0) setStoreFailure('');
      })
      .catch((e: unknown) => {
        console.warn('[ModelStore] All sources failed:', e);
        setStoreFailure(e instanceof Error ? e.message : typeof e === 'string' ? e : '');
      })
      .finally(() => {
        loadingRef.current = false;
        setLoading(false);
      });
  }, [tab, entries.length, storeAttempt]);

  const pickDownloadDir = () => {
    setDownloadDir()
      .then((d) => typeof d === 'string' && setDownloadDirText(d))
      .catch((e) => console.warn('[ModelStore] Set download dir failed:', e));
  };

  return (
    <div className="model-panel" data-testid="model-panel" data-files={ggufFiles.length}>
      <div className="tabs panel-tabs" role="tablist">
        {(
          [
            ['local', 'server.local'],
            ['store', 'server.store'],
          ] as const
        ).map(([id, key]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? 'active' : ''} onClick={() => setTab(id)}>
            {t(key)}
          </button>
        ))}
        {vramGb > 0 && (
          <span className="vram-chip muted" data-testid="vram">
            {vramGb}GB
          </span>
        )}
      </div>
      {/* Both tabs stay mounted, so an open card or the delete mode survives a tab switch. */}
      <div className="panel-tab" hidden={tab !== 'local'}>
        <LocalTab dirs={dirs} setDirs={setDirs} vramGb={vramGb} />
      </div>
      <div className="panel-tab" hidden={tab !== 'store'}>
        <StoreTab entries={entries} loading={loading} failure={storeFailure} onRetry={() => setStoreAttempt((n) => n + 1)} vramGb={vramGb} downloadDir={downloadDir} onPickDownloadDir={pickDownloadDir} />
      </div>
    </div>
  );
}

