// Every page fits the smallest window in English and Japanese, and the states a new user meets
// say what happened: the latency test against endpoints that answer 200, 401, 404 or nothing,
// the model dialog's checks, and the pages fed by origins that are offline or empty.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { BROWSER_ARGS, FEED_HOSTS, answerUpdateIndex, repo, startHost } from './host.mjs';
import { layoutFaults } from './layout_faults.mjs';

const executablePath = '/usr/bin/chromium';
const PAGES = ['news', 'projects', 'courses', 'models', 'apps', 'aiCareer', 'myProjects', 'localLlm', 'ulvane', 'feedback'];
const SHOTS = join(repo, 'build', 'e2e-screenshots');
const show = (page, id) => (id === 'feedback' ? page.locator('.titlebar-text') : page.locator(`.sidebar-item[data-page="${id}"]`)).click();

// A loopback endpoint whose every request is answered with `status`, or dropped when it is null.
async function endpoint(status) {
  const server = createServer((req, res) => {
    if (status === null) return req.socket.destroy();
    res.writeHead(status, { 'content-type': 'text/plain' }).end();
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((ok) => server.close(ok)) };
}

function layOut(home, locale, models = []) {
  mkdirSync(join(home, '.vantreel', 'config'), { recursive: true });
  writeFileSync(join(home, '.vantreel', 'settings.json'), JSON.stringify({ locale, themeMode: 'dark' }));
  writeFileSync(join(home, '.vantreel', 'config', 'models.json'), JSON.stringify(models, null, 2));
}

describe('the README', () => {
  it('shows the screenshot of the main window that scripts/screenshot writes', () => {
    const shot = join(repo, 'docs', 'main-window.png');
    assert.ok(existsSync(shot), 'docs/main-window.png is committed');
    assert.deepEqual([...readFileSync(shot).subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.match(readFileSync(join(repo, 'README.md'), 'utf8'), /\]\(docs\/main-window\.png\)/);
  });
});

// Two cloud models whose names differ only at the end, and a local one, so the cards show theirs.
const CARD_MODELS = [
  { internalId: 'm-401', name: 'Scripted 401', modelId: 'gpt-5.1-codex-max', baseUrl: 'https://api.example.com/v1', apiKey: 'sk-a' },
  { internalId: 'm-404', name: 'Scripted 404', modelId: 'claude-sonnet-4-5', baseUrl: 'https://api.example.com/v1', apiKey: 'sk-b' },
  { internalId: 'm-local', name: 'Local loop', modelId: 'local-model', baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'sk-c' },
];
const SIZES = [
  { width: 960, height: 600 },
  { width: 1400, height: 900 },
];

describe('every page and the add-model dialog', () => {
  for (const locale of ['en', 'ja']) {
    it(`lay out without squeezed, cut or overlapping text and controls in ${locale}`, async () => {
      // Codex on PATH, so App Manager shows its card picked, with the model list and its official row.
      const host = await startHost({
        prepare: (home) => {
          layOut(home, locale, CARD_MODELS);
          mkdirSync(join(home, 'bin'), { recursive: true });
          writeFileSync(join(home, 'bin', 'codex'), "#!/bin/sh\necho 'codex-cli 0.177.3'\n", { mode: 0o755 });
        },
        env: (home) => ({ PATH: `${join(home, 'bin')}:/usr/bin:/bin` }),
      });
      const browser = await chromium.launch({ executablePath, args: BROWSER_ARGS });
      try {
        const faults = [];
        for (const size of SIZES) {
          const at = `${size.width}x${size.height}`;
          const context = await browser.newContext({ viewport: size });
          await answerUpdateIndex(context);
          const page = await context.newPage();
          await page.goto(host.url);
          await page.locator(`html[lang="${locale}"]`).waitFor({ state: 'attached' });
          await page.locator('.sidebar').waitFor();
          mkdirSync(SHOTS, { recursive: true });
          for (const id of PAGES) {
            await show(page, id);
            await page.locator(`.page[data-page="${id}"]:not([hidden])`).waitFor();
            if (id === 'apps') await page.locator('.page[data-page="apps"] [data-tool-id="codex"]').click();
            // Both fonts and the page's first answers have arrived once the network is idle.
            await page.waitForLoadState('networkidle');
            await page.evaluate(() => document.fonts.ready);
            await page.screenshot({ path: join(SHOTS, `${id}-${locale}-${at}.png`) });
            const seen = new Set(await page.evaluate(layoutFaults));
            // And what lies further down: every scrolling box of the page at its end.
            const scrolled = await page.evaluate(() => {
              let any = false;
              for (const el of document.querySelectorAll('.page:not([hidden]) *'))
                if (el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY)) {
                  el.scrollTop = el.scrollHeight;
                  any = true;
                }
              return any;
            });
            if (scrolled) {
              await page.screenshot({ path: join(SHOTS, `${id}-${locale}-${at}-end.png`) });
              for (const f of await page.evaluate(layoutFaults)) seen.add(f);
            }
            for (const f of seen) faults.push(`${at} ${id}: ${f}`);
          }
          // The dialog with a key typed, when both key buttons show.
          await show(page, 'models');
          await page.locator('.page[data-page="models"] .add-tile').click();
          const dialog = page.getByTestId('model-dialog');
          await dialog.getByLabel(locale === 'ja' ? 'APIキー' : 'API Key').fill('sk-typed-key-1234567890');
          await page.screenshot({ path: join(SHOTS, `model-dialog-${locale}-${at}.png`) });
          for (const f of await page.evaluate(layoutFaults, '[data-testid="model-dialog"]')) faults.push(`${at} dialog: ${f}`);
          await context.close();
        }
        assert.deepEqual(faults, []);
      } finally {
        await browser.close();
        await host.stop();
      }
    });
  }
});

// axe-core's colour-contrast rule over every page and the add-model dialog, in both palettes.
const AXE = join(import.meta.dirname, 'node_modules', 'axe-core', 'axe.min.js');
const contrastFaults = () =>
  window.axe.run(document, { runOnly: ['color-contrast'], resultTypes: ['violations'] }).then((r) =>
    r.violations.flatMap((v) => v.nodes.filter((n) => n.impact === 'serious').map((n) => `${n.target.join(' ')}: ${n.any.map((c) => c.message).join('; ')}`)),
  );

describe('contrast', () => {
  for (const theme of ['light', 'dark'])
    it(`reaches 4.5:1 for text on every page in the ${theme} palette`, async () => {
      const host = await startHost({ prepare: (home) => layOutTheme(home, theme) });
      const browser = await chromium.launch({ executablePath, args: BROWSER_ARGS });
      try {
        // The page's own policy allows none but its scripts; axe is the test's, added past it.
        const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, bypassCSP: true });
        await answerUpdateIndex(context);
        const page = await context.newPage();
        await page.goto(host.url);
        await page.locator('.sidebar').waitFor();
        await page.addScriptTag({ path: AXE });
        const faults = new Set();
        for (const id of PAGES) {
          await show(page, id);
          await page.locator(`.page[data-page="${id}"]:not([hidden])`).waitFor();
          await page.waitForLoadState('networkidle');
          for (const f of await page.evaluate(contrastFaults)) faults.add(`${id}: ${f}`);
        }
        await show(page, 'models');
        await page.locator('.page[data-page="models"] .add-tile').click();
        await page.getByTestId('model-dialog').waitFor();
        // Colours are read once the dialog's fade-in has ended.
        await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
        for (const f of await page.evaluate(contrastFaults)) faults.add(`dialog: ${f}`);
        assert.deepEqual([...faults], []);
      } finally {
        await browser.close();
        await host.stop();
      }
    });
});

