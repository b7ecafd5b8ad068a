import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { builtinProviders, builtinRelays } from './directory';
import {
  comboSuggestions,
  formFromEntry,
  kindOf,
  latencyTone,
  localKeyPlaceholder,
  modelIconFor,
  sortByRegion,
  sourceOf,
  trimAnthropicUrl,
  trimOpenAiUrl,
  withLoopbackDefaults,
  emptyForm,
  formProblems,
  ICON_ROWS,
  pingOutcome,
  pingVerdict,
  storedOutcome,
} from './modelRules';

describe('model card lines', () => {
  it.each([
    [{ baseUrl: 'http://127.0.0.1:8080/v1', anthropicUrl: '' }, 'local', '127.0.0.1:8080'],
    [{ baseUrl: '', anthropicUrl: 'http://localhost/anthropic' }, 'local', 'localhost'],
    // The first non-empty URL decides, not either one.
    [{ baseUrl: 'https://api.example.com/v1', anthropicUrl: 'http://localhost/a' }, 'cloud', 'api.example.com'],
    [{ baseUrl: 'not a url', anthropicUrl: '' }, 'cloud', 'not a url'],
    [{ baseUrl: '', anthropicUrl: '' }, null, '-'],
  ])('%o is %s from %s', (m, kind, source) => {
    expect(kindOf(m)).toBe(kind);
    expect(sourceOf(m)).toBe(source);
  });

  it.each([
    [0, 'green'],
    [199, 'green'],
    [200, 'yellow'],
    [499, 'yellow'],
    [500, 'red'],
  ])('a latency of %i ms is %s', (ms, tone) => expect(latencyTone(ms)).toBe(tone));
});

describe('URL fields', () => {
  it.each([
    ['https://h/v1/chat/completions', 'https://h/v1'],
    ['https://h/v1/Chat/Completions/', 'https://h/v1'],
    ['https://h/v1/chat/completions/x', 'https://h/v1/chat/completions/x'],
  ])('OpenAI %s becomes %s', (raw, kept) => expect(trimOpenAiUrl(raw)).toBe(kept));

  it.each([
    ['https://h/anthropic/v1/messages', 'https://h/anthropic'],
    ['https://h/anthropic/V1/MESSAGES/', 'https://h/anthropic'],
    ['https://h/anthropic/messages', 'https://h/anthropic'],
    ['https://h/anthropic', 'https://h/anthropic'],
  ])('Anthropic %s becomes %s', (raw, kept) => expect(trimAnthropicUrl(raw)).toBe(kept));

  it('fills the local model id and placeholder key only for loopback URLs and only where empty', () => {
    const local = withLoopbackDefaults({ ...emptyForm(), baseUrl: 'http://127.0.0.1:8080/v1' });
    expect([local.modelId, local.apiKey]).toEqual(['local-model', localKeyPlaceholder]);
    expect(localKeyPlaceholder).toMatch(/^[a-z]+-[a-z]+$/);
    expect(localKeyPlaceholder).toHaveLength(10);
    const kept = withLoopbackDefaults({ ...emptyForm(), anthropicUrl: 'http://localhost:1', modelId: 'm', apiKey: 'k' });
    expect([kept.modelId, kept.apiKey]).toEqual(['m', 'k']);
    expect(withLoopbackDefaults({ ...emptyForm(), baseUrl: 'http://192.168.1.2/v1' }).modelId).toBe('');
  });
});

