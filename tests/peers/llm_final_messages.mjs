// Reads scripted SSE answers with the official OpenAI and Anthropic SDKs and prints, for each file
// given, one JSON line with the final message in a common form:
//   {"ok":true,"text":...,"thinking":...,"signature":...,"tool_calls":[{"id","name","arguments"}],
//    "stop_reason":...,"usage":{"input_tokens","output_tokens"}}  or  {"ok":false}
// Files named chat_* are Chat Completions streams, messages_* Messages streams. Each file is served
// from a loopback server in 5-byte pieces (so characters are split); a file ending without its
// closing event is served as a cut connection.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import OpenAI from 'openai';
import Anthropic from '@anthropic-ai/sdk';

function serve(bytes, cut) {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      req.resume();
      req.on('end', async () => {
        res.writeHead(200, { 'content-type': 'text/event-stream' });
        for (let i = 0; i < bytes.length; i += 5) {
          res.write(bytes.subarray(i, i + 5));
          await new Promise((r) => setImmediate(r));
        }
        if (cut) res.socket.destroy();
        else res.end();
      });
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

async function chat(base) {
  const client = new OpenAI({ apiKey: 'k', baseURL: base, maxRetries: 0 });
  const stream = client.chat.completions.stream({ model: 'm', messages: [{ role: 'user', content: 'x' }] });
  let thinking = '';
  stream.on('chunk', (c) => {
    const d = c.choices?.[0]?.delta;
    if (d && typeof d.reasoning_content === 'string') thinking += d.reasoning_content;
  });
  const done = await stream.finalChatCompletion();
  const choice = done.choices[0];
  return {
    ok: true,
    text: choice.message.content ?? '',
    thinking,
    signature: null,
    tool_calls: (choice.message.tool_calls ?? []).map((t) => ({
      id: t.id, name: t.function.name, arguments: JSON.parse(t.function.arguments),
    })),
    stop_reason: choice.finish_reason,
    usage: { input_tokens: done.usage?.prompt_tokens ?? 0, output_tokens: done.usage?.completion_tokens ?? 0 },
  };
}

async function messages(base) {
  const client = new Anthropic({ apiKey: 'k', baseURL: base, maxRetries: 0 });
  const stream = client.messages.stream({ model: 'm', max_tokens: 10, messages: [{ role: 'user', content: 'x' }] });
  const m = await stream.finalMessage();
  const of = (type) => m.content.filter((b) => b.type === type);
  return {
    ok: true,
    text: of('text').map((b) => b.text).join(''),
    thinking: of('thinking').map((b) => b.thinking).join(''),
    signature: of('thinking').length ? of('thinking').map((b) => b.signature).join('') : null,
    tool_calls: of('tool_use').map((b) => ({ id: b.id, name: b.name, arguments: b.input })),
    stop_reason: m.stop_reason,
    usage: { input_tokens: m.usage.input_tokens, output_tokens: m.usage.output_tokens },
  };
}

for (const file of process.argv.slice(2)) {
  const bytes = fs.readFileSync(file);
  const text = bytes.toString('utf8');
  const isChat = path.basename(file).startsWith('chat_');
  const complete = isChat ? text.includes('data: [DONE]') || text.includes('"error"') : /message_stop|event: error/.test(text);
  const server = await serve(bytes, !complete);
  const base = `http://127.0.0.1:${server.address().port}` + (isChat ? '/v1' : '');
  let out;
  try {
    out = await (isChat ? chat(base) : messages(base));
  } catch {
    out = { ok: false };
  }
  server.close();
  process.stdout.write(JSON.stringify(out) + '\n');
}
