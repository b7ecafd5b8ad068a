import type { DirectoryEntry, ModelConfig, PingResult } from '../../bridge/types';

export const ENVELOPE_PREFIX = 'enc:v1:';
export const localModelIdPlaceholder = 'local-model';
// Stands for a key that a loopback endpoint does not need; set and compared as this one constant.
export const localKeyPlaceholder = 'local-only';

export const isEnveloped = (key: string) => key.startsWith(ENVELOPE_PREFIX);
export const isLoopbackUrl = (url: string) => url.includes('localhost') || url.includes('127.0.0.1');

export interface ModelForm {
  name: string;
  baseUrl: string;
  anthropicUrl: string;
  apiKey: string;
  modelId: string;
  modelIdOptions?: string[];
}

export const emptyForm = (): ModelForm => ({ name: '', baseUrl: '', anthropicUrl: '', apiKey: '', modelId: '' });

export type FormField = 'name' | 'baseUrl' | 'anthropicUrl' | 'modelId';
export interface FormProblem {
  field: FormField;
  kind: 'missing' | 'invalid';
}

// An http or https address with a host.
export function isHttpUrl(text: string): boolean {
  try {
    const u = new URL(text.trim());
    return (u.protocol === 'http:' || u.protocol === 'https:') && u.hostname !== '';
  } catch {
    return false;
  }
}

// What keeps the form from saving: a name, a model id and a base URL that parses are needed (a
// model reached only over the Anthropic protocol has its Anthropic URL instead); a URL given must
// parse.
export function formProblems(form: ModelForm): FormProblem[] {
  const out: FormProblem[] = [];
  if (!form.name.trim()) out.push({ field: 'name', kind: 'missing' });
  const base = form.baseUrl.trim();
  const anthropic = form.anthropicUrl.trim();
  if (base && !isHttpUrl(base)) out.push({ field: 'baseUrl', kind: 'invalid' });
  else if (!base && !anthropic) out.push({ field: 'baseUrl', kind: 'missing' });
  if (anthropic && !isHttpUrl(anthropic)) out.push({ field: 'anthropicUrl', kind: 'invalid' });
  if (!form.modelId.trim()) out.push({ field: 'modelId', kind: 'missing' });
  return out;
}

// The first URL the model has, which names its kind and its source.
const firstUrl = (m: Pick<ModelConfig, 'baseUrl' | 'anthropicUrl'>) => m.baseUrl || m.anthropicUrl || '';

export function kindOf(m: Pick<ModelConfig, 'baseUrl' | 'anthropicUrl'>): 'local' | 'cloud' | null {
  const url = firstUrl(m);
  if (!url) return null;
  return isLoopbackUrl(url) ? 'local' : 'cloud';
}

