import { useEffect, useState } from 'react';
import { invoke } from './bridge';

type Settings = { locale: string | null; themeMode: string | null; displayName: string | null };
type SystemInfo = { os: string; arch: string; hasGpu: boolean };

export function App() {
  const [ready, setReady] = useState(false);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [system, setSystem] = useState<SystemInfo | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    // The window is created hidden; it is shown once the first screen is drawn.
    invoke('app_ready')
      .then(() => setReady(true))
      .catch((e) => setError(String(e)));
    invoke<Settings>('get_settings').then(setSettings).catch((e) => setError(String(e)));
    invoke<SystemInfo>('get_system_info').then(setSystem).catch(() => undefined);
  }, []);

  return (
    <main className="shell">
      <header className="titlebar">
        <span className="brand">Vantreel</span>
        <span className="window-buttons">
          <button aria-label="Minimise" onClick={() => invoke('plugin:window|minimize').catch(() => undefined)}>
            –
          </button>
          <button aria-label="Close" onClick={() => invoke('plugin:window|close').catch(() => undefined)}>
            ×
          </button>
        </span>
      </header>
      <section className="content">
        <h1>Vantreel</h1>
        <p data-testid="status">{ready ? 'Connected to the back end' : 'Connecting…'}</p>
        {settings && <p data-testid="locale">Language: {settings.locale ?? 'en'}</p>}
        {system && (
          <p data-testid="system">
            {system.os} · {system.arch}
          </p>
        )}
        {error && <p className="error">{error}</p>}
      </section>
    </main>
  );
}
