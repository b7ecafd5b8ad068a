// The embedded front end in Debian's chromium, driving the real back end through the test host.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { BROWSER_ARGS, answerUpdateIndex, startHost } from './host.mjs';

const executablePath = '/usr/bin/chromium';

describe('test host door', () => {
  let host;
  let browser;
  let context;

  before(async () => {
    host = await startHost();
    browser = await chromium.launch({ executablePath, args: BROWSER_ARGS });
    context = await browser.newContext();
    await answerUpdateIndex(context);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  it('reaches nothing past loopback: a host that no route answers is not even looked up', async () => {
    const page = await context.newPage();
    await page.goto('about:blank');
    const failed = new Promise((ok) => page.on('requestfailed', (r) => ok(r.failure()?.errorText)));
    const outcome = await page.evaluate(() => fetch('https://unrouted.example/').then(() => 'answered', () => 'failed'));
    assert.equal(outcome, 'failed');
    assert.equal(await failed, 'net::ERR_NAME_NOT_RESOLVED');
    await page.close();
  });

  it('saves settings through the bridge into the temporary home', async () => {
    const page = await context.newPage();
    await page.goto(host.url);
    await page.locator('.sidebar').waitFor();
    // Talk to the back end the way the bridge does, over the page's own socket protocol.
    const result = await page.evaluate(
      ({ origin, token }) =>
        new Promise((resolve) => {
          const ws = new WebSocket(`${origin.replace('http', 'ws')}/ipc?token=${token}`);
          ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd: 'save_settings', args: { settings: { locale: 'zh-Hans' } } }));
          ws.onmessage = (e) => resolve(JSON.parse(e.data));
        }),
      { origin: host.origin, token: host.token },
    );
    assert.deepEqual(result, { id: 1, ok: true, value: null });
    const saved = JSON.parse(readFileSync(join(host.home, '.vantreel', 'settings.json'), 'utf8'));
    assert.deepEqual(saved, { locale: 'zh-Hans', themeMode: null, closeToTray: null, closeWindowBehaviorSet: null, displayName: null });
    await page.reload();
    await page.locator('html[lang="zh-Hans"]').waitFor({ state: 'attached' });
    await page.close();
  });

  it('refuses a socket without the token or from another origin', async () => {
    const page = await context.newPage();
    await page.goto(host.url);
    const outcomes = await page.evaluate(async ({ origin, token }) => {
      const tryOpen = (url) =>
        new Promise((resolve) => {
          const ws = new WebSocket(url);
          ws.onopen = () => { ws.close(); resolve('open'); };
          ws.onerror = () => resolve('refused');
        });
      const ws = origin.replace('http', 'ws');
      return {
        none: await tryOpen(`${ws}/ipc`),
        wrong: await tryOpen(`${ws}/ipc?token=${'0'.repeat(token.length)}`),
        right: await tryOpen(`${ws}/ipc?token=${token}`),
      };
    }, { origin: host.origin, token: host.token });
    assert.deepEqual(outcomes, { none: 'refused', wrong: 'refused', right: 'open' });

    // A page of another origin holding the right token is refused too.
    const other = await context.newPage();
    await other.goto('about:blank');
    const foreign = await other.evaluate(
      ({ origin, token }) =>
        new Promise((resolve) => {
          const ws = new WebSocket(`${origin.replace('http', 'ws')}/ipc?token=${token}`);
          ws.onopen = () => resolve('open');
          ws.onerror = () => resolve('refused');
        }),
      { origin: host.origin, token: host.token },
    );
    assert.equal(foreign, 'refused');
    await page.close();
    await other.close();
  });

  it('answers unknown paths with the index page; a label outside the capability keeps program commands only', async () => {
    const res = await fetch(`${host.origin}/api/store/models.json`);
    assert.equal(res.status, 200);
    assert.match(res.headers.get('content-type'), /^text\/html/);
    assert.match(await res.text(), /<title>Vantreel<\/title>/);

    const page = await context.newPage();
    await page.goto(host.url);
    const answers = await page.evaluate(
      ({ origin, token }) =>
        new Promise((resolve) => {
          const ws = new WebSocket(`${origin.replace('http', 'ws')}/ipc?token=${token}&label=toolbox`);
          const got = {};
          ws.onopen = () => {
            ws.send(JSON.stringify({ id: 1, cmd: 'plugin:window|minimize', args: {} }));
            ws.send(JSON.stringify({ id: 2, cmd: 'get_settings', args: {} }));
          };
          ws.onmessage = (e) => {
            const m = JSON.parse(e.data);
            got[m.id] = m;
            if (got[1] && got[2]) resolve(got);
          };
        }),
      { origin: host.origin, token: host.token },
    );
    assert.deepEqual(answers[1], { id: 1, ok: false, value: 'Command plugin:window|minimize not allowed by ACL' });
    assert.equal(answers[2].ok, true);
    await page.close();
  });
});
