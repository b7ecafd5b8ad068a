import { describe, expect, it } from 'vitest';
import type { ModelConfig, ToolInfo } from '../../bridge/types';
import { buildModelInfo, eligibleModels, isOfficial, launchState, officialMarker, restoredNotice, rowProtocol, sortTools, toolDisplayName, urlInUse, urlLine } from './appRules';

const tool = (id: string, category: string, installed = true, extra: Partial<ToolInfo> = {}): ToolInfo => ({ id, name: id, category, installed, ...extra });
const both: ModelConfig = { internalId: 'm1', name: 'Both', baseUrl: 'https://o.example/v1', anthropicUrl: 'https://o.example/anthropic', apiKey: 'enc:v1:ab', modelId: 'x-1' };
const openaiOnly: ModelConfig = { internalId: 'm2', name: 'Oa', baseUrl: 'https://p.example/v1', apiKey: 'k' };
const anthOnly: ModelConfig = { internalId: 'm3', name: 'An', baseUrl: '', anthropicUrl: 'https://q.example', apiKey: 'k' };

describe('tool grid order', () => {
  it('puts installed, then installable, then by category rank and desktop rank, else scan order', () => {
    const tools = [
      tool('game1', 'Game'),
      tool('cli1', 'CLI Code'),
      tool('other', 'Agents'),
      tool('codexdesktop', 'Desktop'),
      tool('claudedesktop', 'Desktop'),
      tool('zz', 'Desktop'),
      tool('missing', 'IDE', false),
      tool('installable', 'Utility', false),
      tool('cli2', 'CLI Code'),
    ];
    expect(sortTools(tools, 'ALL', ['installable']).map((t) => t.id)).toEqual(['claudedesktop', 'codexdesktop', 'zz', 'cli1', 'cli2', 'game1', 'other', 'installable', 'missing']);
    expect(sortTools(tools, 'CLI Code', []).map((t) => t.id)).toEqual(['cli1', 'cli2']);
  });

  it.each([
    ['en', 'Codex'],
    ['zh-Hans', '简'],
    ['zh-Hant', '繁'],
    ['ja', 'Codex'],
  ])('names the tool in %s as %s', (locale, name) => {
    expect(toolDisplayName({ name: 'Codex', names: { 'zh-Hans': '简', 'zh-Hant': '繁', en: 'Codex EN' } }, locale)).toBe(name);
  });
});

describe('model list of a tool', () => {
  it.each([
    [['openai'], ['m1', 'm2']],
    [['anthropic'], ['m1', 'm3']],
    [undefined, ['m1', 'm2', 'm3']],
    // Tool definitions name the Responses flavour of the OpenAI protocol.
    [['openai-responses'], ['m1', 'm2']],
  ])('a tool speaking %o lists %o', (protocols, ids) => {
    expect(eligibleModels(protocols, [both, openaiOnly, anthOnly]).cloud.map((m) => m.internalId)).toEqual(ids);
  });

  it('shows the URL of the row protocol, falling back to the other', () => {
    expect(rowProtocol(['anthropic', 'openai'], both, {})).toBe('anthropic');
    expect(rowProtocol(['anthropic', 'openai'], both, { m1: 'openai' })).toBe('openai');
    expect(rowProtocol(['openai'], both, { m1: 'anthropic' })).toBe('openai');
    expect(urlLine(urlInUse(anthOnly, 'openai'))).toBe('q.example');
    expect(urlLine(urlInUse(both, 'openai'))).toBe('o.example/v1');
    expect(urlLine('')).toBeNull();
  });
});

describe('what apply sends', () => {
  const s = { relay: false, passthrough: true, oneM: true };
  it.each([
    ['codex', { apiProtocol: ['openai'] }, {}, { baseUrl: 'https://o.example/v1', protocol: 'openai', relayMode: false, responsesPassthrough: true }],
    ['codex', { apiProtocol: ['openai'] }, {}, { responsesPassthrough: false, relayMode: true }, { ...s, relay: true }],
    ['claudedesktop', { apiProtocol: ['anthropic', 'openai'] }, {}, { baseUrl: 'https://o.example/anthropic', protocol: 'anthropic', relayMode: false, oneMContext: true }],
    // A tool without protocols falls back to openai unless the user picked anthropic.
    ['opencode', {}, {}, { protocol: 'openai', baseUrl: 'https://o.example/v1' }],
    ['claudecode', { apiProtocol: ['anthropic-messages', 'openai-responses'] }, {}, { protocol: 'anthropic', oneMContext: true }],
    ['opencode', {}, { m1: 'anthropic' as const }, { protocol: 'anthropic', baseUrl: 'https://o.example/anthropic' }],
  ])('%s %o %o', (id, t, picked, expected, switches = s) => {
    const info = buildModelInfo(id, t, both, picked, switches);
    expect(info).toMatchObject({ name: 'Both', apiKey: 'enc:v1:ab', model: 'x-1', ...expected });
    if (id === 'opencode') expect(Object.keys(info)).not.toContain('relayMode');
  });
});

describe('launch button', () => {
  const codex = tool('codex', 'CLI Code');
  it.each([
    [undefined, 'm1', true, true, { disabled: true }],
    [codex, null, true, false, { disabled: true, label: 'btn.modifyOnly' }],
    [codex, null, true, true, { disabled: false, label: 'btn.launchApp', willApply: false }],
    [codex, 'm1', true, false, { disabled: false, label: 'btn.modifyOnly', willApply: true }],
    [codex, 'm1', false, false, { disabled: true }],
    [tool('g', 'Game', true, { noModelConfig: true }), 'm1', true, false, { disabled: false, label: 'btn.launchApp', willApply: false }],
  ])('%#', (t, chosen, agreed, after, expected) => {
    expect(launchState(t, chosen, agreed, after, false)).toMatchObject(expected);
  });

  it('is disabled while a launch is going on', () => expect(launchState(codex, 'm1', true, true, true).disabled).toBe(true));
  it('knows the official marker', () => {
    expect(isOfficial(officialMarker('codex'))).toBe(true);
    expect(isOfficial('m1')).toBe(false);
    expect(isOfficial(null)).toBe(false);
  });
});

describe('restore notice', () => {
  const catalogue: Record<string, string> = {
    'agent.restoredPrevious': '{tool} wie vorher.',
    'agent.restoredOursRemoved': 'Aus {tool} entfernt.',
    'agent.restoredNothing': 'In {tool} war nichts.',
  };
  const t = (key: string) => catalogue[key] ?? key;
  it.each([
    ['Codex CLI restored to your previous configuration.', 'Codex CLI wie vorher.'],
    ["Vantreel's settings removed from Grok CLI; your other settings were kept.", 'Aus Grok CLI entfernt.'],
    ["Nothing of Vantreel's is in Codex CLI's settings; nothing was changed.", 'In Codex CLI war nichts.'],
    ["Nothing of Vantreel's is in Claude Code's settings; nothing was changed.", 'In Claude Code war nichts.'],
    ['codex restored to OpenAI official provider.', null],
    [undefined, null],
  ])('%s', (message, shown) => {
    expect(restoredNotice(message, t)).toBe(shown);
  });
});
