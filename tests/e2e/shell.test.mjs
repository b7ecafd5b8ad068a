// The front-end shell on the real back end: boot in every language and theme, navigation,
// switching the language in place, the close behaviour, the render-error screen and the page's
// content-security policy. Screenshots land in build/default/artifacts/.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { BROWSER_ARGS, answerUpdateIndex, repo, startHost } from './host.mjs';

const executablePath = '/usr/bin/chromium';
const artifacts = join(repo, 'build', 'default', 'artifacts');

const LOCALES = {
  en: { news: 'AI News', models: 'Model Nexus', offline: 'Offline' },
  'zh-Hans': { news: 'AI 资讯', models: '模型中心', offline: '离线' },
  'zh-Hant': { news: 'AI 新聞', models: '模型中心', offline: '離線' },
  ja: { news: 'AIニュース', models: 'モデル管理', offline: 'オフライン' },
};
const PAGES = ['news', 'projects', 'courses', 'models', 'apps', 'aiCareer', 'myProjects', 'localLlm', 'ulvane'];

describe('front-end shell', () => {
  let host;
  let browser;
  const settingsFile = () => join(host.home, '.vantreel', 'settings.json');
  const writeSettings = (s) => {
    mkdirSync(join(host.home, '.vantreel'), { recursive: true });
    writeFileSync(settingsFile(), JSON.stringify(s));
  };
  const readSettings = () => JSON.parse(readFileSync(settingsFile(), 'utf8'));

  // A page of a fresh context, its console errors and policy violations collected.
  async function open(options = {}) {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, ...options });
    await answerUpdateIndex(context);
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
    page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
    await page.addInitScript(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    return { context, page, problems };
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

  beforeEach(() => rmSync(join(host.home, '.vantreel', 'settings.json'), { force: true }));

  for (const [locale, texts] of Object.entries(LOCALES)) {
    for (const theme of ['light', 'dark']) {
      it(`boots in ${locale} with the ${theme} palette`, async () => {
        writeSettings({ locale, themeMode: theme });
        // The browser's own language differs, so the stored one is what chose the texts.
        const { context, page, problems } = await open({ locale: locale === 'ja' ? 'fr-FR' : 'ja-JP' });
        await page.goto(host.url);
        await page.locator(`html[lang="${locale}"][data-theme="${theme}"]`).waitFor({ state: 'attached' });
        await page.getByRole('button', { name: texts.news }).waitFor();
        assert.equal(await page.getByTestId('server-status').locator('span').textContent(), texts.offline);
        const base = await page.locator('.app-frame').evaluate((el) => getComputedStyle(el).backgroundColor);
        assert.equal(base, theme === 'dark' ? 'rgb(33, 31, 28)' : 'rgb(239, 238, 235)');
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: join(artifacts, `shell-${locale}-${theme}.png`) });
        assert.deepEqual(await page.evaluate(() => window.__violations), []);
        assert.deepEqual(problems, []);
        await context.close();
      });
    }
  }

  it('follows the system palette before and after the first paint while the mode is "system"', async () => {
    const { context, page } = await open({ colorScheme: 'dark' });
    await page.goto(host.url);
    await page.locator('.sidebar').waitFor();
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.locator('html[data-theme="light"]').waitFor({ state: 'attached' });
    await context.close();

    // A chosen palette holds whatever the system prefers.
    writeSettings({ themeMode: 'dark' });
    const chosen = await open({ colorScheme: 'light' });
    await chosen.page.goto(host.url);
    await chosen.page.locator('html[data-theme="dark"]').waitFor({ state: 'attached' });
    await chosen.page.locator('.sidebar').waitFor();
    await chosen.page.emulateMedia({ colorScheme: 'dark' });
    await chosen.page.emulateMedia({ colorScheme: 'light' });
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(await chosen.page.locator('html').getAttribute('data-theme'), 'dark');
    await chosen.context.close();
  });

  it('shows one page at a time from the sidebar, and every page stays mounted', async () => {
    const { context, page, problems } = await open();
    await page.goto(host.url);
    await page.locator('.sidebar').waitFor();
    for (const id of [...PAGES, 'news']) {
      await page.locator(`.sidebar-item[data-page="${id}"]`).click();
      const shown = await page.locator('.page:not([hidden])').evaluateAll((els) => els.map((e) => e.dataset.page));
      assert.deepEqual(shown, [id]);
      assert.equal(await page.locator('.sidebar-item.active').getAttribute('data-page'), id);
    }
    assert.equal(await page.locator('.page').count(), PAGES.length + 1);
    // The feedback page comes from the title bar and keeps its right column empty.
    await page.getByRole('button', { name: 'Feedback' }).click();
    assert.equal(await page.locator('.page:not([hidden])').getAttribute('data-page'), 'feedback');
    assert.equal(await page.getByTestId('right-feedback').innerHTML(), '');
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('switches the language in place, without a reload, and stores it', async () => {
    writeSettings({ displayName: 'Ada' });
    const { context, page } = await open();
    await page.goto(host.url);
    await page.getByRole('button', { name: 'AI News' }).waitFor();
    await page.evaluate(() => (window.__sameDocument = true));
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('button', { name: 'LANGUAGE' }).click();
    await page.getByRole('option', { name: '日本語' }).click();
    await page.getByRole('button', { name: LOCALES.ja.news }).waitFor();
    assert.equal(await page.evaluate(() => window.__sameDocument), true);
    assert.equal(await page.locator('html').getAttribute('lang'), 'ja');
    assert.equal(await page.locator('.page-title').first().textContent(), 'AIニュース');
    await waitFor(() => readSettings().locale === 'ja');
    assert.equal(readSettings().displayName, 'Ada');
    await context.close();
  });

  it('asks how to close once, remembers the answer, and stores nothing after "always ask"', async () => {
    const { context, page } = await open();
    await page.goto(host.url);
    await page.locator('.sidebar').waitFor();
    const dialog = page.getByRole('dialog', { name: 'CLOSE BEHAVIOR' });

    await page.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Close' }).click();
    await page.getByRole('button', { name: 'Minimize to tray' }).click();
    await dialog.waitFor({ state: 'detached' });
    await waitFor(() => readSettings().closeWindowBehaviorSet === true);
    assert.equal(readSettings().closeToTray, true);

    writeSettings({ closeWindowBehaviorSet: true, closeToTray: null });
    await page.getByRole('button', { name: 'Close' }).click();
    await page.getByRole('button', { name: 'Quit directly' }).click();
    await dialog.waitFor({ state: 'detached' });
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(readSettings(), { closeWindowBehaviorSet: true, closeToTray: null });
    await context.close();
  });

  it('replaces the window with the error screen, in the stored language, when drawing throws', async () => {
    writeSettings({ locale: 'zh-Hant' });
    const { context, page } = await open();
    // Serve a bundle whose sidebar status line throws while it draws.
    await page.route(/\/assets\/index-[^/]+\.js$/, async (route) => {
      const res = await route.fetch();
      const body = (await res.text()).replace('"server-status"', '(()=>{throw new RangeError("forced for the test")})()');
      await route.fulfill({ response: res, body });
    });
    await page.addInitScript(() => localStorage.setItem('vantreel-locale', 'zh-TW'));
    await page.goto(host.url);
    await page.getByRole('alert').waitFor();
    assert.equal(await page.getByRole('heading').textContent(), '應用程式發生錯誤');
    assert.match(await page.locator('.failure-details').textContent(), /^RangeError: forced for the test\n\n/);
    assert.equal(await page.locator('.sidebar').count(), 0);
    await page.screenshot({ path: join(artifacts, 'error-screen-zh-Hant.png') });
    await context.close();
  });

  it('runs under a policy that blocks inline and remote script', async () => {
    const { context, page } = await open();
    await page.goto(host.url);
    await page.locator('.sidebar').waitFor();
    const policy = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
    assert.match(policy, /script-src 'self' 'sha256-[A-Za-z0-9+/=]{44}'(;|$)/);
    const ran = await page.evaluate(async () => {
      window.__ran = [];
      const inline = document.createElement('script');
      inline.textContent = 'window.__ran.push("inline")';
      document.head.append(inline);
      const remote = document.createElement('script');
      remote.src = 'http://127.0.0.1:9/x.js';
      document.head.append(remote);
      await new Promise((r) => setTimeout(r, 200));
      return { ran: window.__ran, violations: window.__violations };
    });
    assert.deepEqual(ran.ran, []);
    assert.equal(ran.violations.length, 2);
    await context.close();
  });
});

async function waitFor(check, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      if (check()) return;
    } catch {
      // not there yet
    }
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 50));
  }
}
