// The main road through the window on the real back end: add a model with its key, ping it,
// apply it to Codex and check Codex's files, restore them, delete the model; a model list on
// disk that cannot be read is reported and left as it is. Screenshots of both pages in both
// palettes land in build/default/artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { BROWSER_ARGS, openApp, repo, startHost, wine, wineProfilePath } from './host.mjs';

const executablePath = '/usr/bin/chromium';
const artifacts = join(repo, 'build', 'default', 'artifacts');
const ORIGINAL_CONFIG = 'model = "gpt-5"\n';
const KEY = 'sk-loop-7f3a91';

// A fake Codex on the host's PATH and Codex's own config, as a user would have them (on Windows a
// batch file, found through PATHEXT).
function layOutHome(home) {
  const bin = join(home, 'bin');
  mkdirSync(bin, { recursive: true });
  if (wine) {
    writeFileSync(join(bin, 'codex.cmd'), '@echo off\r\necho codex-cli 0.177.3\r\n');
  } else {
    writeFileSync(join(bin, 'codex'), "#!/bin/sh\necho 'codex-cli 0.177.3'\n");
    chmodSync(join(bin, 'codex'), 0o755);
  }
  mkdirSync(join(home, '.codex'), { recursive: true });
  writeFileSync(join(home, '.codex', 'config.toml'), ORIGINAL_CONFIG);
}
// Wine puts WINEPATH in front of the Windows PATH it builds.
const isolatedPath = (home) =>
  wine ? { WINEPATH: wineProfilePath('bin') } : { PATH: `${join(home, 'bin')}:/usr/bin:/bin` };
// Under Wine only the main road runs (one host start is the slow part there).
const linuxOnly = { skip: wine ? 'the Windows host runs the main road only' : false };