export function hostOf(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

export const sourceOf = (m: Pick<ModelConfig, 'baseUrl' | 'anthropicUrl'>) => {
  const url = firstUrl(m);
  return url ? hostOf(url) : '-';
};

export type LatencyTone = 'green' | 'yellow' | 'red';
export const latencyTone = (ms: number): LatencyTone => (ms < 200 ? 'green' : ms < 500 ? 'yellow' : 'red');

// What one latency test found: the time and the HTTP status of the answer, or the failure.
export interface PingOutcome {
  latency: number;
  status?: number;
  error?: string;
  // A stored latency whose last test or ping was refused (4xx, 5xx): its status is not kept.
  refused?: boolean;
}

// The latency kept in the model's record, as the card shows it before this run measures one.
export function storedOutcome(m: Pick<ModelConfig, 'openaiLatency' | 'openaiTested'>): PingOutcome | undefined {
  if (m.openaiLatency === undefined || m.openaiLatency === null) return undefined;
  return m.openaiTested === false ? { latency: m.openaiLatency, refused: true } : { latency: m.openaiLatency };
}

export function pingOutcome(r: PingResult | null, failure?: string): PingOutcome {
  if (!r) return { latency: -1, error: failure || undefined };
  if (!r.success) return { latency: -1, error: r.error || failure || undefined };
  return { latency: r.latency, ...(typeof r.status === 'number' ? { status: r.status } : {}) };
}

// An answer that is not a success status is a warning: the endpoint answers, but a chat through
// it would fail. The reason is a catalogue key, filled with the status.
export type PingVerdict = { kind: 'ok'; tone: LatencyTone } | { kind: 'warning'; reasonKey: string } | { kind: 'error' };

export function pingVerdict(o: PingOutcome): PingVerdict {
  if (o.latency < 0) return { kind: 'error' };
  if (o.refused) return { kind: 'warning', reasonKey: 'latency.reasonStored' };
  if (o.status === undefined || (o.status >= 200 && o.status < 300)) return { kind: 'ok', tone: latencyTone(o.latency) };
  if (o.status === 401 || o.status === 403) return { kind: 'warning', reasonKey: 'latency.reasonAuth' };
  if (o.status === 404) return { kind: 'warning', reasonKey: 'latency.reasonNotFound' };
  if (o.status >= 500) return { kind: 'warning', reasonKey: 'latency.reasonServer' };
  return { kind: 'warning', reasonKey: 'latency.reasonOther' };
}

export const trimOpenAiUrl = (url: string) => url.replace(/\/chat\/completions\/?$/i, '');
export const trimAnthropicUrl = (url: string) => url.replace(/\/v1\/messages\/?$/i, '').replace(/\/messages\/?$/i, '');

// A form whose URL points at this machine needs neither a real model id nor a real key.
export function withLoopbackDefaults(form: ModelForm): ModelForm {
  if (!isLoopbackUrl(form.baseUrl) && !isLoopbackUrl(form.anthropicUrl)) return form;
  return {
    ...form,
    modelId: form.modelId || localModelIdPlaceholder,
    apiKey: form.apiKey || localKeyPlaceholder,
  };
}

export function formFromEntry(e: DirectoryEntry): ModelForm {
  const options = e.modelIds ?? [];
  return {
    name: e.name,
    baseUrl: e.baseUrl,
    anthropicUrl: e.anthropicUrl,
    apiKey: '',
    modelId: e.modelId || options[0] || '',
    modelIdOptions: options,
  };
}

export function sortByRegion<T extends { region: string }>(entries: readonly T[], locale: string): T[] {
  const first = locale.startsWith('zh') ? 'cn' : 'global';
  return [...entries.filter((e) => e.region === first), ...entries.filter((e) => e.region !== first)];
}

// Suggestions without duplicates, filtered by what is typed.
export function comboSuggestions(options: readonly string[], typed: string | null): string[] {
  const unique = [...new Set(options)];
  if (typed === null) return unique;
  const needle = typed.trim().toLowerCase();
  return unique.filter((o) => o.toLowerCase().includes(needle));
}

export const ICON_ROWS: ReadonlyArray<readonly [readonly string[], string]> = [
  [['qwen', '通义', 'tongyi'], 'qwen'],
  [['claude', 'anthropic', 'sonnet', 'opus', 'haiku'], 'claude'],
  [['gpt', 'openai', 'chatgpt', 'o1', 'o3'], 'chatgpt'],
  [['gemma'], 'google'],
  [['gemini', 'palm'], 'gemini'],
  [['deepseek'], 'deepseek'],
  [['mistral', 'mixtral'], 'mistral'],
  [['minimax'], 'minimax'],
  [['grok', 'x.ai'], 'grok'],
  [['groq'], 'groq'],
  [['kimi', 'moonshot'], 'kimi'],
  [['glm', 'zhipu', '智谱', 'z.ai'], 'glm'],
  [['ernie', 'wenxin', '文心'], 'ernie'],
  [['hunyuan', '混元'], 'hunyuan'],
  [['cohere', 'command'], 'cohere'],
  [['perplexity', 'pplx'], 'perplexity'],
  [['together'], 'together'],
  [['volcengine', 'volces', '火山', 'ark.cn-'], 'volcengine'],
  [['doubao', '豆包', 'bytedance'], 'bytedance'],
  [['xiaomi', '小米', 'mimo'], 'xiaomi'],
  [['nemotron', 'nvidia'], 'nemotron'],
  [['stepfun', 'step', '阶跃'], 'stepfun'],
  [['granite', 'ibm'], 'granite'],
  [['meta'], 'meta'],
  [['openrouter'], 'openrouter'],
  [['worldrouter'], 'worldrouter'],
  [['b-ai.link', 'bai'], 'b-ai'],
  [['agnes'], 'agnes'],
];
const OTHER_EXT: Readonly<Record<string, string>> = { worldrouter: 'png', 'b-ai': 'ico', agnes: 'png' };

export function modelIconName(name: string, modelId?: string): string | null {
  const text = `${name} ${modelId ?? ''}`.toLowerCase();
  return ICON_ROWS.find(([keys]) => keys.some((k) => text.includes(k)))?.[1] ?? null;
}

export function modelIconFor(name: string, modelId?: string): string | null {
  const icon = modelIconName(name, modelId);
  return icon ? `./icons/models/${icon}.${OTHER_EXT[icon] ?? 'svg'}` : null;
}

// Icons drawn dark on dark: inverted in the theme where they would vanish.
export const INVERT_IN_LIGHT = new Set(['chatgpt', 'glm', 'grok', 'groq', 'granite', 'openrouter', 'kimi', 'together']);
export const INVERT_IN_DARK = new Set(['yi']);
