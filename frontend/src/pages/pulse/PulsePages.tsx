import { useEffect, useMemo, useState } from 'react';
import type { NewsItem } from '../../bridge/types';
import { useLocale } from '../../i18n/LocaleProvider';
import { useNavigationStore } from '../../stores/navigation';
import { openExternal } from '../../ui/links';
import { useScrollingClass } from '../../ui/useScrollingClass';
import { SvgIcon } from '../icons';
import { useAiPulse } from './AiPulseProvider';
import {
  candidatesOf,
  dayCounts,
  displayTitle,
  effectiveTimestamp,
  fillMonthGaps,
  formatRelativeAge,
  isFeedLink,
  itemDayKey,
  stripCjkFromSource,
  type FeedLang,
} from './pulseRules';
import './pulse.css';

export type PulseVariant = 'news' | 'projects';

export const REFRESH_PATH = 'M20 11a8 8 0 1 0-2.3 5.7M20 4v7h-7';

// What a page shows when its fetch failed and it has nothing else to show.
export function FetchFailure({ error, retry }: { error: string; retry: () => void }) {
  const { t } = useLocale();
  return (
    <div className="pulse-failure" role="alert">
      <p>{t('pulse.fetchFailed')}</p>
      <p className="muted">{error}</p>
      <button type="button" className="btn btn-small" onClick={retry}>
        {t('btn.refresh')}
      </button>
    </div>
  );
}

export function PulseHeaderActions() {
  const { t, locale } = useLocale();
  const { syncing, retry, feedSource, setFeedSource } = useAiPulse();
  return (
    <>
      {locale === 'zh-Hans' && (
        <div className="feed-switch" role="group">
          {(
            [
              ['zh', '国内'],
              ['en', '全球'],
            ] as const
          ).map(([lang, label]) => (
            <button key={lang} type="button" className={feedSource === lang ? 'active' : ''} aria-pressed={feedSource === lang} onClick={() => setFeedSource(lang)}>
              {label}
            </button>
          ))}
        </div>
      )}
      <button type="button" className="btn btn-small" disabled={syncing} onClick={retry}>
        <SvgIcon d={REFRESH_PATH} size={13} className={syncing ? 'spin' : ''} />
        {t('btn.refresh')}
      </button>
    </>
  );
}

function PulseItemRow({ item, lang }: { item: NewsItem; lang: FeedLang }) {
  const { t } = useLocale();
  const source = typeof item.source === 'string' ? item.source : '';
  const when = Date.parse(effectiveTimestamp(item));
  const open = () => {
    if (isFeedLink(item.url)) void openExternal(item.url);
  };
  return (
    <li>
      <button type="button" className="pulse-row" data-testid="pulse-row" onClick={open}>
        <span className="pulse-title">{displayTitle(item, lang)}</span>
        <span className="pulse-meta">
          <span className="pulse-source">{lang === 'en' ? stripCjkFromSource(source) : source}</span>
          {when > 0 && <span> · {formatRelativeAge(when, t)}</span>}
        </span>
      </button>
    </li>
  );
}

function ProgressBar({ visible }: { visible: boolean }) {
  return <div className={`thin-progress ${visible ? 'on' : ''}`} aria-hidden={!visible} />;
}

export function PulseFeedList({ variant }: { variant: PulseVariant }) {
  const { t } = useLocale();
  const { items, initialLoading, syncing, error, selectedDate, retry, feedSource } = useAiPulse();
  const scroller = useScrollingClass<HTMLDivElement>();
  const candidates = useMemo(() => candidatesOf(items, feedSource, variant === 'projects'), [items, feedSource, variant]);
  const shown = useMemo(() => {
    const keyed = candidates.map((it) => [itemDayKey(effectiveTimestamp(it)), it] as const);
    const newest = keyed.reduce((m, [d]) => (d > m ? d : m), '');
    const day = selectedDate ?? newest;
    return keyed.filter(([d]) => d === day).map(([, it]) => it);
  }, [candidates, selectedDate]);

  let body;
  if ((initialLoading || syncing) && candidates.length === 0) {
    body = (
      <>
        <ProgressBar visible />
        <ul className="pulse-list">
          {[0, 1, 2, 3, 4, 5, 6, 7].map((k) => (
            <li key={k} className="pulse-placeholder" />
          ))}
        </ul>
      </>
    );
  } else if (error && candidates.length === 0) {
    body = <FetchFailure error={error} retry={retry} />;
  } else {
    body = (
      <>
        <ProgressBar visible={syncing} />
        {shown.length === 0 ? (
          <p className="muted center">{t('pulse.empty')}</p>
        ) : (
          <ul className="pulse-list">
            {shown.map((it) => (
              <PulseItemRow key={it.url} item={it} lang={feedSource} />
            ))}
          </ul>
        )}
      </>
    );
  }
  return (
    <div ref={scroller} className="pulse-scroll" data-testid={`pulse-list-${variant}`}>
      {body}
    </div>
  );
}

