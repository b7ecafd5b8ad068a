import { notify } from '../bridge/notifications';
import { useLocale } from '../i18n/LocaleProvider';
import { useNavigationStore } from '../stores/navigation';
import { Glyph } from '../ui/Glyph';
import { FeedbackPage } from './FeedbackPage';
import type { PageEntry } from './pages';
import { AppManagerHeaderActions, LaunchBar, ToolGrid, ToolModelPanel } from '../pages/apps/AppManagerPage';
import { ModelCardGrid, ModelNexusHeaderActions, ProviderDirectoryPane } from '../pages/models/ModelNexusPage';
import { ModelPanel } from '../pages/localLlm/ModelPanel';
import { EndpointBar, ServerPanel } from '../pages/localLlm/ServerPanel';
import { CareerOverview, CareerRefreshButton, CareerSessionList } from '../pages/career/CareerPage';
import { CourseCategoryPane, CourseGrid, CoursesHeaderActions } from '../pages/courses/CoursesPage';
import { ProjectGrid, ProjectLaunchBar, ProjectModelPanel, useUserProjectSelected } from '../pages/myProjects/MyProjectsPage';
import { PulseArchivePane, PulseFeedList, PulseHeaderActions } from '../pages/pulse/PulsePages';
import { AgentChatPanel } from '../pages/agent/AgentChatPanel';
import { AgentSidePanel } from '../pages/agent/AgentSidePanel';

// A page whose content is not built yet: its name and glyph, and nothing pretending to be data.
function EmptyState({ entry }: { entry: PageEntry }) {
  const { t } = useLocale();
  return (
    <div className="empty-state" data-testid="empty-state">
      {entry.glyph && <Glyph name={entry.glyph} size={44} />}
      <span>{t(entry.navKey)}</span>
    </div>
  );
}

function HeaderControls({ entry, active }: { entry: PageEntry; active: boolean }) {
  const { t } = useLocale();
  if (entry.id === 'models') return <ModelNexusHeaderActions />;
  if (entry.id === 'apps') return active ? <AppManagerHeaderActions /> : null;
  if (entry.id === 'news' || entry.id === 'projects') return <PulseHeaderActions />;
  if (entry.id === 'courses') return <CoursesHeaderActions />;
  if (entry.id === 'aiCareer') return <CareerRefreshButton />;
  if (entry.id !== 'ulvane' || !active) return null;
  return (
    <button type="button" className="btn btn-small" onClick={() => notify('clear-chat')}>
      <Glyph name="undo" size={13} />
      {t('btn.clear')}
    </button>
  );
}

function Body({ entry }: { entry: PageEntry }) {
  if (entry.id === 'models') return <ModelCardGrid />;
  if (entry.id === 'apps') return <ToolGrid />;
  if (entry.id === 'feedback') return <FeedbackPage />;
  if (entry.id === 'localLlm') return <ServerPanel />;
  if (entry.id === 'news' || entry.id === 'projects') return <PulseFeedList variant={entry.id} />;
  if (entry.id === 'courses') return <CourseGrid />;
  if (entry.id === 'aiCareer') return <CareerOverview />;
  if (entry.id === 'myProjects') return <ProjectGrid />;
  if (entry.id === 'ulvane') return <AgentChatPanel />;
  return <EmptyState entry={entry} />;
}

// My AI Projects: a selected user project has its own model panel and launch bar; otherwise the
// App Manager's act on the selected tool.
function ProjectsBar() {
  return useUserProjectSelected() ? <ProjectLaunchBar /> : <LaunchBar />;
}
function ProjectsPanel() {
  return useUserProjectSelected() ? <ProjectModelPanel /> : <ToolModelPanel />;
}

// Every page stays mounted for the whole run; only the active one is shown.
export function Page({ entry }: { entry: PageEntry }) {
  const { t } = useLocale();
  const active = useNavigationStore((s) => s.activePage === entry.id);
  return (
    <div className="page" data-page={entry.id} hidden={!active} aria-hidden={!active}>
      <section className="main-section">
        <header className="page-header">
          <h1 className="page-title">{t(entry.titleKey)}</h1>
          <span className="kicker">{entry.kicker}</span>
          <div className="page-header-controls">
            <HeaderControls entry={entry} active={active} />
          </div>
        </header>
        <div className="page-body">
          <Body entry={entry} />
        </div>
        {entry.id === 'apps' && <LaunchBar />}
        {entry.id === 'localLlm' && <EndpointBar />}
        {entry.id === 'myProjects' && <ProjectsBar />}
      </section>
      <aside className="right-column" data-testid={`right-${entry.id}`}>
        {entry.id === 'models' && <ProviderDirectoryPane />}
        {entry.id === 'apps' && <ToolModelPanel />}
        {entry.id === 'localLlm' && <ModelPanel />}
        {(entry.id === 'news' || entry.id === 'projects') && <PulseArchivePane variant={entry.id} />}
        {entry.id === 'courses' && <CourseCategoryPane />}
        {entry.id === 'aiCareer' && <CareerSessionList />}
        {entry.id === 'myProjects' && <ProjectsPanel />}
        {entry.id === 'ulvane' && <AgentSidePanel />}
      </aside>
    </div>
  );
}
