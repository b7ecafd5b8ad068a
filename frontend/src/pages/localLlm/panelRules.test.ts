import { describe, expect, it } from 'vitest';
import type { GgufFile } from '../../bridge/types';
import {
  catalogueIconPath,
  estimateVramGb,
  filesOnDisk,
  firstNumber,
  groupModelCards,
  groupShardFiles,
  isSafeRepoPath,
  normalizeStoreCatalogue,
  quantLabel,
  shownForRuntime,
  vramFitLabel,
} from './panelRules';

const f = (path: string, fileSize = 1): GgufFile => ({ fileName: path.split('/').pop() as string, filePath: path, fileSize });

describe('shard groups', () => {
  it('keeps single files in scan order and folds each group into its first file with the summed size', () => {
    const files = [
      f('/m/big-model-00002-of-00003.gguf', 20),
      f('/m/solo-Q4_0.gguf', 5),
      f('/m/big-model-00003-of-00003.gguf', 30),
      f('/m/big-model-00001-of-00003.gguf', 10),
      f('/m/other-00001-of-00002.GGUF', 1),
      f('/m/second-Q8_0.gguf', 7),
      f('/m/other-00002-of-00002.gguf', 2),
    ];
    expect(groupShardFiles(files)).toEqual([
      f('/m/solo-Q4_0.gguf', 5),
      f('/m/second-Q8_0.gguf', 7),
      f('/m/big-model-00001-of-00003.gguf', 60),
      f('/m/other-00001-of-00002.GGUF', 3),
    ]);
  });

  it('tells groups apart by base and count, and leaves near-shards alone', () => {
    const files = [
      f('/m/x-00001-of-00002.gguf'),
      f('/m/x-00001-of-00003.gguf'),
      f('/m/x-0001-of-0002.gguf'),
      f('/m/x-00001-of-00002.gguf.part'),
    ];
    expect(groupShardFiles(files).map((g) => g.fileName)).toEqual(['x-0001-of-0002.gguf', 'x-00001-of-00002.gguf.part', 'x-00001-of-00002.gguf', 'x-00001-of-00003.gguf']);
  });
});

describe('model cards', () => {
  const dirs = ['/data/m', '/data/models', 'C:\\Models'];

  it('groups the edge list into named cards with their variants, icon and folder', () => {
    const files = groupShardFiles([
      f('/data/models/Llama-3-8B-Q4_K_M.gguf', 4),
      f('/data/models/Llama-3-8B-Q8_0.gguf', 8),
      f('/data/models/big/big-model-00001-of-00003.gguf', 1),
      f('/data/models/big/big-model-00002-of-00003.gguf', 2),
      f('/data/models/big/big-model-00003-of-00003.gguf', 3),
      f('C:/Models/Qwen2.5-7B-Instruct.Q5_K_S.gguf'),
      f('/elsewhere/mistral_7b-f16.gguf'),
      f('/data/m/some-thing_BF16.gguf'),
    ]);
    const cards = groupModelCards(files, dirs);
    expect(cards.map((c) => [c.name, c.icon, c.sourceDir, c.variants.map((v) => v.fileSize)])).toEqual([
      ['Llama 3 8B', 'llama', '/data/models', [4, 8]],
      ['Qwen2.5 7B Instruct', 'qwen', 'C:\\Models', [1]],
      ['Mistral 7b', 'mistral', '', [1]],
      ['Some Thing BF16', undefined, '/data/m', [1]],
      ['Big Model', undefined, '/data/models', [6]],
    ]);
    expect(cards.map((c) => c.variants.map((v) => quantLabel(v.fileName)))).toEqual([['Q4_K_M', 'Q8_0'], ['Q5_K_S'], ['Default'], ['Default'], ['Default']]);
  });

  it('takes the first keyword of the list, not the first in the name', () => {
    expect(groupModelCards([f('/x/mixtral-llama-merge.gguf')], [])[0].icon).toBe('llama');
    expect(groupModelCards([f('/x/chatglm3-6b.gguf')], [])[0].icon).toBe('glm');
  });

  it('matches a folder only at a separator', () => {
    const [card] = groupModelCards([f('/data/models/x.gguf')], ['/data/m', '/data/models/']);
    expect(card.sourceDir).toBe('/data/models/');
  });

  it.each([
    ['Llama-3-8B-Q4_K_M.gguf', 'Q4_K_M'],
    ['model.q8_0.gguf', 'Q8_0'],
    ['a-Q4_0-b-Q8_0.gguf', 'Q4_0'],
    ['a-IQ4_XS.gguf', 'Default'],
    ['qwen-7b.gguf', 'Default'],
  ])('%s is labelled %s', (name, label) => {
    expect(quantLabel(name)).toBe(label);
  });
});

