import { describe, expect, it } from 'vitest';
import {
  contextEstimate,
  contextUsage,
  cleanAssistantText,
  foldAgentEvent,
  foldParasiteEvent,
  fromStored,
  hintKey,
  parseHints,
  parseStoredChat,
  portFromText,
  toStored,
  toolPreview,
  type ChatEntry,
} from './chatRules';
import type { AgentEvent, ParasiteEvent } from '../../bridge/types';

describe('stored chats', () => {
  it('writes each entry as its record, a running call as failed, and no connection notes', () => {
    const chat: ChatEntry[] = [
      { type: 'user', text: 'hi' },
      { type: 'assistant', text: 'hello' },
      { type: 'assistant', text: 'retrying __CONN_RETRY__' },
      { type: 'assistant', text: 'x __CONN_FAILED__' },
      { type: 'tool_call', id: 't1', name: 'shell_exec', args: '{"command":"ls"}', status: 'running' },
      { type: 'tool_call', id: 't2', name: 'file_read', args: '{}', status: 'done', output: 'body' },
      { type: 'error', text: '', i18nKey: 'error.providerAuthFailed' },
      { type: 'error', text: 'boom' },
      { type: 'cancelled', text: '', i18nKey: 'error.userCancelled' },
    ];
    expect(toStored(chat)).toEqual([
      { role: 'user', content: 'hi' },
      { role: 'assistant', content: 'hello' },
      { role: 'tool', content: '{"id":"t1","name":"shell_exec","args":"{\\"command\\":\\"ls\\"}","status":"failed"}' },
      { role: 'tool', content: '{"id":"t2","name":"file_read","args":"{}","status":"done","output":"body"}' },
      { role: 'system', content: 'error.providerAuthFailed' },
      { role: 'system', content: 'boom' },
      { role: 'system', content: 'error.userCancelled' },
    ]);
  });

  it.each([
    ['tool with every field', { role: 'tool', content: '{"id":"a","name":"grep","args":"{}","status":"done","output":"o"}' }, { type: 'tool_call', id: 'a', name: 'grep', args: '{}', status: 'done', output: 'o' }],
    ['tool with odd fields', { role: 'tool', content: '{"id":5,"args":{},"status":"running","output":3}' }, { type: 'tool_call', id: '', name: '', args: '', status: 'failed' }],
    ['tool that does not parse', { role: 'tool', content: '{oops' }, { type: 'cancelled', text: '{oops' }],
    ['tool that is not a record', { role: 'tool', content: '[1]' }, { type: 'cancelled', text: '[1]' }],
    ['cancellation key', { role: 'system', content: 'error.userCancelled' }, { type: 'cancelled', text: '', i18nKey: 'error.userCancelled' }],
    ['error key', { role: 'system', content: 'error.providerAuthFailed' }, { type: 'error', text: '', i18nKey: 'error.providerAuthFailed' }],
    ['other system line', { role: 'system', content: 'note' }, { type: 'cancelled', text: 'note' }],
    ['user', { role: 'user', content: 'q' }, { type: 'user', text: 'q' }],
    ['unknown role', { role: 'bot', content: 'a' }, { type: 'assistant', text: 'a' }],
  ])('reads back a %s', (_, record, entry) => {
    expect(fromStored([record])).toEqual([entry]);
  });

  it('comes back unchanged from a round trip once the turn is over', () => {
    const chat: ChatEntry[] = [
      { type: 'user', text: 'q' },
      { type: 'tool_call', id: 'x', name: 'shell_exec', args: '{"command":"id"}', status: 'done', output: 'uid=0' },
      { type: 'assistant', text: 'done' },
      { type: 'error', text: '', i18nKey: 'error.requestFailed' },
    ];
    expect(fromStored(toStored(chat))).toEqual(chat);
  });

  it.each([null, '', 'not json', '{"role":"user"}', '42'])('reads %j as no records', (text) => {
    expect(parseStoredChat(text)).toEqual([]);
  });

  it('keeps a sudo call but never its output', () => {
    const call: ChatEntry = { type: 'tool_call', id: 's', name: 'get_sudo_password', args: '{"server_id":"a"}', status: 'done', output: 'secret' };
    expect(toStored([call])[0].content).not.toContain('secret');
    const stored = { role: 'tool', content: JSON.stringify({ id: 's', name: 'get_sudo_password', args: '', status: 'done', output: 'secret' }) };
    expect(fromStored([stored])[0]).not.toHaveProperty('output');
  });
});

