import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../bridge/transport';
import type { ModelConfig } from '../../bridge/types';
import { ToastProvider } from '../../ui/Toast';
import { chatStorageKey } from './chatRules';
import { AGENT_MODEL_KEY, UlvaneAgentProvider, useUlvaneAgent, type UlvaneAgentValue } from './UlvaneAgentProvider';

const openai: ModelConfig = { internalId: 'm1', name: 'One', modelId: 'one-1', baseUrl: 'https://a.example/v1', apiKey: 'enc:v1:00' };
const anthropic: ModelConfig = { internalId: 'm2', name: 'Two', baseUrl: '', anthropicUrl: 'https://b.example/anthropic', apiKey: 'k' };

type Call = { cmd: string; args: Record<string, unknown> };

// A back end that answers from `answers` (a value or a function of the arguments) and lets the
// test emit events.
function backend(answers: Record<string, unknown> = {}) {
  const calls: Call[] = [];
  const handlers = new Map<string, (m: { event: string; id: number; payload: unknown }) => void>();
  setTransport({
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const a = answers[cmd];
      if (typeof a === 'function') return (a as (x: Record<string, unknown>) => Promise<unknown>)(args);
      if (a !== undefined) return Promise.resolve(a);
      if (cmd === 'get_models') return Promise.resolve([openai, anthropic]);
      if (cmd === 'load_ssh_servers') return Promise.resolve([{ id: 's1', host: 'h', port: 2222, username: 'u', password: 'enc:v1:aa' }]);
      if (cmd === 'parasite_list_installed') return Promise.resolve([]);
      if (cmd === 'encrypt_secret') return Promise.resolve(`enc:v1:${String(args.plaintext).length}`);
      return Promise.resolve(null);
    },
    listen(event, h) {
      handlers.set(event, h);
      return () => handlers.delete(event);
    },
  });
  const emit = (event: string, payload: unknown) => act(() => handlers.get(event)?.({ event, id: 1, payload }));
  const named = (cmd: string) => calls.filter((c) => c.cmd === cmd);
  return { calls, emit, named };
}

async function mount(): Promise<{ current: UlvaneAgentValue }> {
  const ref = { current: null as unknown as UlvaneAgentValue };
  function Probe() {
    ref.current = useUlvaneAgent();
    return null;
  }
  render(
    <ToastProvider>
      <UlvaneAgentProvider>
        <Probe />
      </UlvaneAgentProvider>
    </ToastProvider>,
  );
  await act(() => new Promise((r) => setTimeout(r, 0)));
  return ref;
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  setTransport(undefined);
});

describe('the agent provider', () => {
  it('sends nothing without a model, then the request of the chosen model and target', async () => {
    const b = backend();
    const agent = await mount();
    act(() => agent.current.sendMessage('  hi  '));
    expect(agent.current.chatOutput).toEqual([
      { type: 'user', text: 'hi' },
      { type: 'error', text: '', i18nKey: 'error.noModelSelected' },
    ]);
    expect(b.named('agent_send_message')).toHaveLength(0);

    act(() => agent.current.chooseEngine('m2'));
    act(() => agent.current.selectServer('s1'));
    act(() => agent.current.sendMessage('check'));
    await settle();
    expect(b.named('agent_send_message')[0].args.request).toEqual({
      message: 'check',
      model_id: 'm2',
      base_url: '',
      api_key: 'k',
      model_name: 'Two',
      provider: 'anthropic',
      anthropic_url: 'https://b.example/anthropic',
      server_ids: ['s1'],
      skills: [],
      locale: 'en',
    });
    expect(agent.current.isProcessing).toBe(true);
    b.emit('agent_event', { type: 'text_delta', text: 'fine' });
    b.emit('agent_event', { type: 'done' });
    expect(agent.current.isProcessing).toBe(false);
    expect(agent.current.chatOutput.at(-1)).toEqual({ type: 'assistant', text: 'fine' });
  });

  it('sends one abort for two clicks and one notice, and ends the turn on the back end\'s "done"', async () => {
    const b = backend();
    const agent = await mount();
    act(() => agent.current.chooseEngine('m1'));
    act(() => agent.current.sendMessage('go'));
    act(() => agent.current.abortAgent());
    act(() => agent.current.abortAgent());
    await settle();
    expect(b.named('agent_abort')).toEqual([{ cmd: 'agent_abort', args: { serverKey: 'local' } }]);
    b.emit('agent_event', { type: 'error', message: 'Cancelled by user' });
    b.emit('agent_event', { type: 'done' });
    expect(agent.current.isProcessing).toBe(false);
    expect(agent.current.chatOutput.filter((e) => e.type === 'cancelled')).toHaveLength(1);
  });

  it('forgets a chosen model that is gone at the next reload', async () => {
    let models = [openai, anthropic];
    backend({ get_models: () => Promise.resolve(models) });
    const agent = await mount();
    act(() => agent.current.chooseEngine('m1'));
    expect(localStorage.getItem(AGENT_MODEL_KEY)).toBe('m1');
    models = [anthropic];
    act(() => void window.dispatchEvent(new Event('models-changed')));
    await settle();
    expect(agent.current.agentModel).toBeNull();
    expect(localStorage.getItem(AGENT_MODEL_KEY)).toBeNull();
  });

  it('writes the chat of the old target before it shows the new one, and resets the shown one on clear', async () => {
    const b = backend();
    const agent = await mount();
    act(() => agent.current.sendMessage('local words'));
    act(() => agent.current.selectServer('s1'));
    expect(localStorage.getItem(chatStorageKey('local'))).toContain('local words');
    expect(agent.current.chatOutput).toEqual([]);
    act(() => agent.current.selectServer('local'));
    expect(agent.current.chatOutput[0]).toEqual({ type: 'user', text: 'local words' });
    act(() => agent.current.selectServer('s1'));
    act(() => agent.current.clearChat());
    await settle();
    expect(b.named('agent_reset').map((c) => c.args)).toEqual([{ serverKey: 's1' }]);
  });

  it('saves a replacing server first, enciphered, and removes the old one only after it', async () => {
    const b = backend();
    const agent = await mount();
    await act(() => agent.current.addSSHServer({ id: '9', host: 'h', port: '22', username: 'u' }, 'plain', 's1'));
    expect(b.calls.map((c) => c.cmd).filter((c) => ['encrypt_secret', 'save_ssh_server', 'remove_ssh_server'].includes(c))).toEqual([
      'encrypt_secret',
      'save_ssh_server',
      'remove_ssh_server',
    ]);
    expect(b.named('save_ssh_server')[0].args).toMatchObject({ id: '9', port: 22, password: 'enc:v1:5', alias: null });
    expect(agent.current.sshServers.map((s) => s.id)).toEqual(['9']);
  });

  it('rolls the list back and removes nothing when the save fails', async () => {
    const b = backend({ save_ssh_server: () => Promise.reject('Failed to save server: disk full') });
    const agent = await mount();
    let ok = true;
    await act(async () => {
      ok = await agent.current.addSSHServer({ id: '9', host: 'h', port: '22', username: 'u' }, '', 's1');
    });
    expect(ok).toBe(false);
    expect(b.named('encrypt_secret')).toHaveLength(0);
    expect(b.named('save_ssh_server')[0].args.password).toBe('');
    expect(b.named('remove_ssh_server')).toHaveLength(0);
    expect(agent.current.sshServers.map((s) => s.id)).toEqual(['s1']);
    expect(document.body.textContent).toContain('disk full');
  });
});
