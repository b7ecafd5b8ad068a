// Debian's OpenSSH sshd on 127.0.0.1 and a free port, set up as the C++ tests set theirs up
// (tests/support/loopback_sshd.cpp): its own config, host key and log in a temporary folder, and
// password logins of one local test user (the tests run as root).
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const SSH_USER = 'vantreeltest';
export const SSH_PASSWORD = 'Te$t \'pass\' "w0rd"';

function ensureUser() {
  try {
    execFileSync('id', [SSH_USER], { stdio: 'ignore' });
  } catch {
    execFileSync('useradd', ['-m', '-s', '/bin/sh', SSH_USER]);
  }
  execFileSync('chpasswd', [], { input: `${SSH_USER}:${SSH_PASSWORD}\n` });
}

export async function freePort() {
  const s = createServer();
  await new Promise((ok) => s.listen(0, '127.0.0.1', ok));
  const { port } = s.address();
  await new Promise((ok) => s.close(ok));
  return port;
}

const accepts = (port) =>
  new Promise((ok) => {
    const c = createConnection({ host: '127.0.0.1', port }, () => {
      c.destroy();
      ok(true);
    });
    c.on('error', () => ok(false));
  });

export async function startSshd() {
  ensureUser();
  mkdirSync('/run/sshd', { recursive: true });
  const dir = mkdtempSync(join(tmpdir(), 'vantreel-e2e-sshd-'));
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', join(dir, 'host0')]);
  const port = await freePort();
  writeFileSync(
    join(dir, 'sshd_config'),
    [
      `Port ${port}`,
      'ListenAddress 127.0.0.1',
      `HostKey ${join(dir, 'host0')}`,
      `PidFile ${join(dir, 'sshd.pid')}`,
      'UsePAM no',
      'PasswordAuthentication yes',
      'KbdInteractiveAuthentication no',
      'PermitRootLogin no',
      'StrictModes no',
      'LogLevel VERBOSE',
      '',
    ].join('\n'),
  );
  const child = spawn('/usr/sbin/sshd', ['-D', '-f', join(dir, 'sshd_config'), '-E', join(dir, 'sshd.log')], { stdio: 'ignore' });
  const deadline = Date.now() + 5000;
  while (!(await accepts(port))) {
    if (Date.now() > deadline || child.exitCode !== null) throw new Error('sshd did not start');
    await new Promise((ok) => setTimeout(ok, 20));
  }
  return {
    port,
    async stop() {
      const done = new Promise((ok) => child.on('exit', ok));
      child.kill('SIGTERM');
      await done;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
