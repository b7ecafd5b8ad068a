import { afterEach, describe, expect, it } from 'vitest';
import * as commands from './commands';
import { onNotification } from './notifications';
import { setTransport, type Transport } from './transport';

// A transport that records every call and answers from a table.
function recorder(answer: (cmd: string) => unknown = () => null) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const t: Transport = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const a = answer(cmd);
      return a instanceof Error ? Promise.reject(a.message) : Promise.resolve(a);
    },
    listen: () => () => undefined,
  };
  setTransport(t);
  return calls;
}

afterEach(() => setTransport(undefined));

describe('command wrappers', () => {
  // Each row: the call, then the command name and the argument object exactly as sent.
  const rows: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ['cancel without files', () => commands.cancelDownload(), 'cancel_download', { files: null }],
    ['cancel with an empty list', () => commands.cancelDownload([]), 'cancel_download', { files: null }],
    ['cancel with files', () => commands.cancelDownload(['a.gguf']), 'cancel_download', { files: ['a.gguf'] }],
    ['start tool, empty command', () => commands.startTool('codex', ''), 'start_tool', { toolId: 'codex', startCommand: null }],
    ['start tool, no command', () => commands.startTool('codex'), 'start_tool', { toolId: 'codex', startCommand: null }],
    ['start tool, a command', () => commands.startTool('x', 'run x'), 'start_tool', { toolId: 'x', startCommand: 'run x' }],
    [
      'start server with defaults',
      () => commands.startLlmServer('/m.gguf', 8080),
      'start_llm_server',
      { modelPath: '/m.gguf', port: 8080, gpuLayers: null, contextSize: null, runtime: null },
    ],
    [
      'start server keeps zero GPU layers',
      () => commands.startLlmServer('/m.gguf', 8080, { gpuLayers: 0, contextSize: 4096, runtime: 'vllm' }),
      'start_llm_server',
      { modelPath: '/m.gguf', port: 8080, gpuLayers: 0, contextSize: 4096, runtime: 'vllm' },
    ],
    [
      'default command',
      () => commands.getLlmDefaultCommand('/m', 1),
      'get_llm_default_command',
      { modelPath: '/m', port: 1, gpuLayers: null, contextSize: null },
    ],
    ['launch game without a model', () => commands.launchGame('reversi', 'x'), 'launch_game', { toolId: 'reversi', launchFile: 'x', modelConfig: null }],
    [
      'save server without alias',
      () => commands.saveSshServer({ id: 's1', host: 'h', port: 22, username: 'u', password: 'p' }),
      'save_ssh_server',
      { id: 's1', host: 'h', port: 22, username: 'u', password: 'p', alias: null },
    ],
    [
      'install engine',
      () => commands.installLocalEngine('llama-server'),
      'install_local_engine',
      { runtime: 'llama-server', version: null, cudaVersion: null },
    ],
    ['engine status', () => commands.getLocalEngineStatus(), 'get_local_engine_status', { runtime: null }],
    ['release options', () => commands.listEngineReleaseOptions('llama-server'), 'list_engine_release_options', { runtime: 'llama-server', topN: 10 }],
    ['history page', () => commands.aiCareerFamilyHistory('codex', 20, 10), 'ai_career_family_history', { family: 'codex', offset: 20, limit: 10 }],
    ['log tail', () => commands.readLogTail(30), 'read_log_tail', { lines: 30 }],
    ['settings', () => commands.saveSettings({ locale: 'ja' }), 'save_settings', { settings: { locale: 'ja' } }],
    ['update model', () => commands.updateModel('m-1', { name: 'n' }), 'update_model', { internalId: 'm-1', updates: { name: 'n' } }],
    ['decrypt', () => commands.decryptSecret('enc:v1:00'), 'decrypt_secret', { encrypted: 'enc:v1:00' }],
    ['project model', () => commands.applyUserProjectModel('/p/models.json', { model: 'x' }), 'apply_user_project_model', { modelsJsonPath: '/p/models.json', modelInfo: { model: 'x' } }],
    ['no arguments', () => commands.getModels(), 'get_models', {}],
  ];

  it.each(rows)('%s', async (_name, call, cmd, args) => {
    const calls = recorder();
    await call();
    expect(calls).toEqual([{ cmd, args }]);
  });

  it('announces a model change only after the back end accepted it', async () => {
    let changes = 0;
    const stop = onNotification('models-changed', () => changes++);
    recorder((cmd) => (cmd === 'add_model' ? new Error('disk full') : null));
    await expect(commands.addModel({ name: 'a', baseUrl: '', apiKey: '' })).rejects.toBe('disk full');
    expect(changes).toBe(0);
    recorder(() => true);
    await commands.deleteModel('m-1');
    expect(changes).toBe(1);
    stop();
  });

  it('passes failures on unchanged', async () => {
    recorder(() => new Error('invalid args `port` for command `start_llm_server`: expected a number'));
    await expect(commands.startLlmServer('/m', 1)).rejects.toBe(
      'invalid args `port` for command `start_llm_server`: expected a number',
    );
  });

  it.each([
    ['both lists', { providers: [], relays: [{ name: 'r' }] }, true],
    ['one list missing', { providers: [] }, false],
    ['a list that is not a list', { providers: [], relays: {} }, false],
    ['null', null, false],
  ])('keeps the directory reply only with both lists: %s', async (_n, reply, kept) => {
    recorder(() => reply);
    expect(await commands.getModelDirectory()).toEqual(kept ? reply : null);
  });

  it('reads a failed archive as empty and sends no empty batch', async () => {
    const calls = recorder(() => new Error('locked'));
    expect(await commands.pulseLoadAll('en')).toEqual([]);
    await commands.pulseSave('en', []);
    await commands.pulseSave('en', [{ url: 'u' }]);
    expect(calls.map((c) => c.cmd)).toEqual(['pulse_load_all', 'pulse_save']);
  });
});