describe('model icons', () => {
  it.each([
    ['My gpt', 'claude-3', './icons/models/claude.svg'],
    ['metadata box', '', './icons/models/meta.svg'],
    ['Qwen 阿里百炼', '', './icons/models/qwen.svg'],
    ['WorldRouter', '', './icons/models/worldrouter.png'],
    ['b-ai.link', '', './icons/models/b-ai.ico'],
    ['Agnes AI', '', './icons/models/agnes.png'],
    ['Gemma local', '', './icons/models/google.svg'],
    ['plain', 'x', null],
  ])('%s / %s → %s', (name, id, icon) => expect(modelIconFor(name, id)).toBe(icon));

  // The build embeds the public folder whole: every file the lookup can name must be in it.
  it.each(ICON_ROWS.flatMap(([keys, icon]) => keys.map((k) => [k, icon] as const)))('keyword %j names a shipped icon', (keyword, icon) => {
    const path = modelIconFor(keyword, '');
    expect(path).not.toBeNull();
    const file = join(import.meta.dirname, '..', '..', '..', 'public', (path ?? '').replace(/^\.\//, ''));
    expect(existsSync(file), `${keyword} → ${path}`).toBe(true);
    if (path?.endsWith(`/${icon}.svg`) || path?.includes(`/${icon}.`)) return;
    expect.fail(`${keyword} is looked up as ${path}, before its own row's ${icon}`);
  });
});

describe('provider directory', () => {
  it('holds the built-in lists with shared API hosts distinct from the web site', () => {
    expect([builtinProviders.length, builtinRelays.length]).toEqual([25, 3]);
    for (const e of [...builtinProviders, ...builtinRelays]) {
      const api = [e.baseUrl, e.anthropicUrl].filter(Boolean).map((u) => new URL(u).host);
      expect(new Set(api).size).toBeLessThanOrEqual(1);
      if (api[0]) expect(api[0]).not.toBe(new URL(e.url).host);
    }
  });

  it.each([
    ['ja', true],
    ['en', true],
    ['zh-Hans', false],
    ['zh-Hant', false],
  ])('in %s MiniMax EN comes before MiniMax CN: %s', (locale, enFirst) => {
    const names = sortByRegion(builtinProviders, locale).map((e) => e.name);
    expect(names.indexOf('MiniMax EN') < names.indexOf('MiniMax CN')).toBe(enFirst);
  });

  it.each([
    ['Volcengine 火山引擎', { modelId: 'ark-code-latest', baseUrl: expect.stringContaining('/api/coding/v3') }],
    ['Meta AI', { name: 'Meta AI', baseUrl: '', anthropicUrl: '', modelId: '', modelIdOptions: [] }],
    ['Anthropic', { baseUrl: '', anthropicUrl: expect.stringMatching(/^https:\/\/[^/]+$/), modelId: 'claude-opus-4-8' }],
  ])('adding from %s fills %o', (name, expected) => {
    const form = formFromEntry(builtinProviders.find((e) => e.name === name)!);
    expect(form).toMatchObject({ apiKey: '', ...expected });
  });

  it('suggests each model id once, filtered by the trimmed input regardless of case', () => {
    expect(comboSuggestions(['a', 'B-x', 'a'], null)).toEqual(['a', 'B-x']);
    expect(comboSuggestions(['GLM-5', 'kimi', 'glm-4'], ' glm ')).toEqual(['GLM-5', 'glm-4']);
    expect(comboSuggestions(['kimi'], 'zzz')).toEqual([]);
  });
});

describe('the latency test', () => {
  it.each([
    ['2xx: ok with the tone of the time', { success: true, latency: 40, url: 'u', status: 204 }, { kind: 'ok', tone: 'green' }],
    ['an answer without a status (older back end): ok', { success: true, latency: 600, url: 'u' }, { kind: 'ok', tone: 'red' }],
    ['401: the key', { success: true, latency: 4, url: 'u', status: 401 }, { kind: 'warning', reasonKey: 'latency.reasonAuth' }],
    ['403: the key', { success: true, latency: 4, url: 'u', status: 403 }, { kind: 'warning', reasonKey: 'latency.reasonAuth' }],
    ['404: the path', { success: true, latency: 4, url: 'u', status: 404 }, { kind: 'warning', reasonKey: 'latency.reasonNotFound' }],
    ['503: the server', { success: true, latency: 4, url: 'u', status: 503 }, { kind: 'warning', reasonKey: 'latency.reasonServer' }],
    ['302: something else', { success: true, latency: 4, url: 'u', status: 302 }, { kind: 'warning', reasonKey: 'latency.reasonOther' }],
    ['no answer', { success: false, latency: -1, url: 'u', error: 'Connection refused' }, { kind: 'error' }],
  ])('%s', (_n, reply, verdict) => expect(pingVerdict(pingOutcome(reply))).toEqual(verdict));

  it.each([
    ['a stored latency of a passed test: ok', { openaiLatency: 120, openaiTested: true }, { kind: 'ok', tone: 'green' }],
    ['a stored latency never tested: ok', { openaiLatency: 320 }, { kind: 'ok', tone: 'yellow' }],
    ['a stored latency of a refused test: a warning', { openaiLatency: 1, openaiTested: false }, { kind: 'warning', reasonKey: 'latency.reasonStored' }],
  ])('%s, after a restart', (_n, model, verdict) => expect(pingVerdict(storedOutcome(model)!)).toEqual(verdict));

  it('has nothing to show for a model never measured', () => {
    expect(storedOutcome({ openaiTested: false })).toBeUndefined();
  });

  it('keeps the reason of a failure', () => {
    expect(pingOutcome({ success: false, latency: -1, url: 'u', error: 'timed out' })).toEqual({ latency: -1, error: 'timed out' });
    expect(pingOutcome(null, 'bridge gone')).toEqual({ latency: -1, error: 'bridge gone' });
    expect(pingOutcome({ success: true, latency: 7, url: 'u', status: 200 })).toEqual({ latency: 7, status: 200 });
  });
});

describe('the model form', () => {
  const good = { ...emptyForm(), name: 'Mine', baseUrl: 'https://api.example.com/v1', modelId: 'x' };
  it.each([
    ['complete', good, []],
    ['empty: each required field', emptyForm(), ['name:missing', 'baseUrl:missing', 'modelId:missing']],
    ['blank name and id', { ...good, name: '  ', modelId: ' ' }, ['name:missing', 'modelId:missing']],
    ['a URL that does not parse', { ...good, baseUrl: 'api.example.com/v1' }, ['baseUrl:invalid']],
    ['a URL of another scheme', { ...good, baseUrl: 'ftp://api.example.com' }, ['baseUrl:invalid']],
    ['only an Anthropic URL', { ...good, baseUrl: '', anthropicUrl: 'https://api.example.com/anthropic' }, []],
    ['a bad Anthropic URL', { ...good, anthropicUrl: 'nope' }, ['anthropicUrl:invalid']],
  ])('%s', (_n, form, problems) => {
    expect(formProblems(form).map((p) => `${p.field}:${p.kind}`)).toEqual(problems);
  });
});
