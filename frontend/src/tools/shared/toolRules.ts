// What the two tool pages share: the model configuration the tool window was opened with, the
// page language, the model endpoint and the cleaning of a model's answer. Pure functions; the
// pages themselves hold the DOM.

export interface ToolModelConfig {
  baseUrl: string;
  anthropicUrl: string;
  apiKey: string;
  model: string;
  name: string;
  protocol: string;
  locale?: string;
}

export const DEFAULT_CONFIG: Readonly<ToolModelConfig> = {
  baseUrl: '',
  anthropicUrl: '',
  apiKey: '',
  model: '',
  name: 'AI',
  protocol: 'openai',
};

// The program's web site, named to providers that ask who calls them.
export const SITE = 'https://vantreel.app';
export const APP_TITLE = 'Vantreel';

const text = (v: unknown) => (typeof v === 'string' ? v : undefined);

// Members of the right type are taken over the defaults; anything else is passed over.
export function mergeConfig(base: ToolModelConfig, over: unknown): ToolModelConfig {
  if (!over || typeof over !== 'object' || Array.isArray(over)) return base;
  const o = over as Record<string, unknown>;
  const out: ToolModelConfig = { ...base };
  for (const k of ['baseUrl', 'anthropicUrl', 'apiKey', 'model', 'name', 'protocol', 'locale'] as const) {
    const v = text(o[k]);
    if (v !== undefined) out[k] = v;
  }
  return out;
}

// The page's language code: "zh-Hant" for Traditional Chinese tags, "zh" for the other Chinese
// ones, else the tag's first part.
export function languageCode(appLocale: string, browserLanguage: string | undefined): string {
  const tag = (appLocale || browserLanguage || 'en').toLowerCase();
  if (tag.startsWith('zh-tw') || tag.startsWith('zh-hk') || tag.startsWith('zh-hant')) return 'zh-Hant';
  if (tag.startsWith('zh')) return 'zh';
  return tag.split('-')[0];
}

// Why a tool page cannot ask a model when the window was opened without one, in the page language.
const NO_MODEL: Record<string, string> = {
  en: 'no model chosen — pick a model for this tool in App Manager and open it again',
  zh: '未选择模型，请在应用管理中为此工具选择模型后重新打开',
  'zh-Hant': '未選擇模型，請在應用管理中為此工具選擇模型後重新開啟',
  ja: 'モデルが選ばれていません。アプリ管理でこのツールのモデルを選んでから開き直してください',
};
export const noModelReason = (code: string) => NO_MODEL[code] ?? NO_MODEL.en;
export const hasEndpoint = (config: Pick<ToolModelConfig, 'baseUrl' | 'anthropicUrl'>) => trimUrl(config.baseUrl) !== '' || trimUrl(config.anthropicUrl) !== '';

export const appLocaleOf = (config: ToolModelConfig, globalLocale: unknown) => config.locale || text(globalLocale) || '';

export const trimUrl = (url: string | undefined) => (url ?? '').trim().replace(/\/+$/, '');

// The Chat Completions address: the base URL, or the Anthropic URL cut back to its host part.
export function chatCompletionsUrl(config: Pick<ToolModelConfig, 'baseUrl' | 'anthropicUrl'>): string {
  let root = trimUrl(config.baseUrl);
  if (!root) {
    root = trimUrl(config.anthropicUrl)
      .replace(/\/anthropic(?:\/.*)?$/i, '')
      .replace(/\/v\d+(?:\/.*)?$/, '');
  }
  if (!root.endsWith('/v1')) root += '/v1';
  return `${root}/chat/completions`;
}

// The Anthropic Messages address: the Anthropic URL (else the base URL), with "/v1" unless the
// address already carries it.
export function messagesUrl(config: Pick<ToolModelConfig, 'baseUrl' | 'anthropicUrl'>): string {
  const root = trimUrl(config.anthropicUrl) || trimUrl(config.baseUrl);
  return root + (root.includes('/v1') ? '/messages' : '/v1/messages');
}

export function stripThink(textIn: string): string {
  return textIn.replace(/<think>[\s\S]*?<\/think>/gi, '');
}

// The provider named in the header: "local" for this machine and the home network, else the
// host's second-to-last label.
export function providerOf(baseUrl: string): string | undefined {
  let host: string;
  try {
    host = new URL(baseUrl.trim()).hostname;
  } catch {
    return undefined;
  }
  if (!host) return undefined;
  if (host === 'localhost' || host.startsWith('127.') || host.startsWith('192.168.')) return 'local';
  const labels = host.split('.');
  return labels.length >= 2 ? labels[labels.length - 2] : host;
}

// Whether a key is set, never its characters.
export const keyState = (apiKey: string) => (apiKey ? 'set' : 'none');

export function isTimeout(e: unknown): boolean {
  const err = e as { name?: unknown; message?: unknown } | null;
  if (!err) return false;
  if (err.name === 'TimeoutError' || err.name === 'AbortError') return true;
  return typeof err.message === 'string' && /aborted/i.test(err.message);
}

export const errorMessage = (e: unknown) => {
  const m = (e as { message?: unknown } | null)?.message;
  return typeof m === 'string' && m ? m : 'unknown error';
};

// The tool window's own title bar: minimise and close through the shell when it is there.
interface ToolWindow {
  minimize(): Promise<void>;
  close(): Promise<void>;
}
// What the tool window's script finds before it runs: the shell's script object and the two
// values of the window's initialisation script.
interface ToolGlobals {
  __VANTREEL__?: { window: { getCurrentWindow(): ToolWindow } };
  __MODEL_CONFIG__?: unknown;
  __APP_LOCALE__?: unknown;
}
export const toolGlobals = () => window as unknown as ToolGlobals;

export function wireTitleBar(minimize: HTMLElement | null, close: HTMLElement | null): void {
  const win = () => toolGlobals().__VANTREEL__?.window.getCurrentWindow();
  minimize?.addEventListener('click', () => void win()?.minimize().catch(() => undefined));
  close?.addEventListener('click', () => {
    const w = win();
    if (w) void w.close().catch(() => window.close());
    else window.close();
  });
}

export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error(`the page has no #${id}`);
  return el as T;
}
