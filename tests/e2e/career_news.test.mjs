// The news, star projects, courses, AI career and My AI Projects pages on the real back end under
// a temporary HOME. The feed and course mirrors keep their production addresses in the page; the
// browser context hands those requests to a scripted loopback server. The career page reads
// Claude Code and Codex session files and an OpenCode database made here. Screenshots of every
// page in both palettes land in build/default/artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { BROWSER_ARGS, FEED_HOSTS, answerUpdateIndex, repo, startHost } from './host.mjs';

const executablePath = '/usr/bin/chromium';
const artifacts = join(repo, 'build', 'default', 'artifacts');
const KEY = 'sk-project-5d21c8';
const DAY = 86_400_000;

// ---- the scripted mirrors ----

// The production bases of the pages' mirror tables, each under the name the loopback server
// files it by.
const MIRRORS = [
  ['vantreel', 'https://vantreel.app/pulse'],
  ['tencent-hk', 'https://vantreel-pulse-1327364471.cos.ap-hongkong.myqcloud.com'],
  ['pages', 'https://lumenfold.github.io/ai-news-aggregator/data'],
  ['jsdelivr-zh', 'https://cdn.jsdelivr.net/gh/lumenfold/ai-news-aggregator@main/data'],
  ['github-raw-zh', 'https://raw.githubusercontent.com/lumenfold/ai-news-aggregator/main/data'],
  ['jsdelivr-en', 'https://cdn.jsdelivr.net/gh/vantreel/Vantreel@main/docs/pulse'],
  ['github-raw-en', 'https://raw.githubusercontent.com/vantreel/Vantreel/main/docs/pulse'],
  ['courses-vantreel', 'https://vantreel.app/courses'],
  ['courses-github', 'https://raw.githubusercontent.com/vantreel/Vantreel/main/docs/courses'],
];

// Answers "/<mirror>/<file>" as scripted (404 otherwise) and notes every request.
async function startMirrors() {
  let script = {};
  const hits = [];
  const server = createServer((req, res) => {
    const key = req.url.slice(1);
    hits.push(key);
    const a = script[key];
    if (!a) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(a.status ?? 200, { 'content-type': a.type ?? 'application/json' });
    res.end(typeof a.body === 'string' ? a.body : JSON.stringify(a.body));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    hits,
    set(next) {
      script = next;
      hits.length = 0;
    },
    // Every mirror request of the context goes to the loopback server, never out.
    async attach(context) {
      await context.route(FEED_HOSTS, async (route) => {
        const target = route.request().url();
        const [name, base] = MIRRORS.filter(([, b]) => target.startsWith(`${b}/`)).sort((a, b) => b[1].length - a[1].length)[0] ?? [];
        if (!name) return route.fulfill({ status: 404, body: '' });
        const res = await fetch(`${url}/${name}${target.slice(base.length)}`);
        await route.fulfill({
          status: res.status,
          headers: { 'access-control-allow-origin': '*', 'content-type': res.headers.get('content-type') ?? 'text/plain' },
          body: await res.text(),
        });
      });
    },
    close: () => new Promise((ok) => server.close(ok)),
  };
}

// ---- the temporary HOME ----

const pad = (n) => String(n).padStart(2, '0');
const localDay = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const daysAgo = (n) => {
  const d = new Date();
  d.setHours(9, 0, 0, 0);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - n, 9);
};

function writeSession(path, lines, when) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
  utimesSync(path, when, when);
}

const codexLines = (i) => [
  { type: 'session_meta', payload: { id: `cx-${pad(i)}`, cwd: '/work/app' } },
  { type: 'response_item', payload: { type: 'message', role: 'user', content: [{ type: 'input_text', text: `Codex task ${pad(i)}` }] } },
  { type: 'response_item', payload: { type: 'message', role: 'assistant', content: [{ type: 'output_text', text: 'done' }] } },
];

const UNREADABLE = 5; // the Codex file that cannot be opened

