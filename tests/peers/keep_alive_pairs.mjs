// Sends requests one after another through one keep-alive connection pool (Node's own http.Agent,
// one socket), each at once when the previous answer has ended, and prints one JSON line each:
// {"name","status"} or {"name","error"}. A server that closes after an answer without saying
// "Connection: close" makes the next request meet the closed socket (ECONNRESET, socket hang up).
// Usage: node keep_alive_pairs.mjs PORT ROUNDS
import http from 'node:http';

const [port, rounds] = process.argv.slice(2);
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const chat = JSON.stringify({ model: 'local', max_tokens: 4, messages: [{ role: 'user', content: 'Hi' }] });
const requests = [
  { name: 'anthropic', method: 'POST', path: '/anthropic/v1/messages', body: chat },
  { name: 'anthropic-stream', method: 'POST', path: '/anthropic/v1/messages', body: JSON.stringify({ ...JSON.parse(chat), stream: true }) },
  { name: 'openai', method: 'POST', path: '/v1/chat/completions', body: chat },
  { name: 'preflight', method: 'OPTIONS', path: '/v1/chat/completions', headers: { Origin: 'http://localhost:5173' } },
  { name: 'forbidden', method: 'GET', path: '/v1/models', headers: { Origin: 'https://evil.example' } },
];

function send(r) {
  return new Promise((resolve) => {
    const headers = { 'Content-Type': 'application/json', ...(r.headers ?? {}) };
    if (r.body) headers['Content-Length'] = Buffer.byteLength(r.body);
    const req = http.request({ host: '127.0.0.1', port: Number(port), method: r.method, path: r.path, headers, agent }, (res) => {
      res.resume();
      res.on('end', () => resolve({ name: r.name, status: res.statusCode }));
      res.on('error', (e) => resolve({ name: r.name, error: e.code ?? e.message }));
    });
    req.on('error', (e) => resolve({ name: r.name, error: e.code ?? e.message }));
    req.end(r.body);
  });
}

for (let i = 0; i < Number(rounds); ++i)
  for (const r of requests) console.log(JSON.stringify(await send(r)));
agent.destroy();
