// A loopback server standing in for the maker's catalogue feed, the model hubs and the release
// list of llama.cpp: it serves the catalogue under "/maker", model files under
// "/hf/<repo>/resolve/main/<file>" with byte ranges, the given releases under "/api", and answers
// 404 for the other hubs. A file can be told to stall after some bytes (until the
// test releases it) or to cut the connection there. Every request is logged.
import { createServer } from 'node:http';

export async function startStoreServer({ catalogue = [], releases = null }) {
  const files = new Map();
  const log = [];
  const sockets = new Set();

  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const path = decodeURIComponent(url.pathname);
    log.push({ method: req.method, path, range: req.headers.range ?? null });
    req.resume();
    if (path === '/maker/api/store/models.json') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(catalogue));
      return;
    }
    if (releases && path === '/api/repos/ggml-org/llama.cpp/releases') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(releases));
      return;
    }
    const m = /^\/hf\/(.+)\/resolve\/main\/(.+)$/.exec(path);
    const file = m && files.get(`${m[1]}/${m[2]}`);
    if (!file) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not here');
      return;
    }
    serveFile(file, req, res);
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });

  function serveFile(file, req, res) {
    const size = file.body.length;
    let start = 0;
    const range = /^bytes=(\d+)-$/.exec(req.headers.range ?? '');
    if (range) {
      start = Number(range[1]);
      if (start >= size) {
        res.writeHead(416, { 'content-range': `bytes */${size}` });
        res.end();
        return;
      }
      res.writeHead(206, { 'content-length': size - start, 'content-range': `bytes ${start}-${size - 1}/${size}`, 'accept-ranges': 'bytes' });
    } else {
      res.writeHead(200, { 'content-length': size, 'accept-ranges': 'bytes' });
    }
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    file.gets += 1;
    const rule = file.rules.find((r) => r.at > start && !r.spent && (r.request === undefined || r.request === file.gets));
    if (!rule) {
      res.end(file.body.subarray(start));
      return;
    }
    rule.spent = true;
    let closed = false;
    res.on('close', () => {
      closed = true;
      rule.hold = undefined;
    });
    // The bytes up to the rule's offset come in four pieces 300 ms apart, so that the client sees
    // a transfer in progress before it stops.
    const pieces = [0.25, 0.5, 0.75, 1].map((f) => start + Math.round((rule.at - start) * f));
    let from = start;
    const next = () => {
      if (closed) return;
      const to = pieces.shift();
      if (to === undefined) {
        if (rule.kind === 'cut') res.socket?.destroy();
        // A stall holds the rest until the test lets it go (or the client hangs up).
        else if (rule.released) res.end(file.body.subarray(rule.at));
        else rule.hold = () => res.end(file.body.subarray(rule.at));
        return;
      }
      res.write(file.body.subarray(from, to));
      from = to;
      setTimeout(next, 300);
    };
    next();
  }

  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    log,
    // `rules`: [{kind: 'stall' | 'cut', at: byte offset, request: n}], each used once, by the first
    // GET that reaches its offset (only the n-th GET of the file when `request` is given).
    addFile(repo, file, body, rules = []) {
      files.set(`${repo}/${file}`, { body, gets: 0, rules: rules.map((r) => ({ ...r })) });
    },
    release(repo, file) {
      for (const r of files.get(`${repo}/${file}`)?.rules ?? []) {
        r.released = true;
        r.hold?.();
      }
    },
    rangesOf(repo, file) {
      return log.filter((e) => e.path === `/hf/${repo}/resolve/main/${file}` && e.method === 'GET').map((e) => e.range);
    },
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((ok) => server.close(ok));
    },
  };
}
