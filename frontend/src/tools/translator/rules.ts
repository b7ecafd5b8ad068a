// The translator's request and answer rules.
import { mergeConfig, stripThink, type ToolModelConfig } from '../shared/toolRules';
import { languageOf } from './languages';

// The configuration the window was given wins; only without one does the page address's
// "#model=" fragment (URL-encoded JSON) supply it. A fragment that does not read is ignored.
export function configFrom(defaults: ToolModelConfig, injected: unknown, hash: string): ToolModelConfig {
  if (injected !== undefined && injected !== null) return mergeConfig(defaults, injected);
  if (!hash.startsWith('#model=')) return defaults;
  try {
    return mergeConfig(defaults, JSON.parse(decodeURIComponent(hash.slice('#model='.length))));
  } catch {
    return defaults;
  }
}

export function buildPrompt(source: string, target: string, text: string): string {
  const from = source === 'auto' ? '' : ` from ${languageOf(source)?.en ?? source}`;
  const to = languageOf(target)?.en ?? target;
  return `Translate the following text${from} to ${to}. Output ONLY the translated text, nothing else. No explanations, no quotes, no prefixes.\n\n${text}`;
}

export const initialTarget = (ui: string) => (ui === 'en' ? 'zh' : 'en');

// Messages answer: the first text block (thinking blocks and the like are passed over).
export function messagesAnswer(reply: unknown): string {
  const content = (reply as { content?: unknown } | null)?.content;
  if (!Array.isArray(content)) return '';
  const block = content.find((b) => b && typeof b === 'object' && (b as { type?: unknown }).type === 'text');
  const t = (block as { text?: unknown } | undefined)?.text;
  return typeof t === 'string' ? t : '';
}

// Chat Completions answer: the message's content, else its reasoning.
export function chatAnswer(reply: unknown): string {
  const message = (reply as { choices?: { message?: Record<string, unknown> }[] } | null)?.choices?.[0]?.message;
  if (!message) return '';
  if (typeof message.content === 'string' && message.content) return message.content;
  return typeof message.reasoning_content === 'string' ? message.reasoning_content : '';
}

// What is shown: the answer without reasoning blocks; an answer that is nothing but one is shown
// as it came.
export function resultText(raw: string): string {
  const clean = stripThink(raw).trim();
  return clean || raw.trim();
}
