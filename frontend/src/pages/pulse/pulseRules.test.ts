// Local days are taken in a zone eight hours east of UTC, so a rule that used UTC dates would
// file the evening items under the wrong day.
process.env.TZ = 'Asia/Shanghai';

import { afterEach, describe, expect, it, vi } from 'vitest';
import { fetchPulseFeed, lastGoodMirrorOf, pulseMirrorsEn, pulseMirrorsZh, resetMirrorMemory } from './pulseFeed';
import { effectiveTimestamp, fillMonthGaps, formatRelativeAge, isArchivable, isFeedLink, isProjectItem, itemDayKey, looksLikeHtml, stripCjkFromSource } from './pulseRules';
import { REMOTE_ORIGINS } from '../../../csp';

const t = (key: string) => ({ 'pulse.relJustNow': 'just now', 'pulse.relMinutes': '{n}m ago', 'pulse.relHours': '{n}h ago', 'pulse.relDays': '{n}d ago' })[key] ?? key;
const item = (o: Record<string, unknown>) => ({ id: 'x', source: '', title: '', url: '', ...o });

describe('days and ages', () => {
  it.each([
    ['2025-06-07T16:30:00Z', '2025-06-08'],
    ['2025-06-07T15:59:59Z', '2025-06-07'],
    ['2025-06-07T01:00:00+08:00', '2025-06-07'],
    ['', ''],
    ['yesterday-ish text', 'yesterday-'],
  ])('itemDayKey(%j) is %j', (time, day) => expect(itemDayKey(time)).toBe(day));

  it('files an item published in the future under its first sighting', () => {
    const now = Date.parse('2025-06-07T12:00:00Z');
    const future = item({ published_at: '2025-06-07T13:00:00Z', first_seen_at: '2025-06-06T18:00:00Z' });
    expect(itemDayKey(effectiveTimestamp(future, now))).toBe('2025-06-07');
    expect(effectiveTimestamp(future, now)).toBe('2025-06-06T18:00:00Z');
    // Within five minutes the published time stands; without a seen time it stands too.
    expect(effectiveTimestamp({ ...future, published_at: '2025-06-07T12:04:00Z' }, now)).toBe('2025-06-07T12:04:00Z');
    expect(effectiveTimestamp(item({ published_at: '2025-06-07T13:00:00Z' }), now)).toBe('2025-06-07T13:00:00Z');
    expect(effectiveTimestamp(item({ last_seen_at: '2025-06-01T00:00:00Z' }), now)).toBe('2025-06-01T00:00:00Z');
  });

  it.each([
    [0, 'just now'],
    [59, 'just now'],
    [60, '1m ago'],
    [3599, '59m ago'],
    [3600, '1h ago'],
    [86399, '23h ago'],
    [86400, '1d ago'],
    [-30, 'just now'],
  ])('%i s ago reads %j', (s, text) => expect(formatRelativeAge(1_000_000_000 - s * 1000, t, 1_000_000_000)).toBe(text));
});

describe('what an item is', () => {
  it.each([
    ['https://github.com/owner/repo', '', true],
    ['HTTP://WWW.GITHUB.COM/owner', '', true],
    ['https://huggingface.co/models/x', '', true],
    ['https://huggingface.co/spaces/x/y', '', true],
    ['https://huggingface.co/blog/post', '', false],
    ['https://github.community/x', '', false],
    ['https://news.example/a', 'GitHub Trending', true],
    ['https://news.example/a', '开源中国', true],
    ['https://news.example/a', 'Example News', false],
  ])('isProjectItem(%j, source %j) is %s', (url, source, yes) => expect(isProjectItem(item({ url, source }))).toBe(yes));

  it.each([
    ['Hacker News (热门)', 'Hacker News'],
    ['Reddit（机器学习） r/ML', 'Reddit r/ML'],
    ['The Verge (Tech)', 'The Verge (Tech)'],
    ['TechCrunch · 科技新闻', 'TechCrunch'],
    ['Site | 资讯  ', 'Site'],
    ['A · B · 中文', 'A · B'],
    ['Plain  source', 'Plain source'],
  ])('stripCjkFromSource(%j) is %j', (raw, clean) => expect(stripCjkFromSource(raw)).toBe(clean));

  it('archives only items with text id, source, title and url', () => {
    expect(isArchivable({ id: '1', source: 's', title: 't', url: 'https://a' })).toBe(true);
    for (const bad of [{ id: '1', source: 's', title: 't' }, { id: 1, source: 's', title: 't', url: 'u' }, { id: '1', source: null, title: 't', url: 'u' }, null, [], 'item']) {
      expect(isArchivable(bad)).toBe(false);
    }
  });

  it.each([
    ['https://a.example/x', true],
    ['http://a.example', true],
    ['javascript:alert(1)', false],
    ['data:text/html,<b>', false],
    ['mailto:a@b.c', false],
    ['/relative', false],
  ])('isFeedLink(%j) is %s', (url, yes) => expect(isFeedLink(url)).toBe(yes));

  it.each([
    ['  <!DOCTYPE html><html>', true],
    ['\n<HTML lang="en">', true],
    ['{"items":[]}', false],
    ['<?xml version="1.0"?>', false],
  ])('looksLikeHtml(%j) is %s', (body, yes) => expect(looksLikeHtml(body)).toBe(yes));
});