function layOutTheme(home, theme) {
  layOut(home, 'en', CARD_MODELS);
  writeFileSync(join(home, '.vantreel', 'settings.json'), JSON.stringify({ locale: 'en', themeMode: theme }));
}

describe('the states a user meets', () => {
  let host;
  let browser;
  let context;
  let page;
  const servers = {};

  before(async () => {
    for (const [k, status] of [['ok', 200], ['refused', 401], ['missing', 404], ['silent', null]]) servers[k] = await endpoint(status);
    const models = Object.entries(servers).map(([k, s]) => ({ internalId: `m-${k}`, name: `Loop ${k}`, modelId: 'loop', baseUrl: `${s.url}/v1`, apiKey: 'sk-loop' }));
    host = await startHost({ prepare: (home) => layOut(home, 'en', models) });
    browser = await chromium.launch({ executablePath, args: BROWSER_ARGS });
    context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await answerUpdateIndex(context);
    page = await context.newPage();
    await page.goto(host.url);
    await page.locator('.sidebar').waitFor();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    for (const s of Object.values(servers)) await s.close();
  });

  const card = (name) => page.locator('.page[data-page="models"] [data-testid="model-card"]').filter({ hasText: name });

  it('shows the status with the time, and warns with a reason for anything but a success', async () => {
    await show(page, 'models');
    const nexus = page.locator('.page[data-page="models"]');
    await nexus.getByRole('button', { name: 'Test Latency' }).click();
    const state = (name) => card(name).locator('[data-testid="model-latency"] [data-state]');
    await state('Loop silent').waitFor();
    for (const name of ['Loop ok', 'Loop refused', 'Loop missing']) await state(name).waitFor();
    assert.equal(await state('Loop ok').getAttribute('data-state'), 'ok');
    assert.match(await state('Loop ok').textContent(), /^\d+ms · 200$/);
    assert.equal(await card('Loop ok').getByTestId('latency-reason').count(), 0);
    for (const [name, status, words] of [['Loop refused', 401, /API key/], ['Loop missing', 404, /base URL/]]) {
      assert.equal(await state(name).getAttribute('data-state'), 'warning', name);
      assert.match(await state(name).textContent(), new RegExp(`\\d+ms · ${status}`));
      const reason = await card(name).getByTestId('latency-reason').textContent();
      assert.match(reason, new RegExp(`^HTTP ${status}: `));
      assert.match(reason, words);
    }
    assert.equal(await state('Loop silent').getAttribute('data-state'), 'error');
    assert.notEqual((await card('Loop silent').getByTestId('latency-reason').textContent()).trim(), '');

    // After a restart of the page the stored latencies keep their verdict: refused ones still warn.
    await page.reload();
    await page.locator('.sidebar').waitFor();
    await show(page, 'models');
    await state('Loop ok').waitFor();
    assert.equal(await state('Loop ok').getAttribute('data-state'), 'ok');
    for (const name of ['Loop refused', 'Loop missing']) {
      assert.equal(await state(name).getAttribute('data-state'), 'warning', name);
      assert.match(await card(name).getByTestId('latency-reason').textContent(), /error answer/);
    }
  });

  it('checks the model dialog and names what is missing', async () => {
    await show(page, 'models');
    const nexus = page.locator('.page[data-page="models"]');
    await nexus.getByRole('button', { name: /ADD MODEL/ }).click();
    const dialog = page.getByTestId('model-dialog');
    const save = dialog.getByRole('button', { name: 'SAVE' });
    await save.click();
    assert.equal(await dialog.getByTestId('form-problems').textContent(), 'Cannot save yet — check: Name, OpenAI URL, Model ID');
    await dialog.getByPlaceholder('e.g. My Model').fill('Typed');
    await dialog.getByPlaceholder('https://api.example.com/v1').fill('api.example.com/v1');
    await dialog.getByPlaceholder('Search or enter model ID…').fill('m-1');
    assert.equal(await dialog.getByTestId('form-problems').textContent(), 'Cannot save yet — check: OpenAI URL');
    assert.equal(await dialog.locator('input[aria-invalid="true"]').count(), 1);
    await dialog.getByPlaceholder('https://api.example.com/v1').fill(`${servers.ok.url}/v1`);
    assert.equal(await dialog.getByTestId('form-problems').count(), 0);
    await save.click();
    await dialog.waitFor({ state: 'detached' });
    await card('Typed').waitFor();
  });

  it('says the model store is unreachable, with a retry that asks again', async () => {
    await show(page, 'localLlm');
    const panel = page.getByTestId('model-panel');
    await panel.getByRole('tab', { name: 'STORE' }).click();
    const failed = panel.getByTestId('store-failed');
    await failed.waitFor();
    assert.match(await failed.textContent(), /could not be reached/);
    await failed.getByRole('button', { name: 'Retry' }).click();
    await failed.waitFor();
    assert.equal(await panel.getByTestId('store-empty').count(), 0);
  });

  it('says the news archive is empty, or failed with a retry, and never loads for ever', async () => {
    await show(page, 'news');
    const archive = page.locator('.page[data-page="news"] .archive-pane');
    await archive.locator('[data-state="empty"]').waitFor();
    await context.unroute(FEED_HOSTS);
    await context.route(FEED_HOSTS, (r) => r.abort('connectionrefused'));
    await page.locator('.page[data-page="news"]').getByRole('button', { name: 'REFRESH' }).click();
    await archive.locator('[data-state="failed"]').waitFor();
    await archive.getByRole('button', { name: /Retry/ }).click();
    await archive.locator('[data-state="failed"]').waitFor();
  });

  it('tells how a course REFRESH went: failed with the reason, or an empty feed', async () => {
    await show(page, 'courses');
    const courses = page.locator('.page[data-page="courses"]');
    await courses.getByRole('button', { name: 'REFRESH' }).click();
    const failed = courses.locator('.refresh-note[data-state="failed"]');
    await failed.waitFor();
    assert.match(await failed.textContent(), /^Fetch failed: .+/);
    await context.unroute(FEED_HOSTS);
    await context.route(FEED_HOSTS, (r) =>
      r.fulfill({ status: 200, contentType: 'application/json', headers: { 'access-control-allow-origin': '*' }, body: '{"courses":[],"categories":[]}' }),
    );
    await failed.getByRole('button', { name: /Retry/ }).click();
    await courses.locator('.refresh-note[data-state="empty"]').waitFor();
    assert.ok((await courses.getByTestId('course-card').count()) > 0, 'the built-in list shows in place of the empty feed');
  });

  it('Reversi without a model says why it cannot play', async () => {
    const reversi = await context.newPage();
    await reversi.goto(`${host.origin}/tools/reversi.html?token=${host.token}`);
    assert.equal(await reversi.locator('#turn').textContent(), 'Your turn');
    await reversi.locator('.cell[data-row="2"][data-col="3"]').click();
    await reversi.locator('.bubble').filter({ hasText: 'AI disconnected: no model chosen' }).waitFor();
    await reversi.close();
  });
});
