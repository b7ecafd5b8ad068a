import { describe, expect, it } from 'vitest';
import { checkForUpdate, downloadPage, isNewerVersion } from './updates';

describe('isNewerVersion', () => {
  it.each([
    ['v5.4.0', '5.3.7', true],
    ['5.3.7', '5.3.7', false],
    ['5.3.10', '5.3.9', true],
    ['5.3', '5.3.7', false],
    ['5.3.8-beta', '5.3.7', false],
    ['6.0.0.1', '5.9.9', true],
    ['5.3.6', '5.3.7', false],
    ['5.4.0', 'v5.3.9', true],
    ['', '5.3.7', false],
  ])('%s against %s is %s', (remote, current, newer) => {
    expect(isNewerVersion(remote, current)).toBe(newer);
  });
});

describe('downloadPage', () => {
  it('uses the China site for both Chinese locales and the home page otherwise', () => {
    expect(downloadPage('zh-Hant')).toMatch(/\/download\/$/);
    expect(downloadPage('zh-Hans')).toBe(downloadPage('zh-Hant'));
    expect(downloadPage('ja')).not.toMatch(/\/download\/$/);
  });
});

describe('checkForUpdate', () => {
  const answer = (status: number, body: string) => async () => new Response(body, { status });
  it.each([
    ['offline', async () => Promise.reject(new TypeError('Failed to fetch')), '5.3.7', { kind: 'failed' }],
    ['a failing reply', answer(503, '{"version":"9.9.9"}'), '5.3.7', { kind: 'failed' }],
    ['a reply without a version', answer(200, '{}'), '5.3.7', { kind: 'failed' }],
    ['a reply that is not JSON', answer(200, '<html>'), '5.3.7', { kind: 'failed' }],
    ['no version of our own', answer(200, '{"version":"5.3.7"}'), '', { kind: 'failed' }],
    ['the same version', answer(200, '{"version":"5.3.7"}'), '5.3.7', { kind: 'latest' }],
    ['a newer version', answer(200, '{"version":"v5.4.0"}'), '5.3.7', { kind: 'available', version: 'v5.4.0' }],
  ])('%s', async (_n, fetcher, current, expected) => {
    const saved = globalThis.fetch;
    globalThis.fetch = fetcher as typeof fetch;
    try {
      expect(await checkForUpdate(current)).toEqual(expected);
    } finally {
      globalThis.fetch = saved;
    }
  });
});
