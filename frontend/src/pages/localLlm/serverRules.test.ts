import { describe, expect, it } from 'vitest';
import type { EngineStatus } from '../../bridge/types';
import {
  buildLabel,
  commandText,
  engineFacts,
  engineProgressText,
  engineStateOfTransfer,
  fallbackCommandText,
  formatSize,
  modelChosenBy,
  modelLabel,
  offersReleasePicker,
  parseCommandText,
  randomPort,
  startDisabled,
  withModelArgument,
} from './serverRules';

describe('model label', () => {
  it.each([
    ['C:\\models\\Qwen3-8B-Q4_K_M.gguf', 'Qwen3-8B', 'Q4_K_M'],
    ['/m/qwen/Qwen3-8B-q4_k_m.GGUF', 'Qwen3-8B', 'Q4_K_M'],
    ['/m/llama_3_8b_Q8_0.gguf', 'llama_3_8b', 'Q8_0'],
    ['/m/phi-3-mini-f16.gguf', 'phi-3-mini', 'F16'],
    ['/m/gemma-BF16.gguf', 'gemma', 'BF16'],
    ['/m/x-fp32.gguf', 'x', 'FP32'],
    // A "q" that is not followed by a digit is part of the name.
    ['/m/model-quant.gguf', 'model-quant', ''],
    // The tag must close the name, and only the last one is split off.
    ['/m/a-Q4_0-extra.gguf', 'a-Q4_0-extra', ''],
    ['/m/a-q4_0-q8_0.gguf', 'a-q4_0', 'Q8_0'],
    ['/m/plain.bin', 'plain.bin', ''],
  ])('%s reads %s / %s', (path, name, quant) => {
    expect(modelLabel(path)).toEqual({ name, quant });
  });
});

describe('decimal sizes', () => {
  it.each([
    [1_500_000_000, false, '1.5 GB'],
    [1_000_000_000, false, '1.0 GB'],
    [999_999_999, false, '1000 MB'],
    [350_000_000, false, '350 MB'],
    [1_000_000, false, '1 MB'],
    [999_499, false, '999 KB'],
    [1_500, false, '2 KB'],
    [500, false, '1 KB'],
    [0, false, '0 KB'],
    // The download bar goes down to bytes.
    [999, true, '999 B'],
    [1_000, true, '1 KB'],
    [0, true, '0 B'],
    [350_000_000, true, '350 MB'],
  ])('%d bytes (bytes shown: %s) read %s', (bytes, withBytes, text) => {
    expect(formatSize(bytes, withBytes)).toBe(text);
  });
});

describe('custom launch command', () => {
  it.each([
    [['-m', '/old.gguf', '--port', '11534'], ['-m', '/new.gguf', '--port', '11534']],
    [['--model', '/old.gguf'], ['--model', '/new.gguf']],
    [['--port', '1'], ['--port', '1', '-m', '/new.gguf']],
    [['-ngl', '99', '-m'], ['-ngl', '99', '-m', '/new.gguf']],
    [[], ['-m', '/new.gguf']],
  ])('the model argument of %j is set', (args, out) => {
    expect(withModelArgument(args, '/new.gguf')).toEqual(out);
  });

  it('shows the default command one argument per line with the model text in place', () => {
    const text = commandText({ exe: '/e/llama-server', args: ['-m', '', '--port', '11534', '--host', '127.0.0.1'] }, '<MODEL>');
    expect(text).toBe('/e/llama-server\n-m\n<MODEL>\n--port\n11534\n--host\n127.0.0.1');
    expect(fallbackCommandText('<MODEL>', 11434, 32768)).toBe('<ENGINE>\n-m\n<MODEL>\n--host\n127.0.0.1\n--port\n11434\n--ctx-size\n32768');
  });

  it.each([
    ['', null],
    ['  \n\n ', null],
    ['<ENGINE>\n-m\n<MODEL>', null],
    // Only the exact placeholder on the first line means "no command".
    ['  <ENGINE>  \n-m', null],
    ['/opt/vk/llama-server\r\n  -m \n\n<MODEL>\n -ngl 99 ', { exe: '/opt/vk/llama-server', args: ['-m', '<MODEL>', '-ngl 99'] }],
    ['my-server', { exe: 'my-server', args: [] }],
  ])('the text %j saves %j', (text, cmd) => {
    expect(parseCommandText(text)).toEqual(cmd);
  });

  it.each([
    [['-m', '<MODEL>'], '/a.gguf', undefined],
    [['-m', '/a.gguf'], '/a.gguf', undefined],
    [['--model', '/b.gguf'], '/a.gguf', '/b.gguf'],
    [['-m', '/b.gguf'], null, '/b.gguf'],
    [['--port', '1'], '/a.gguf', undefined],
    [['-m'], '/a.gguf', undefined],
  ])('args %j with %s selected choose %s', (args, selected, chosen) => {
    expect(modelChosenBy({ exe: 'x', args }, selected)).toBe(chosen);
  });
});

