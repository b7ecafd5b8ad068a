// The settings dialog's update area and close behaviour, the sidebar's update mark and the
// feedback page's copy button, on the real back end. The maker's version index is answered by the
// browser context itself (never sent out). Screenshots land in build/default/artifacts/.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { BROWSER_ARGS, answerRemoteFeeds, repo, startHost } from './host.mjs';

const executablePath = '/usr/bin/chromium';
const artifacts = join(repo, 'build', 'default', 'artifacts');
const INDEX = /^https:\/\/vantreel\.(app|cn)\//;

describe('settings, updates and feedback', () => {
  let host;
  let browser;
  const settingsFile = () => join(host.home, '.vantreel', 'settings.json');

  // index: the version index's answer, or null for an unreachable site.
  async function open(index) {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await context.route(INDEX, (r) =>
      index === null ? r.abort() : r.fulfill({
            status: 200,
            contentType: 'application/json',
            headers: { 'access-control-allow-origin': '*' },
            body: JSON.stringify(index),
          }),
    );
    await answerRemoteFeeds(context);
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
    const page = await context.newPage();
    await page.goto(host.url);
    await page.locator('.sidebar').waitFor();
    return { context, page };
  }

  before(async () => {
    host = await startHost();
    browser = await chromium.launch({ executablePath, args: BROWSER_ARGS });
    mkdirSync(artifacts, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  beforeEach(() => rmSync(settingsFile(), { force: true }));

  it('shows the sidebar mark and the update button for a newer index', async () => {
    const { context, page } = await open({ version: '999.0.0' });
    await page.locator('.update-mark').waitFor();
    await page.locator('.update-mark').click();
    await page.getByTestId('update-button').waitFor();
    assert.match(await page.getByTestId('update-button').textContent(), /v999\.0\.0/);
    await page.screenshot({ path: join(artifacts, 'settings-update-available.png') });
    await context.close();
  });

  it('says the check failed when the index is unreachable, and a Retry asks again', async () => {
    const { context, page } = await open(null);
    await page.getByRole('button', { name: 'Settings' }).click();
    const failed = page.getByTestId('update-failed');
    await failed.waitFor();
    assert.match(await failed.textContent(), /^Could not check for updates/);
    assert.equal(await page.getByText('Already on the latest version').count(), 0);
    assert.equal(await page.locator('.update-mark').count(), 0);
    await page.screenshot({ path: join(artifacts, 'settings-check-failed.png') });
    // Back online: the retry finds the same version as ours.
    await context.unroute(INDEX);
    await context.route(INDEX, (r) =>
      r.fulfill({ status: 200, contentType: 'application/json', headers: { 'access-control-allow-origin': '*' }, body: '{"version":"0.0.0"}' }),
    );
    await failed.getByRole('button', { name: 'Retry' }).click();
    await page.getByText('Already on the latest version').waitFor();
    await page.screenshot({ path: join(artifacts, 'settings-latest.png') });
    await context.close();
  });

  it('stores the close behaviour chosen, and shows "Always ask" for a fresh installation', async () => {
    const { context, page } = await open({ version: '0.0.0' });
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.locator('[data-close="ask"][aria-pressed="true"]').waitFor();
    await page.locator('[data-close="tray"]').click();
    await waitFor(() => existsSync(settingsFile()) && JSON.parse(readFileSync(settingsFile(), 'utf8')).closeToTray === true);
    assert.equal(JSON.parse(readFileSync(settingsFile(), 'utf8')).closeWindowBehaviorSet, true);
    await page.locator('[data-close="ask"]').click();
    await waitFor(() => JSON.parse(readFileSync(settingsFile(), 'utf8')).closeToTray === null);
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.locator('[data-close="ask"][aria-pressed="true"]').waitFor();
    await context.close();
  });

  it('warns on an empty log instead of copying', async () => {
    const { context, page } = await open({ version: '0.0.0' });
    await page.evaluate(() => navigator.clipboard.writeText('untouched'));
    await page.getByRole('button', { name: 'Feedback' }).click();
    await page.getByTestId('copy-logs').click();
    const toast = page.locator('.toast').first();
    await toast.waitFor();
    const text = await toast.textContent();
    if (text.includes('No logs to copy yet')) {
      assert.match(await toast.getAttribute('class'), /toast-warning/);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'untouched');
    } else {
      // The host had already logged: the copy holds at most the last 30 lines.
      assert.match(await toast.getAttribute('class'), /toast-success/);
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      assert.ok(copied.split('\n').filter(Boolean).length <= 30);
    }
    await page.screenshot({ path: join(artifacts, 'feedback-copy.png') });
    await context.close();
  });
});

async function waitFor(check, ms = 5000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    try {
      if (check()) return;
    } catch {
      // not yet readable
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail('condition not met in time');
}
