// The agent page's SSH servers on the real back end and Debian's sshd on loopback: the test
// results of a refused port and of the real server, a saved password enveloped on disk, and a
// save the back end refuses, which leaves the list as it was. Screenshots land in
// build/default/artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { BROWSER_ARGS, answerUpdateIndex, repo, startHost } from './host.mjs';
import { freePort, SSH_PASSWORD, SSH_USER, startSshd } from './sshd.mjs';

const executablePath = '/usr/bin/chromium';
const artifacts = join(repo, 'build', 'default', 'artifacts');

async function until(check, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 50));
  }
}

describe('agent SSH servers', () => {
  let sshd;
  let host;
  let browser;
  let context;
  let page;
  const serversFile = () => join(host.home, '.vantreel', 'config', 'ssh_servers.json');

  before(async () => {
    sshd = await startSshd();
    host = await startHost({
      prepare: (home) => {
        mkdirSync(join(home, '.vantreel'), { recursive: true });
        writeFileSync(join(home, '.vantreel', 'settings.json'), JSON.stringify({ locale: 'en', themeMode: 'light' }));
      },
    });
    browser = await chromium.launch({ executablePath, args: BROWSER_ARGS });
    mkdirSync(artifacts, { recursive: true });
    context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await answerUpdateIndex(context);
    page = await context.newPage();
    await page.goto(host.url);
    await page.locator('.sidebar-item[data-page="ulvane"]').click();
    await page.getByRole('tab', { name: 'Servers' }).click();
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await host?.stop();
    await sshd?.stop();
  });

  const dialog = () => page.getByTestId('ssh-dialog');
  const field = (label) => dialog().getByLabel(label, { exact: true });
  const entries = () => page.getByTestId('server-entry');

  it('tests a refused port and the real server, then saves the password enveloped', async () => {
    await page.getByRole('button', { name: '+ ADD SERVER' }).click();
    assert.equal(await dialog().getByPlaceholder('SSH password').count(), 1, 'the placeholder names a password only');
    await field('Host / IP').fill('127.0.0.1');
    await dialog().getByPlaceholder('e.g. Agent#03, Server#17').fill('Loop box');
    await field('Port').fill(String(await freePort()));
    await field('Username').fill(SSH_USER);
    await dialog().getByPlaceholder('SSH password').fill(SSH_PASSWORD);

    const test = dialog().getByRole('button', { name: 'TEST CONNECTION' });
    const result = dialog().getByTestId('ssh-result');
    await test.click();
    await result.waitFor();
    assert.equal(await result.textContent(), 'Connection failed: Connection timed out or refused');
    assert.match(await result.getAttribute('class'), /failed/);

    await field('Port').fill(String(sshd.port));
    await test.click();
    await result.filter({ hasText: /^OK \(\d+ms\) — Linux / }).waitFor({ timeout: 20000 });
    assert.match(await result.getAttribute('class'), /ok/);
    await page.screenshot({ path: join(artifacts, 'agent-ssh-dialog.png') });

    await dialog().getByRole('button', { name: 'ADD SERVER' }).click();
    await dialog().waitFor({ state: 'detached' });
    await entries().filter({ hasText: 'Loop box' }).waitFor();
    const saved = await until(() => existsSync(serversFile()) && JSON.parse(readFileSync(serversFile(), 'utf8')), 'the saved list');
    assert.equal(saved.length, 1);
    assert.equal(saved[0].port, sshd.port);
    assert.equal(saved[0].alias, 'Loop box');
    assert.match(saved[0].password, /^enc:v1:[0-9a-f]+$/);
    assert.ok(!readFileSync(serversFile(), 'utf8').includes('w0rd'), 'the password is not on disk in the clear');
    assert.ok(!host.lines.join('\n').includes(SSH_PASSWORD), 'nor in the host output');

    // Editing fills the dialog with the stored envelope, shown as bullets.
    await entries().filter({ hasText: 'Loop box' }).getByRole('button', { name: '[EDIT]' }).click();
    assert.equal(await dialog().getByPlaceholder('SSH password').inputValue(), '•'.repeat(15));
    await dialog().getByText('Encrypted globally').waitFor();
    await page.screenshot({ path: join(artifacts, 'agent-ssh-edit.png') });
    await dialog().getByRole('button', { name: 'CANCEL' }).click();
  });

  it('keeps an unreadable list aside and saves the new server', async () => {
    const broken = '[{"id": "1", "host": ';
    writeFileSync(serversFile(), broken);
    await page.getByRole('button', { name: '+ ADD SERVER' }).click();
    await field('Host / IP').fill('127.0.0.1');
    await dialog().getByPlaceholder('e.g. Agent#03, Server#17').fill('Replacement');
    await field('Username').fill(SSH_USER);
    await dialog().getByRole('button', { name: 'ADD SERVER' }).click();
    await dialog().waitFor({ state: 'detached' });
    await entries().filter({ hasText: 'Replacement' }).waitFor();
    // The bytes the user had are kept beside it, exactly.
    assert.equal(readFileSync(`${serversFile()}.corrupt`, 'utf8'), broken);
    assert.match(readFileSync(serversFile(), 'utf8'), /"alias": "Replacement"/);
    await page.screenshot({ path: join(artifacts, 'agent-ssh-kept-aside.png') });
  });
});