describe('fillMonthGaps', () => {
  const d = (day: string, count = 1) => ({ day, count });
  it('fills a broken month from its highest day down to its lowest', () => {
    const months = fillMonthGaps([d('2025-06-09', 2), d('2025-06-05', 3), d('2025-06-03', 1)]);
    expect(months).toEqual([
      {
        month: '2025-06',
        days: [d('2025-06-09', 2), d('2025-06-08', 0), d('2025-06-07', 0), d('2025-06-06', 0), d('2025-06-05', 3), d('2025-06-04', 0), d('2025-06-03', 1)],
      },
    ]);
  });
  it('leaves an unbroken run and a single day alone, months in the order met', () => {
    expect(fillMonthGaps([d('2025-07-02'), d('2025-07-01'), d('2025-06-30', 4)])).toEqual([
      { month: '2025-07', days: [d('2025-07-02'), d('2025-07-01')] },
      { month: '2025-06', days: [d('2025-06-30', 4)] },
    ]);
  });
});

describe('mirrors', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    resetMirrorMemory();
  });

  // A fetch that answers per mirror name: a status, or a body.
  function stubMirrors(answers: Record<string, number | string>) {
    const asked: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      const m = [...pulseMirrorsZh, ...pulseMirrorsEn].find((x) => url.startsWith(`${x.base}/`))!;
      asked.push(m.name);
      const a = answers[m.name] ?? 503;
      return typeof a === 'number' ? new Response('', { status: a }) : new Response(a, { status: 200 });
    });
    return asked;
  }

  it('skips failing mirrors, then starts the next fetch at the one that answered', async () => {
    const asked = stubMirrors({ vantreel: 404, 'tencent-hk': '<!doctype html><p>blocked</p>', pages: '{"items": [', jsdelivr: '{"items":[]}' });
    await expect(fetchPulseFeed('zh')).resolves.toEqual({ items: [] });
    expect(asked).toEqual(['vantreel', 'tencent-hk', 'pages', 'jsdelivr']);
    expect(lastGoodMirrorOf('zh')).toBe(3);
    asked.length = 0;
    const all = stubMirrors({});
    await expect(fetchPulseFeed('zh')).rejects.toThrow('pages 503');
    expect(all).toEqual(['jsdelivr', 'github-raw', 'vantreel', 'tencent-hk', 'pages']);
    expect(lastGoodMirrorOf('en')).toBe(0);
  });

  it('names the mirror and its fault', async () => {
    for (const [answer, text] of [
      [404, 'github-raw 404'],
      ['  <html><body>', 'github-raw returned HTML'],
      ['not json', 'github-raw bad JSON'],
    ] as const) {
      stubMirrors({ 'github-raw': answer });
      await expect(fetchPulseFeed('en')).rejects.toThrow(text);
    }
  });

  it('every mirror host is one the page policy lets it read', () => {
    for (const m of [...pulseMirrorsZh, ...pulseMirrorsEn]) expect(REMOTE_ORIGINS).toContain(new URL(m.base).origin);
  });
});
