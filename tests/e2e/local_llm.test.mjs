// The Local LLM page on the real back end under a temporary HOME: the model folder's files as
// cards, the stub llama-server started and stopped from the page, a custom launch command, and the
// STORE tab against a scripted catalogue and model hub on loopback (shards, pause and resume with
// a Range request, cancel, two transfers at once). Screenshots of both tabs in both palettes land
// in build/default/artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { BROWSER_ARGS, openApp, repo, startHost } from './host.mjs';
import { startStoreServer } from './store_server.mjs';

const executablePath = '/usr/bin/chromium';
const artifacts = join(repo, 'build', 'default', 'artifacts');
const stubServer = process.env.VANTREEL_STUB_LLAMA_SERVER ?? join(repo, 'build', 'default', 'tests', 'stub_llama_server');

const HUB = 'loop/models-gguf';
const MB = 1_000_000;
const DUO = ['Q4/duo-1b-Q4_K_M-00001-of-00002.gguf', 'Q4/duo-1b-Q4_K_M-00002-of-00002.gguf'];
const CATALOGUE = [
  {
    id: 'duo',
    name: 'Duo 1B',
    icon: 'qwen',
    description: 'two shards',
    huggingfaceRepo: HUB,
    variants: [{ quantization: 'UD-Q4_K_M', files: DUO, fileSize: 2 * MB, recommendedVRAM: '2GB' }],
  },
  {
    id: 'solo',
    name: 'Solo 1B',
    icon: '../../../../etc/passwd',
    huggingfaceRepo: HUB,
    variants: [
      { quantization: 'Q8_0', fileName: 'solo-1b-Q8_0.gguf', fileSize: MB, recommendedVRAM: '2GB' },
      { quantization: 'ESCAPE', files: ['../../escape.gguf'], fileSize: MB, recommendedVRAM: '2GB' },
    ],
  },
  { id: 'left', name: 'Left 1B', huggingfaceRepo: HUB, variants: [{ quantization: 'Q4_0', fileName: 'left-Q4_0.gguf', fileSize: MB, recommendedVRAM: '1GB' }] },
  { id: 'right', name: 'Right 1B', huggingfaceRepo: HUB, variants: [{ quantization: 'Q4_0', fileName: 'right-Q4_0.gguf', fileSize: MB, recommendedVRAM: '1GB' }] },
  { id: 'gone', name: 'Gone 1B', huggingfaceRepo: HUB, variants: [{ quantization: 'Q4_0', fileName: 'cancel-me.gguf', fileSize: MB, recommendedVRAM: '1GB' }] },
  { id: 'cut', name: 'Cut 1B', huggingfaceRepo: HUB, variants: [{ quantization: 'Q4_0', fileName: 'cut-Q4_0.gguf', fileSize: MB, recommendedVRAM: '1GB' }] },
  { id: 'big-vllm', name: 'Only For vLLM', runtimes: ['vllm'], huggingfaceRepo: HUB, variants: [{ quantization: 'AWQ', fileName: 'x.safetensors' }] },
];

// Sparse files named as a user's model folder holds them.
const LOCAL_FILES = [
  ['Llama-3-8B-Q4_K_M.gguf', 4_920_000_000],
  ['Llama-3-8B-Q8_0.gguf', 8_540_000_000],
  ['big/big-model-00001-of-00003.gguf', 2_000_000_000],
  ['big/big-model-00002-of-00003.gguf', 2_000_000_000],
  ['big/big-model-00003-of-00003.gguf', 1_500_000_000],
];

function layOutHome(home, { engineOnPath }) {
  const bin = join(home, 'bin');
  mkdirSync(bin, { recursive: true });
  if (engineOnPath) symlinkSync(stubServer, join(bin, 'llama-server'));
  for (const [name, size] of LOCAL_FILES) {
    const path = join(home, 'Models', name);
    mkdirSync(join(path, '..'), { recursive: true });
    // The start reads the magic before it spawns the server: the rest stays a hole.
    writeFileSync(path, 'GGUF');
    truncateSync(path, size);
  }
}

