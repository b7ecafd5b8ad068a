import { describe, expect, it } from 'vitest';
import { applyProgress, displayName, orderTransfers, shortenName, startedTransfer, type Transfer } from './downloadRules';

describe('names', () => {
  it.each([
    ['llama-server', 'llama.cpp'],
    ['vllm', 'vLLM'],
    ['sglang', 'SGLang'],
    ['a.gguf', 'a.gguf'],
    // 40 characters ending ".gguf": the first 24, "..." and the extension.
    [`${'x'.repeat(35)}.gguf`, `${'x'.repeat(24)}....gguf`],
    [`${'y'.repeat(32)}`, 'y'.repeat(32)],
    [`${'y'.repeat(33)}`, `${'y'.repeat(29)}...`],
    // A leading dot is no extension; an extension too long to keep is cut like any name.
    [`.${'z'.repeat(40)}`, `.${'z'.repeat(28)}...`],
    [`a.${'e'.repeat(40)}`, `a.${'e'.repeat(27)}...`],
  ])('%s shows as %s', (name, shown) => {
    expect(displayName(name)).toBe(shown);
    expect(shortenName(shown).length).toBeLessThanOrEqual(32);
  });
});

describe('transfer entries', () => {
  it('keeps the repo and files of a download started here, and the numbers of the event', () => {
    const started = startedTransfer('org/r', ['d/a-00001-of-00002.gguf', 'd/a-00002-of-00002.gguf']);
    expect(started).toEqual({ fileName: 'a-00001-of-00002.gguf', repo: 'org/r', files: ['d/a-00001-of-00002.gguf', 'd/a-00002-of-00002.gguf'], progress: 0, downloaded: 0, total: 0, status: 'downloading', shardCount: 2, shardIndex: 1 });
    expect(startedTransfer('org/r', ['one.gguf'])).not.toHaveProperty('shardCount');
    const next = applyProgress(started, { fileName: 'a-00001-of-00002.gguf', progress: 40, downloaded: 4, total: 10, status: 'downloading', shardIndex: 2, shardCount: 2 });
    expect(next).toMatchObject({ repo: 'org/r', files: started.files, progress: 40, shardIndex: 2 });
    const engine = applyProgress(undefined, { fileName: 'llama-server', progress: 0, downloaded: 0, total: 0, status: 'speed_test' });
    expect(engine.repo).toBeUndefined();
    expect(engine.shardCount).toBeUndefined();
  });

  it('orders by status rank, first seen first among equals', () => {
    const e = (fileName: string, status: string): [string, Transfer] => [fileName, { fileName, status, progress: 0, downloaded: 0, total: 0 }];
    const map = new Map([e('9', 'cancelled'), e('b', 'completed'), e('c', 'paused'), e('d', 'weird'), e('e', 'error'), e('f', 'speed_test'), e('7', 'downloading')]);
    expect(orderTransfers(map).map((t) => t.fileName)).toEqual(['f', '7', 'c', 'e', 'b', '9', 'd']);
  });
});