export function PulseArchivePane({ variant }: { variant: PulseVariant }) {
  const { t } = useLocale();
  const { items, feedSource, selectedDate, selectDate, initialLoading, syncing, error, retry } = useAiPulse();
  const scroller = useScrollingClass<HTMLDivElement>();
  const months = useMemo(() => fillMonthGaps(dayCounts(candidatesOf(items, feedSource, variant === 'projects'))), [items, feedSource, variant]);
  const [open, setOpen] = useState<Set<string>>(() => new Set());
  const newestDay = months[0]?.days[0]?.day ?? null;
  const newestMonth = months[0]?.month ?? null;
  // Both pages hold a pane; the one of the visible page picks the day.
  const visible = useNavigationStore((s) => s.activePage === variant);

  useEffect(() => {
    if (visible && selectedDate === null && newestDay !== null) selectDate(newestDay);
  }, [visible, selectedDate, newestDay, selectDate]);

  // Whenever the month list changes while no month is open, the newest one opens.
  const monthKey = months.map((m) => m.month).join(',');
  const [seenMonths, setSeenMonths] = useState('');
  if (monthKey !== seenMonths) {
    setSeenMonths(monthKey);
    if (newestMonth !== null && open.size === 0) setOpen(new Set([newestMonth]));
  }

  const toggle = (month: string) =>
    setOpen((cur) => {
      const next = new Set(cur);
      if (next.has(month)) next.delete(month);
      else next.add(month);
      return next;
    });

  return (
    <div className="archive-pane">
      <h2 className="pane-heading">{t('pulse.archive')}</h2>
      <div ref={scroller} className="pulse-scroll archive-scroll">
        {months.length === 0 ? (
          initialLoading || syncing ? (
            <p className="muted center" data-state="loading">{t('pulse.loadingFirst')}</p>
          ) : error ? (
            <div className="archive-failure" role="alert" data-state="failed">
              <p className="muted">{t('pulse.fetchFailed')}</p>
              <button type="button" className="link-btn" onClick={retry}>
                [{t('btn.retry')}]
              </button>
            </div>
          ) : (
            <p className="muted center" data-state="empty">{t('pulse.archiveEmpty')}</p>
          )
        ) : (
          months.map((m) => {
            const isOpen = open.has(m.month);
            return (
              <section key={m.month} className="archive-month" data-month={m.month}>
                <button type="button" className="archive-month-head" aria-expanded={isOpen} onClick={() => toggle(m.month)}>
                  <span className="arrow">{isOpen ? '▾' : '▸'}</span>
                  <span>{m.month}</span>
                  <span className="count">{m.days.reduce((s, d) => s + d.count, 0)}</span>
                </button>
                {isOpen && (
                  <ul className="archive-days">
                    {m.days.map((d) => (
                      <li key={d.day}>
                        <button
                          type="button"
                          className={`archive-day ${d.day === selectedDate ? 'selected' : ''}`}
                          aria-current={d.day === selectedDate ? 'date' : undefined}
                          data-day={d.day}
                          onClick={() => selectDate(d.day)}
                        >
                          <span>{d.day.slice(8, 10)}</span>
                          <span className="count">{d.count}</span>
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </section>
            );
          })
        )}
      </div>
    </div>
  );
}
