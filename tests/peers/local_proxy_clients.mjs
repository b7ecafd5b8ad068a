// Talks to the local model proxy with the official SDKs and prints one JSON line per scenario.
// Usage: node local_proxy_clients.mjs PORT SCENARIO...
//   anthropic-stream   messages.stream(...).finalMessage() against /anthropic
//   anthropic-whole    messages.create(...) against /anthropic
//   openai-stream      chat.completions.stream(...) through the pipe to /v1
// An "-plain" suffix on an anthropic scenario leaves the tools out (a model too small to call
// them well can still answer).
// Each line: {"ok":true,"text","tool_calls":[{"id","name","input"}],"stop_reason","usage"} or
// {"ok":false,"error":...} ("usage": the message's usage as the SDK gathered it; null for /v1).
// The scenarios of one run share Node's connection pool, as two SDKs in one program do.
import OpenAI from 'openai';
import Anthropic from '@anthropic-ai/sdk';

const [port, ...scenarios] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const ask = { model: 'local', max_tokens: 64, messages: [{ role: 'user', content: 'Read two files.' }] };
const tools = [{ name: 'read', description: 'Reads a file', input_schema: { type: 'object', properties: { path: { type: 'string' } } } }];

function fromAnthropic(m) {
  const of = (type) => m.content.filter((b) => b.type === type);
  return {
    ok: true,
    text: of('text').map((b) => b.text).join(''),
    tool_calls: of('tool_use').map((b) => ({ id: b.id, name: b.name, input: b.input })),
    stop_reason: m.stop_reason,
    usage: m.usage ?? null,
  };
}

async function run(scenario) {
  if (scenario.startsWith('anthropic')) {
    const client = new Anthropic({ apiKey: 'local', baseURL: `${base}/anthropic`, maxRetries: 0 });
    const body = scenario.endsWith('-plain') ? ask : { ...ask, tools };
    if (scenario.startsWith('anthropic-stream')) return fromAnthropic(await client.messages.stream(body).finalMessage());
    return fromAnthropic(await client.messages.create(body));
  }
  const client = new OpenAI({ apiKey: 'local', baseURL: `${base}/v1`, maxRetries: 0 });
  const done = await client.chat.completions
    .stream({ model: 'local', messages: [{ role: 'user', content: 'Hi' }] })
    .finalChatCompletion();
  const choice = done.choices[0];
  return { ok: true, text: choice.message.content ?? '', tool_calls: [], stop_reason: choice.finish_reason, usage: null };
}

for (const scenario of scenarios) {
  let out;
  try {
    out = await run(scenario);
  } catch (e) {
    out = { ok: false, error: String(e?.message ?? e) };
  }
  process.stdout.write(JSON.stringify(out) + '\n');
}