describe('engine state', () => {
  const status = (e: Record<string, unknown>): EngineStatus => ({
    engines: [{ name: 'vllm', version: '', latestVersion: '0.9' }, { name: 'llama-server', version: '', latestVersion: '', ...e }] as EngineStatus['engines'],
  });
  it.each([
    [{ installed: false }, 'not-installed'],
    [{}, 'not-installed'],
    [{ installed: true, version: 'b6000', latestVersion: 'b6100' }, 'update-available'],
    [{ installed: true, version: 'b6100', latestVersion: 'b6100' }, 'ready'],
    [{ installed: true, version: '', latestVersion: 'b6100' }, 'ready'],
    [{ installed: true, version: 'b6000', latestVersion: '' }, 'ready'],
  ])('%j is %s', (engine, state) => {
    expect(engineFacts(status(engine), 'llama-server').state).toBe(state);
  });

  it('takes the folder only when given, and names and version or empty', () => {
    expect(engineFacts(status({ installed: true, installDir: '/e', binaryNames: ['llama-server', 'libggml.so'], version: 'b1' }), 'llama-server')).toEqual({
      state: 'ready',
      installDir: '/e',
      binaryNames: ['llama-server', 'libggml.so'],
      version: 'b1',
    });
    expect(engineFacts(status({ installed: true }), 'llama-server')).toEqual({ state: 'ready', installDir: undefined, binaryNames: [], version: '' });
    expect(engineFacts({} as EngineStatus, 'llama-server').state).toBe('not-installed');
  });

  it.each([
    ['downloading', 'downloading'],
    ['speed_test', 'downloading'],
    ['completed', 'ready'],
    ['cancelled', 'not-installed'],
    ['error', 'error'],
    ['paused', undefined],
    [undefined, undefined],
  ])('an engine transfer %s gives %s', (status, state) => {
    expect(engineStateOfTransfer(status)).toBe(state);
  });

  it.each([
    [0, 0, 0, ' 0%'],
    [0, 10, 100, ' 0%'],
    [42, 420_000_000, 1_000_000_000, ' 42% · 420 MB/1.0 GB'],
    [42, 420, 0, ' 42%'],
  ])('progress %d of %d/%d reads %j', (p, d, t, text) => {
    expect(engineProgressText(p, d, t)).toBe(text);
  });
});

describe('start button', () => {
  const base = { running: false, selected: '/a.gguf', engine: 'ready' as const, customCommandSet: false };
  it.each([
    [{}, false],
    [{ selected: null }, true],
    [{ selected: null, running: true }, false],
    [{ engine: 'not-installed' }, true],
    [{ engine: 'not-installed', customCommandSet: true }, false],
    [{ engine: 'error' }, true],
    [{ engine: 'error', customCommandSet: true }, false],
    [{ engine: 'downloading', customCommandSet: true }, true],
    [{ engine: 'checking', customCommandSet: true }, true],
    [{ engine: 'update-available' }, false],
  ] as const)('%j disabled: %s', (over, disabled) => {
    expect(startDisabled({ ...base, ...over })).toBe(disabled);
  });
});

describe('ports and builds', () => {
  it('draws random ports from 10000 to 59999', () => {
    expect(randomPort(0)).toBe(10000);
    expect(randomPort(0.99999999)).toBe(59999);
    for (let i = 0; i < 200; i++) {
      const p = randomPort();
      expect(p >= 10000 && p <= 59999).toBe(true);
    }
  });

  it.each([
    ['windows', true, 'llama-server', true],
    ['windows', false, 'llama-server', false],
    ['linux', false, 'llama-server', true],
    ['linux', true, 'vllm', false],
    ['macos', true, 'llama-server', false],
  ])('%s with NVIDIA %s and %s offers the picker: %s', (os, nvidia, runtime, offered) => {
    expect(offersReleasePicker(os, nvidia, runtime)).toBe(offered);
  });

  it.each([
    ['12.4', 'llama-b6100-bin-win-cuda-12.4-x64.zip', 'CUDA 12.4'],
    ['', 'llama-b6100-bin-ubuntu-vulkan-x64.zip', 'Vulkan'],
    ['', 'llama-b6100-bin-ubuntu-x64.zip', 'CPU'],
    ['none', 'llama-b6100-bin-ubuntu-x64.tar.gz', 'CPU'],
  ])('build %j of %s reads %s', (cuda, asset, label) => {
    expect(buildLabel(cuda, asset)).toBe(label);
  });
});
