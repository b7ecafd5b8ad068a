import type { GlyphName } from '../ui/Glyph';
import type { PageId } from '../stores/navigation';

export interface PageEntry {
  id: PageId;
  navKey: string;
  titleKey: string;
  kicker: string;
  glyph?: GlyphName;
}

// In sidebar order; the feedback page is reached from the title bar.
export const PAGES: readonly PageEntry[] = [
  { id: 'news', navKey: 'nav.news', titleKey: 'page.news', kicker: 'PULSE', glyph: 'newspaper' },
  { id: 'projects', navKey: 'nav.projects', titleKey: 'page.projects', kicker: 'RISING', glyph: 'star' },
  { id: 'courses', navKey: 'nav.courses', titleKey: 'page.courses', kicker: 'ACADEMY', glyph: 'cap' },
  { id: 'models', navKey: 'nav.modelNexus', titleKey: 'page.modelNexus', kicker: 'ROSTER', glyph: 'box' },
  { id: 'apps', navKey: 'nav.appManager', titleKey: 'page.appManager', kicker: 'STUDIO', glyph: 'chip' },
  { id: 'aiCareer', navKey: 'nav.aiCareer', titleKey: 'page.aiCareer', kicker: 'CAREER', glyph: 'trophy' },
  { id: 'myProjects', navKey: 'nav.myProjects', titleKey: 'page.myProjects', kicker: 'VIBE CODING', glyph: 'folderHeart' },
  { id: 'localLlm', navKey: 'nav.localServer', titleKey: 'page.localServer', kicker: 'RUNTIME', glyph: 'server' },
  { id: 'ulvane', navKey: 'nav.ulvaneAgent', titleKey: 'page.ulvaneAgent', kicker: 'AGENT', glyph: 'activity' },
  { id: 'feedback', navKey: 'nav.feedback', titleKey: 'page.feedback', kicker: 'SUPPORT' },
];

export const SIDEBAR_PAGES = PAGES.filter((p) => p.id !== 'feedback');
