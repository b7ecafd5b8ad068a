import { useEffect, useState } from 'react';
import { appWindow } from '../bridge/shell';
import { useLocale } from '../i18n/LocaleProvider';
import { useNavigationStore } from '../stores/navigation';
import { Glyph } from '../ui/Glyph';

export const RESTORED_WIDTH = 1400;
export const RESTORED_HEIGHT = 900;

export const isMacOS = () => document.documentElement.classList.contains('is-macos');

export function useWindowMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let live = true;
    const read = () =>
      appWindow
        .isMaximized()
        .then((m) => live && setMaximized(Boolean(m)))
        .catch(() => undefined);
    read();
    let stop: (() => void) | undefined;
    void appWindow
      .onResized(read)
      .then((u) => (live ? (stop = u) : u()))
      .catch(() => undefined);
    return () => {
      live = false;
      stop?.();
    };
  }, []);
  return maximized;
}

interface Props {
  onOpenSettings: () => void;
  onClose: () => void;
}

export function TitleBar({ onOpenSettings, onClose }: Props) {
  const { t } = useLocale();
  const setActivePage = useNavigationStore((s) => s.setActivePage);
  const maximized = useWindowMaximized();
  const mac = isMacOS();

  const onMouseDown = (e: React.MouseEvent) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest('button')) return;
    void appWindow.startDragging().catch(() => undefined);
  };

  const toggleMaximize = async () => {
    if (maximized) {
      await appWindow.unmaximize();
      await appWindow.setSize(RESTORED_WIDTH, RESTORED_HEIGHT);
      await appWindow.center();
    } else {
      await appWindow.maximize();
    }
  };

  return (
    <header className="titlebar" onMouseDown={onMouseDown} data-testid="titlebar">
      <div className="titlebar-actions">
        <button type="button" className="titlebar-text" onClick={() => setActivePage('feedback')}>
          {t('nav.feedback')}
        </button>
        <button type="button" className="titlebar-button" title={t('aria.settings')} aria-label={t('aria.settings')} onClick={onOpenSettings}>
          <Glyph name="gear" size={15} />
        </button>
        {!mac && (
          <>
            <button
              type="button"
              className="titlebar-button"
              aria-label={t('aria.minimize')}
              onClick={() => void appWindow.minimize().catch(() => undefined)}
            >
              <Glyph name="minimize" size={15} />
            </button>
            <button
              type="button"
              className="titlebar-button"
              aria-label={maximized ? t('aria.restore') : t('aria.maximize')}
              onClick={() => void toggleMaximize().catch(() => undefined)}
            >
              <Glyph name={maximized ? 'restore' : 'maximize'} size={15} />
            </button>
            <button type="button" className="titlebar-button titlebar-close" aria-label={t('btn.close')} onClick={onClose}>
              <Glyph name="close" size={15} />
            </button>
          </>
        )}
      </div>
    </header>
  );
}
