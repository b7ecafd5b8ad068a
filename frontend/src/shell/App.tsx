import { useCallback, useEffect, useState } from 'react';
import { onMenuOpenFeedback, onMenuOpenSettings, subscribe } from '../bridge/events';
import { useNavigationStore } from '../stores/navigation';
import { useToolScanStore } from '../stores/toolScan';
import { ConfirmDialogProvider } from '../ui/Confirm';
import { ToastProvider } from '../ui/Toast';
import { applyCloseChoice, titleBarClose, type CloseChoice } from './closeBehavior';
import { CloseBehaviorDialog } from './CloseBehaviorDialog';
import { DownloadBar } from '../downloads/DownloadBar';
import { DownloadProvider } from '../downloads/DownloadProvider';
import { ApplyErrorDialog, RestoreNoticeDialog } from '../pages/apps/AppManagerPage';
import { AppManagerProvider } from '../pages/apps/AppManagerProvider';
import { ModelEditorDialog } from '../pages/models/ModelNexusPage';
import { ModelNexusProvider } from '../pages/models/ModelNexusProvider';
import { LocalServerProvider } from '../pages/localLlm/LocalServerProvider';
import { AiCoursesProvider } from '../pages/courses/AiCoursesProvider';
import { AiPulseProvider } from '../pages/pulse/AiPulseProvider';
import { UlvaneAgentProvider } from '../pages/agent/UlvaneAgentProvider';
import { Page } from './Page';
import { PAGES } from './pages';
import { SettingsDialog } from './SettingsDialog';
import { Sidebar } from './Sidebar';
import { TitleBar, useWindowMaximized } from './TitleBar';
import { startupUpdateCheck } from './updates';

function Frame({ onOpenSettings, onClose }: { onOpenSettings: () => void; onClose: () => void }) {
  return (
    <div className="app-frame">
      <TitleBar onOpenSettings={onOpenSettings} onClose={onClose} />
      <div className="frame-row">
        <Sidebar onOpenSettings={onOpenSettings} />
        <div className="content-column">
          {PAGES.map((p) => (
            <Page key={p.id} entry={p} />
          ))}
        </div>
      </div>
      <DownloadBar />
    </div>
  );
}

export function App() {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [askClose, setAskClose] = useState(false);
  const maximized = useWindowMaximized();

  useEffect(() => {
    // The update check runs once, after the first tool scan.
    void useToolScanStore
      .getState()
      .scanTools()
      .catch(() => undefined)
      .then(() => startupUpdateCheck())
      .then((remote) => remote && useNavigationStore.getState().setUpdateAvailable(remote))
      .catch(() => undefined);
  }, []);

  useEffect(() => {
    document.documentElement.classList.toggle('window-maximized', maximized);
  }, [maximized]);

  useEffect(() => {
    const a = subscribe(() => onMenuOpenSettings(() => setSettingsOpen(true)));
    const b = subscribe(() => onMenuOpenFeedback(() => useNavigationStore.getState().setActivePage('feedback')));
    return () => {
      a();
      b();
    };
  }, []);

  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  const onClose = useCallback(() => {
    void titleBarClose()
      .then((ask) => ask && setAskClose(true))
      .catch(() => undefined);
  }, []);
  const onChoice = useCallback((c: CloseChoice) => {
    setAskClose(false);
    void applyCloseChoice(c).catch(() => undefined);
  }, []);
  const dismissClose = useCallback(() => setAskClose(false), []);

  return (
    <ToastProvider>
      <DownloadProvider>
      <ConfirmDialogProvider>
        <ModelNexusProvider>
          <AppManagerProvider>
            <AiPulseProvider>
              <AiCoursesProvider>
                <UlvaneAgentProvider>
                  <LocalServerProvider>
                    <Frame onOpenSettings={openSettings} onClose={onClose} />
                  </LocalServerProvider>
                </UlvaneAgentProvider>
              </AiCoursesProvider>
            </AiPulseProvider>
            <ModelEditorDialog />
            <ApplyErrorDialog />
            <RestoreNoticeDialog />
          </AppManagerProvider>
        </ModelNexusProvider>
        <SettingsDialog open={settingsOpen} onClose={closeSettings} />
        <CloseBehaviorDialog open={askClose} onChoice={onChoice} onDismiss={dismissClose} />
      </ConfirmDialogProvider>
      </DownloadProvider>
    </ToastProvider>
  );
}
