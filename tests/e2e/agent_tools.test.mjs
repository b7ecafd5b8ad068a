// The two tool pages, opened as the test host serves a tool window: the page of the window that
// launch_game recorded, with that window's initialisation script. They call a scripted model on
// loopback from the browser, across origins. Reversi plays the move
// the model names and drops an answer of an earlier game; the translator falls back to Chat
// Completions when the Anthropic call fails. Screenshots land in build/default/artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { BROWSER_ARGS, answerUpdateIndex, repo, startHost } from './host.mjs';
import { startScriptedModel } from './scripted_model.mjs';

const executablePath = '/usr/bin/chromium';
const artifacts = join(repo, 'build', 'default', 'artifacts');
const KEY = 'sk-tools-e2e-9d41';

let anthropicFailures = 0;
let slowReversi = false;
function reply(req, protocol) {
  const prompt = req.body?.messages?.[0]?.content ?? '';
  if (prompt.includes('Reversi')) {
    const answer = { text: '2,4\nYour move, human!' };
    return slowReversi ? { ...answer, delay: 1500 } : answer;
  }
  if (protocol === 'anthropic') {
    anthropicFailures += 1;
    return { status: 529, body: '{"type":"error","error":{"type":"overloaded_error","message":"busy"}}' };
  }
  return { json: { choices: [{ index: 0, message: { role: 'assistant', content: '<think>a greeting</think>你好，世界' } }] } };
}

