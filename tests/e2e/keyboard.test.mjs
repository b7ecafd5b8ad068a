// The window without a mouse, on the real back end: a model applied to Codex and Codex restored
// with Tab, Enter, Space and Escape only; every dialog takes the focus in, keeps Tab inside, has a
// name, closes on Escape and gives the focus back; and a launch of a tool that left PATH says so.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { BROWSER_ARGS, answerUpdateIndex, startHost } from './host.mjs';

const executablePath = '/usr/bin/chromium';
const ORIGINAL_CONFIG = 'model = "gpt-5"\n';

function layOut(home) {
  const bin = join(home, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'codex'), "#!/bin/sh\necho 'codex-cli 0.177.3'\n");
  chmodSync(join(bin, 'codex'), 0o755);
  mkdirSync(join(home, '.codex'), { recursive: true });
  writeFileSync(join(home, '.codex', 'config.toml'), ORIGINAL_CONFIG);
  mkdirSync(join(home, '.vantreel', 'config'), { recursive: true });
  writeFileSync(join(home, '.vantreel', 'settings.json'), JSON.stringify({ locale: 'en', themeMode: 'dark' }));
  const model = { internalId: 'm-keys', name: 'Keyboard model', modelId: 'keys-1', baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'sk-keys' };
  writeFileSync(join(home, '.vantreel', 'config', 'models.json'), JSON.stringify([model]));
}

// What has the focus, as a short description.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return `${el.tagName.toLowerCase()}[${el.getAttribute('data-testid') ?? el.getAttribute('data-tool-id') ?? ''}] ${(el.getAttribute('aria-label') ?? el.textContent ?? '').trim().slice(0, 40)}`;
  });