async function openPage(browser, host, theme = 'light') {
  const opened = await openApp(browser, host, theme);
  await opened.page.locator('.sidebar-item[data-page="localLlm"]').click();
  return { ...opened, llm: opened.page.locator('.page[data-page="localLlm"]') };
}

// Whether the back end of this build offers a command (asked over the page's own channel).
async function offers(page, cmd, args = {}) {
  const text = await page.evaluate(
    async ([cmd, args]) => {
      const url = new URL('/ipc', location.href);
      url.protocol = 'ws:';
      url.searchParams.set('token', new URLSearchParams(location.search).get('token'));
      const ws = new WebSocket(url);
      await new Promise((ok) => (ws.onopen = ok));
      const reply = await new Promise((ok) => {
        ws.onmessage = (e) => ok(JSON.parse(e.data));
        ws.send(JSON.stringify({ id: 1, cmd, args }));
      });
      ws.close();
      return reply.ok ? '' : String(reply.value);
    },
    [cmd, args],
  );
  return !/is not available in this build/.test(text);
}

// The machine's outgoing connections take their local ports from the ephemeral range, and one in
// TIME-WAIT still holds its port against a new listener: the other suites leave thousands of them.
// So the random port is drawn again until it and llama-server's own (port + 100) lie below it.
const EPHEMERAL_FIRST = (() => {
  try {
    return Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || 32768;
  } catch {
    return 32768;
  }
})();

async function pickRandomPort(llm) {
  for (let draw = 1; ; draw++) {
    await llm.getByRole('button', { name: 'PORT' }).click();
    await llm.getByRole('option', { name: '🎲 Random' }).click();
    const port = Number(await llm.getByRole('button', { name: 'PORT' }).textContent());
    assert.ok(port >= 10000 && port <= 59999, `the random port ${port}`);
    if (port + 100 < EPHEMERAL_FIRST || draw === 40) return port;
  }
}

const hostEnv = (home) => ({ PATH: `${join(home, 'bin')}:/usr/bin:/bin` });
const shot = (page, name) => page.evaluate(() => document.fonts.ready).then(() => page.screenshot({ path: join(artifacts, name) }));