// Two Claude Code sessions (today: 4 lines, yesterday: 2), 31 Codex sessions on the 31 days before
// (3 lines each; the one five places down cannot be opened) and one OpenCode session of 2 messages
// the day before those.
function layOutHome(home) {
  const claude = join(home, '.claude', 'projects', '-work-app');
  writeSession(join(claude, 'c1.jsonl'), [
    { sessionId: 'c1', cwd: '/work/app', message: { role: 'user', content: 'Fix the build' } },
    { sessionId: 'c1', message: { role: 'assistant', content: 'ok' } },
    { sessionId: 'c1', message: { role: 'user', content: 'Now the tests' } },
    { sessionId: 'c1', message: { role: 'assistant', content: 'ok' } },
  ], daysAgo(0));
  writeSession(join(claude, 'c2.jsonl'), [
    { sessionId: 'c2', message: { role: 'user', content: 'Explain the proxy' } },
    { sessionId: 'c2', message: { role: 'assistant', content: 'It converts.' } },
  ], daysAgo(1));
  for (let i = 0; i < 31; i++) {
    const when = daysAgo(2 + i);
    const file = join(home, '.codex', 'sessions', String(when.getFullYear()), pad(when.getMonth() + 1), pad(when.getDate()), `rollout-${pad(i)}.jsonl`);
    writeSession(file, codexLines(i), when);
    if (i === UNREADABLE) chmodSync(file, 0o000);
  }
  const oc = join(home, '.local', 'share', 'opencode');
  mkdirSync(oc, { recursive: true });
  const updated = daysAgo(33).getTime();
  execFileSync('sqlite3', [join(oc, 'opencode.db')], {
    input: `CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT, directory TEXT, time_updated INTEGER, time_archived INTEGER);
CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT);
INSERT INTO session VALUES ('oc1', 'Port the parser', '/work/app', ${updated}, NULL);
INSERT INTO message VALUES ('m1', 'oc1'), ('m2', 'oc1');`,
  });

  // The opener the back end starts for a launcher: it notes what it was asked to open.
  const bin = join(home, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${join(home, 'opened.txt')}"\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  copyFileSync(join(repo, 'frontend', 'public', 'brand', 'ornel.png'), join(home, 'face.png'));
  mkdirSync(join(home, 'proj'), { recursive: true });
  writeFileSync(join(home, 'proj', 'run.sh'), '#!/bin/sh\n');
  copyFileSync(join(repo, 'frontend', 'public', 'brand', 'ornel.png'), join(home, 'proj', 'icon.png'));
}

const dialogFile = (home) => join(home, 'dialog-answer.txt');
const answerDialog = (home, path) => writeFileSync(dialogFile(home), path ? `${path}\n` : '');

// As root the unreadable file would open anyway: the host runs without the right to pass over
// file permissions.
const wrap = process.getuid?.() === 0 ? (exe) => ['setpriv', '--bounding-set', '-dac_override,-dac_read_search', exe] : undefined;

// ---- pages ----

async function openPage(browser, host, mirrors, { theme = 'light', init } = {}) {
  mkdirSync(join(host.home, '.vantreel'), { recursive: true });
  writeFileSync(join(host.home, '.vantreel', 'settings.json'), JSON.stringify({ locale: 'en', themeMode: theme }));
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await answerUpdateIndex(context);
  await mirrors.attach(context);
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => m.type() === 'error' && !/Failed to load resource/.test(m.text()) && problems.push(`console: ${m.text()}`));
  await page.goto(host.url);
  await page.locator('.sidebar').waitFor();
  return { context, page, problems };
}

const show = (page, id) => page.locator(`.sidebar-item[data-page="${id}"]`).click();
const pageOf = (page, id) => page.locator(`.page[data-page="${id}"]`);
const shoot = async (page, name) => {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(artifacts, `${name}.png`) });
};

// One command through the host's own channel, from inside the page's origin.
function ipc(page, host, cmd, args = {}) {
  return page.evaluate(
    async ({ origin, token, cmd, args }) => {
      const ws = new WebSocket(`${origin.replace('http', 'ws')}/ipc?token=${token}`);
      await new Promise((ok, fail) => ((ws.onopen = ok), (ws.onerror = fail)));
      const reply = new Promise((ok) => (ws.onmessage = (e) => ok(JSON.parse(e.data))));
      ws.send(JSON.stringify({ id: 1, cmd, args }));
      const m = await reply;
      ws.close();
      if (!m.ok) throw new Error(String(m.value));
      return m.value;
    },
    { origin: host.origin, token: host.token, cmd, args },
  );
}

const minutesAgo = (n) => new Date(Date.now() - n * 60_000).toISOString();
const item = (id, title, url, extra = {}) => ({ id, source: 'Example Wire', title, url, published_at: minutesAgo(10), ...extra });
const dayFile = (home, lang, when = new Date(Date.now() - 10 * 60_000)) => {
  const [y, m, d] = localDay(when).split('-');
  return join(home, '.vantreel', 'pulse', y, m, `${d}_${lang}.json`);
};

const EVIL = '<img src=x onerror="window.__pwned=1">';

