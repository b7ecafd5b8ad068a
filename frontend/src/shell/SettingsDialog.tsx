import { useCallback, useEffect, useRef, useState } from 'react';
import { downloadAndInstallUpdate, getSettings, saveSettings } from '../bridge/commands';
import { onSelfUpdateProgress } from '../bridge/events';
import type { LocaleId, SelfUpdateProgress } from '../bridge/types';
import { LOCALES } from '../i18n/locale';
import { useLocale } from '../i18n/LocaleProvider';
import { useThemeStore, type ThemeMode } from '../stores/theme';
import { Dropdown } from '../ui/Dropdown';
import { Glyph } from '../ui/Glyph';
import { openExternal } from '../ui/links';
import { useDialogFocus } from '../ui/useDialogFocus';
import { checkForUpdate, downloadPage, readAppVersion, WEBSITE } from './updates';

const THEMES: { mode: ThemeMode; key: string }[] = [
  { mode: 'light', key: 'settings.themeLight' },
  { mode: 'dark', key: 'settings.themeDark' },
  { mode: 'system', key: 'settings.themeSystem' },
];

type CloseChoice = boolean | null;
const CLOSE_CHOICES: { value: CloseChoice; key: string; id: string }[] = [
  { value: false, key: 'settings.closeDirectly', id: 'quit' },
  { value: true, key: 'settings.closeToTray', id: 'tray' },
  { value: null, key: 'settings.alwaysAsk', id: 'ask' },
];

// A row of buttons of which the one matching `selected` is highlighted.
function Segmented<T>({
  label,
  options,
  selected,
  onPick,
  dataKey,
}: {
  label: string;
  options: { value: T; text: string; id: string }[];
  selected: T;
  onPick: (value: T) => void;
  dataKey: 'data-mode' | 'data-close';
}) {
  return (
    <div className="segmented" role="group" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.id}
          type="button"
          {...{ [dataKey]: o.id }}
          aria-pressed={selected === o.value}
          className={selected === o.value ? 'on' : ''}
          onClick={() => onPick(o.value)}
        >
          {o.text}
        </button>
      ))}
    </div>
  );
}

function ProgressBar({ progress }: { progress: SelfUpdateProgress | null }) {
  const { t } = useLocale();
  const status = progress?.status;
  const width = status === 'launching' ? 100 : status === 'speed_test' ? 8 : (progress?.percent ?? 0);
  const text =
    status === 'launching'
      ? t('settings.updateLaunching')
      : status === 'speed_test'
        ? `${t('settings.updateDownloading')}…`
        : `${t('settings.updateDownloading')} ${progress?.percent ?? 0}%`;
  return (
    <div className="update-progress" role="progressbar" aria-valuenow={width} aria-valuemin={0} aria-valuemax={100}>
      <div className="update-progress-fill" style={{ width: `${width}%` }} />
      <span className="update-progress-text">{text}</span>
    </div>
  );
}

