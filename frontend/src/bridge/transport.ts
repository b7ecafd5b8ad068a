// The one way the front end reaches the back end: invoke(name, args) and listen(event).
// In the desktop window the shell injects window.__VANTREEL_IPC__; in a browser opened by the
// test host the page address carries a token and the bridge speaks WebSocket to "/ipc".

export type EventMessage<T = unknown> = { event: string; payload: T };
type Handler = (msg: EventMessage) => void;

export interface Transport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: Handler): () => void;
}

interface InjectedIpc extends Transport {
  transport: string;
}

declare global {
  interface Window {
    __VANTREEL_IPC__?: InjectedIpc;
  }
}

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

// A transport over any WebSocket-like object; messages are {id, cmd, args} out and
// {id, ok, value} or {event, payload} in.
export function socketTransport(open: () => WebSocket): Transport {
  let nextId = 1;
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Set<Handler>>();
  const outbox: string[] = [];
  const ws = open();
  let ready = false;
  ws.addEventListener('open', () => {
    ready = true;
    for (const m of outbox.splice(0)) ws.send(m);
  });
  ws.addEventListener('message', (ev: MessageEvent) => {
    let msg: { id?: number; ok?: boolean; value?: unknown; event?: string; payload?: unknown };
    try {
      msg = JSON.parse(String(ev.data));
    } catch {
      return;
    }
    if (typeof msg.event === 'string') {
      listeners.get(msg.event)?.forEach((h) => h({ event: msg.event as string, payload: msg.payload }));
      return;
    }
    if (typeof msg.id !== 'number') return;
    const p = pending.get(msg.id);
    if (!p) return;
    pending.delete(msg.id);
    if (msg.ok) p.resolve(msg.value);
    else p.reject(msg.value);
  });
  ws.addEventListener('close', () => {
    for (const p of pending.values()) p.reject('connection closed');
    pending.clear();
  });
  return {
    invoke(cmd, args) {
      const id = nextId++;
      const text = JSON.stringify({ id, cmd, args });
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        if (ready) ws.send(text);
        else outbox.push(text);
      });
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
  };
}

function pickTransport(): Transport {
  if (window.__VANTREEL_IPC__) return window.__VANTREEL_IPC__;
  const token = new URLSearchParams(window.location.search).get('token');
  if (token) {
    const url = new URL('/ipc', window.location.href);
    url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
    url.searchParams.set('token', token);
    return socketTransport(() => new WebSocket(url.toString()));
  }
  return {
    invoke: (cmd) => Promise.reject(`no back end to run ${cmd}`),
    listen: () => () => undefined,
  };
}

let transport: Transport | undefined;
function current(): Transport {
  transport ??= pickTransport();
  return transport;
}

// For tests: replace the transport.
export function setTransport(t: Transport | undefined): void {
  transport = t;
}

export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return current().invoke(name, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: (msg: EventMessage<T>) => void): () => void {
  return current().listen(event, handler as Handler);
}