// Presses Tab (or Shift+Tab) until the focused element matches `selector`; fails after `max`.
async function tabTo(page, selector, { back = false, max = 120 } = {}) {
  for (let i = 0; i < max; i++) {
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  assert.fail(`${back ? 'Shift+Tab' : 'Tab'} never reached ${selector} (focus on ${await focused(page)})`);
}

const inside = (page, selector) => page.evaluate((s) => document.querySelector(s)?.contains(document.activeElement) ?? false, selector);

async function waitForFile(path, check, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    let text = null;
    try {
      text = readFileSync(path, 'utf8');
    } catch {
      // not there yet
    }
    if (check(text)) return text;
    if (Date.now() > end) assert.fail(`${path} did not change as expected: ${text}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('the keyboard', () => {
  let host;
  let browser;

  before(async () => {
    host = await startHost({ prepare: layOut, env: (home) => ({ PATH: `${join(home, 'bin')}:/usr/bin:/bin` }) });
    browser = await chromium.launch({ executablePath, args: BROWSER_ARGS });
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  async function open(size = { width: 1400, height: 900 }) {
    const context = await browser.newContext({ viewport: size });
    await answerUpdateIndex(context);
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
    await page.goto(host.url);
    await page.locator('.sidebar').waitFor();
    return { context, page, problems };
  }

  it('applies a model to Codex and restores Codex without the mouse', async () => {
    const { context, page, problems } = await open();
    const configPath = join(host.home, '.codex', 'config.toml');
    await tabTo(page, '.sidebar-item[data-page="apps"]');
    await page.keyboard.press('Enter');
    const apps = page.locator('.page[data-page="apps"]');
    const codex = apps.locator('[data-tool-id="codex"]');
    await codex.waitFor();
    await tabTo(page, '.page[data-page="apps"] [data-tool-id="codex"]');
    await page.keyboard.press('Enter');
    assert.equal(await codex.getAttribute('aria-pressed'), 'true');
    // The focus ring is drawn.
    assert.notEqual(await codex.evaluate((el) => getComputedStyle(el).outlineStyle), 'none');

    await tabTo(page, '.page[data-page="apps"] [data-testid="tool-model-row"][aria-label="Keyboard model"]');
    await page.keyboard.press('Space');
    await apps.locator('[data-testid="tool-model-row"][aria-checked="true"]').waitFor();
    await tabTo(page, '.page[data-page="apps"] .launch-bar input[type="checkbox"]');
    await page.keyboard.press('Space'); // "Launch app directly" off: only the files are written
    await tabTo(page, '.page[data-page="apps"] .launch-btn', { back: true });
    assert.equal((await apps.locator('.launch-btn').textContent()).trim(), 'MODIFY ONLY');
    await page.keyboard.press('Enter');
    await waitForFile(configPath, (t) => t !== null && t.includes('127.0.0.1:53682'));
    await codex.getByText('keys-1').waitFor();

    await tabTo(page, '.page[data-page="apps"] [data-testid="official-row"]', { back: true });
    await page.keyboard.press('Space');
    // The button rests for a moment after each press (a second press cannot start a second run).
    await apps.locator('.launch-btn[aria-disabled="false"]').waitFor();
    await tabTo(page, '.page[data-page="apps"] .launch-btn');
    await page.keyboard.press('Enter');
    const notice = page.getByRole('dialog', { name: 'Restore' });
    await notice.waitFor();
    assert.ok(await inside(page, '[data-testid="restore-notice"]'), `the notice took no focus (${await focused(page)})`);
    assert.match(await notice.textContent(), /Codex CLI restored to your previous configuration/);
    await page.keyboard.press('Escape');
    await notice.waitFor({ state: 'detached' });
    assert.ok(await page.evaluate(() => document.activeElement?.classList.contains('launch-btn')), `focus went to ${await focused(page)}`);
    assert.equal(readFileSync(configPath, 'utf8'), ORIGINAL_CONFIG);
    assert.deepEqual(problems, []);
    await context.close();
  });

  // Each dialog: how the keyboard opens it, its name, and what its opener is.
  const DIALOGS = [
    { name: 'ADD MODEL', page: 'models', opener: '.page[data-page="models"] .add-tile', box: '[data-testid="model-dialog"]' },
    { name: 'SETTINGS', page: null, opener: '.titlebar-button[aria-label="Settings"]', box: '.settings-box' },
    { name: 'DELETE MODEL', page: 'models', opener: '.page[data-page="models"] .model-card-actions .danger', box: '.confirm-box' },
    { name: 'CLOSE BEHAVIOR', page: null, opener: '.titlebar-close', box: '.close-dialog' },
  ];
  for (const d of DIALOGS)
    it(`the ${d.name} dialog takes the focus, keeps Tab inside, closes on Escape and gives the focus back`, async () => {
      const { context, page, problems } = await open({ width: 960, height: 600 });
      if (d.page) {
        await page.locator(`.sidebar-item[data-page="${d.page}"]`).focus();
        await page.keyboard.press('Enter');
      }
      await page.locator(d.opener).first().waitFor();
      await tabTo(page, d.opener);
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: d.name });
      await dialog.waitFor();
      assert.ok(await inside(page, d.box), `focus stayed outside: ${await focused(page)}`);
      const seen = new Set();
      for (let i = 0; i < 25; i++) {
        await page.keyboard.press(i % 5 === 4 ? 'Shift+Tab' : 'Tab');
        assert.ok(await inside(page, d.box), `Tab ${i + 1} left the dialog for ${await focused(page)}`);
        seen.add(await focused(page));
      }
      assert.ok(seen.size >= 2, 'Tab moves between the controls');
      await page.keyboard.press('Escape');
      await page.locator(d.box).waitFor({ state: 'detached' });
      assert.ok(await page.evaluate((s) => document.activeElement === document.querySelector(s), d.opener), `focus went to ${await focused(page)}`);
      if (d.name === 'DELETE MODEL') assert.equal(await page.getByTestId('model-card').count(), 1, 'Escape deleted nothing');
      assert.equal(host.running(), true);
      assert.deepEqual(problems, []);
      await context.close();
    });

  it('Enter on CANCEL of the delete confirmation cancels; Enter on DELETE deletes', async () => {
    const { context, page } = await open();
    await page.locator('.sidebar-item[data-page="models"]').click();
    const cards = page.locator('.page[data-page="models"] [data-testid="model-card"]');
    await cards.first().waitFor();
    await page.locator('.page[data-page="models"] .model-card-actions .danger').first().focus();
    await page.keyboard.press('Enter');
    const box = page.getByRole('dialog', { name: 'DELETE MODEL' });
    await box.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'DELETE', 'the confirm button has the focus');
    await tabTo(page, '.confirm-box .btn:not(.btn-confirm)');
    await page.keyboard.press('Enter');
    await box.waitFor({ state: 'detached' });
    assert.equal(await cards.count(), 1);
    await page.keyboard.press('Enter'); // the focus is back on [DELETE]
    await box.waitFor();
    await page.keyboard.press('Enter');
    await cards.first().waitFor({ state: 'detached' });
    await context.close();
  });

  it('says a tool that left PATH is not there, under a title in the user language', async () => {
    const { context, page } = await open();
    await page.locator('.sidebar-item[data-page="apps"]').click();
    const apps = page.locator('.page[data-page="apps"]');
    const codex = apps.locator('[data-tool-id="codex"]');
    await codex.click();
    rmSync(join(host.home, 'bin', 'codex'));
    try {
      await apps.getByTestId('official-row').click();
      const launch = apps.locator('.launch-btn');
      assert.equal((await launch.textContent()).trim(), 'LAUNCH APP');
      await launch.click();
      const notice = page.getByTestId('restore-notice');
      const failure = page.getByTestId('apply-error');
      await failure.waitFor();
      assert.equal(await failure.locator('.confirm-message').textContent(), 'codex not found on PATH');
      assert.equal((await failure.locator('.confirm-title').textContent()).trim(), 'Could not apply or launch');
      assert.equal(await page.getByText('Codex CLI launched').count(), 0);
      await page.keyboard.press('Escape');
      await failure.waitFor({ state: 'detached' });
      if (await notice.count()) await page.keyboard.press('Escape');
    } finally {
      writeFileSync(join(host.home, 'bin', 'codex'), "#!/bin/sh\necho 'codex-cli 0.177.3'\n");
      chmodSync(join(host.home, 'bin', 'codex'), 0o755);
    }
    await context.close();
  });
});
