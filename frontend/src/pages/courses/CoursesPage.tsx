import { useEffect } from 'react';
import { useLocale } from '../../i18n/LocaleProvider';
import { openExternal } from '../../ui/links';
import { useScrollingClass } from '../../ui/useScrollingClass';
import { SvgIcon } from '../icons';
import { isFeedLink } from '../pulse/pulseRules';
import { FetchFailure, REFRESH_PATH } from '../pulse/PulsePages';
import { useAiCourses } from './AiCoursesProvider';
import type { Course } from './builtinCourses';
import { courseHost, type CourseLang } from './courseRules';
import './courses.css';

// The courses come in English and Chinese: Traditional Chinese reads the Chinese list, every
// other language the English one.
export const displayLangOf = (locale: string): CourseLang => (locale === 'zh-Hans' || locale === 'zh-Hant' ? 'zh' : 'en');
const useDisplayLang = (): CourseLang => displayLangOf(useLocale().locale);

export function CoursesHeaderActions() {
  const { t } = useLocale();
  const { syncing, retry } = useAiCourses();
  return (
    <button type="button" className="btn btn-small" disabled={syncing} onClick={retry}>
      <SvgIcon d={REFRESH_PATH} size={13} className={syncing ? 'spin' : ''} />
      {t('btn.refresh')}
    </button>
  );
}

function CourseCard({ course }: { course: Course }) {
  return (
    <button type="button" className="course-card" data-testid="course-card" onClick={() => isFeedLink(course.url) && void openExternal(course.url)}>
      <span className="course-category">{course.category}</span>
      <span className="course-name">{course.name}</span>
      {course.description && <span className="course-description">{course.description}</span>}
      <span className="course-foot">
        <span>{courseHost(course.url)}</span>
        <SvgIcon d="M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5" size={13} />
      </span>
    </button>
  );
}

// What the last REFRESH did, once there are courses to show: working, failed (with the reason and
// a retry), or an empty feed.
function RefreshNote() {
  const { t } = useLocale();
  const lang = useDisplayLang();
  const { syncing, error, retry, emptyFeeds, refreshed } = useAiCourses();
  if (syncing)
    return (
      <p className="refresh-note muted" role="status" data-state="loading">
        {t('courses.refreshing')}
      </p>
    );
  if (error)
    return (
      <p className="refresh-note tone-red" role="alert" data-state="failed">
        {t('pulse.fetchFailed')}: {error}{' '}
        <button type="button" className="link-btn" onClick={retry}>
          [{t('btn.retry')}]
        </button>
      </p>
    );
  if (emptyFeeds.includes(lang))
    return (
      <p className="refresh-note muted" role="status" data-state="empty">
        {t('courses.feedEmpty')}
      </p>
    );
  if (refreshed)
    return (
      <p className="refresh-note muted" role="status" data-state="done">
        {t('courses.upToDate')}
      </p>
    );
  return null;
}

export function CourseGrid() {
  const { t } = useLocale();
  const lang = useDisplayLang();
  const { catalog, initialLoading, syncing, error, selectedCategory, retry } = useAiCourses();
  const scroller = useScrollingClass<HTMLDivElement>();
  const shown = catalog.courses.filter((c) => c.lang === lang && (selectedCategory === 'all' || c.category === selectedCategory));
  let body;
  if ((initialLoading || syncing) && shown.length === 0) {
    body = (
      <div className="course-grid">
        {[0, 1, 2, 3, 4, 5, 6, 7, 8].map((k) => (
          <div key={k} className="course-card placeholder" />
        ))}
      </div>
    );
  } else if (error && shown.length === 0) {
    body = <FetchFailure error={error} retry={retry} />;
  } else {
    body = (
      <>
        <div className={`thin-progress ${syncing ? 'on' : ''}`} aria-hidden={!syncing} />
        <RefreshNote />
        {shown.length === 0 ? (
          <p className="muted center" data-state="empty">
            {t('courses.none')}
          </p>
        ) : (
          <div className="course-grid">
            {shown.map((c) => (
              <CourseCard key={c.id} course={c} />
            ))}
          </div>
        )}
      </>
    );
  }
  return (
    <div ref={scroller} className="pulse-scroll">
      {body}
    </div>
  );
}

export function CourseCategoryPane() {
  const { t } = useLocale();
  const lang = useDisplayLang();
  const { catalog, selectedCategory, setSelectedCategory } = useAiCourses();
  const scroller = useScrollingClass<HTMLDivElement>();
  const mine = catalog.courses.filter((c) => c.lang === lang);
  const categories = catalog.categoriesByLang[lang];

  useEffect(() => {
    if (selectedCategory !== 'all' && !categories.includes(selectedCategory)) setSelectedCategory('all');
  }, [categories, selectedCategory, setSelectedCategory]);

  const row = (value: string, label: string, count: number) => (
    <li key={value}>
      <button type="button" className={`archive-day ${selectedCategory === value ? 'selected' : ''}`} aria-pressed={selectedCategory === value} onClick={() => setSelectedCategory(value)}>
        <span>{label}</span>
        <span className="count">{count}</span>
      </button>
    </li>
  );
  return (
    <div className="archive-pane">
      <h2 className="pane-heading">
        {t('courses.filter')}
        {mine.length > 0 && <span className="muted"> {mine.length}</span>}
      </h2>
      <div ref={scroller} className="pulse-scroll archive-scroll">
        <ul className="category-list">
          {row('all', t('courses.cat.all'), mine.length)}
          {categories.map((c) => row(c, c, mine.filter((x) => x.category === c).length))}
        </ul>
      </div>
    </div>
  );
}
