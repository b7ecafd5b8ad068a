import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { aiCareerFamilyHistory, aiCareerHeatmap, aiCareerTokenBytes, getAvatar, setAvatar } from '../../bridge/commands';
import { openFileDialog } from '../../bridge/shell';
import type { CareerSession } from '../../bridge/types';
import { useLocale } from '../../i18n/LocaleProvider';
import { useNavigationStore } from '../../stores/navigation';
import { useCopied } from '../../ui/useCopied';
import { useScrollingClass } from '../../ui/useScrollingClass';
import { ToolIcon } from '../apps/AppManagerPage';
import { SvgIcon } from '../icons';
import { REFRESH_PATH } from '../pulse/PulsePages';
import {
  bucketHeatmapPoints,
  buildHeatmapGrid,
  CELL_MS,
  cellDelay,
  computeCareerStats,
  easeOut,
  formatCompactCount,
  loadOpacity,
  parseSavedAt,
  PHASE_MS,
  relativeSessionTime,
  SESSION_PAGE_SIZE,
  toPoints,
  type GridCell,
  type Point,
} from './careerRules';
import { careerFamilies, useCareerStore } from './careerStore';
import './career.css';

export function CareerRefreshButton() {
  const { t } = useLocale();
  const refreshing = useCareerStore((s) => s.refreshing);
  const refresh = useCareerStore((s) => s.refresh);
  return (
    <button type="button" className="btn btn-small" disabled={refreshing} onClick={refresh}>
      <SvgIcon d={REFRESH_PATH} size={13} className={refreshing ? 'spin' : ''} />
      {t('btn.refresh')}
    </button>
  );
}

const DEFAULT_AVATAR = '/default-avatar.webp';
const FALLBACK_AVATAR = '/brand/ornel.png';
export const AVATAR_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp'];

function Avatar() {
  const { t } = useLocale();
  const [picture, setPicture] = useState<string | null>(null);
  const [fallback, setFallback] = useState<0 | 1 | 2>(0);
  useEffect(() => {
    getAvatar()
      .then((p) => typeof p === 'string' && p && setPicture(p))
      .catch(() => undefined);
  }, []);
  const pick = async () => {
    try {
      const chosen = await openFileDialog({ multiple: false, filters: [{ name: 'Image', extensions: AVATAR_EXTENSIONS }] });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      await setAvatar(path);
      const fresh = await getAvatar();
      if (typeof fresh === 'string' && fresh) {
        setPicture(fresh);
        setFallback(0);
      }
    } catch {
      // the avatar stays as it was
    }
  };
  const src = fallback === 1 ? FALLBACK_AVATAR : (picture ?? DEFAULT_AVATAR);
  return (
    <button type="button" className="career-avatar" title={t('aiCareer.editAvatar')} aria-label={t('aiCareer.editAvatar')} onClick={() => void pick()}>
      {fallback < 2 && <img src={src} alt="" data-testid="career-avatar" onError={() => setFallback((f) => (f === 0 ? 1 : 2))} />}
    </button>
  );
}

const rgbOf = (el: Element, name: string, fallback: [number, number, number]): [number, number, number] => {
  const parts = getComputedStyle(el).getPropertyValue(name).trim().split(/[\s,]+/).map(Number);
  return parts.length >= 3 && parts.slice(0, 3).every((n) => Number.isFinite(n)) ? [parts[0], parts[1], parts[2]] : fallback;
};
type Rgba = [number, number, number, number];
const mix = (a: Rgba, b: Rgba, k: number): Rgba => [0, 1, 2, 3].map((i) => a[i] + (b[i] - a[i]) * k) as Rgba;
const css = (c: Rgba) => `rgba(${Math.round(c[0])}, ${Math.round(c[1])}, ${Math.round(c[2])}, ${c[3].toFixed(3)})`;
const LEVEL_ALPHA = [0.06, 0.32, 0.52, 0.74, 0.96];

