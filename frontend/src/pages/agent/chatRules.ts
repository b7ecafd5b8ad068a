// The agent chat as data: its entries, how they are stored and read back, how the back end's
// events fold into them, and the small text rules the chat view applies.
import type { AgentEvent, AgentRequest, ModelConfig, ParasiteEvent } from '../../bridge/types';
import { errorTextToKey } from '../../bridge/errors';

export type ToolStatus = 'running' | 'done' | 'failed';

export type ChatEntry =
  | { type: 'user'; text: string }
  | { type: 'assistant'; text: string }
  | { type: 'tool_call'; id: string; name: string; args: string; status: ToolStatus; output?: string }
  | { type: 'error'; text: string; i18nKey?: string }
  | { type: 'cancelled'; text: string; i18nKey?: string };

export interface StoredRecord {
  role: string;
  content: string;
}

export const LOCAL_TARGET = 'local';
export const CANCELLED_KEY = 'error.userCancelled';
export const PARASITE_CLAUDE = 'claudecode';
export const FAILURE_TEXT_MAX = 500;
// The prefix of a secret the back end enciphered.
export const ENVELOPE = 'enc:v1:';

// The text of a rejected call, whatever shape the rejection has.
export const rejectionText = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e ?? ''));

// The tool whose answer concerns a saved password: its output never reaches the page's storage
// or its cards.
export const SECRET_TOOL = 'get_sudo_password';

export const chatStorageKey = (target: string) => `vantreel:chat:agent_${target}`;

const CONNECTION_MARKERS = ['__CONN_RETRY__', '__CONN_FAILED__'];

export function toStored(entries: readonly ChatEntry[]): StoredRecord[] {
  const out: StoredRecord[] = [];
  for (const e of entries) {
    switch (e.type) {
      case 'user':
        out.push({ role: 'user', content: e.text });
        break;
      case 'assistant':
        if (!CONNECTION_MARKERS.some((m) => e.text.includes(m))) out.push({ role: 'assistant', content: e.text });
        break;
      case 'tool_call': {
        const status: ToolStatus = e.status === 'running' ? 'failed' : e.status;
        const output = e.name === SECRET_TOOL ? undefined : e.output;
        out.push({ role: 'tool', content: JSON.stringify({ id: e.id, name: e.name, args: e.args, status, output }) });
        break;
      }
      case 'error':
      case 'cancelled':
        out.push({ role: 'system', content: e.i18nKey || e.text });
        break;
    }
  }
  return out;
}

const textOr = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);

