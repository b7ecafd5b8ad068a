import { describe, expect, it } from 'vitest';
import { DEFAULT_CONFIG, hasEndpoint, messagesUrl, noModelReason } from '../shared/toolRules';
import { faceLabel, languageOf, LANGUAGES, listLabel, TEXT_CODES, translatorTexts } from './languages';
import { buildPrompt, chatAnswer, configFrom, initialTarget, messagesAnswer, resultText } from './rules';

describe('endpoints', () => {
  it.each([
    [{ anthropicUrl: 'https://api.example.com/anthropic/v1', baseUrl: '' }, 'https://api.example.com/anthropic/v1/messages'],
    [{ anthropicUrl: 'https://api.example.com/anthropic/', baseUrl: '' }, 'https://api.example.com/anthropic/v1/messages'],
    [{ anthropicUrl: '', baseUrl: 'https://api.example.com/v1' }, 'https://api.example.com/v1/messages'],
    [{ anthropicUrl: ' ', baseUrl: 'https://api.example.com' }, 'https://api.example.com/v1/messages'],
    [{ anthropicUrl: 'https://x.example/v1beta/anthropic', baseUrl: '' }, 'https://x.example/v1beta/anthropic/messages'],
  ])('sends Messages for %j to %s', (config, url) => {
    expect(messagesUrl(config)).toBe(url);
  });
});

describe('the model configuration', () => {
  it('knows a window opened without a model, and says so in the page language', () => {
    expect(hasEndpoint(DEFAULT_CONFIG)).toBe(false);
    expect(hasEndpoint({ baseUrl: ' ', anthropicUrl: 'https://a.example/anthropic' })).toBe(true);
    expect(noModelReason('ja')).toContain('モデル');
    expect(noModelReason('xx')).toBe(noModelReason('en'));
  });

  const hash = `#model=${encodeURIComponent(JSON.stringify({ baseUrl: 'http://frag', apiKey: 'from-fragment' }))}`;
  it.each([
    ['the window configuration wins over the fragment', { baseUrl: 'http://win', apiKey: 'k' }, hash, 'http://win'],
    ['the fragment fills an empty window', undefined, hash, 'http://frag'],
    ['a fragment that does not parse is ignored', undefined, '#model=%7Bnope', ''],
    ['a fragment that does not decode is ignored', undefined, '#model=%E0%A4%A', ''],
    ['another fragment is ignored', undefined, '#other=1', ''],
  ])('%s', (_, injected, h, baseUrl) => {
    expect(configFrom({ ...DEFAULT_CONFIG }, injected, h).baseUrl).toBe(baseUrl);
  });

  it('keeps the defaults for members the fragment lacks or mistypes', () => {
    const c = configFrom({ ...DEFAULT_CONFIG }, undefined, `#model=${encodeURIComponent('{"model":"m","name":5}')}`);
    expect(c).toMatchObject({ model: 'm', name: 'AI', protocol: 'openai' });
  });
});

describe('request and answer', () => {
  it('names no source language for automatic detection', () => {
    expect(buildPrompt('auto', 'zh', 'Hi')).toBe(
      'Translate the following text to Chinese (Simplified). Output ONLY the translated text, nothing else. No explanations, no quotes, no prefixes.\n\nHi',
    );
    expect(buildPrompt('ja', 'en', 'x').startsWith('Translate the following text from Japanese to English.')).toBe(true);
  });

  it.each([
    [{ content: [{ type: 'thinking', thinking: 'hm' }, { type: 'text', text: 'Bonjour' }] }, 'Bonjour'],
    [{ content: [] }, ''],
    [{ content: 'x' }, ''],
  ])('reads the Messages answer %j', (reply, text) => {
    expect(messagesAnswer(reply)).toBe(text);
  });

  it.each([
    [{ choices: [{ message: { content: 'Hola' } }] }, 'Hola'],
    [{ choices: [{ message: { content: '', reasoning_content: '<think>a</think>Ciao' } }] }, '<think>a</think>Ciao'],
    [{ choices: [] }, ''],
  ])('reads the Chat answer %j', (reply, text) => {
    expect(chatAnswer(reply)).toBe(text);
  });

  it.each([
    ['<think>plan</think> Hallo ', 'Hallo'],
    ['<think>only this</think>', '<think>only this</think>'],
    ['  ', ''],
  ])('shows %j as %j', (raw, shown) => {
    expect(resultText(raw)).toBe(shown);
  });
});

describe('languages', () => {
  it('starts at Chinese for an English interface and at English otherwise', () => {
    expect(initialTarget('en')).toBe('zh');
    for (const ui of ['zh', 'zh-Hant', 'ja', 'fr']) expect(initialTarget(ui)).toBe('en');
  });

  it('labels entries by native name and the interface name', () => {
    const ja = languageOf('ja')!;
    expect(listLabel(ja, 'en')).toBe('日本語 (Japanese)');
    expect(listLabel(languageOf('zh')!, 'zh')).toBe('简体中文');
    expect(listLabel(languageOf('auto')!, 'zh-Hant')).toBe('自動偵測');
    expect(faceLabel(ja, 'de')).toBe('Japanese');
    expect(LANGUAGES).toHaveLength(29);
  });

  it('has a full row of texts for each of its 28 languages', () => {
    expect(TEXT_CODES).toHaveLength(28);
    for (const code of TEXT_CODES) expect(Object.values(translatorTexts(code)).every((t) => t.trim() !== '')).toBe(true);
    expect(translatorTexts('zh-Hant').translate).toBe('翻譯');
    expect([translatorTexts('en').copied, translatorTexts('en').placeholder]).toEqual(['Copied!', 'Enter text to translate...']);
  });
});