// Plays the grid's two-phase fill over the cell elements; answers a stop function.
function playGrid(grid: HTMLElement, cells: readonly GridCell[], onLegend: (v: boolean) => void): () => void {
  const accent = rgbOf(grid, '--accent-rgb', [217, 119, 87]);
  const text = rgbOf(grid, '--text-primary-rgb', [230, 228, 224]);
  const base: Rgba = [...text, LEVEL_ALPHA[0]];
  const nodes = Array.from(grid.querySelectorAll<HTMLElement>('[data-cell]'));
  const load = cells.map((_, i): Rgba => [...accent, loadOpacity(i)]);
  const final = cells.map((c): Rgba => (c.level === 0 ? base : [...accent, LEVEL_ALPHA[c.level]]));
  const start = performance.now();
  let frame = 0;
  onLegend(false);
  const paint = (now: number) => {
    const t = now - start;
    if (t >= 2 * PHASE_MS) {
      nodes.forEach((n) => (n.style.backgroundColor = ''));
      onLegend(true);
      return;
    }
    if (t >= PHASE_MS) onLegend(true);
    nodes.forEach((n, i) => {
      if (cells[i]?.future) return;
      const d = cellDelay(i);
      const c = t < PHASE_MS ? mix(base, load[i], easeOut((t - d) / CELL_MS)) : mix(load[i], final[i], easeOut((t - PHASE_MS - d) / CELL_MS));
      n.style.backgroundColor = css(c);
    });
    frame = requestAnimationFrame(paint);
  };
  frame = requestAnimationFrame(paint);
  return () => {
    cancelAnimationFrame(frame);
    nodes.forEach((n) => (n.style.backgroundColor = ''));
    onLegend(true);
  };
}

function Heatmap({ cells, animate }: { cells: GridCell[]; animate: boolean }) {
  const { t, locale } = useLocale();
  const grid = useRef<HTMLDivElement | null>(null);
  const [tip, setTip] = useState<{ text: string; x: number; y: number } | null>(null);
  const [legend, setLegend] = useState(true);
  const tipRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    if (!animate || !grid.current) return;
    return playGrid(grid.current, cells, setLegend);
  }, [animate, cells]);

  const onCell = (cell: GridCell, el: HTMLElement) => {
    if (cell.future || !grid.current) return setTip(null);
    const date = cell.date.toLocaleDateString(locale, { month: 'short', day: 'numeric' });
    const what = cell.count === 0 ? t('aiCareer.noActivity') : t('aiCareer.messages').replace('{count}', String(cell.count));
    const box = grid.current.getBoundingClientRect();
    const r = el.getBoundingClientRect();
    setTip({ text: `${date} · ${what}`, x: r.left - box.left + r.width / 2, y: r.top - box.top });
  };

  // Kept inside the grid: the centre at least half the tip's width plus 2 px from either edge.
  useLayoutEffect(() => {
    const el = tipRef.current;
    const g = grid.current;
    if (!el || !g || !tip) return;
    const half = el.offsetWidth / 2 + 2;
    const x = Math.min(Math.max(tip.x, half), g.clientWidth - half);
    el.style.left = `${x}px`;
  }, [tip]);

  return (
    <div className="heatmap">
      <div ref={grid} className="heatmap-grid" data-testid="heatmap-grid" onMouseLeave={() => setTip(null)}>
        {cells.map((c) => (
          <div
            key={c.key}
            data-cell={c.key}
            data-level={c.level}
            className={`heat-cell ${c.future ? 'future' : `heat-${c.level}`}`}
            onMouseEnter={(e) => onCell(c, e.currentTarget)}
          />
        ))}
        {tip && (
          <div ref={tipRef} className="heat-tip" role="tooltip" style={{ left: tip.x, top: tip.y }}>
            {tip.text}
          </div>
        )}
      </div>
      <div className={`heat-legend ${legend ? '' : 'hidden'}`}>
        <span>{t('aiCareer.legendLess')}</span>
        {[0, 1, 2, 3, 4].map((l) => (
          <span key={l} className={`heat-swatch heat-${l}`} />
        ))}
        <span>{t('aiCareer.legendMore')}</span>
      </div>
    </div>
  );
}