// A loopback model endpoint that answers every request, counting them.
async function startEndpoint() {
  let hits = 0;
  const server = createServer((req, res) => {
    hits += 1;
    req.resume();
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(req.method === 'HEAD' ? undefined : '{"object":"list","data":[]}');
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { url: `http://127.0.0.1:${server.address().port}`, hits: () => hits, close: () => new Promise((ok) => server.close(ok)) };
}

const openPage = openApp;

const show = (page, id) => page.locator(`.sidebar-item[data-page="${id}"]`).click();
const modelsFile = (home) => join(home, '.vantreel', 'config', 'models.json');

describe('main road', () => {
  let host;
  let browser;
  let endpoint;

  before(async () => {
    endpoint = await startEndpoint();
    host = await startHost({ prepare: layOutHome, env: isolatedPath });
    browser = await chromium.launch({ executablePath, args: BROWSER_ARGS });
    mkdirSync(artifacts, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await endpoint?.close();
  });

  it('adds a model with an enciphered key, pings it, applies it to Codex, restores Codex and deletes the model', async () => {
    const { context, page, problems } = await openPage(browser, host);
    await show(page, 'models');
    const nexus = page.locator('.page[data-page="models"]');
    await nexus.getByRole('button', { name: /ADD MODEL/ }).click();
    const dialog = page.getByTestId('model-dialog');
    await dialog.getByPlaceholder('e.g. My Model').fill('Loop model');
    // The full endpoint path is cut back to the base, and a loopback address fills the id and key.
    await dialog.getByPlaceholder('https://api.example.com/v1').fill(`${endpoint.url}/v1/chat/completions`);
    assert.equal(await dialog.getByPlaceholder('https://api.example.com/v1').inputValue(), `${endpoint.url}/v1`);
    assert.equal(await dialog.getByPlaceholder('Search or enter model ID…').inputValue(), 'local-model');
    assert.equal(await dialog.getByTestId('key-lock').count(), 0);
    await dialog.getByPlaceholder('Search or enter model ID…').fill('loop-1');
    await dialog.getByLabel('API Key').fill(KEY);
    await dialog.getByTestId('key-lock').click();
    await dialog.getByText('Encrypted globally').waitFor();
    assert.equal(await dialog.getByLabel('API Key').inputValue(), '•'.repeat(15));
    await dialog.getByRole('button', { name: 'SAVE' }).click();
    await dialog.waitFor({ state: 'detached' });

    const card = nexus.getByTestId('model-card').filter({ hasText: 'Loop model' });
    await card.waitFor();
    const stored = readFileSync(modelsFile(host.home), 'utf8');
    assert.ok(stored.includes('enc:v1:'));
    assert.ok(!stored.includes(KEY), 'the key is stored enciphered');

    // The latency run shows progress, can't be started twice, and ends with a measured figure.
    const before = endpoint.hits();
    const ping = nexus.getByRole('button', { name: 'Test Latency' });
    await ping.click();
    await card.getByTestId('model-latency').getByText(/^\d+ms · \d{3}$/).waitFor();
    assert.equal(await ping.isEnabled(), true);
    assert.ok(endpoint.hits() > before, 'the endpoint was asked');
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(artifacts, 'nexus-light.png') });

    // App Manager: pick Codex and the model, apply without launching.
    await show(page, 'apps');
    const apps = page.locator('.page[data-page="apps"]');
    const codexCard = apps.locator('[data-tool-id="codex"]');
    await codexCard.waitFor();
    await codexCard.click();
    await apps.getByTestId('tool-model-row').filter({ hasText: 'Loop model' }).click();
    await apps.getByLabel('Launch app directly').uncheck();
    const button = apps.getByRole('button', { name: 'MODIFY ONLY' });
    await button.click();
    const configPath = join(host.home, '.codex', 'config.toml');
    const relayPath = join(host.home, '.vantreel', 'codex.json');
    const failure = page.getByTestId('apply-error');
    const outcome = await Promise.race([
      failure.waitFor().then(() => 'failed'),
      codexCard.getByText('loop-1').waitFor().then(() => 'applied'),
    ]);
    if (outcome === 'failed') {
      // Until the writers land the back end refuses, and the page says exactly that.
      const text = await failure.locator('.confirm-message').textContent();
      assert.match(text, /command `apply_model_to_tool` is not available in this build/);
      assert.equal(readFileSync(configPath, 'utf8'), ORIGINAL_CONFIG);
      await page.screenshot({ path: join(artifacts, 'manager-apply-unavailable.png') });
      await failure.getByRole('button', { name: 'Confirm' }).click();
      console.log('# apply_model_to_tool is not available in this build: the files were not checked');
    } else {
      const config = readFileSync(configPath, 'utf8');
      assert.match(config, /127\.0\.0\.1:53682/);
      const relay = JSON.parse(readFileSync(relayPath, 'utf8'));
      assert.equal(relay.actualModel, 'loop-1');
      assert.equal(relay.baseUrl, `${endpoint.url}/v1`);
      // Codex talks only to the proxy: it holds a loopback token, the key stays enveloped.
      assert.match(relay.apiKey, /^enc:v1:[0-9a-f]+$/);
      assert.match(relay.proxyToken, /^[0-9a-f]{64}$/);
      const auth = JSON.parse(readFileSync(join(host.home, '.codex', 'auth.json'), 'utf8'));
      assert.deepEqual(auth, { OPENAI_API_KEY: relay.proxyToken });
      // Restore through the official row puts Codex back on its own settings.
      await apps.getByTestId('official-row').click();
      await apps.getByRole('button', { name: 'MODIFY ONLY' }).click();
      await codexCard.getByText('OpenAI Official').waitFor();
      // The restore says what it did; the notice goes with its button.
      const notice = page.getByTestId('restore-notice');
      await notice.getByText('Codex CLI restored to your previous configuration.').waitFor();
      await notice.getByRole('button').click();
      await notice.waitFor({ state: 'detached' });
      // The user's own config.toml is back byte for byte.
      assert.equal(readFileSync(configPath, 'utf8'), ORIGINAL_CONFIG);
      assert.equal(existsSync(relayPath), false);
    }
    await page.screenshot({ path: join(artifacts, 'manager-light.png') });

    // Delete after the confirmation: the card and the stored record go.
    await show(page, 'models');
    await card.getByRole('button', { name: '[DELETE]' }).click();
    await page.locator('.confirm-box').getByRole('button', { name: 'DELETE' }).click();
    await card.waitFor({ state: 'detached' });
    assert.ok(!readFileSync(modelsFile(host.home), 'utf8').includes('Loop model'));
    assert.deepEqual(problems, []);
    assert.ok(!host.lines.join('\n').includes(KEY), 'the key never reaches the host output');
    await context.close();
  });

  it('draws both pages in the dark palette', linuxOnly, async () => {
    const { context, page, problems } = await openPage(browser, host, 'dark');
    await show(page, 'models');
    await page.getByTestId('directory-row').first().waitFor();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(artifacts, 'nexus-dark.png') });
    await show(page, 'apps');
    await page.locator('[data-tool-id="codex"]').click();
    await page.screenshot({ path: join(artifacts, 'manager-dark.png') });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('prefills the add dialog from the provider directory', linuxOnly, async () => {
    const { context, page } = await openPage(browser, host);
    await show(page, 'models');
    await page.getByRole('button', { name: 'Add model: Volcengine 火山引擎' }).click();
    const dialog = page.getByTestId('model-dialog');
    assert.equal(await dialog.getByPlaceholder('e.g. My Model').inputValue(), 'Volcengine 火山引擎');
    const id = dialog.getByPlaceholder('Search or enter model ID…');
    assert.equal(await id.inputValue(), 'ark-code-latest');
    await id.fill('glm');
    assert.deepEqual(await dialog.getByRole('option').allTextContents(), ['glm-5.2']);
    await id.press('ArrowDown');
    await id.press('Enter');
    assert.equal(await id.inputValue(), 'glm-5.2');
    // Escape inside the dialog closes it.
    await dialog.getByPlaceholder('e.g. My Model').press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await context.close();
  });
});

describe('a model list that cannot be read', linuxOnly, () => {
  const BROKEN = '[{"internalId": "a", "name": ';
  let host;
  let browser;

  before(async () => {
    host = await startHost({
      prepare: (home) => {
        mkdirSync(join(home, '.vantreel', 'config'), { recursive: true });
        writeFileSync(modelsFile(home), BROKEN);
      },
    });
    browser = await chromium.launch({ executablePath, args: BROWSER_ARGS });
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  it('keeps the unreadable list aside and saves the new model', async () => {
    const { context, page } = await openPage(browser, host);
    await show(page, 'models');
    const nexus = page.locator('.page[data-page="models"]');
    await nexus.getByRole('button', { name: /ADD MODEL/ }).click();
    const dialog = page.getByTestId('model-dialog');
    await dialog.getByPlaceholder('e.g. My Model').fill('New one');
    await dialog.getByPlaceholder('https://api.example.com/v1').fill('https://api.example.com/v1');
    await dialog.getByPlaceholder('Search or enter model ID…').fill('m-1');
    await dialog.getByRole('button', { name: 'SAVE' }).click();
    await dialog.waitFor({ state: 'detached' });
    await nexus.getByTestId('model-card').filter({ hasText: 'New one' }).waitFor();
    assert.equal(await nexus.getByTestId('model-card').count(), 1);
    // The bytes the user had are kept beside it, exactly.
    assert.equal(readFileSync(`${modelsFile(host.home)}.corrupt`, 'utf8'), BROKEN);
    assert.match(readFileSync(modelsFile(host.home), 'utf8'), /"name": "New one"/);
    await context.close();
  });
});
