import { useEffect } from 'react';
import type { LocaleId } from '../bridge/types';
import { LOCALES } from '../i18n/locale';
import { useLocale } from '../i18n/LocaleProvider';
import { useThemeStore, type ThemeMode } from '../stores/theme';
import { Dropdown } from '../ui/Dropdown';
import { Glyph } from '../ui/Glyph';

const THEMES: { mode: ThemeMode; key: string }[] = [
  { mode: 'light', key: 'settings.themeLight' },
  { mode: 'dark', key: 'settings.themeDark' },
  { mode: 'system', key: 'settings.themeSystem' },
];

// The language and appearance of the settings; the rest of the dialog comes with its page.
export function SettingsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t, locale, setLocale } = useLocale();
  const mode = useThemeStore((s) => s.mode);
  const setMode = useThemeStore((s) => s.setMode);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, onClose]);

  if (!open) return null;
  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div role="dialog" aria-modal="true" aria-labelledby="settings-title" className="settings-box">
        <header className="settings-head">
          <h2 id="settings-title">{t('settings.title')}</h2>
          <button type="button" className="titlebar-button" aria-label={t('btn.close')} onClick={onClose}>
            <Glyph name="close" size={15} />
          </button>
        </header>
        <section className="settings-row">
          <h3>{t('settings.appearance')}</h3>
          <div className="segmented" role="group" aria-label={t('settings.appearance')}>
            {THEMES.map((o) => (
              <button
                key={o.mode}
                type="button"
                data-mode={o.mode}
                aria-pressed={mode === o.mode}
                className={mode === o.mode ? 'on' : ''}
                onClick={() => void setMode(o.mode)}
              >
                {t(o.key)}
              </button>
            ))}
          </div>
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
      </div>
    </div>
  );
}
