import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { describe, expect, it } from 'vitest';
import { isLoopbackUrl } from './testSetup';

describe('unit tests stay on this machine', () => {
  it('refuses every address but loopback, by host rather than by text', () => {
    const cases: [string, boolean][] = [
      ['http://127.0.0.1:9/x', true],
      ['http://127.8.0.1/x', true],
      ['http://localhost:3000/', true],
      ['http://[::1]:8080/', true],
      ['/relative/path', true],
      ['https://vantreel.app/pulse/latest-7d.json', false],
      ['https://127.0.0.1.example.com/', false],
      ['https://localhost.example/', false],
      ['http://10.0.0.1/', false],
      ['http://[bad', false],
    ];
    for (const [url, loopback] of cases) expect(isLoopbackUrl(url), url).toBe(loopback);
  });

  it('fails a remote fetch at once and still lets a loopback one through', async () => {
    await expect(fetch('https://raw.githubusercontent.com/x/y/main/z.json')).rejects.toThrow(
      'no network in unit tests: https://raw.githubusercontent.com/x/y/main/z.json',
    );
    await expect(fetch(new Request('https://cdn.jsdelivr.net/gh/x'))).rejects.toThrow('no network in unit tests');

    const server = createServer((_req, res) => res.end('here'));
    await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
    try {
      const { port } = server.address() as AddressInfo;
      const res = await fetch(`http://127.0.0.1:${port}/`);
      expect(await res.text()).toBe('here');
    } finally {
      await new Promise((ok) => server.close(ok));
    }
  });
});