describe('news, courses, career and projects pages', () => {
  let host;
  let browser;
  let mirrors;

  before(async () => {
    mirrors = await startMirrors();
    host = await startHost({
      prepare: layOutHome,
      wrap,
      env: (home) => ({ PATH: `${join(home, 'bin')}:/usr/bin:/bin` }),
      args: (home) => ['--dialog-answers', dialogFile(home)],
    });
    browser = await chromium.launch({ executablePath, args: BROWSER_ARGS });
    mkdirSync(artifacts, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await mirrors?.close();
  });

  it('takes the feed from the first good mirror, archives it and shows remote text as text', async () => {
    mirrors.set({
      'vantreel/latest-7d-en.json': { status: 404, body: 'gone' },
      'tencent-hk/latest-7d-en.json': { type: 'text/html', body: '<!DOCTYPE html><html><body>Access denied</body></html>' },
      'jsdelivr-en/latest-7d-en.json': { body: '{"items": [' },
      'github-raw-en/latest-7d-en.json': {
        body: {
          items: [
            item('a1', 'Open weights model tops the charts', 'https://news.example/a1'),
            item('b1', EVIL, 'javascript:window.__clicked=1'),
            { id: 'c1', source: 'Example Wire', title: 'An item without a link', published_at: minutesAgo(10) },
            item('d1', 'owner/tool: a fast coding agent', 'https://github.com/owner/tool', { source: 'GitHub' }),
          ],
        },
      },
    });
    const { context, page, problems } = await openPage(browser, host, mirrors);
    let popups = 0;
    page.on('popup', () => (popups += 1));
    const news = pageOf(page, 'news');
    await news.getByText('Open weights model tops the charts').waitFor();
    assert.deepEqual(
      mirrors.hits.filter((h) => h.endsWith('latest-7d-en.json')),
      ['vantreel/latest-7d-en.json', 'tencent-hk/latest-7d-en.json', 'jsdelivr-en/latest-7d-en.json', 'github-raw-en/latest-7d-en.json'],
    );

    // The item without a link was left out; the others are in today's bucket.
    const stored = JSON.parse(readFileSync(dayFile(host.home, 'en'), 'utf8'));
    const urls = JSON.stringify(stored);
    for (const u of ['https://news.example/a1', 'javascript:window.__clicked=1', 'https://github.com/owner/tool']) assert.ok(urls.includes(u), u);
    assert.ok(!urls.includes('An item without a link'));

    // A title holding markup is shown as its text, and a script link opens nothing.
    await news.getByText(EVIL, { exact: true }).waitFor();
    assert.equal(await news.locator('[data-testid="pulse-list-news"] img').count(), 0);
    await news.getByText(EVIL, { exact: true }).click();
    await news.getByText('Open weights model tops the charts').click();
    for (let i = 0; i < 50 && host.opened().length === 0; i++) await page.waitForTimeout(50);
    assert.deepEqual(host.opened(), ['https://news.example/a1']);
    assert.deepEqual(await page.evaluate(() => [window.__pwned, window.__clicked]), [undefined, undefined]);
    assert.equal(popups, 0);
    assert.equal(await news.getByText('owner/tool: a fast coding agent').count(), 0, 'a repository is a star project');
    await page.locator('.archive-day.selected').first().waitFor();
    await shoot(page, 'news-light');

    await show(page, 'projects');
    await pageOf(page, 'projects').getByText('owner/tool: a fast coding agent').waitFor();
    await shoot(page, 'projects-light');
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('makes no request while the last refresh is fresh', async () => {
    mirrors.set({});
    const { context, page } = await openPage(browser, host, mirrors, {
      init: () => localStorage.setItem('pulse:meta:en', JSON.stringify({ lastFetched: Date.now() })),
    });
    await pageOf(page, 'news').getByText('Open weights model tops the charts').waitFor();
    await page.waitForTimeout(500);
    assert.deepEqual(mirrors.hits.filter((h) => h.includes('latest-7d')), []);
    // REFRESH always asks.
    await pageOf(page, 'news').getByRole('button', { name: 'REFRESH' }).click();
    await page.waitForFunction(() => !document.querySelector('.page[data-page="news"] .thin-progress.on'));
    assert.ok(mirrors.hits.some((h) => h.endsWith('latest-7d-en.json')));
    await context.close();
  });

  it('with every global mirror down files the bilingual feed under en and lists its English titles', async () => {
    mirrors.set({
      'vantreel/latest-7d.json': {
        body: { items: [item('e1', 'A global item from the bilingual feed', 'https://news.example/e1'), item('f1', '国产模型发布新版本', 'https://news.example/f1')] },
      },
    });
    const { context, page } = await openPage(browser, host, mirrors, { theme: 'dark' });
    const news = pageOf(page, 'news');
    await news.getByText('A global item from the bilingual feed').waitFor();
    assert.equal(await news.getByText('国产模型发布新版本').count(), 0);
    const stored = readFileSync(dayFile(host.home, 'en'), 'utf8');
    assert.ok(stored.includes('https://news.example/e1') && stored.includes('https://news.example/f1'));
    assert.equal(existsSync(dayFile(host.home, 'zh')), false);
    await shoot(page, 'news-dark');
    await show(page, 'projects');
    await pageOf(page, 'projects').getByText('owner/tool: a fast coding agent').waitFor();
    await shoot(page, 'projects-dark');
    await context.close();
  });

  it('shows fetched courses as text, with the built-in list where a fetch failed', async () => {
    mirrors.set({
      'courses-vantreel/en.json': {
        body: { courses: [{ id: 'x1', name: '<b>Shell</b> basics', url: 'https://learn.example/shell', category: 'Basics', description: 'Pipes and redirection.' }], categories: ['Basics'] },
      },
    });
    for (const theme of ['light', 'dark']) {
      const { context, page, problems } = await openPage(browser, host, mirrors, { theme });
      await show(page, 'courses');
      const courses = pageOf(page, 'courses');
      await courses.getByText('<b>Shell</b> basics', { exact: true }).waitFor();
      assert.equal(await courses.locator('.course-card b').count(), 0);
      await courses.getByRole('button', { name: /Basics\s*1/ }).waitFor();
      await shoot(page, `courses-${theme}`);
      assert.deepEqual(problems, []);
      await context.close();
    }
    assert.ok(mirrors.hits.includes('courses-github/cn.json'), 'the Chinese list went on to the second mirror');
  });

  it('counts the sessions of the stores, pages through every readable Codex session and stores an avatar', async () => {
    mirrors.set({});
    const { context, page, problems } = await openPage(browser, host, mirrors);
    await show(page, 'aiCareer');
    const career = pageOf(page, 'aiCareer');
    const stat = (name) => career.locator(`[data-stat="${name}"] .stat-value`);
    await career.locator('[data-stat="sessions"] .stat-value', { hasText: '33' }).waitFor();
    // 2 + 30 readable Codex files + 1 OpenCode session; 4 + 2 + 30 × 3 + 2 messages; the day of
    // the unreadable file breaks the run of days into 7 and 26.
    assert.equal(await stat('messages').textContent(), '98');
    assert.equal(await stat('activeDays').textContent(), '33');
    assert.equal(await stat('longestStreak').textContent(), '26');
    let bytes = statSync(join(host.home, '.local', 'share', 'opencode', 'opencode.db')).size;
    for (const f of execFileSync('find', [join(host.home, '.claude'), join(host.home, '.codex'), '-name', '*.jsonl'], { encoding: 'utf8' }).trim().split('\n')) bytes += statSync(f).size;
    const tokens = bytes * 12;
    const compact = tokens < 1e6 ? `${(Math.round(tokens / 100) / 10).toFixed(1).replace(/\.0$/, '')}K` : `${(Math.round(tokens / 1e5) / 10).toFixed(1).replace(/\.0$/, '')}M`;
    assert.equal(await stat('tokens').textContent(), compact);
    // The busiest day (4 messages) is level 4; 2 of 4 is level 3; the unreadable day is empty.
    const level = (n) => career.locator(`[data-cell="${localDay(daysAgo(n))}"]`).getAttribute('data-level');
    assert.deepEqual([await level(0), await level(1), await level(2), await level(2 + UNREADABLE)], ['4', '3', '4', '0']);

    // Codex: 30 sessions over two pages (the first one short), then an empty page ends the list.
    await career.locator('[data-family="codex"]').click();
    const rows = page.getByTestId('session-row');
    await rows.first().waitFor();
    const list = page.getByTestId('session-list');
    for (let i = 0; i < 20 && (await rows.count()) < 30; i++) {
      await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
      await page.waitForTimeout(150);
    }
    await page.waitForTimeout(500);
    assert.equal(await rows.count(), 30);
    const names = await rows.locator('.session-name').allTextContents();
    const expected = Array.from({ length: 31 }, (_, i) => `Codex task ${pad(i)}`).filter((_, i) => i !== UNREADABLE);
    assert.deepEqual(names, expected);
    await page.waitForTimeout(3000); // past the grid's animation
    await shoot(page, 'career-light');

    // The avatar: the dialog answers with a picture, which is stored as the data folder's PNG.
    answerDialog(host.home, join(host.home, 'face.png'));
    await career.getByRole('button', { name: 'Change avatar' }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="career-avatar"]')?.getAttribute('src')?.startsWith('data:image/png;base64,'));
    const png = readFileSync(join(host.home, '.vantreel', 'avatar.png'));
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    answerDialog(host.home, null);
    assert.deepEqual(problems, []);
    await context.close();

    const dark = await openPage(browser, host, mirrors, { theme: 'dark' });
    await show(dark.page, 'aiCareer');
    await pageOf(dark.page, 'aiCareer').locator('[data-stat="sessions"] .stat-value', { hasText: '33' }).waitFor();
    await dark.page.waitForTimeout(3000); // past the grid's animation
    await shoot(dark.page, 'career-dark');
    await dark.context.close();
  });

  it('seeds the built-ins, adds a project, writes its models.json and launches it', async () => {
    mirrors.set({});
    const { context, page, problems } = await openPage(browser, host, mirrors);
    const enc = await ipc(page, host, 'encrypt_secret', { plaintext: KEY });
    assert.match(enc, /^enc:v1:/);
    await ipc(page, host, 'add_model', { input: { name: 'Loop model', baseUrl: 'http://127.0.0.1:9/v1', apiKey: enc, modelId: 'loop-1', anthropicUrl: 'http://127.0.0.1:9/anthropic' } });
    await show(page, 'myProjects');
    const projects = pageOf(page, 'myProjects');

    // The two built-ins appear once the scan has listed them and their folders are seeded.
    await projects.locator('[data-tool-id="reversi"]').waitFor();
    await projects.locator('[data-tool-id="translator"]').waitFor();
    for (const id of ['reversi', 'translator']) {
      for (const f of ['game.html', `${id}.svg`, 'models.json', 'README.txt']) assert.ok(existsSync(join(host.home, '.vantreel', id, f)), `${id}/${f}`);
    }

    // A new project, its three files picked through the dialog the host answers.
    await projects.getByTestId('add-project').click();
    const dialog = page.getByTestId('project-dialog');
    await dialog.getByPlaceholder('e.g. YourProject').fill('Loop Game');
    const proj = join(host.home, 'proj');
    for (const [field, path] of [
      ['iconPath', join(proj, 'icon.png')],
      ['launcherPath', join(proj, 'run.sh')],
      ['modelsJsonPath', join(proj, 'models.json')],
    ]) {
      answerDialog(host.home, path);
      await dialog.locator(`[data-field="${field}"]`).click();
      await dialog.locator(`[data-field="${field}"]`, { hasText: path }).waitFor();
    }
    answerDialog(host.home, null);
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    const card = projects.locator('[data-tool-id^="loop-game-"]');
    await card.click();
    await projects.getByTestId('tool-model-row').filter({ hasText: 'Loop model' }).click();

    // MODIFY ONLY writes the four keys, in alphabetical order, with the key deciphered.
    await projects.getByLabel('Launch app directly').uncheck();
    await projects.getByRole('button', { name: 'MODIFY ONLY' }).click();
    await card.locator('[data-line="tool.models"]', { hasText: 'loop-1' }).waitFor();
    const text = readFileSync(join(proj, 'models.json'), 'utf8');
    const written = JSON.parse(text);
    assert.deepEqual(Object.keys(written), ['anthropicUrl', 'apiKey', 'baseUrl', 'modelId']);
    assert.deepEqual(written, { anthropicUrl: 'http://127.0.0.1:9/anthropic', apiKey: KEY, baseUrl: 'http://127.0.0.1:9/v1', modelId: 'loop-1' });
    assert.match(text, /^\{\n {2}"anthropicUrl"/);
    assert.equal(existsSync(join(host.home, 'opened.txt')), false, 'nothing was launched');
    await shoot(page, 'my-projects-light');

    // LAUNCH APP hands the launcher to the system opener.
    await projects.getByLabel('Launch app directly').check();
    await page.waitForTimeout(900); // the bar is busy for a moment after a click
    await projects.getByRole('button', { name: 'LAUNCH APP' }).click();
    for (let i = 0; i < 50 && !existsSync(join(host.home, 'opened.txt')); i++) await page.waitForTimeout(100);
    assert.equal(readFileSync(join(host.home, 'opened.txt'), 'utf8'), `${join(proj, 'run.sh')}\n`);
    assert.ok(!host.lines.join('\n').includes(KEY), 'the key never reaches the host output');
    assert.deepEqual(problems, []);
    await context.close();

    const dark = await openPage(browser, host, mirrors, { theme: 'dark' });
    await show(dark.page, 'myProjects');
    await pageOf(dark.page, 'myProjects').locator('[data-tool-id="reversi"]').click();
    await shoot(dark.page, 'my-projects-dark');
    await dark.context.close();
  });
});
