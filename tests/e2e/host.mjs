// Starts the test host (the real back end behind a loopback server) against a temporary HOME
// and hands back its page address, which carries the per-run token.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, chmodSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

export const repo = resolve(import.meta.dirname, '..', '..');
const OPENED = '[TestHost] opened ';
export const hostExe = process.env.VANTREEL_TEST_HOST ?? join(repo, 'build', 'default', 'src', 'vantreel_test_host');

// The Windows test host (vantreel_test_host.exe) runs under Wine when VANTREEL_TEST_HOST_WINEPREFIX
// names a prefix booted for the user in VANTREEL_TEST_HOST_WINEUSER: the Windows program takes its
// home from the system (the profile folder C:\users\<user>, which is
// <prefix>/drive_c/users/<user> on this side), not from HOME, so that folder is the test's home.
export const wine = process.env.VANTREEL_TEST_HOST_WINEPREFIX
  ? { prefix: process.env.VANTREEL_TEST_HOST_WINEPREFIX, user: process.env.VANTREEL_TEST_HOST_WINEUSER ?? 'e2e' }
  : null;
// The Windows form of a path under the Wine user's profile folder ("bin" -> C:\users\e2e\bin).
export const wineProfilePath = (...parts) => ['C:', 'users', wine.user, ...parts].join('\\');

// Chromium resolves no name but loopback: a request that no route of the test answers fails in
// the browser instead of going out. Every test launches its browser with these.
export const BROWSER_ARGS = ['--no-sandbox', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost'];

// A loopback server that drops every connection, standing in for the hosts the back end asks on
// its own (the model store, engine releases, PyPI, the model directory): they fail as they would
// offline, and nothing leaves the machine.
async function startOfflineOrigin() {
  const sockets = new Set();
  const server = createServer((req) => req.socket.destroy());
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    stop: () => {
      for (const s of sockets) s.destroy();
      return new Promise((ok) => server.close(ok));
    },
  };
}

// `prepare(home)` lays out the temporary HOME before the host starts; `env(home)` adds variables,
// `args(home)` the host's own options and `wrap(exe)` the command line that starts it, as
// [program, ...args]. `opened()` lists the links and paths the page handed to
// the system, `exited` resolves with the host's exit code.
export async function startHost({ prepare, env: extraEnv, args, wrap } = {}) {
  if (wine) return startWineHost({ prepare, env: extraEnv, args });
  const home = mkdtempSync(join(tmpdir(), 'vantreel-e2e-'));
  const run = join(home, 'run');
  mkdirSync(run);
  chmodSync(run, 0o700);
  await prepare?.(home);
  const env = {
    ...process.env,
    ...extraEnv?.(home),
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: run,
  };
  const [program, ...prefix] = wrap ? wrap(hostExe) : [hostExe];
  return launch({ program, prefix, args, env, home, removeHome: true });
}

// The .exe under Wine, in the booted prefix, with the Wine user's profile folder as the home: the
// test's files are laid out there, and the prefix (thrown away by the caller) keeps them. `wrap`
// has no Wine form.
async function startWineHost({ prepare, env: extraEnv, args }) {
  const home = join(wine.prefix, 'drive_c', 'users', wine.user);
  mkdirSync(home, { recursive: true });
  await prepare?.(home);
  const env = {
    ...process.env,
    ...extraEnv?.(home),
    WINEPREFIX: wine.prefix,
    WINEDEBUG: '-all',
    USER: wine.user,
  };
  return launch({ program: 'wine', prefix: [hostExe], args, env, home, removeHome: false });
}

// Starts [program, ...prefix, ...the host's options] and waits for the page address it prints.
async function launch({ program, prefix, args, env, home, removeHome }) {
  // The back end's own remote origins point at the offline stand-in unless the test names its own.
  const hostArgs = args?.(home) ?? [];
  const offline = await startOfflineOrigin();
  for (const option of ['--store-origin', '--directory-origin'])
    if (!hostArgs.includes(option)) hostArgs.push(option, offline.base);
  const child = spawn(program, [...prefix, ...hostArgs], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  let exitCode = null;
  const exited = new Promise((ok) =>
    child.on('exit', (code, signal) => {
      exitCode = code ?? signal;
      ok(exitCode);
    }),
  );
  const lines = [];
  const rl = createInterface({ input: child.stdout });
  const url = await new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error('the test host printed no address')), 30000);
    rl.on('line', (line) => {
      lines.push(line);
      if (/^http:\/\/127\.0\.0\.1:\d+\//.test(line)) {
        clearTimeout(timer);
        ok(line.trim());
      }
    });
    child.on('exit', (code) => fail(new Error(`the test host ended with ${code}`)));
  }).catch(async (e) => {
    await offline.stop();
    throw e;
  });
  return {
    url,
    home,
    lines,
    origin: new URL(url).origin,
    token: new URL(url).searchParams.get('token'),
    exited,
    running: () => exitCode === null,
    opened: () => lines.filter((l) => l.startsWith(OPENED)).map((l) => l.slice(OPENED.length)),
    async stop() {
      if (exitCode === null) child.kill('SIGTERM');
      await exited;
      await offline.stop();
      if (removeHome) rmSync(home, { recursive: true, force: true });
    },
  };
}

// The start-up update check reads the maker's version index: answered inside the browser context
// with a version older than any build, never sent out. The news and course files the pages fetch
// at start are answered too (empty lists).
export async function answerUpdateIndex(context) {
  await context.route(/^https:\/\/vantreel\.(app|cn)\//, (r) =>
    r.fulfill({
      status: 200,
      contentType: 'application/json',
      headers: { 'access-control-allow-origin': '*' },
      body: '{"version":"0.0.0"}',
    }),
  );
  await answerRemoteFeeds(context);
}

// The hosts of the news feed and course mirrors.
export const FEED_HOSTS =
  /^https:\/\/(vantreel\.app\/(pulse|courses)\/|vantreel-pulse-1327364471\.cos\.ap-hongkong\.myqcloud\.com\/|lumenfold\.github\.io\/|cdn\.jsdelivr\.net\/|raw\.githubusercontent\.com\/)/;

export async function answerRemoteFeeds(context) {
  await context.route(FEED_HOSTS, (r) =>
    r.fulfill({
      status: 200,
      contentType: 'application/json',
      headers: { 'access-control-allow-origin': '*' },
      body: '{"items":[],"courses":[],"categories":[]}',
    }),
  );
}

// A new browser context on the host's page in English and the given palette, with the page's
// errors and console errors collected in `problems`.
export async function openApp(browser, host, theme = 'light') {
  mkdirSync(join(host.home, '.vantreel'), { recursive: true });
  writeFileSync(join(host.home, '.vantreel', 'settings.json'), JSON.stringify({ locale: 'en', themeMode: theme }));
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await answerUpdateIndex(context);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  await page.goto(host.url);
  await page.locator('.sidebar').waitFor();
  return { context, page, problems };
}
