// Reads a streamed Chat Completions answer: the visible text and the reasoning, as they arrive.
export interface StreamedAnswer {
  content: string;
  reasoning: string;
}

export function readChatChunk(data: string, into: StreamedAnswer): boolean {
  if (data === '[DONE]') return false;
  let chunk: unknown;
  try {
    chunk = JSON.parse(data);
  } catch {
    return false;
  }
  const delta = (chunk as { choices?: { delta?: Record<string, unknown> }[] } | null)?.choices?.[0]?.delta;
  if (!delta) return false;
  let reasoned = false;
  if (typeof delta.reasoning_content === 'string') {
    into.reasoning += delta.reasoning_content;
    reasoned = true;
  }
  if (typeof delta.content === 'string') into.content += delta.content;
  return reasoned;
}

// Feeds each "data: " line of the body to `onData`, a line at a time as the bytes arrive.
export async function readSseLines(body: ReadableStream<Uint8Array>, onData: (data: string) => void): Promise<void> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let rest = '';
  const take = (line: string) => {
    const t = line.trim();
    if (t.startsWith('data: ')) onData(t.slice(6).trim());
  };
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    rest += decoder.decode(value, { stream: true });
    const lines = rest.split('\n');
    rest = lines.pop() ?? '';
    lines.forEach(take);
  }
  rest += decoder.decode();
  if (rest) take(rest);
}
