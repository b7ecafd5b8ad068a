// Days are local days in a zone west of UTC: points late in a UTC day belong to the day before.
process.env.TZ = 'America/Los_Angeles';

import { describe, expect, it } from 'vitest';
import { bucketHeatmapPoints, buildHeatmapGrid, cellDelay, computeCareerStats, formatCompactCount, heatLevel, longestStreak, parseSavedAt, relativeSessionTime } from './careerRules';

const at = (local: string) => new Date(local).getTime() / 1000; // a local time as Unix seconds

describe('statistics', () => {
  it('counts sessions, messages, days, the streak and the token estimate', () => {
    const points = [
      { ts: at('2025-05-01T09:00:00'), count: 4 },
      { ts: at('2025-05-01T23:30:00'), count: 1 },
      { ts: at('2025-05-02T08:00:00'), count: 2 },
      { ts: at('2025-05-03T08:00:00'), count: 3 },
      { ts: at('2025-05-05T08:00:00'), count: 5 },
    ];
    expect(computeCareerStats(points, 1_000_000)).toEqual({ sessions: 5, messages: 15, tokens: 12_000_000, activeDays: 4, longestStreak: 3 });
    expect(computeCareerStats([], 0)).toEqual({ sessions: 0, messages: 0, tokens: 0, activeDays: 0, longestStreak: 0 });
  });

  it('buckets a point by its local day, not its UTC day', () => {
    // 2025-05-02T05:00Z is the evening of 1 May in Los Angeles.
    const b = bucketHeatmapPoints([{ ts: Date.parse('2025-05-02T05:00:00Z') / 1000, count: 7 }]);
    expect([...b.messages]).toEqual([['2025-05-01', 7]]);
    expect([...b.sessions]).toEqual([['2025-05-01', 1]]);
  });

  it.each([
    [['2025-05-01', '2025-05-02', '2025-05-03', '2025-05-05'], 3],
    [['2025-02-28', '2025-03-01'], 2],
    [['2024-02-28', '2024-03-01'], 1],
    [['2025-03-08', '2025-03-09', '2025-03-10'], 3], // across the change to summer time
    [['2024-12-31', '2025-01-01'], 2],
    [[], 0],
  ])('longestStreak(%j) is %i', (days, n) => expect(longestStreak(days)).toBe(n));

  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1K'],
    [1500, '1.5K'],
    [2000, '2K'],
    [12_345, '12.3K'],
    [1_000_000, '1M'],
    [12_000_000, '12M'],
    [2_500_000_000, '2.5B'],
  ])('formatCompactCount(%i) is %j', (n, text) => expect(formatCompactCount(n)).toBe(text));
});

describe('the grid', () => {
  it.each([
    [0, 400, false, 0],
    [5, 400, true, 0],
    [1, 1, false, 1],
    [100, 400, false, 2], // sqrt(100)/sqrt(400) = 0.5 is not above 0.5
    [101, 400, false, 3],
    [226, 400, false, 4],
    [25, 400, false, 1],
    [26, 400, false, 2],
  ])('heatLevel(%i, max %i, future %s) is %i', (count, max, future, level) => expect(heatLevel(count, max, future)).toBe(level));

  it('ends with the Saturday of this week, Sunday on top, column by column', () => {
    const now = new Date('2025-06-11T15:00:00'); // a Wednesday
    const cells = buildHeatmapGrid(new Map([['2025-06-10', 9], ['2025-06-01', 3], ['2024-11-16', 1], ['2024-11-15', 50]]), now);
    expect(cells).toHaveLength(210);
    expect(cells[0].key).toBe('2024-11-17'); // a Sunday, 29 weeks and 6 days before the last day
    expect(cells[209].key).toBe('2025-06-14');
    expect(cells[7].key).toBe('2024-11-24');
    expect(cells.map((c) => c.date.getDay()).slice(0, 7)).toEqual([0, 1, 2, 3, 4, 5, 6]);
    const byKey = new Map(cells.map((c) => [c.key, c]));
    expect(byKey.get('2025-06-11')?.future).toBe(false);
    expect(byKey.get('2025-06-12')?.future).toBe(true);
    expect(byKey.get('2025-06-10')).toMatchObject({ count: 9, level: 4 });
    expect(byKey.get('2025-06-01')).toMatchObject({ count: 3, level: 3 }); // sqrt(3/9) = 0.577
    expect(byKey.has('2024-11-16')).toBe(false); // outside the grid: it sets no maximum
    expect(cells.filter((c) => c.future).every((c) => c.level === 0)).toBe(true);
  });

  it('starts the newest week first', () => {
    expect(cellDelay(209)).toBeLessThan(cellDelay(0));
    expect(cellDelay(0)).toBeGreaterThan(29 * 30 - 150 - 1);
    for (let i = 0; i < 210; i++) expect(cellDelay(i)).toBeGreaterThanOrEqual(0);
  });
});

describe('session times', () => {
  const now = new Date('2025-06-11T15:00:00').getTime();
  it.each([
    ['1749600000', 1_749_600_000_000], // ten digits: seconds
    [1_749_600_000_000, 1_749_600_000_000], // thirteen: milliseconds
    ['1749600000000', 1_749_600_000_000],
    ['2025-06-01T10:00:00Z', Date.parse('2025-06-01T10:00:00Z')],
    ['', now],
    [0, now],
    [-5, now],
    [null, now],
    ['not a time', now],
  ])('parseSavedAt(%j)', (v, ms) => expect(parseSavedAt(v, now)).toBe(ms));

  it.each([
    ['2025-06-11T14:30:00', { key: 'aiCareer.timeJustNow' }],
    ['2025-06-11T01:00:00', { key: 'aiCareer.timeToday' }],
    ['2025-06-10T23:00:00', { key: 'aiCareer.timeYesterday' }],
    ['2025-06-08T12:00:00', { key: 'aiCareer.timeDaysAgo', days: 3 }],
  ])('a session saved %s', (saved, rel) => expect(relativeSessionTime(new Date(saved).getTime(), now)).toEqual(rel));

  it('an older session shows its date', () => {
    const r = relativeSessionTime(new Date('2025-05-01T12:00:00').getTime(), now);
    expect('date' in r && r.date.getDate()).toBe(1);
  });
});
