// The agent chat on the real back end: real turns against a scripted loopback model that streams
// the OpenAI and the Anthropic protocol and calls shell_exec once; abort, a reload with a call
// still running, a probe of hostile Markdown and the sudo tool's output. Screenshots land in
// build/default/artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { BROWSER_ARGS, answerUpdateIndex, repo, startHost } from './host.mjs';
import { startScriptedModel, turnOf } from './scripted_model.mjs';

const executablePath = '/usr/bin/chromium';
const artifacts = join(repo, 'build', 'default', 'artifacts');
const KEY = 'sk-agent-e2e-51c2';
const LEAK = '/leak.png';

// The model's side of each turn, by the words of the user's message.
function reply(req, protocol) {
  const { text, afterTool } = turnOf(req.body);
  if (text.includes('machine')) {
    return afterTool
      ? { text: `The shell said **vantreel-e2e**. All good over ${protocol}.` }
      : { call: { id: 'call_1', name: 'shell_exec', args: { command: 'echo vantreel-e2e' } } };
  }
  if (text.includes('forever')) return { stall: true };
  if (text.includes('slowly')) return afterTool ? { text: 'slept' } : { call: { id: 'call_slow', name: 'shell_exec', args: { command: 'sleep 6' } } };
  if (text.includes('probe')) {
    return {
      text: [
        'Probe <img src=x onerror="window.__pwned=1"> <script>window.__pwned=2</script>',
        '[click me](javascript:window.__pwned=3)',
        `![leak](${modelUrl}${LEAK})`,
      ].join('\n\n'),
    };
  }
  if (text.includes('sudo')) {
    return afterTool ? { text: 'handed off' } : { call: { id: 'call_sudo', name: 'get_sudo_password', args: { server_id: 'local' } } };
  }
  return { text: 'ok' };
}

let modelUrl = '';

function layOutHome(home) {
  mkdirSync(join(home, '.vantreel', 'config'), { recursive: true });
  writeFileSync(join(home, '.vantreel', 'settings.json'), JSON.stringify({ locale: 'en', themeMode: 'dark' }));
  const models = [
    { internalId: 'm-openai', name: 'Loop OpenAI', modelId: 'loop-chat', baseUrl: `${modelUrl}/v1`, apiKey: KEY },
    { internalId: 'm-anthropic', name: 'Loop Anthropic', modelId: 'loop-msg', baseUrl: '', anthropicUrl: `${modelUrl}/anthropic`, apiKey: KEY },
  ];
  writeFileSync(join(home, '.vantreel', 'config', 'models.json'), JSON.stringify(models, null, 2));
}