describe('event folding', () => {
  const run = (events: AgentEvent[], start: ChatEntry[] = []) => {
    let chat = start;
    const ends: boolean[] = [];
    for (const e of events) {
      const f = foldAgentEvent(chat, e);
      chat = f.chat;
      ends.push(f.ends);
    }
    return { chat, ends };
  };

  it('streams text into one answer, grows the call arguments and finishes the call', () => {
    const { chat, ends } = run([
      { type: 'state', state: 'processing' },
      { type: 'thinking', text: 'hmm' },
      { type: 'text_delta', text: 'Let me ' },
      { type: 'text_delta', text: 'check.' },
      { type: 'tool_call_start', id: 'c1', name: 'shell_exec' },
      { type: 'tool_call_args', id: 'c1', args: '{"command":' },
      { type: 'tool_call_args', id: 'c1', args: '"uname"}' },
      { type: 'tool_result', id: 'c1', output: 'Linux', success: true },
      { type: 'text_delta', text: 'It is Linux.' },
      { type: 'done' },
    ], [{ type: 'user', text: 'os?' }]);
    expect(chat).toEqual([
      { type: 'user', text: 'os?' },
      { type: 'assistant', text: 'Let me check.' },
      { type: 'tool_call', id: 'c1', name: 'shell_exec', args: '{"command":"uname"}', status: 'done', output: 'Linux' },
      { type: 'assistant', text: 'It is Linux.' },
    ]);
    expect(ends.lastIndexOf(true)).toBe(ends.length - 1);
    expect(ends.filter(Boolean)).toHaveLength(1);
  });

  it('marks a failed call, drops a sudo output and turns errors into notices', () => {
    const { chat } = run([
      { type: 'tool_call_start', id: 'a', name: 'file_read' },
      { type: 'tool_result', id: 'a', output: 'no such file', success: false },
      { type: 'tool_call_start', id: 's', name: 'get_sudo_password' },
      { type: 'tool_result', id: 's', output: 'the password', success: true },
      { type: 'error', message: 'HTTP 401 Unauthorized' },
      { type: 'error', message: 'Cancelled by user' },
      { type: 'error', message: 'x'.repeat(600) },
    ]);
    expect(chat[0]).toMatchObject({ status: 'failed', output: 'no such file' });
    expect(chat[1]).toMatchObject({ status: 'done' });
    expect(chat[1]).not.toHaveProperty('output', 'the password');
    expect(chat[2]).toEqual({ type: 'error', text: '', i18nKey: 'error.providerAuthFailed' });
    // The cancellation adds nothing: the abort already said so.
    expect(chat[3]).toEqual({ type: 'error', text: 'x'.repeat(500) });
    expect(chat).toHaveLength(4);
  });

  it('leaves a finished call alone when a later turn reuses its id', () => {
    const earlier: ChatEntry = { type: 'tool_call', id: 'call_0', name: 'shell_exec', args: '{"command":"a"}', status: 'done', output: 'A' };
    const { chat } = run(
      [
        { type: 'tool_call_start', id: 'call_0', name: 'shell_exec' },
        { type: 'tool_call_args', id: 'call_0', args: '{"command":"b"}' },
        { type: 'tool_result', id: 'call_0', output: 'B', success: false },
      ],
      [earlier],
    );
    expect(chat).toEqual([earlier, { type: 'tool_call', id: 'call_0', name: 'shell_exec', args: '{"command":"b"}', status: 'failed', output: 'B' }]);
  });

  it('adds a parasite cancellation once, after the abort line', () => {
    const cancel: ParasiteEvent = { type: 'error', message: 'error.userCancelled' };
    const once = foldParasiteEvent([{ type: 'user', text: 'q' }], cancel).chat;
    expect(once.at(-1)).toEqual({ type: 'cancelled', text: '', i18nKey: 'error.userCancelled' });
    expect(foldParasiteEvent(once, cancel).chat).toBe(once);
  });
});