// The settings: version, theme, close behaviour, language and updates. Mounted for the whole run,
// so the update state survives closing and reopening.
export function SettingsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t, locale, setLocale } = useLocale();
  const mode = useThemeStore((s) => s.mode);
  const setMode = useThemeStore((s) => s.setMode);
  // undefined until the version was asked for; '' when it could not be read.
  const [version, setVersion] = useState<string | undefined>(undefined);
  const [updateState, setUpdateState] = useState<'checking' | 'latest' | 'available' | 'failed'>('checking');
  const [remoteVersion, setRemoteVersion] = useState<string | null>(null);
  const [updating, setUpdating] = useState(false);
  const [progress, setProgress] = useState<SelfUpdateProgress | null>(null);
  const [closeChoice, setCloseChoice] = useState<CloseChoice>(null);
  const [closing, setClosing] = useState(false);
  const openRef = useRef(open);
  useEffect(() => {
    openRef.current = open;
  }, [open]);

  useEffect(() => {
    void readAppVersion().then((v) => setVersion(v));
  }, []);

  const checkUpdates = useCallback(() => {
    if (version === undefined) return;
    void checkForUpdate(version).then((found) => {
      if (!openRef.current) return;
      if (found.kind === 'available') setRemoteVersion(found.version);
      setUpdateState(found.kind);
    });
  }, [version]);

  // Each opening: the stored close behaviour, and the version index once the version was read.
  useEffect(() => {
    if (!open) return;
    getSettings()
      .then((s) => setCloseChoice(s.closeToTray ?? null))
      .catch(() => setCloseChoice(null));
    checkUpdates();
  }, [open, checkUpdates]);

  const close = useCallback(() => {
    setClosing(true);
    setTimeout(() => {
      setClosing(false);
      onClose();
    }, 200);
  }, [onClose]);

  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box, close, open);

  const chooseClose = (value: CloseChoice) => {
    setCloseChoice(value);
    void getSettings()
      .then((s) => saveSettings({ ...s, closeToTray: value, closeWindowBehaviorSet: true }))
      .catch(() => undefined);
  };

  const startUpdate = async () => {
    if (!remoteVersion) return;
    const page = downloadPage(locale);
    if (!navigator.userAgent.includes('Windows')) {
      void openExternal(page);
      return;
    }
    setUpdating(true);
    setProgress({ status: 'speed_test', percent: 0 });
    let stop: (() => void) | undefined;
    try {
      stop = await onSelfUpdateProgress((p) => setProgress(p));
      await downloadAndInstallUpdate(remoteVersion);
    } catch {
      void openExternal(page);
      setUpdating(false);
      setProgress(null);
    } finally {
      stop?.();
    }
  };

  if (!open) return null;
  return (
    <div className={`overlay${closing ? ' closing' : ''}`} onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div ref={box} role="dialog" aria-modal="true" aria-labelledby="settings-title" className="settings-box">
        <header className="settings-head">
          <h2 id="settings-title">{t('settings.title')}</h2>
          <button type="button" className="titlebar-button" aria-label={t('btn.close')} onClick={close}>
            <Glyph name="close" size={15} />
          </button>
        </header>
        <section className="settings-row">
          <h3>{t('settings.version')}</h3>
          <span data-testid="app-version">{version ? `v${version}` : '—'}</span>
        </section>
        <section className="settings-row">
          <h3>{t('settings.appearance')}</h3>
          <Segmented
            label={t('settings.appearance')}
            options={THEMES.map((o) => ({ value: o.mode, text: t(o.key), id: o.mode }))}
            selected={mode}
            onPick={(m) => void setMode(m)}
            dataKey="data-mode"
          />
        </section>
        <section className="settings-row">
          <h3>{t('settings.closeWindowBehavior')}</h3>
          <Segmented
            label={t('settings.closeWindowBehavior')}
            options={CLOSE_CHOICES.map((o) => ({ value: o.value, text: t(o.key), id: o.id }))}
            selected={closeChoice}
            onPick={chooseClose}
            dataKey="data-close"
          />
        </section>
        <section className="settings-row">
          <h3>{t('settings.language')}</h3>
          <Dropdown
            label={t('settings.language')}
            value={locale}
            options={LOCALES.map((l) => ({ id: l.id, label: l.label }))}
            onChange={(id) => setLocale(id as LocaleId)}
          />
        </section>
        <section className="settings-row">
          <h3>{t('settings.updates')}</h3>
          <div className="settings-updates">
            {updating ? (
              <ProgressBar progress={progress} />
            ) : updateState === 'available' && remoteVersion ? (
              <button type="button" className="btn btn-accent" data-testid="update-button" onClick={() => void startUpdate()}>
                {t('settings.updateTo')} v{remoteVersion}
              </button>
            ) : updateState === 'failed' ? (
              <span className="latest-line update-failed" data-testid="update-failed">
                <span role="status">{t('settings.updateCheckFailed')}</span>
                <button type="button" className="btn btn-small" data-testid="update-retry" onClick={() => (setUpdateState('checking'), checkUpdates())}>
                  {t('btn.retry')}
                </button>
              </span>
            ) : updateState === 'latest' ? (
              <span className="latest-line" data-testid="update-latest">
                ✓ {t('settings.latestVersion')}
              </span>
            ) : (
              <span className="latest-line muted" aria-busy="true">
                …
              </span>
            )}
          </div>
        </section>
        <button type="button" className="btn btn-link" onClick={() => void openExternal(WEBSITE)}>
          Vantreel <Glyph name="chevron" size={12} />
        </button>
      </div>
    </div>
  );
}