describe('agent chat', () => {
  let model;
  let host;
  let browser;
  let context;
  let page;
  const problems = [];

  before(async () => {
    model = await startScriptedModel(reply);
    modelUrl = model.url;
    // No Claude Code on the host's PATH: the parasite entry stays disabled.
    host = await startHost({ prepare: layOutHome, env: () => ({ PATH: '/usr/bin:/bin' }) });
    browser = await chromium.launch({ executablePath, args: BROWSER_ARGS });
    mkdirSync(artifacts, { recursive: true });
    context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await answerUpdateIndex(context);
    page = await context.newPage();
    page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
    page.on('dialog', (d) => {
      problems.push(`dialog: ${d.message()}`);
      void d.dismiss();
    });
    await page.goto(host.url);
    await page.locator('.sidebar-item[data-page="ulvane"]').click();
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await host?.stop();
    await model?.close();
  });

  const chat = () => page.locator('.page[data-page="ulvane"]');
  const input = () => chat().getByPlaceholder('Enter message...');
  const idle = () => chat().getByTestId('chat-send').waitFor();
  async function send(text) {
    await input().fill(text);
    await input().press('Enter');
  }
  async function pick(name) {
    await chat().getByTestId('model-picker').click();
    await chat().getByRole('option').filter({ hasText: name }).getByRole('button').click();
  }
  const stored = () => page.evaluate(() => localStorage.getItem('vantreel:chat:agent_local') ?? '');

  it('sends nothing without a model and says so', async () => {
    await send('hello');
    await chat().getByText('No model selected, please select a model first.').waitFor();
    assert.equal(model.posts().length, 0);
    const option = chat().getByRole('option').filter({ hasText: 'Claude Code' });
    await chat().getByTestId('model-picker').click();
    assert.equal(await option.getByRole('button').isDisabled(), true);
    await option.getByText('Not installed').waitFor();
    await page.keyboard.press('Escape');
  });

  for (const [name, protocol, path] of [
    ['Loop OpenAI', 'openai', '/v1/chat/completions'],
    ['Loop Anthropic', 'anthropic', '/anthropic/v1/messages'],
  ]) {
    it(`streams a turn with one finished shell call over ${protocol}`, async () => {
      await page.locator('.sidebar-item[data-page="ulvane"]').click();
      await pick(name);
      const before = model.posts().length;
      await send('check the machine');
      const card = chat().getByTestId('tool-call').last();
      await card.waitFor();
      await chat().getByTestId('assistant-message').filter({ hasText: `All good over ${protocol}.` }).waitFor();
      assert.equal(await card.getAttribute('data-status'), 'done');
      assert.match(await card.textContent(), /shell\s*echo vantreel-e2e/);
      await card.getByRole('button').first().click();
      await card.getByText('vantreel-e2e', { exact: false }).last().waitFor();
      assert.match(await card.locator('.tool-call-box.output').textContent(), /vantreel-e2e/);
      // The answer's Markdown is drawn: the bold word is a <strong>.
      assert.equal(await chat().getByTestId('assistant-message').last().locator('strong').textContent(), 'vantreel-e2e');
      await idle();
      const posts = model.posts().slice(before);
      assert.deepEqual(posts.map((p) => p.path), [path, path]);
      assert.equal(posts[0].body.stream, true);
      const auth = protocol === 'openai' ? posts[0].headers.authorization : posts[0].headers['x-api-key'];
      assert.ok(auth.includes(KEY), 'the key reaches the model');
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(artifacts, `agent-chat-${protocol}.png`) });
    });
  }

  it('adds one "Cancelled." for an abort, whatever the back end says after it', async () => {
    await send('wait forever');
    const stop = chat().getByTestId('chat-stop');
    await stop.waitFor();
    await chat().getByTestId('thinking').waitFor();
    await stop.click();
    // A second click while the first abort is pending sends nothing (the turn may be over already).
    await stop.click({ timeout: 500 }).catch(() => undefined);
    await idle();
    // The back end's own cancellation and "done" have arrived by now, and added nothing.
    await page.waitForTimeout(500);
    const notices = await chat().getByTestId('chat-cancelled').allTextContents();
    assert.deepEqual(notices, ['Cancelled.']);
  });

  it('runs nothing of hostile Markdown and never fetches its image', async () => {
    await send('probe');
    const answer = chat().getByTestId('assistant-message').filter({ hasText: 'Probe' });
    await answer.waitFor();
    await idle();
    assert.equal(await answer.locator('img, script').count(), 0);
    await answer.getByText('click me').click();
    await answer.getByText('leak').click();
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(model.requests.filter((r) => r.path === LEAK).length, 0, 'the leak route got no request');
    await page.screenshot({ path: join(artifacts, 'agent-chat-probe.png') });
  });

  it('keeps no sudo output in the card or in storage', async () => {
    await send('sudo please');
    const card = chat().getByTestId('tool-call').filter({ hasText: 'sudo' });
    await card.waitFor();
    await chat().getByText('handed off').waitFor();
    await idle();
    await card.getByRole('button').first().click();
    assert.equal(await card.locator('.tool-call-box.output').count(), 0);
    await page.waitForTimeout(1000);
    const records = JSON.parse(await stored());
    const sudo = records.filter((r) => r.role === 'tool').map((r) => JSON.parse(r.content)).find((r) => r.name === 'get_sudo_password');
    assert.ok(sudo, 'the call itself is kept');
    assert.equal(sudo.output, undefined);
    // What the back end answered the model is in its own history, never in the page's storage.
    assert.doesNotMatch(await stored(), /NO_LOCAL_SUDO_PASSWORD_STORED/);
  });

  it('draws the newest 30 entries of a long chat and 30 more each time it is scrolled to the top', async () => {
    const other = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await answerUpdateIndex(other);
    const records = Array.from({ length: 100 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', content: `entry ${i}` }));
    await other.addInitScript((r) => localStorage.setItem('vantreel:chat:agent_local', r), JSON.stringify(records));
    const p = await other.newPage();
    await p.goto(host.url);
    await p.locator('.sidebar-item[data-page="ulvane"]').click();
    const view = p.locator('.page[data-page="ulvane"]');
    const drawn = () => view.locator('[data-testid="user-message"], [data-testid="assistant-message"]');
    await view.getByText('entry 99').waitFor();
    assert.equal(await drawn().count(), 30);
    for (const expected of [60, 90, 100]) {
      await view.getByTestId('chat-list').evaluate((el) => el.scrollTo({ top: 0 }));
      await p.waitForFunction((n) => document.querySelectorAll('.page[data-page="ulvane"] .chat-bubble').length === n, expected);
    }
    // What was in view stays in view: the list is not at its top after the older entries came.
    assert.ok((await view.getByTestId('chat-list').evaluate((el) => el.scrollTop)) > 0);
    await other.close();
  });

  it('brings the chat back after a reload, with a call that was running stored as failed', async () => {
    await send('run it slowly');
    // This turn's own card: the last card of the chat may still be an earlier turn's for a moment.
    const card = chat().getByTestId('tool-call').filter({ hasText: 'sleep 6' }).last();
    await card.waitFor();
    assert.equal(await card.getAttribute('data-status'), 'running');
    await page.waitForTimeout(1000);
    await page.reload();
    await page.locator('.sidebar-item[data-page="ulvane"]').click();
    await chat().getByText('All good over openai.').waitFor();
    const last = chat().getByTestId('tool-call').last();
    assert.equal(await last.getAttribute('data-status'), 'failed');
    assert.match(await last.textContent(), /sleep 6/);
    await chat().getByTestId('chat-cancelled').first().waitFor();
    assert.deepEqual(problems, []);
  });
});