describe('text rules', () => {
  it.each([
    ['<think>plan</think>Answer', 'Answer'],
    ['<THINK>\nmulti\nline\n</Think>  Hi ', 'Hi'],
    ['<think>only', ''],
    ['Start <think>a</think> mid <think>open', 'Start  mid'],
    ['<chat_reply>text</chat_reply>', 'text'],
    ['a <chatty foo="1">b', 'a b'],
    ['<chart> stays', '<chart> stays'],
  ])('cleans %j to %j', (raw, clean) => {
    expect(cleanAssistantText(raw)).toBe(clean);
  });

  it('estimates the context from texts, arguments and outputs in UTF-8 bytes', () => {
    const chat: ChatEntry[] = [
      { type: 'user', text: 'héllo' },
      { type: 'assistant', text: '日本' },
      { type: 'tool_call', id: '1', name: 'x', args: '{}', status: 'done', output: 'ok' },
      { type: 'error', text: 'ignored' },
    ];
    expect(contextEstimate(chat)).toBe(50 + 6 + 50 + 6 + 130 + 2 + 2);
    expect(contextUsage(153600)).toEqual({ ratio: 0.512, used: 150, total: 293, pct: 51 });
    expect(contextUsage(900000)).toMatchObject({ ratio: 1, pct: 100 });
  });

  it.each([
    ['2222', 2222],
    ['', 22],
    ['0', 22],
    ['22abc', 22],
    ['8022x', 8022],
    ['abc', 22],
    [' 2200 ', 2200],
    ['70000', 22],
  ])('sends the port text %j as %d', (text, port) => {
    expect(portFromText(text)).toBe(port);
  });

  it.each([
    [{ action: 'install', agent: 'OpenClaw' }, 'local', 'ulvane.hintInstall'],
    [{ action: 'showSpecs' }, 'local', 'ulvane.hintShowSpecsLocal'],
    [{ action: 'showSpecs' }, '1700000000000', 'ulvane.hintShowSpecs'],
    [{ action: 'setClaudeLocale' }, 'local', 'ulvane.hintSetClaudeLocale'],
    [{ action: 'networkInfo' }, 'x', 'ulvane.hintNetworkInfo'],
  ])('keys the hint %j on %s as %s', (hint, target, key) => {
    expect(hintKey(hint, target)).toBe(key);
  });

  it('reads the hints reply and nothing from a broken one', () => {
    expect(parseHints('{"hints":[{"action":"install","agent":"OpenClaw"},{"action":"showSpecs"},{"agent":"x"}]}')).toEqual([
      { action: 'install', agent: 'OpenClaw' },
      { action: 'showSpecs' },
    ]);
    expect(parseHints('{"hints":3}')).toEqual([]);
    expect(parseHints('nope')).toEqual([]);
  });

  it.each([
    ['shell_exec', '{"command":"ls -la"}', 'ls -la'],
    ['shell_exec', '{"command":"ls', undefined],
    ['web_fetch', '{"url":"https://a.example"}', 'https://a.example'],
    ['get_sudo_password', '{"server_id":"srv"}', 'srv'],
    ['grep', '{"pattern":"x"}', undefined],
    ['file_read', '{"path":3}', undefined],
  ])('previews %s %s as %j', (name, args, preview) => {
    expect(toolPreview(name, args)).toBe(preview);
  });
});