describe('local LLM page', () => {
  let store;
  let host;
  let browser;
  const bodies = {};

  before(async () => {
    store = await startStoreServer({ catalogue: CATALOGUE });
    for (const f of [...DUO, 'solo-1b-Q8_0.gguf', 'left-Q4_0.gguf', 'right-Q4_0.gguf', 'cancel-me.gguf', 'cut-Q4_0.gguf']) {
      bodies[f] = randomBytes(MB);
    }
    host = await startHost({ prepare: (home) => layOutHome(home, { engineOnPath: true }), env: hostEnv, args: () => ['--store-origin', store.base] });
    browser = await chromium.launch({ executablePath, args: BROWSER_ARGS });
    mkdirSync(artifacts, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await store?.close();
  });

  it('shows the model folder as cards with their variants, labels and sizes', async (t) => {
    const { context, page, problems, llm } = await openPage(browser, host);
    if (!(await offers(page, 'get_models_dirs'))) {
      t.skip('get_models_dirs is not in this build');
      return context.close();
    }
    const llama = llm.getByTestId('local-card').filter({ hasText: 'Llama 3 8B' });
    await llama.waitFor();
    assert.match(await llama.textContent(), /2 ver/);
    assert.match(await llama.textContent(), new RegExp(join(host.home, 'Models').replace(/[/.]/g, '\\$&')));
    await llama.getByRole('button').first().click();
    const rows = llama.getByTestId('local-variant');
    assert.deepEqual((await rows.allTextContents()).sort(), ['Q4_K_M5.9 GB · 4.9 GB', 'Q8_010.2 GB · 8.5 GB']);
    await rows.filter({ hasText: 'Q8_0' }).click();
    assert.equal(await llm.getByTestId('model-line').textContent(), 'Select Model: Llama-3-8BQ8_0');
    // The three shards are one variant with the size of all three.
    const big = llm.getByTestId('local-card').filter({ hasText: 'Big Model' });
    await big.getByRole('button').first().click();
    assert.deepEqual(await big.getByTestId('local-variant').allTextContents(), ['Default6.6 GB · 5.5 GB']);
    // No GPU memory is known on this machine: no fit labels, no memory in the header.
    assert.equal(await llm.getByTestId('fit-label').count(), 0);
    assert.equal(await llm.getByTestId('vram').count(), 0);
    // One card is open at a time; the selected variant names the closed card.
    assert.equal(await llama.getByTestId('local-variant').count(), 0);
    assert.match(await llama.textContent(), /Q8_0/);
    await shot(page, 'llm-local-light.png');
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('starts the chosen variant, shows the endpoints and the log, and keeps the last lines after STOP', async (t) => {
    const { context, page, problems, llm } = await openPage(browser, host);
    if (!(await offers(page, 'get_llm_server_info')) || !(await offers(page, 'get_models_dirs'))) {
      t.skip('the server lifecycle commands are not in this build');
      return context.close();
    }
    const llama = llm.getByTestId('local-card').filter({ hasText: 'Llama 3 8B' });
    await llama.getByRole('button').first().click();
    await llama.getByTestId('local-variant').filter({ hasText: 'Q4_K_M' }).click();
    const port = await pickRandomPort(llm);
    await llm.getByRole('button', { name: /START/ }).click();
    const bar = llm.getByTestId('endpoint-bar');
    const output = llm.getByTestId('server-output');
    // A start that fails says why in the output: the failure names it.
    await bar.waitFor().catch(async (e) => {
      throw new Error(`${e.message}\nserver output: ${JSON.stringify(await output.locator('.output-line').allTextContents())}`);
    });
    assert.match(await bar.textContent(), new RegExp(`OpenAI: 127\\.0\\.0\\.1:${port}/v1 \\[COPY\\]\\s*\\|\\s*Anthropic: 127\\.0\\.0\\.1:${port}/anthropic`));
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await bar.getByTestId('copy-anthropic').click();
    await bar.getByTestId('copy-anthropic').getByText('[✓]').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `http://127.0.0.1:${port}/anthropic`);
    await output.getByText(/ready/).waitFor();
    // The sidebar, which polls on its own, sees the same server.
    await page.getByTestId('server-status').getByText('Running').waitFor();
    await shot(page, 'llm-running-light.png');
    const lines = await output.locator('.output-line').allTextContents();
    await llm.getByRole('button', { name: /STOP/ }).click();
    await bar.waitFor({ state: 'detached' });
    await page.waitForTimeout(1500);
    const after = await output.locator('.output-line').allTextContents();
    assert.deepEqual(after.slice(0, lines.length), lines, 'the lines seen while running stay');
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('lists the scripted catalogue and downloads a two-file variant shard by shard', async () => {
    store.addFile(HUB, DUO[0], bodies[DUO[0]], [{ kind: 'stall', at: 300_000, request: 2 }]);
    store.addFile(HUB, DUO[1], bodies[DUO[1]], [{ kind: 'stall', at: 500_000, request: 1 }]);
    const { context, page, problems, llm } = await openPage(browser, host);
    await llm.getByRole('tab', { name: 'STORE' }).click();
    const cards = llm.getByTestId('store-card');
    await cards.first().waitFor();
    // The vLLM-only entry is not for this runtime; the unsafe icon name gives no image.
    assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => e.dataset.id)), ['duo', 'solo', 'left', 'right', 'gone', 'cut']);
    const solo = cards.filter({ hasText: 'Solo 1B' });
    assert.equal(await solo.locator('img').count(), 0);
    await solo.getByRole('button').first().click();
    // The variant whose file would land outside the download folder is not offered.
    assert.deepEqual(await solo.getByTestId('store-variant').allTextContents(), ['Q8_02GB · 1 MB']);
    await shot(page, 'llm-store-light.png');

    const duo = cards.filter({ hasText: 'Duo 1B' });
    await duo.getByRole('button').first().click();
    await duo.getByTestId('variant-download').click();
    const bar = page.getByTestId('download-bar');
    await bar.getByText('shard 1/2').waitFor();
    // The name is cut to 32 characters around its extension.
    await bar.getByText('duo-1b-Q4_K_M-00001-of-0....gguf').waitFor();
    store.release(HUB, DUO[0]);
    await bar.getByText('shard 2/2').waitFor();
    store.release(HUB, DUO[1]);
    await bar.getByText('Complete').waitFor();
    // The finished files are found by the rescan: the variant is on disk and its card ready.
    await duo.getByText('✓ Ready').waitFor();
    assert.equal(await duo.getByTestId('variant-download').count(), 0);
    const dir = join(host.home, 'Models', 'Q4');
    for (const f of DUO) {
      const name = f.split('/').pop();
      const onDisk = existsSync(join(dir, name)) ? join(dir, name) : join(host.home, 'Models', name);
      assert.ok(readFileSync(onDisk).equals(bodies[f]), `${name} arrived whole`);
      assert.equal(existsSync(`${onDisk}.downloading`), false);
    }
    // The finished entry goes after five seconds.
    await bar.waitFor({ state: 'detached', timeout: 8000 });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('pauses, resumes from the partial file with a Range request, and cancels removing the partial file', async () => {
    store.addFile(HUB, 'solo-1b-Q8_0.gguf', bodies['solo-1b-Q8_0.gguf'], [{ kind: 'stall', at: 400_000, request: 2 }]);
    store.addFile(HUB, 'cancel-me.gguf', bodies['cancel-me.gguf'], [{ kind: 'stall', at: 250_000, request: 2 }]);
    const { context, page, problems, llm } = await openPage(browser, host);
    await llm.getByRole('tab', { name: 'STORE' }).click();
    const solo = llm.getByTestId('store-card').filter({ hasText: 'Solo 1B' });
    await solo.getByRole('button').first().click();
    await solo.getByTestId('variant-download').click();
    const bar = page.getByTestId('download-bar');
    const partial = join(host.home, 'Models', 'solo-1b-Q8_0.gguf.downloading');
    await waitFor(() => existsSync(partial) && readFileSync(partial).length === 400_000, 'the partial file holds the bytes sent before the stall');
    await bar.getByRole('button', { name: 'pause' }).click();
    await bar.getByText('Pause').waitFor();
    assert.match(await bar.textContent(), /0%.*400 KB\/1 MB/);
    assert.equal(await solo.getByTestId('variant-progress').textContent(), '0%');
    await shot(page, 'llm-paused-light.png');

    await bar.getByRole('button', { name: 'resume' }).click();
    await bar.getByText('Complete').waitFor();
    assert.ok(store.rangesOf(HUB, 'solo-1b-Q8_0.gguf').includes('bytes=400000-'), 'the resume asks for the rest only');
    assert.ok(readFileSync(join(host.home, 'Models', 'solo-1b-Q8_0.gguf')).equals(bodies['solo-1b-Q8_0.gguf']));
    assert.equal(existsSync(partial), false);
    await bar.waitFor({ state: 'detached', timeout: 8000 });

    const gone = llm.getByTestId('store-card').filter({ hasText: 'Gone 1B' });
    await gone.getByRole('button').first().click();
    await gone.getByTestId('variant-download').click();
    const cancelPartial = join(host.home, 'Models', 'cancel-me.gguf.downloading');
    await waitFor(() => existsSync(cancelPartial), 'the partial file exists');
    await bar.getByRole('button', { name: 'cancel' }).click();
    await waitFor(() => !existsSync(cancelPartial), 'cancel removes the partial file');
    await bar.waitFor({ state: 'detached', timeout: 8000 });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('shows two transfers as one row and "+1 in queue"', async () => {
    store.addFile(HUB, 'left-Q4_0.gguf', bodies['left-Q4_0.gguf'], [{ kind: 'stall', at: 100_000, request: 2 }]);
    store.addFile(HUB, 'right-Q4_0.gguf', bodies['right-Q4_0.gguf'], [{ kind: 'stall', at: 100_000, request: 2 }]);
    const { context, page, problems, llm } = await openPage(browser, host);
    await llm.getByRole('tab', { name: 'STORE' }).click();
    for (const name of ['Left 1B', 'Right 1B']) {
      const card = llm.getByTestId('store-card').filter({ hasText: name });
      await card.getByRole('button').first().click();
      await card.getByTestId('variant-download').click();
    }
    const bar = page.getByTestId('download-bar');
    await bar.getByTestId('download-queue').getByText('+1 in queue').waitFor();
    assert.equal(await bar.getByTestId('download-row').count(), 1);
    await shot(page, 'llm-queue-light.png');
    store.release(HUB, 'left-Q4_0.gguf');
    store.release(HUB, 'right-Q4_0.gguf');
    await bar.getByTestId('download-queue').waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('shows a cut transfer as failed for five seconds, and a new start goes on from the kept bytes', async () => {
    store.addFile(HUB, 'cut-Q4_0.gguf', bodies['cut-Q4_0.gguf'], [{ kind: 'cut', at: 300_000, request: 2 }]);
    const { context, page, problems, llm } = await openPage(browser, host);
    await llm.getByRole('tab', { name: 'STORE' }).click();
    const cut = llm.getByTestId('store-card').filter({ hasText: 'Cut 1B' });
    await cut.getByRole('button').first().click();
    await cut.getByTestId('variant-download').click();
    const bar = page.getByTestId('download-bar');
    await bar.getByText('Failed').waitFor();
    const retry = cut.getByTestId('variant-download');
    assert.match(await retry.getAttribute('class'), /tone-red/);
    await bar.waitFor({ state: 'detached', timeout: 8000 });
    assert.doesNotMatch(await retry.getAttribute('class'), /tone-red/);
    await retry.click();
    await bar.getByText('Complete').waitFor();
    assert.ok(store.rangesOf(HUB, 'cut-Q4_0.gguf').includes('bytes=300000-'), 'the bytes before the cut were kept');
    assert.ok(readFileSync(join(host.home, 'Models', 'cut-Q4_0.gguf')).equals(bodies['cut-Q4_0.gguf']));
    await bar.waitFor({ state: 'detached', timeout: 8000 });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('draws both tabs in the dark palette', async () => {
    const { context, page, llm } = await openPage(browser, host, 'dark');
    await llm.getByTestId('server-output').waitFor();
    await page.waitForTimeout(300);
    await shot(page, 'llm-local-dark.png');
    await llm.getByRole('tab', { name: 'STORE' }).click();
    await llm.getByTestId('store-card').first().waitFor();
    await shot(page, 'llm-store-dark.png');
    await context.close();
  });
});

describe('without an installed engine, on a machine with a GPU', () => {
  const RELEASES = [
    {
      tag_name: 'b6100',
      assets: [
        { name: 'llama-b6100-bin-ubuntu-vulkan-x64.zip', size: 30_000_000 },
        { name: 'llama-b6100-bin-ubuntu-x64.zip', size: 20_000_000 },
        { name: 'llama-b6100-bin-win-cuda-12.4-x64.zip', size: 40_000_000 },
      ],
    },
    { tag_name: 'b6000', assets: [{ name: 'llama-b6000-bin-ubuntu-x64.zip', size: 20_000_000 }] },
  ];
  let store;
  let host;
  let browser;

  // A GPU as nvidia-smi reports it, and a second model folder on record.
  function layOut(home) {
    layOutHome(home, { engineOnPath: false });
    const smi = join(home, 'bin', 'nvidia-smi');
    writeFileSync(smi, '#!/bin/sh\necho "NVIDIA GeForce RTX 4090, 24564"\n');
    chmodSync(smi, 0o755);
    const more = join(home, 'More');
    mkdirSync(more, { recursive: true });
    writeFileSync(join(more, 'Qwen3-8B-Q4_K_M.gguf'), '');
    truncateSync(join(more, 'Qwen3-8B-Q4_K_M.gguf'), 5_030_000_000);
    mkdirSync(join(home, '.vantreel', 'config'), { recursive: true });
    writeFileSync(join(home, '.vantreel', 'config', 'local-model-settings.json'), JSON.stringify({ modelsDirs: [join(home, 'Models'), more] }));
  }

  before(async () => {
    store = await startStoreServer({ releases: RELEASES });
    host = await startHost({ prepare: layOut, env: hostEnv, args: () => ['--store-origin', store.base] });
    browser = await chromium.launch({ executablePath, args: BROWSER_ARGS });
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await store?.close();
  });

  it('offers the Linux builds the back end lists and rates the variants against the GPU', async () => {
    const { context, page, problems, llm } = await openPage(browser, host);
    await llm.getByText('⚡ GPU Auto').waitFor();
    await llm.getByTestId('vram').getByText(/^24(\.0)?GB$/).waitFor();
    const qwen = llm.getByTestId('local-card').filter({ hasText: 'Qwen3 8B' });
    await qwen.getByRole('button').first().click();
    assert.deepEqual(await qwen.getByTestId('local-variant').allTextContents(), ['Q4_K_M6 GB · 5.0 GBEasy']);
    await llm.getByRole('button', { name: 'SETUP ENGINE' }).click();
    const picker = page.getByTestId('engine-picker');
    await picker.waitFor();
    assert.deepEqual(await picker.locator('.release-row').allTextContents(), ['Vulkan · b6100latest', 'CPU · b6100latest', 'CPU · b6000']);
    await shot(page, 'llm-engine-picker-light.png');
    await picker.getByRole('button', { name: 'CANCEL' }).click();
    await picker.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('saves a custom command into llama-custom-command.json, and START runs it', async (t) => {
    const { context, page, problems, llm } = await openPage(browser, host);
    await llm.getByRole('button', { name: 'Custom launch command' }).click();
    const text = page.getByRole('textbox', { name: 'Custom launch command' });
    await page.waitForFunction(() => document.querySelector('.command-text')?.value !== '');
    assert.match(await text.inputValue(), /^<ENGINE>\n-m\n<MODEL>\n--host\n127\.0\.0\.1\n--port\n11434\n--ctx-size\n32768$/);
    await text.fill(`${stubServer}\n-m\n<MODEL>\n-c\n4096\n`);
    await page.getByRole('button', { name: 'Save' }).click();
    await text.waitFor({ state: 'detached' });
    const saved = JSON.parse(readFileSync(join(host.home, '.vantreel', 'llama-custom-command.json'), 'utf8'));
    assert.deepEqual(saved, { exe: stubServer, args: ['-m', '<MODEL>', '-c', '4096'] });

    if (!(await offers(page, 'get_llm_server_info'))) {
      t.skip('the server lifecycle commands are not in this build');
      return context.close();
    }
    const llama = llm.getByTestId('local-card').filter({ hasText: 'Llama 3 8B' });
    await llama.getByRole('button').first().click();
    await llama.getByTestId('local-variant').first().click();
    await pickRandomPort(llm);
    // No engine is installed, yet the saved command may start.
    await llm.getByTestId('action-row').getByText('SETUP ENGINE').waitFor();
    await llm.getByRole('button', { name: /START/ }).click();
    await llm.getByTestId('endpoint-bar').waitFor();
    await llm.getByTestId('server-output').getByText(/ready/).waitFor();
    await llm.getByRole('button', { name: /STOP/ }).click();
    await llm.getByTestId('endpoint-bar').waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('removes two folders from the list after one confirmation that names both', async () => {
    const { context, page, problems, llm } = await openPage(browser, host);
    const qwen = llm.getByTestId('local-card').filter({ hasText: 'Qwen3 8B' });
    await qwen.waitFor();
    await llm.getByRole('button', { name: '[-DEL]' }).click();
    await qwen.getByRole('button').first().click();
    await llm.getByTestId('local-card').filter({ hasText: 'Llama 3 8B' }).getByRole('button').first().click();
    await llm.getByRole('button', { name: '[REMOVE(2)]' }).click();
    const dialog = page.locator('.confirm-box');
    assert.equal(await dialog.locator('.confirm-message').textContent(), 'Remove 2 directories from the list. Local files will NOT be deleted.');
    await dialog.getByRole('button', { name: 'REMOVE' }).click();
    await qwen.waitFor({ state: 'detached' });
    const settings = JSON.parse(readFileSync(join(host.home, '.vantreel', 'config', 'local-model-settings.json'), 'utf8'));
    assert.deepEqual(settings.modelsDirs, []);
    assert.ok(existsSync(join(host.home, 'More', 'Qwen3-8B-Q4_K_M.gguf')), 'the files stay on disk');
    assert.deepEqual(problems, []);
    await context.close();
  });
});

async function waitFor(check, what, timeout = 10000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (check()) return;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  assert.fail(`timed out: ${what}`);
}
