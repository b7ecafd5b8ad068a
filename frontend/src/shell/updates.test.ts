import { describe, expect, it } from 'vitest';
import { downloadPage, isNewerVersion } from './updates';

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
