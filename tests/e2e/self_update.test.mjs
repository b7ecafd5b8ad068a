// The self-update from the settings dialog, on the real back end: the browser reports a Windows
// user agent, the maker's version index is answered by the browser context, and the release
// itself (signed index and installer) comes over TLS from a loopback server that the test host is
// pointed at. Screenshots land in build/default/artifacts/.
import { after, afterEach, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { BROWSER_ARGS, answerRemoteFeeds, repo, startHost } from './host.mjs';
import { installerScript, serveRelease } from './release.mjs';

const executablePath = '/usr/bin/chromium';
const artifacts = join(repo, 'build', 'default', 'artifacts');
const INDEX = /^https:\/\/vantreel\.(app|cn)\//;
const WINDOWS_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0';
const VERSION = '999.0.0';

describe('self-update', () => {
  let browser;
  let host;
  let release;

  before(async () => {
    browser = await chromium.launch({ executablePath, args: BROWSER_ARGS });
    mkdirSync(artifacts, { recursive: true });
  });

  after(async () => {
    await browser?.close();
  });

  afterEach(async () => {
    await host?.stop();
    await release?.close();
    host = release = undefined;
  });

  // A host whose update service fetches from a loopback release of VERSION; `tamper` serves other
  // bytes than the signed ones.
  async function startWithRelease({ tamper }) {
    host = await startHost({
      prepare: async (home) => {
        const marker = join(home, 'installer-ran');
        release = await serveRelease(join(home, 'release'), { version: VERSION, installer: installerScript(marker), tamper });
      },
      args: () => ['--update-sources', release.sourcesFile],
    });
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, userAgent: WINDOWS_AGENT });
    await context.route(INDEX, (r) =>
      r.fulfill({
        status: 200,
        contentType: 'application/json',
        headers: { 'access-control-allow-origin': '*' },
        body: JSON.stringify({ version: VERSION }),
      }),
    );
    await answerRemoteFeeds(context);
    const page = await context.newPage();
    await page.goto(host.url);
    await page.locator('.sidebar').waitFor();
    return { context, page, marker: join(host.home, 'installer-ran') };
  }

  // Every text the progress bar shows from now on, in order.
  async function watchProgress(page) {
    await page.evaluate(() => {
      window.progressSeen = [];
      const note = () => {
        const text = document.querySelector('.update-progress-text')?.textContent;
        if (text && text !== window.progressSeen.at(-1)) window.progressSeen.push(text);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
  }

  it('shows the sidebar mark for a newer index, and a click walks the progress bar to the installer', async () => {
    const { context, page, marker } = await startWithRelease({ tamper: false });
    await page.locator('.update-mark').waitFor();
    await page.locator('.update-mark').click();
    await page.getByTestId('update-button').waitFor();
    await watchProgress(page);
    await page.getByTestId('update-button').click();
    await page.locator('.update-progress').waitFor();
    await page.getByText(/Downloading \d+%/).waitFor();
    await page.screenshot({ path: join(artifacts, 'self-update-downloading.png') });

    // The installer ran, and the program ended itself with code 0 after its start.
    assert.equal(await withTimeout(host.exited, 30000), 0);
    assert.equal(readFileSync(marker, 'utf8').trim(), 'installed');
    const seen = await page.evaluate(() => window.progressSeen);
    assert.equal(seen[0], 'Downloading…', seen.join(' | '));
    assert.equal(seen.at(-1), 'Launching installer…', seen.join(' | '));
    const percents = seen.map((t) => /^Downloading (\d+)%$/.exec(t)?.[1]).filter(Boolean).map(Number);
    assert.ok(percents.length >= 3, seen.join(' | '));
    assert.ok(percents.every((p, i) => p > 0 && p <= 100 && (i === 0 || p > percents[i - 1])), seen.join(' | '));
    assert.ok(percents.some((p) => p < 100), seen.join(' | '));
    // Speed test (a range from each source), the signed index, then one whole download.
    const whole = release.requests.filter((r) => r.url.endsWith('-setup.exe') && r.range === null);
    assert.equal(whole.length, 1);
    assert.equal(host.opened().length, 0);
    await context.close();
  });

  it('opens the download page and runs nothing when the installer does not match its signature', async () => {
    const { context, page, marker } = await startWithRelease({ tamper: true });
    await page.locator('.update-mark').click();
    await page.getByTestId('update-button').click();
    await waitFor(() => host.opened().length > 0, 30000);
    assert.deepEqual(host.opened(), ['https://vantreel.app']);
    // The dialog offers the update again; the program goes on; nothing ran and nothing is left.
    await page.getByTestId('update-button').waitFor();
    assert.equal(await page.locator('.update-progress').count(), 0);
    assert.ok(host.running());
    assert.equal(existsSync(marker), false);
    assert.deepEqual(readdirSync(release.stagingRoot), []);
    await page.screenshot({ path: join(artifacts, 'self-update-tampered.png') });
    await context.close();
  });
});

async function withTimeout(promise, ms) {
  let timer;
  const limit = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`not settled within ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, limit]);
  } finally {
    clearTimeout(timer);
  }
}

async function waitFor(check, ms = 5000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail('condition not met in time');
}