describe('memory fit', () => {
  it.each([
    [10_000_000_000, 12],
    [4_920_000_000, 5.9],
    [0, 0],
    [1, 0],
  ])('%d bytes need %d GB', (bytes, gb) => {
    expect(estimateVramGb(bytes)).toBe(gb);
  });

  it.each([
    [12, 24, 'easy'],
    [12, 8, 'heavy'],
    [7, 10, 'easy'],
    [2.1, 3, 'easy'],
    [7.1, 10, 'good'],
    [10, 10, 'good'],
    [10.1, 10, 'tight'],
    [13, 10, 'tight'],
    [13.1, 10, 'heavy'],
    [30, 10, 'heavy'],
    [30.1, 10, 'impossible'],
    [0, 8, 'easy'],
    [5, 0, undefined],
    [5, null, undefined],
    [5, undefined, undefined],
    [5, Number.NaN, undefined],
  ])('%d GB against %s GB is %s', (need, vram, label) => {
    expect(vramFitLabel(need, vram)).toBe(label);
  });

  it.each([
    ['24GB', 24],
    ['~8.5 GB', 8.5],
    ['16-24 GB', 16],
    ['n/a', 0],
    ['', 0],
  ])('%j needs %d', (text, n) => {
    expect(firstNumber(text)).toBe(n);
  });
});

describe('store catalogue', () => {
  it('keeps entries with valid variants, in their normal form', () => {
    const raw = [
      {
        id: 'q',
        name: 'Qwen',
        icon: 'qwen',
        huggingfaceRepo: 'org/qwen-gguf',
        modelScopeRepo: 'ms/qwen',
        runtimes: ['llama-server', 7],
        variants: [
          { quantization: 'UD-Q4_K_XL', files: ['Q4/a-00001-of-00002.gguf', 'Q4/a-00002-of-00002.gguf'], fileSize: 9e9, recommendedVRAM: '12GB' },
          { quantization: 'Q8_0', fileName: 'a-Q8_0.gguf' },
          { quantization: 'bad', files: [] },
          { quantization: 'bad', files: ['ok.gguf', 3] },
          'not an object',
        ],
      },
      { id: 'nothing', variants: [{ files: [] }] },
      { id: 'novariants' },
      null,
      { id: 5, name: ['x'], modelScopeRepo: 3, runtimes: 'llama-server', variants: [{ fileName: 'x.gguf', fileSize: '12', recommendedVRAM: 8 }] },
    ];
    expect(normalizeStoreCatalogue(raw)).toEqual([
      {
        id: 'q',
        name: 'Qwen',
        icon: 'qwen',
        description: '',
        huggingfaceRepo: 'org/qwen-gguf',
        modelScopeRepo: 'ms/qwen',
        runtimes: ['llama-server', '7'],
        variants: [
          { quantization: 'UD-Q4_K_XL', files: ['Q4/a-00001-of-00002.gguf', 'Q4/a-00002-of-00002.gguf'], fileSize: 9e9, recommendedVRAM: '12GB' },
          { quantization: 'Q8_0', files: ['a-Q8_0.gguf'], fileSize: 0, recommendedVRAM: '' },
        ],
      },
      { id: '5', name: '', icon: '', description: '', huggingfaceRepo: '', variants: [{ quantization: '', files: ['x.gguf'], fileSize: 0, recommendedVRAM: '8' }] },
    ]);
  });

  it.each([['<!doctype html><html></html>'], [{ models: [] }], [null], [42]])('answers no entries for %j', (value) => {
    expect(normalizeStoreCatalogue(value)).toEqual([]);
  });

  it('does not offer a variant whose files leave the download folder', () => {
    const entry = (files: string[]) => ({ id: 'e', variants: [{ files }] });
    const kept = normalizeStoreCatalogue([
      entry(['/etc/passwd']),
      entry(['..\\..\\x.gguf']),
      entry(['sub/../../x.gguf']),
      entry(['C:\\x.gguf']),
      entry(['ok.gguf', '../x.gguf']),
      entry(['sub/ok..x.gguf']),
    ]);
    expect(kept.map((e) => e.variants[0].files)).toEqual([['sub/ok..x.gguf']]);
    expect(isSafeRepoPath('dir/file.gguf')).toBe(true);
    expect(isSafeRepoPath('\\\\server\\share')).toBe(false);
  });

  it.each([
    ['qwen', './icons/models/qwen.svg'],
    ['deep_seek-v3.1', './icons/models/deep_seek-v3.1.svg'],
    ['../../evil', undefined],
    ['https://evil.example/x', undefined],
    ['a b', undefined],
    ['', undefined],
  ])('icon %j gives %s', (icon, path) => {
    expect(catalogueIconPath(icon)).toBe(path);
  });

  it('shows an entry without runtimes for llama-server only', () => {
    const [plain, vllm] = normalizeStoreCatalogue([
      { id: 'a', variants: [{ fileName: 'a.gguf' }] },
      { id: 'b', runtimes: ['vllm'], variants: [{ fileName: 'b.gguf' }] },
    ]);
    expect([shownForRuntime(plain, 'llama-server'), shownForRuntime(plain, 'vllm'), shownForRuntime(vllm, 'llama-server'), shownForRuntime(vllm, 'vllm')]).toEqual([true, false, false, true]);
  });

  it.each([
    [['Q4/a-00001-of-00002.gguf', 'Q4/a-00002-of-00002.gguf'], true],
    [['Q4/a-00001-of-00002.gguf', 'Q4/a-00003-of-00002.gguf'], false],
    [['a-Q8_0.gguf'], true],
    [[], false],
  ])('%j on disk: %s', (files, on) => {
    // Shards count one by one, so both must be on disk.
    const scanned = [f('/m/a-00001-of-00002.gguf'), f('/m/a-00002-of-00002.gguf'), f('/n/a-Q8_0.gguf')];
    expect(filesOnDisk(files, scanned)).toBe(on);
  });
});
