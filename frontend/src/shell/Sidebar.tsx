import { useEffect, useState } from 'react';
import { getLlmServerInfo } from '../bridge/commands';
import { useLocale } from '../i18n/LocaleProvider';
import { useNavigationStore } from '../stores/navigation';
import { Glyph } from '../ui/Glyph';
import { SIDEBAR_PAGES } from './pages';

export const STATUS_POLL_MS = 2000;

function useLocalServerRunning(): boolean {
  const [running, setRunning] = useState(false);
  useEffect(() => {
    let live = true;
    const poll = () =>
      getLlmServerInfo()
        .then((info) => live && setRunning(info?.running === true))
        .catch(() => live && setRunning(false));
    poll();
    const timer = window.setInterval(poll, STATUS_POLL_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, []);
  return running;
}

export function Sidebar({ onOpenSettings }: { onOpenSettings: () => void }) {
  const { t } = useLocale();
  const activePage = useNavigationStore((s) => s.activePage);
  const setActivePage = useNavigationStore((s) => s.setActivePage);
  const updateAvailable = useNavigationStore((s) => s.updateAvailable);
  const running = useLocalServerRunning();

  return (
    <nav className="sidebar" aria-label={t('aria.pages')}>
      <div className="sidebar-brand">
        <img src="/brand/ornel.png" alt="" width={26} height={26} draggable={false} />
        <span className="brand-word">{t('app.name')}</span>
        {updateAvailable && (
          <button type="button" className="update-mark" onClick={onOpenSettings}>
            {t('settings.updates')}
          </button>
        )}
      </div>
      <ul className="sidebar-items">
        {SIDEBAR_PAGES.map((p) => (
          <li key={p.id}>
            <button
              type="button"
              className={`sidebar-item ${p.id === activePage ? 'active' : ''}`}
              aria-current={p.id === activePage ? 'page' : undefined}
              data-page={p.id}
              onClick={() => setActivePage(p.id)}
            >
              {p.glyph && <Glyph name={p.glyph} size={17} />}
              <span>{t(p.navKey)}</span>
            </button>
          </li>
        ))}
      </ul>
      <div className="sidebar-status" data-testid="server-status">
        {t('nav.localServer')}:{' '}
        <span className={running ? 'status-running' : 'status-offline'}>
          {t(running ? 'status.running' : 'status.offline')}
        </span>
      </div>
    </nav>
  );
}