describe('tool pages', () => {
  let model;
  let host;
  let browser;
  let context;
  let main;
  const problems = [];

  before(async () => {
    model = await startScriptedModel(reply);
    host = await startHost({
      prepare: (home) => {
        mkdirSync(join(home, '.vantreel', 'config'), { recursive: true });
        writeFileSync(join(home, '.vantreel', 'settings.json'), JSON.stringify({ locale: 'en', themeMode: 'dark' }));
        const models = [
          { internalId: 'm-tools', name: 'Loop tools', modelId: 'loop-tools', baseUrl: `${model.url}/v1`, anthropicUrl: `${model.url}/anthropic`, apiKey: KEY },
        ];
        writeFileSync(join(home, '.vantreel', 'config', 'models.json'), JSON.stringify(models));
      },
    });
    browser = await chromium.launch({ executablePath, args: BROWSER_ARGS });
    mkdirSync(artifacts, { recursive: true });
    context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await answerUpdateIndex(context);
    main = await context.newPage();
    await main.goto(host.url);
    await main.locator('.sidebar').waitFor();
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await host?.stop();
    await model?.close();
  });

  // The page of the window launch_game made, once the host knows it.
  async function openToolWindow(toolId, size) {
    const url = `${host.origin}/tools/${toolId}.html?label=tool-${toolId}&token=${host.token}`;
    const end = Date.now() + 10000;
    while (!(await (await fetch(url)).text()).includes('__MODEL_CONFIG__ =')) {
      if (Date.now() > end) throw new Error(`no window tool-${toolId} was made`);
      await new Promise((ok) => setTimeout(ok, 100));
    }
    const page = await context.newPage();
    await page.setViewportSize(size);
    page.on('pageerror', (e) => problems.push(`${toolId} pageerror: ${e.message}`));
    // The scripted failure itself is reported by the browser as a failed load.
    page.on('console', (m) => m.type() === 'error' && !m.text().startsWith('Failed to load resource') && problems.push(`${toolId} console: ${m.text()}`));
    await page.goto(url);
    return page;
  }

  it('plays Reversi against the model chosen on the App Manager page', async () => {
    await main.locator('.sidebar-item[data-page="apps"]').click();
    const apps = main.locator('.page[data-page="apps"]');
    await apps.locator('[data-tool-id="reversi"]').click();
    await apps.getByTestId('tool-model-row').filter({ hasText: 'Loop tools' }).click();
    await apps.getByRole('button', { name: 'LAUNCH APP' }).click();

    const page = await openToolWindow('reversi', { width: 860, height: 680 });
    assert.equal(await page.title(), 'Reversi');
    assert.equal(await page.locator('#model-name').textContent(), 'Loop tools (local)');
    assert.equal(await page.locator('#info-key').textContent(), 'set');
    assert.ok(!(await page.locator('body').textContent()).includes(KEY.slice(0, 4)), 'no character of the key is shown');
    assert.equal(await page.locator('#turn').textContent(), 'Your turn');

    await page.locator('.cell[data-row="2"][data-col="3"]').click();
    await page.locator('.cell[data-row="2"][data-col="4"] .disc.white').waitFor();
    await page.locator('.bubble').filter({ hasText: 'Your move, human!' }).waitFor();
    // White's move turned the disc between it and its own.
    await page.locator('.cell[data-row="3"][data-col="4"] .disc.white').waitFor();

    const ask = model.posts().find((p) => p.path === '/v1/chat/completions');
    assert.equal(ask.headers.authorization, `Bearer ${KEY}`);
    assert.equal(ask.body.stream, true);
    assert.equal(ask.body.model, 'loop-tools');
    assert.match(ask.body.messages[0].content, /Your valid moves: 2,2 \| 2,4 \| 4,2\./);
    // A cross-origin call: the browser sent the page's origin (its preflight is answered by the
    // browser harness itself while requests are intercepted, so it does not reach the model).
    assert.equal(ask.headers.origin, host.origin);
    await page.screenshot({ path: join(artifacts, 'tool-reversi.png') });

    // An answer that arrives after NEW GAME belongs to the old game and is dropped.
    slowReversi = true;
    await page.locator('#new-game').click();
    await page.locator('.cell[data-row="2"][data-col="3"]').click();
    await page.locator('#turn').filter({ hasText: 'AI is thinking...' }).waitFor();
    await page.locator('#new-game').click();
    await page.waitForTimeout(2000);
    assert.equal(await page.locator('.disc').count(), 4);
    assert.equal(await page.locator('.bubble').count(), 0);
    assert.equal(await page.locator('#turn').textContent(), 'Your turn');
    await page.close();
  });

  it('translates through Chat Completions after the Anthropic call fails', async () => {
    await main.evaluate(
      ({ url, key }) =>
        window.__VANTREEL_IPC__.invoke('launch_game', {
          toolId: 'translator',
          launchFile: 'game.html',
          modelConfig: { baseUrl: `${url}/v1`, anthropicUrl: `${url}/anthropic/v1`, apiKey: key, model: 'loop-tr', name: 'Loop tools', protocol: 'anthropic', locale: 'en' },
        }),
      { url: model.url, key: KEY },
    );
    const page = await openToolWindow('translator', { width: 800, height: 560 });
    assert.equal(await page.title(), 'AI Translate');
    assert.equal(await page.locator('#badge').textContent(), 'Loop tools');
    const before = model.posts().length;
    await page.locator('#source-text').fill('Hello, world');
    await page.locator('#source-text').press('Control+Enter');
    await page.locator('#answer').filter({ hasText: '你好，世界' }).waitFor();
    assert.equal(await page.locator('#answer').textContent(), '你好，世界');
    assert.equal(await page.locator('#status').textContent(), '');

    const [first, second] = model.posts().slice(before);
    assert.equal(first.path, '/anthropic/v1/messages');
    assert.equal(first.headers['x-api-key'], KEY);
    assert.equal(first.headers['anthropic-version'], '2023-06-01');
    assert.equal(first.body.max_tokens, 4096);
    assert.equal(second.path, '/v1/chat/completions');
    assert.equal(second.body.temperature, 0.3);
    assert.equal(
      second.body.messages[0].content,
      'Translate the following text to Chinese (Simplified). Output ONLY the translated text, nothing else. No explanations, no quotes, no prefixes.\n\nHello, world',
    );
    assert.equal(anthropicFailures, 1);
    await page.screenshot({ path: join(artifacts, 'tool-translator.png') });
    assert.deepEqual(problems, []);
    await page.close();
  });
});
