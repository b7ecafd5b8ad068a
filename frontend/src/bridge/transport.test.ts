import { afterEach, describe, expect, it } from 'vitest';
import { invoke, listen, setTransport, socketTransport } from './transport';

// A WebSocket stand-in the test drives by hand.
class FakeSocket extends EventTarget {
  sent: string[] = [];
  send(text: string) {
    this.sent.push(text);
  }
  open() {
    this.dispatchEvent(new Event('open'));
  }
  receive(msg: unknown) {
    this.dispatchEvent(new MessageEvent('message', { data: JSON.stringify(msg) }));
  }
  close() {
    this.dispatchEvent(new Event('close'));
  }
}

function connect() {
  const sock = new FakeSocket();
  setTransport(socketTransport(() => sock as unknown as WebSocket));
  return sock;
}

afterEach(() => setTransport(undefined));

describe('socket bridge', () => {
  it('queues calls until the socket opens and matches answers by id, in any order', async () => {
    const sock = connect();
    const a = invoke('get_settings');
    const b = invoke('save_settings', { settings: { locale: 'ja' } });
    expect(sock.sent).toHaveLength(0);
    sock.open();
    const sent = sock.sent.map((s) => JSON.parse(s));
    expect(sent).toEqual([
      { id: 1, cmd: 'get_settings', args: {} },
      { id: 2, cmd: 'save_settings', args: { settings: { locale: 'ja' } } },
    ]);
    sock.receive({ id: 2, ok: false, value: 'disk full' });
    sock.receive({ id: 1, ok: true, value: { locale: null } });
    await expect(a).resolves.toEqual({ locale: null });
    await expect(b).rejects.toBe('disk full');
  });

  it('delivers events to their listeners until they unlisten', () => {
    const sock = connect();
    sock.open();
    const seen: unknown[] = [];
    const stop = listen('download-progress', (m) => seen.push(m.payload));
    sock.receive({ event: 'download-progress', payload: { pct: 10 } });
    sock.receive({ event: 'agent_event', payload: { other: true } });
    stop();
    sock.receive({ event: 'download-progress', payload: { pct: 20 } });
    expect(seen).toEqual([{ pct: 10 }]);
  });

  it('rejects calls still waiting when the connection closes', async () => {
    const sock = connect();
    sock.open();
    const p = invoke('app_ready');
    sock.close();
    await expect(p).rejects.toBe('connection closed');
  });
});
