import { describe, expect, it } from 'vitest';
import { chatCompletionsUrl, languageCode, providerOf } from '../shared/toolRules';
import { BLACK, buildPrompt, commentOf, count, EMPTY, flipsFor, legalMoves, parseMove, play, startBoard, WHITE, type Board, type Move } from './rules';
import { LANGUAGE_CODES, textsFor } from './texts';

// A board from eight rows of ".", "B" and "W".
const board = (rows: string[]): Board => rows.map((r) => [...r].map((c) => (c === 'B' ? BLACK : c === 'W' ? WHITE : EMPTY)));

describe('moves', () => {
  it('offers the four opening moves of each side', () => {
    expect(legalMoves(startBoard(), BLACK)).toEqual([[2, 3], [3, 2], [4, 5], [5, 4]]);
    expect(legalMoves(startBoard(), WHITE)).toEqual([[2, 4], [3, 5], [4, 2], [5, 3]]);
  });

  it('turns every run the move closes, in every direction, and nothing past a gap', () => {
    const b = board([
      'B..B..B.',
      '.W.W.W..',
      '..WWW...',
      'BWW.WWWB',
      '..WWW...',
      '.W.W.W..',
      'B..W..B.',
      '........',
    ]);
    const flips = flipsFor(b, 3, 3, BLACK);
    // Up, the two diagonals up, left, right, the two diagonals down; straight down ends on no Black.
    expect(flips).toHaveLength(2 + 2 + 2 + 2 + 3 + 2 + 2);
    const after = play(b, 3, 3, BLACK);
    expect(after[6][3]).toBe(WHITE);
    expect(after[3][6]).toBe(BLACK);
    expect(count(after)).toEqual({ black: count(b).black + 1 + flips.length, white: count(b).white - flips.length });
    expect(play(b, 7, 7, BLACK)).toBe(b);
  });
});

describe('the model answer', () => {
  const moves: Move[] = [[2, 3], [5, 4], [3, 2]];
  it.each<[string, string, Move | null]>([
    ['last legal pair wins', 'I could play 2,3 or 5,4 — I choose 5,4', [5, 4]],
    ['blanks around the comma', 'Line 1: 3 , 2\nLine 2: ha', [3, 2]],
    ['an illegal last pair is passed over', '5,4 then 7,7', [5, 4]],
    ['no pair at all', 'e4!', null],
    ['only illegal pairs', '0,0 1,1', null],
  ])('%s', (_, answer, move) => {
    expect(parseMove(answer, moves)).toEqual(move);
  });

  it.each([
    ['2,3\nNice corner!', 'Nice corner!'],
    ['5 , 4 - take that', 'take that'],
    ['e4!', 'e4!'],
    ['3,2', ''],
  ])('leaves the comment of %j', (answer, comment) => {
    expect(commentOf(answer)).toBe(comment);
  });

  it('asks in five lines with the moves and the comment language', () => {
    const p = buildPrompt([[2, 3], [5, 4]], textsFor('en').aiLang).split('\n');
    expect(p).toHaveLength(5);
    expect(p[0]).toBe("We're playing casual Reversi just for fun. Your valid moves: 2,3 | 5,4.");
    expect(p[4]).toBe('Line 2: one short playful comment (Reply your comment in English.)');
  });
});

describe('endpoint and header', () => {
  it.each([
    [{ baseUrl: 'https://api.example.com/v1', anthropicUrl: '' }, 'https://api.example.com/v1/chat/completions'],
    [{ baseUrl: ' https://api.example.com/v1// ', anthropicUrl: '' }, 'https://api.example.com/v1/chat/completions'],
    [{ baseUrl: 'https://api.example.com/v4', anthropicUrl: '' }, 'https://api.example.com/v4/v1/chat/completions'],
    [{ baseUrl: 'https://api.example.com', anthropicUrl: '' }, 'https://api.example.com/v1/chat/completions'],
    [{ baseUrl: '', anthropicUrl: 'https://api.example.com/anthropic/v1' }, 'https://api.example.com/v1/chat/completions'],
    [{ baseUrl: '', anthropicUrl: 'https://api.example.com/api/v2/messages' }, 'https://api.example.com/api/v1/chat/completions'],
  ])('derives %j', (config, url) => {
    expect(chatCompletionsUrl(config)).toBe(url);
  });

  it.each([
    ['https://api.deepseek.com/v1', 'deepseek'],
    ['http://127.0.0.1:8080/v1', 'local'],
    ['http://192.168.1.5/v1', 'local'],
    ['http://localhost:1234', 'local'],
    ['http://myhost:8000', 'myhost'],
    ['not a url', undefined],
    ['', undefined],
  ])('names the provider of %j', (url, provider) => {
    expect(providerOf(url)).toBe(provider);
  });
});

describe('language', () => {
  it.each([
    ['zh-Hant', '', 'zh-Hant'],
    ['zh-Hans', '', 'zh'],
    ['', 'zh-TW', 'zh-Hant'],
    ['', 'zh-HK', 'zh-Hant'],
    ['', 'zh-CN', 'zh'],
    ['ja-JP', '', 'ja'],
    ['pt-BR', '', 'pt'],
    ['', '', 'en'],
    ['en', 'de-DE', 'en'],
  ])('app %j, browser %j gives %s', (app, browser, code) => {
    expect(languageCode(app, browser || undefined)).toBe(code);
  });

  it('has a full row for each of its 28 languages and English for the rest', () => {
    expect(LANGUAGE_CODES).toHaveLength(28);
    for (const code of LANGUAGE_CODES) expect(Object.values(textsFor(code)).every((t) => t.trim() !== '')).toBe(true);
    expect(textsFor('xx')).toEqual(textsFor('en'));
    expect([textsFor('en').yourTurn, textsFor('en').disconnected, textsFor('ja').aiLang]).toEqual(['Your turn', 'AI disconnected', '日本語でコメントしてください。']);
  });
});