function toolFromStored(content: string): ChatEntry {
  let parsed: unknown;
  try {
    parsed = JSON.parse(content);
  } catch {
    return { type: 'cancelled', text: content };
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return { type: 'cancelled', text: content };
  const r = parsed as Record<string, unknown>;
  const name = textOr(r.name, '');
  const entry: ChatEntry = {
    type: 'tool_call',
    id: textOr(r.id, ''),
    name,
    args: textOr(r.args, ''),
    status: r.status === 'done' || r.status === 'failed' ? r.status : 'failed',
  };
  if (typeof r.output === 'string' && name !== SECRET_TOOL) entry.output = r.output;
  return entry;
}

export function fromStored(records: readonly StoredRecord[]): ChatEntry[] {
  return records.map((r): ChatEntry => {
    const content = textOr(r.content, '');
    if (r.role === 'tool') return toolFromStored(content);
    if (r.role === 'system') {
      if (content === CANCELLED_KEY) return { type: 'cancelled', text: '', i18nKey: CANCELLED_KEY };
      if (content.startsWith('error.')) return { type: 'error', text: '', i18nKey: content };
      return { type: 'cancelled', text: content };
    }
    if (r.role === 'user') return { type: 'user', text: content };
    return { type: 'assistant', text: content };
  });
}

// A stored chat as text: a missing value, text that does not parse or a value that is not a list
// read as no records; list items that are not records are passed over.
export function parseStoredChat(text: string | null): StoredRecord[] {
  if (!text) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter((v): v is StoredRecord => !!v && typeof v === 'object' && !Array.isArray(v)) as StoredRecord[];
}

// A failure text as a chat entry: a known message key, else the text cut to 500 characters.
export function failureEntry(text: string): ChatEntry {
  const key = errorTextToKey(text);
  if (key === CANCELLED_KEY) return { type: 'cancelled', text: '', i18nKey: key };
  if (key) return { type: 'error', text: '', i18nKey: key };
  return { type: 'error', text: text.slice(0, FAILURE_TEXT_MAX) };
}

const lastIsCancelled = (chat: readonly ChatEntry[]) => chat.length > 0 && chat[chat.length - 1].type === 'cancelled';

export function appendCancelled(chat: readonly ChatEntry[]): ChatEntry[] {
  if (lastIsCancelled(chat)) return chat as ChatEntry[];
  return [...chat, { type: 'cancelled', text: '', i18nKey: CANCELLED_KEY }];
}

function appendText(chat: readonly ChatEntry[], text: string): ChatEntry[] {
  const last = chat[chat.length - 1];
  if (last && last.type === 'assistant') return [...chat.slice(0, -1), { ...last, text: last.text + text }];
  return [...chat, { type: 'assistant', text }];
}

// What an event does to the chat, and whether it ends the turn.
export interface Folded {
  chat: ChatEntry[];
  ends: boolean;
}

// Arguments and results go to the running call of that id: some providers number their calls
// afresh each turn, and an older call of the same id is finished and stays as it was.
const runningCall = (x: ChatEntry, id: string): x is Extract<ChatEntry, { type: 'tool_call' }> =>
  x.type === 'tool_call' && x.id === id && x.status === 'running';

export function foldAgentEvent(chat: ChatEntry[], e: AgentEvent): Folded {
  switch (e.type) {
    case 'text_delta':
      return { chat: appendText(chat, e.text ?? ''), ends: false };
    case 'tool_call_start':
      return { chat: [...chat, { type: 'tool_call', id: e.id, name: e.name, args: '', status: 'running' }], ends: false };
    case 'tool_call_args':
      return {
        chat: chat.map((x) => (runningCall(x, e.id) ? { ...x, args: x.args + (e.args ?? '') } : x)),
        ends: false,
      };
    case 'tool_result':
      return {
        chat: chat.map((x) => {
          if (!runningCall(x, e.id)) return x;
          const status: ToolStatus = e.success ? 'done' : 'failed';
          if (x.name === SECRET_TOOL) return { ...x, status, output: undefined };
          return { ...x, status, output: e.output };
        }),
        ends: false,
      };
    case 'done':
      return { chat, ends: true };
    case 'error': {
      const entry = failureEntry(e.message ?? '');
      if (entry.type === 'cancelled') return { chat, ends: true };
      return { chat: [...chat, entry], ends: true };
    }
    default:
      return { chat, ends: false };
  }
}

export function foldParasiteEvent(chat: ChatEntry[], e: ParasiteEvent): Folded {
  if (e.type === 'error') {
    const entry = failureEntry(e.message ?? '');
    if (entry.type === 'cancelled') return { chat: appendCancelled(chat), ends: true };
    return { chat: [...chat, entry], ends: true };
  }
  if (e.type === 'text_delta' || e.type === 'done') return foldAgentEvent(chat, e);
  return { chat, ends: false };
}

export function buildAgentRequest(text: string, model: ModelConfig, target: string, locale?: string): AgentRequest {
  const request: AgentRequest = {
    message: text,
    model_id: model.internalId,
    base_url: model.baseUrl || '',
    api_key: model.apiKey,
    model_name: model.modelId || model.name,
    provider: model.anthropicUrl ? 'anthropic' : 'openai',
    server_ids: target === LOCAL_TARGET ? [] : [target],
    skills: [],
  };
  if (model.anthropicUrl) request.anthropic_url = model.anthropicUrl;
  if (locale) request.locale = locale;
  return request;
}

// ---- Text rules of the chat view ----

export const TEXT_LIMIT = 12000;
export const OUTPUT_LIMIT = 4000;

export const cut = (text: string, limit = TEXT_LIMIT) => (text.length > limit ? `${text.slice(0, limit)}…` : text);

export function cutOutput(output: string): string {
  return output.length > OUTPUT_LIMIT ? `${output.slice(0, OUTPUT_LIMIT)}\n…\n[truncated]` : output;
}

// Reasoning blocks and the model's own chat tags are not part of the answer.
export function cleanAssistantText(text: string): string {
  return text
    .replace(/<think>[\s\S]*?<\/think>/gi, '')
    .replace(/<think>[\s\S]*$/i, '')
    .replace(/<\/?chat[^>]*>/gi, '')
    .trim();
}

const utf8Length = (text: string | undefined) => (text ? new TextEncoder().encode(text).length : 0);

export const CONTEXT_BUDGET = 300000;

export function contextEstimate(chat: readonly ChatEntry[]): number {
  let total = 0;
  for (const e of chat) {
    if (e.type === 'user' || e.type === 'assistant') total += 50 + utf8Length(e.text);
    else if (e.type === 'tool_call') total += 130 + utf8Length(e.args) + utf8Length(e.output);
  }
  return total;
}

export interface ContextUsage {
  ratio: number;
  used: number;
  total: number;
  pct: number;
}

export function contextUsage(estimate: number): ContextUsage {
  const ratio = Math.min(1, Math.max(0, estimate / CONTEXT_BUDGET));
  return {
    ratio,
    used: Math.round(estimate / 1024),
    total: Math.round(CONTEXT_BUDGET / 1024),
    pct: Math.min(100, Math.round((estimate / CONTEXT_BUDGET) * 100)),
  };
}

// The port field as the back end takes it: its leading digits, 22 when there are none or 0.
export function portFromText(text: string): number {
  const digits = /^\d+/.exec(text.trim())?.[0];
  const n = digits ? Number(digits) : 0;
  return n > 0 && n <= 65535 ? n : 22;
}

export interface Hint {
  action: string;
  agent?: string;
}

export const FIXED_HINTS: readonly Hint[] = [{ action: 'setClaudeLocale' }, { action: 'setCodexLocale' }, { action: 'unlockCodexPlugins' }];

export function hintKey(hint: Hint, target: string): string {
  if (hint.action === 'showSpecs' && target === LOCAL_TARGET) return 'ulvane.hintShowSpecsLocal';
  return `ulvane.hint${hint.action.charAt(0).toUpperCase()}${hint.action.slice(1)}`;
}

// The reply of get_ulvane_hints as hints; anything unreadable gives none.
export function parseHints(text: unknown): Hint[] {
  if (typeof text !== 'string') return [];
  try {
    const hints = (JSON.parse(text) as { hints?: unknown } | null)?.hints;
    if (!Array.isArray(hints)) return [];
    return hints
      .filter((h): h is Record<string, unknown> => !!h && typeof h === 'object' && typeof (h as Hint).action === 'string')
      .map((h) => (typeof h.agent === 'string' ? { action: h.action as string, agent: h.agent } : { action: h.action as string }));
  } catch {
    return [];
  }
}

export const TOOL_LABELS: Readonly<Record<string, { label: string; preview: string }>> = {
  shell_exec: { label: 'shell', preview: 'command' },
  ssh_shell: { label: 'ssh', preview: 'command' },
  file_read: { label: 'read', preview: 'path' },
  file_write: { label: 'write', preview: 'path' },
  web_fetch: { label: 'fetch', preview: 'url' },
  upload_file: { label: 'upload', preview: 'remote_path' },
  download_file: { label: 'download', preview: 'remote_path' },
  get_sudo_password: { label: 'sudo', preview: 'server_id' },
  deploy_plugin_source: { label: 'deploy plugin', preview: 'plugin_id' },
};

export function toolLabel(name: string): string {
  return TOOL_LABELS[name]?.label ?? name;
}

// The argument shown in a card's header, once the streamed arguments form valid JSON.
export function toolPreview(name: string, args: string): string | undefined {
  const key = TOOL_LABELS[name]?.preview;
  if (!key) return undefined;
  try {
    const v = (JSON.parse(args) as Record<string, unknown> | null)?.[key];
    return typeof v === 'string' ? v : undefined;
  } catch {
    return undefined;
  }
}