export function CareerOverview() {
  const { t } = useLocale();
  const refreshKey = useCareerStore((s) => s.refreshKey);
  const setRefreshing = useCareerStore((s) => s.setRefreshing);
  const selectedFamily = useCareerStore((s) => s.selectedFamily);
  const setSelectedFamily = useCareerStore((s) => s.setSelectedFamily);
  const visible = useNavigationStore((s) => s.activePage === 'aiCareer');
  const [points, setPoints] = useState<Point[]>([]);
  const [tokenBytes, setTokenBytes] = useState(0);

  useEffect(() => {
    let live = true;
    aiCareerHeatmap()
      .then((raw) => live && Array.isArray(raw) && setPoints(toPoints(raw)))
      .catch(() => undefined)
      .finally(() => live && setRefreshing(false));
    aiCareerTokenBytes()
      .then((n) => live && typeof n === 'number' && setTokenBytes(n))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [refreshKey, setRefreshing]);

  const stats = useMemo(() => computeCareerStats(points, tokenBytes), [points, tokenBytes]);
  const buckets = useMemo(() => bucketHeatmapPoints(points), [points]);
  const cells = useMemo(() => buildHeatmapGrid(buckets.messages), [buckets]);
  const animate = visible && buckets.sessions.size > 0;

  const tiles: [string, number][] = [
    ['aiCareer.stat.sessions', stats.sessions],
    ['aiCareer.stat.messages', stats.messages],
    ['aiCareer.stat.tokens', stats.tokens],
    ['aiCareer.stat.activeDays', stats.activeDays],
    ['aiCareer.stat.longestStreak', stats.longestStreak],
  ];
  return (
    <div className="career-overview">
      <div className="career-top">
        <Avatar />
        <div className="career-stats">
          {tiles.map(([key, v]) => (
            <div key={key} className="stat-tile" data-stat={key.split('.').pop()}>
              <span className="stat-value">{formatCompactCount(v)}</span>
              <span className="stat-label">{t(key)}</span>
            </div>
          ))}
        </div>
      </div>
      <Heatmap cells={cells} animate={animate} />
      <div className="family-grid">
        {careerFamilies.map((f) => (
          <button
            key={f.id}
            type="button"
            className={`family-btn ${selectedFamily === f.id ? 'selected' : ''}`}
            aria-pressed={selectedFamily === f.id}
            data-family={f.id}
            onClick={() => setSelectedFamily(f.id)}
          >
            <ToolIcon id={f.icon} className="family-icon" />
            <span>
              {f.name} {t('aiCareer.familySuffix')}
            </span>
          </button>
        ))}
      </div>
    </div>
  );
}

const MIN_LOAD_MS = 350;
const PLACEHOLDER_WIDTHS = ['72%', '58%', '80%', '52%', '68%', '76%', '61%'];
const delay = (ms: number) => new Promise((ok) => setTimeout(ok, ms));

interface Row {
  session: CareerSession;
  asked: number;
}

function SessionRow({ row }: { row: Row }) {
  const { t, locale } = useLocale();
  const [copied, copy] = useCopied();
  const s = row.session;
  const name = typeof s.name === 'string' ? s.name : '';
  const turns = typeof s.turn_count === 'number' ? s.turn_count : 0;
  const path = typeof s.file_path === 'string' && s.file_path ? s.file_path : null;
  const rel = relativeSessionTime(parseSavedAt(s.saved_at, row.asked), row.asked);
  const when =
    'date' in rel
      ? rel.date.toLocaleDateString(locale, { month: 'short', day: 'numeric' })
      : t(rel.key).replace('{days}', String(rel.days ?? ''));
  return (
    <li className="session-row" data-testid="session-row">
      <span className="session-name">{name}</span>
      <span className="session-meta">
        {when}
        {turns > 0 && ` · ${t('aiCareer.messages').replace('{count}', String(turns))}`}
      </span>
      {path && (
        <button
          type="button"
          className="session-copy"
          title={t('aiCareer.copyPath')}
          aria-label={t('aiCareer.copyPath')}
          onClick={() => copy(path)}
        >
          {copied ? '✓' : '⧉'}
        </button>
      )}
    </li>
  );
}

// Pages go on by offset + limit, because the back end counts session files, not sessions: a
// page may come back short while more follow. An empty page ends the list.
export function CareerSessionList() {
  const { t } = useLocale();
  const family = useCareerStore((s) => s.selectedFamily);
  const refreshKey = useCareerStore((s) => s.refreshKey);
  const key = `${family}::${refreshKey}`;
  const [loadedKey, setLoadedKey] = useState<string | null>(null);
  const [rows, setRows] = useState<Row[]>([]);
  const [more, setMore] = useState(false);
  const [paging, setPaging] = useState(false);
  const offset = useRef(0);
  const current = useRef(key);
  const marker = useRef<HTMLDivElement | null>(null);
  const scroller = useScrollingClass<HTMLDivElement>();

  useLayoutEffect(() => {
    current.current = key;
  }, [key]);

  useEffect(() => {
    const asked = Date.now();
    const page = aiCareerFamilyHistory(family, 0, SESSION_PAGE_SIZE).catch(() => null);
    void Promise.all([page, delay(MIN_LOAD_MS)]).then(([list]) => {
      if (current.current !== key) return;
      const got = Array.isArray(list) ? list : [];
      setRows(got.map((session) => ({ session, asked })));
      offset.current = SESSION_PAGE_SIZE;
      setMore(got.length > 0);
      setLoadedKey(key);
    });
  }, [family, key]);

  const loadMore = useCallback(() => {
    if (paging || !more || loadedKey !== current.current) return;
    const forKey = current.current;
    const asked = Date.now();
    setPaging(true);
    aiCareerFamilyHistory(family, offset.current, SESSION_PAGE_SIZE)
      .then((list) => {
        if (current.current !== forKey) return;
        const got = Array.isArray(list) ? list : [];
        setRows((old) => [...old, ...got.map((session) => ({ session, asked }))]);
        offset.current += SESSION_PAGE_SIZE;
        setMore(got.length > 0);
      })
      .catch(() => current.current === forKey && setMore(false))
      .finally(() => setPaging(false));
  }, [family, paging, more, loadedKey]);

  useEffect(() => {
    const el = marker.current;
    if (!el || !more || paging || loadedKey !== key) return;
    const seen = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && loadMore(), { root: scroller.current, rootMargin: '200px' });
    seen.observe(el);
    return () => seen.disconnect();
  }, [more, paging, loadedKey, key, loadMore, scroller]);

  const loading = loadedKey !== key;
  return (
    <div className="session-pane">
      <div ref={scroller} className="pulse-scroll session-scroll" data-testid="session-list">
        {loading ? (
          <ul className="session-list">
            {PLACEHOLDER_WIDTHS.map((w) => (
              <li key={w} className="session-placeholder" style={{ width: w }} />
            ))}
          </ul>
        ) : rows.length === 0 ? (
          <p className="muted center">{t('aiCareer.noSessions')}</p>
        ) : (
          <ul className="session-list">
            {rows.map((r, i) => (
              <SessionRow key={`${String(r.session.id)}-${i}`} row={r} />
            ))}
            {paging && [0, 1, 2].map((k) => <li key={`p${k}`} className="session-placeholder" style={{ width: PLACEHOLDER_WIDTHS[k] }} />)}
          </ul>
        )}
        {!loading && more && <div ref={marker} className="session-marker" />}
      </div>
    </div>
  );
}
