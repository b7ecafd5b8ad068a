// A scripted model endpoint on loopback that streams the two chat APIs the way providers do:
// OpenAI Chat Completions at /v1/chat/completions and Anthropic Messages at /anthropic/v1/messages.
// It answers CORS preflights as relays do, so pages may call it from the browser. `reply(req)`
// decides each answer from the parsed request: {text}, {call: {id, name, args}}, {stall: true},
// {status, body} or {json} (a whole, unstreamed answer), any of them after {delay} ms.
import { createServer } from 'node:http';

const sse = (res, lines) => {
  for (const l of lines) res.write(l);
};
const data = (v) => `data: ${typeof v === 'string' ? v : JSON.stringify(v)}\n\n`;
const event = (type, v) => `event: ${type}\ndata: ${JSON.stringify({ ...v, type })}\n\n`;

function chatChunks({ text, call }) {
  const chunk = (delta, finish = null) => data({ id: 'c1', object: 'chat.completion.chunk', created: 1, model: 'm', choices: [{ index: 0, delta, finish_reason: finish }] });
  const out = [chunk({ role: 'assistant', content: '' })];
  if (text) for (const piece of text.match(/[\s\S]{1,12}/g)) out.push(chunk({ content: piece }));
  if (call) {
    const a = JSON.stringify(call.args);
    const half = Math.floor(a.length / 2);
    out.push(chunk({ tool_calls: [{ index: 0, id: call.id, type: 'function', function: { name: call.name, arguments: a.slice(0, half) } }] }));
    out.push(chunk({ tool_calls: [{ index: 0, function: { arguments: a.slice(half) } }] }));
  }
  out.push(chunk({}, call ? 'tool_calls' : 'stop'), data('[DONE]'));
  return out;
}

function messagesEvents({ text, call }) {
  const out = [
    event('message_start', { message: { id: 'msg_1', type: 'message', role: 'assistant', model: 'm', content: [], stop_reason: null, stop_sequence: null, usage: { input_tokens: 10, output_tokens: 1 } } }),
  ];
  let index = 0;
  if (text) {
    out.push(event('content_block_start', { index, content_block: { type: 'text', text: '' } }));
    for (const piece of text.match(/[\s\S]{1,12}/g)) out.push(event('content_block_delta', { index, delta: { type: 'text_delta', text: piece } }));
    out.push(event('content_block_stop', { index }));
    index += 1;
  }
  if (call) {
    out.push(event('content_block_start', { index, content_block: { type: 'tool_use', id: call.id, name: call.name, input: {} } }));
    out.push(event('content_block_delta', { index, delta: { type: 'input_json_delta', partial_json: JSON.stringify(call.args) } }));
    out.push(event('content_block_stop', { index }));
  }
  out.push(event('message_delta', { delta: { stop_reason: call ? 'tool_use' : 'end_turn', stop_sequence: null }, usage: { output_tokens: 7 } }));
  out.push(event('message_stop', {}));
  return out;
}

export async function startScriptedModel(reply) {
  const requests = [];
  const open = new Set();
  const server = createServer((req, res) => {
    const cors = {
      'access-control-allow-origin': req.headers.origin ?? '*',
      'access-control-allow-methods': 'POST, GET, OPTIONS',
      'access-control-allow-headers': req.headers['access-control-request-headers'] ?? '*',
      'access-control-max-age': '0',
    };
    let raw = '';
    req.on('data', (c) => (raw += c));
    req.on('end', () => {
      let body = null;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        body = raw;
      }
      const seen = { method: req.method, path: req.url, headers: req.headers, body };
      requests.push(seen);
      if (req.method === 'OPTIONS') {
        res.writeHead(204, cors);
        return res.end();
      }
      const anthropic = req.url.startsWith('/anthropic/');
      const chat = req.url === '/v1/chat/completions';
      if (req.method !== 'POST' || (!anthropic && !chat)) {
        res.writeHead(404, cors);
        return res.end('not here');
      }
      const r = reply(seen, anthropic ? 'anthropic' : 'openai') ?? { text: 'ok' };
      if (r.delay) {
        const { delay, ...rest } = r;
        return setTimeout(() => answer(res, cors, anthropic, rest), delay);
      }
      answer(res, cors, anthropic, r);
    });
  });
  function answer(res, cors, anthropic, r) {
    if (r.status) {
      res.writeHead(r.status, { ...cors, 'content-type': 'application/json' });
      return res.end(r.body ?? '{"error":{"message":"scripted failure"}}');
    }
    if (r.json) {
      res.writeHead(200, { ...cors, 'content-type': 'application/json' });
      return res.end(JSON.stringify(r.json));
    }
    res.writeHead(200, { ...cors, 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    if (r.stall) {
      // The first bytes, then nothing until the client goes away.
      res.write(anthropic ? messagesEvents({})[0] : chatChunks({})[0]);
      open.add(res);
      res.on('close', () => open.delete(res));
      return;
    }
    sse(res, anthropic ? messagesEvents(r) : chatChunks(r));
    res.end();
  }
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    requests,
    posts: () => requests.filter((r) => r.method === 'POST'),
    async close() {
      for (const res of open) res.destroy();
      server.closeAllConnections?.();
      await new Promise((ok) => server.close(ok));
    },
  };
}

// The turn a request belongs to: the text of its user message, and whether the rounds since then
// already carry a tool's result (the model has called a tool in this turn).
export function turnOf(body) {
  const messages = body?.messages ?? [];
  const isResult = (m) => m.role === 'tool' || (Array.isArray(m.content) && m.content.some((b) => b.type === 'tool_result'));
  let afterTool = false;
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (isResult(m)) afterTool = true;
    if (m.role !== 'user' || isResult(m)) continue;
    const text = typeof m.content === 'string' ? m.content : (m.content ?? []).find((b) => b.type === 'text')?.text;
    return { text: text ?? '', afterTool };
  }
  return { text: '', afterTool };
}
