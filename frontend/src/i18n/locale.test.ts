import { afterEach, describe, expect, it } from 'vitest';
import { en } from '../locales/en';
import ja from '../locales/ja';
import zhHans from '../locales/zh-Hans';
import zhHant from '../locales/zh-Hant';
import { candidateLocale, catalogueOf, chooseLocale, fill, loadCatalogue, lookup, resetCatalogues, resolveLocale } from './locale';

afterEach(() => resetCatalogues());

describe('resolveLocale', () => {
  it.each([
    ['', 'en'],
    [undefined, 'en'],
    ['zh-TW', 'zh-Hant'],
    ['zh_Hant_HK', 'zh-Hant'],
    ['ZH-hk', 'zh-Hant'],
    ['zh-MO', 'zh-Hant'],
    ['zh-CN', 'zh-Hans'],
    ['zh', 'zh-Hans'],
    ['zh-SG', 'zh-Hans'],
    ['ja-JP', 'ja'],
    ['JA', 'ja'],
    ['fr-FR', 'en'],
    ['en-GB', 'en'],
  ])('%j gives %s', (tag, id) => {
    expect(resolveLocale(tag)).toBe(id);
  });

  it('takes the stored setting over the storage key and the browser', () => {
    expect(chooseLocale(candidateLocale(null, 'ja'), 'zh-Hant')).toBe('zh-Hant');
    expect(chooseLocale(candidateLocale('zh-CN', 'ja'), null)).toBe('zh-Hans');
    expect(chooseLocale(candidateLocale(null, 'ja-JP'), '')).toBe('ja');
    expect(chooseLocale(candidateLocale(null, undefined), undefined)).toBe('en');
  });
});

describe('catalogues', () => {
  // Keys a catalogue leaves out on purpose, so that the English text (or the key) shows.
  const absent: Record<string, string[]> = {
    ja: ['ulvane.hintSetClaudeLocale'],
    'zh-Hans': ['status.complete', 'status.failed'],
    'zh-Hant': ['status.complete', 'status.failed'],
  };
  const placeholders = (s: string) => (s.match(/\{\w+\}/g) ?? []).sort();

  it.each([
    ['ja', ja],
    ['zh-Hans', zhHans],
    ['zh-Hant', zhHant],
  ] as const)('%s has every English key, nothing more, and the same placeholders', (id, cat) => {
    const expected = Object.keys(en).filter((k) => !absent[id].includes(k));
    expect(Object.keys(cat).filter((k) => !(k in en))).toEqual([]);
    expect(expected.filter((k) => !(k in cat))).toEqual([]);
    for (const k of expected) {
      expect(cat[k], k).not.toBe('');
      expect(placeholders(cat[k]), k).toEqual(placeholders(en[k]));
    }
  });

  it('names the product the same everywhere', () => {
    for (const cat of [en, ja, zhHans, zhHant]) expect(cat['app.name']).toBe('Vantreel');
  });
});

describe('lookup', () => {
  it.each([
    ['own text', zhHans, 'nav.news', 'AI 资讯'],
    ['missing from the catalogue: English', zhHans, 'status.complete', 'Complete'],
    ['empty in English and absent: the key', ja, 'ulvane.hintSetClaudeLocale', 'ulvane.hintSetClaudeLocale'],
    ['unknown everywhere: the key', ja, 'no.such.key', 'no.such.key'],
    ['no catalogue: English', undefined, 'btn.save', 'Save'],
  ])('%s', (_n, cat, key, text) => {
    expect(lookup(cat, key)).toBe(text);
  });

  it('fills the first occurrence of each placeholder', () => {
    expect(fill('{n}d ago', { n: 3 })).toBe('3d ago');
    expect(fill('{used}KB / {total}KB ({pct}%)', { used: 1, total: 2, pct: 50 })).toBe('1KB / 2KB (50%)');
    expect(fill('{n} and {n}', { n: 1 })).toBe('1 and {n}');
  });
});

describe('loadCatalogue', () => {
  it('never fails, and tries a failed locale again next time', async () => {
    let attempts = 0;
    const flaky = () => {
      attempts++;
      return attempts === 1 ? Promise.reject(new Error('chunk missing')) : Promise.resolve({ default: ja });
    };
    await expect(loadCatalogue('ja', flaky)).resolves.toBeUndefined();
    expect(catalogueOf('ja')).toBeUndefined();
    await loadCatalogue('ja', flaky);
    expect(catalogueOf('ja')).toBe(ja);
    await loadCatalogue('ja', flaky);
    expect(attempts).toBe(2);
  });
});
