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

// What is wrong with the visible page's layout: text squeezed below four em (four characters in
// Japanese, whose glyphs are one em wide) so that it wraps, text that wraps one word or glyph per
// line, and controls or tiles that overlap. Popovers, tooltips and dialogs are left out.
function layoutFaults() {
  const faults = [];
  const FLOATING = '[role="tooltip"], [role="listbox"], .dropdown-list, .toast, .toasts, .heat-tip, .overlay, .hint-bubble, .chat-jump, .jump-end';
  const shown = (el) => {
    if (el.closest('[hidden], [aria-hidden="true"]') || el.closest(FLOATING)) return null;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.display === 'none' || Number(style.opacity) === 0) return null;
    let r = el.getBoundingClientRect();
    let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    // Clip by every scrolling or clipping ancestor, and by the window.
    for (let a = el.parentElement; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const c = a.getBoundingClientRect();
      box = { left: Math.max(box.left, c.left), top: Math.max(box.top, c.top), right: Math.min(box.right, c.right), bottom: Math.min(box.bottom, c.bottom) };
    }
    box = { left: Math.max(box.left, 0), top: Math.max(box.top, 0), right: Math.min(box.right, innerWidth), bottom: Math.min(box.bottom, innerHeight) };
    return box.right - box.left > 1 && box.bottom - box.top > 1 ? { box, rect: r } : null;
  };
  const name = (el) => `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''} "${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 40)}"`;
  const cjk = /[\u3040-\u30ff\u3400-\u9fff]/;
  const root = document.querySelector('.page:not([hidden])');
  const scope = [document.querySelector('.sidebar'), document.querySelector('.titlebar'), root].filter(Boolean);
  for (const part of scope)
    for (const el of part.querySelectorAll('*')) {
      const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim().length > 0);
      if (!own) continue;
      const seen = shown(el);
      if (!seen) continue;
      const text = el.textContent.trim();
      const range = document.createRange();
      range.selectNodeContents(el);
      const tops = new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
      const lines = tops.size;
      if (lines < 2) continue;
      const em = parseFloat(getComputedStyle(el).fontSize) || 16;
      if (seen.rect.width < 4 * em) faults.push(`narrower than 4em and wrapping: ${name(el)} (${Math.round(seen.rect.width)}px, ${lines} lines)`);
      const units = cjk.test(text) ? [...text.replace(/\s/g, '')].length : text.split(/\s+/).length;
      if (lines >= 3 && units / lines <= (cjk.test(text) ? 1.5 : 1.2)) faults.push(`one ${cjk.test(text) ? 'glyph' : 'word'} per line: ${name(el)} (${lines} lines)`);
    }
  const boxes = [];
  for (const el of root.querySelectorAll('button, input:not([type="hidden"]), select, textarea, [role="tab"], .stat-tile, .model-card, .course-card, [data-testid$="-card"]')) {
    const seen = shown(el);
    if (seen) boxes.push([el, seen.box]);
  }
  for (let i = 0; i < boxes.length; i++)
    for (let j = i + 1; j < boxes.length; j++) {
      const [a, p] = boxes[i];
      const [b, q] = boxes[j];
      if (a.contains(b) || b.contains(a)) continue;
      const w = Math.min(p.right, q.right) - Math.max(p.left, q.left);
      const h = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
      if (w > 2 && h > 2) faults.push(`overlap: ${name(a)} and ${name(b)} (${Math.round(w)}x${Math.round(h)})`);
    }
  return faults;
}

describe('the README', () => {
  it('shows the screenshot of the main window that scripts/screenshot writes', () => {
    const shot = join(repo, 'docs', 'main-window.png');
    assert.ok(existsSync(shot), 'docs/main-window.png is committed');
    assert.deepEqual([...readFileSync(shot).subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.match(readFileSync(join(repo, 'README.md'), 'utf8'), /\]\(docs\/main-window\.png\)/);
  });
});

describe('every page at 960x600', () => {
  for (const locale of ['en', 'ja']) {
    it(`lays out without squeezed text or overlapping controls in ${locale}`, async () => {
      const host = await startHost({ prepare: (home) => layOut(home, locale) });
      const browser = await chromium.launch({ executablePath, args: BROWSER_ARGS });
      try {
        const context = await browser.newContext({ viewport: { width: 960, height: 600 } });
        await answerUpdateIndex(context);
        const page = await context.newPage();
        await page.goto(host.url);
        await page.locator(`html[lang="${locale}"]`).waitFor({ state: 'attached' });
        await page.locator('.sidebar').waitFor();
        mkdirSync(SHOTS, { recursive: true });
        const faults = [];
        for (const id of PAGES) {
          await show(page, id);
          await page.locator(`.page[data-page="${id}"]:not([hidden])`).waitFor();
          // Both fonts and the page's first answers have arrived once the network is idle.
          await page.waitForLoadState('networkidle');
          await page.evaluate(() => document.fonts.ready);
          await page.screenshot({ path: join(SHOTS, `${id}-${locale}-960x600.png`) });
          for (const f of await page.evaluate(layoutFaults)) faults.push(`${id}: ${f}`);
        }
        assert.deepEqual(faults, []);
      } finally {
        await browser.close();
        await host.stop();
      }
    });
  }
});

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
