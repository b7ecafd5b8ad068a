import type { ModelConfig, ModelInfo, ToolInfo } from '../../bridge/types';
import type { Protocol } from '../../stores/toolScan';
import { fill } from '../../i18n/locale';

export const OFFICIAL = '__official__';
export const officialMarker = (toolId: string) => `${OFFICIAL}${toolId}`;
export const isOfficial = (v: unknown): boolean => typeof v === 'string' && v.startsWith(OFFICIAL);

export interface OfficialRow {
  name: string;
  protocol: Protocol;
  modelId: string;
  url: string;
}
const anthropicOfficial: OfficialRow = { name: 'Anthropic Official', protocol: 'anthropic', modelId: 'claude-sonnet-4-5', url: 'https://api.anthropic.com' };
const openaiOfficial: OfficialRow = { name: 'OpenAI Official', protocol: 'openai', modelId: 'gpt-4o', url: 'https://api.openai.com/v1' };
export const officialModelDefaults: Readonly<Record<string, OfficialRow>> = {
  claudecode: anthropicOfficial,
  claudedesktop: anthropicOfficial,
  codex: openaiOfficial,
  codexdesktop: openaiOfficial,
  grok: { name: 'xAI Official', protocol: 'openai', modelId: 'grok-4', url: 'https://api.x.ai/v1' },
  mimocode: { name: 'Xiaomi MiMo Official', protocol: 'openai', modelId: 'mimo-v2.5-pro', url: 'https://api.xiaomimimo.com/v1' },
};

export const CATEGORY_TABS = [
  ['ALL', 'toolCat.all'],
  ['Desktop', 'toolCat.desktop'],
  ['IDE', 'toolCat.ide'],
  ['CLI Code', 'toolCat.cli'],
  ['AutoTrading', 'toolCat.autoTrading'],
  ['Game', 'toolCat.game'],
  ['Utility', 'toolCat.utility'],
] as const;

const CATEGORY_RANK: Readonly<Record<string, number>> = { Desktop: 0, IDE: 2, 'CLI Code': 3, AutoTrading: 4, Game: 5, Utility: 6 };
const DESKTOP_RANK: Readonly<Record<string, number>> = { claudedesktop: 0, codexdesktop: 1, geminidesktop: 2, torvikcli: 99 };

export function sortTools(tools: readonly ToolInfo[], category: string, installable: readonly string[]): ToolInfo[] {
  const kept = category === 'ALL' ? [...tools] : tools.filter((t) => t.category === category);
  const rank = (t: ToolInfo) => CATEGORY_RANK[t.category] ?? 99;
  const desk = (t: ToolInfo) => DESKTOP_RANK[t.id] ?? 50;
  return kept.sort(
    (a, b) =>
      Number(b.installed) - Number(a.installed) ||
      Number(installable.includes(b.id)) - Number(installable.includes(a.id)) ||
      rank(a) - rank(b) ||
      (a.category === 'Desktop' && b.category === 'Desktop' ? desk(a) - desk(b) : 0),
  );
}

export function toolDisplayName(tool: Pick<ToolInfo, 'name' | 'names'>, locale: string): string {
  if (locale === 'en' || !tool.names) return tool.name;
  const lang = locale.split('-')[0];
  return tool.names[locale] ?? tool.names[lang] ?? Object.entries(tool.names).find(([k]) => k.startsWith(lang))?.[1] ?? tool.name;
}

// The protocol words of a tool definition ("openai-responses" among them) as the two protocols.
export function protocolsOf(apiProtocol: readonly string[] | undefined): Protocol[] | undefined {
  if (!apiProtocol) return undefined;
  const out: Protocol[] = [];
  for (const word of apiProtocol) {
    const p: Protocol | null = word.startsWith('openai') ? 'openai' : word.startsWith('anthropic') ? 'anthropic' : null;
    if (p && !out.includes(p)) out.push(p);
  }
  return out;
}

// The protocol a row of the model list uses for this tool.
export function rowProtocol(toolProtocols: readonly string[] | undefined, model: ModelConfig, picked: Record<string, Protocol>): Protocol {
  const protocols = protocolsOf(toolProtocols) ?? ['openai', 'anthropic'];
  if (protocols.length > 1) return picked[model.internalId] ?? (protocols[0] === 'anthropic' ? 'anthropic' : 'openai');
  return protocols[0] === 'anthropic' ? 'anthropic' : 'openai';
}

export function urlInUse(model: Pick<ModelConfig, 'baseUrl' | 'anthropicUrl'>, protocol: Protocol): string {
  const first = protocol === 'anthropic' ? model.anthropicUrl : model.baseUrl;
  const other = protocol === 'anthropic' ? model.baseUrl : model.anthropicUrl;
  return first || other || '';
}

export function urlLine(url: string): string | null {
  if (!url) return null;
  try {
    const u = new URL(url);
    return u.pathname === '/' ? u.host : `${u.host}${u.pathname}`;
  } catch {
    return url;
  }
}

export function eligibleModels(toolProtocols: readonly string[] | undefined, models: readonly ModelConfig[]) {
  const protocols = protocolsOf(toolProtocols) ?? ['openai', 'anthropic'];
  const ok = models.filter((m) => (protocols.includes('openai') && m.baseUrl) || (protocols.includes('anthropic') && m.anthropicUrl));
  return { local: ok.filter((m) => m.internalId === 'local-server'), cloud: ok.filter((m) => m.internalId !== 'local-server') };
}

export interface Switches {
  relay: boolean;
  passthrough: boolean;
  oneM: boolean;
}

export function buildModelInfo(toolId: string, tool: Pick<ToolInfo, 'apiProtocol'> | undefined, model: ModelConfig, picked: Record<string, Protocol>, s: Switches): ModelInfo {
  const protocols = protocolsOf(tool?.apiProtocol) ?? ['openai'];
  const protocol: Protocol = picked[model.internalId] ?? (protocols[0] === 'anthropic' ? 'anthropic' : 'openai');
  const baseUrl = protocol === 'anthropic' && model.anthropicUrl ? model.anthropicUrl : model.baseUrl;
  const info: ModelInfo = { name: model.name, baseUrl, apiKey: model.apiKey, model: model.modelId ?? '', protocol };
  const codex = toolId === 'codex' || toolId === 'codexdesktop';
  const claude = toolId === 'claudecode' || toolId === 'claudedesktop';
  if (codex || toolId === 'claudedesktop') info.relayMode = s.relay;
  if (codex) info.responsesPassthrough = !s.relay && s.passthrough;
  if (claude) info.oneMContext = s.oneM;
  return info;
}

export interface LaunchState {
  label: 'btn.launchApp' | 'btn.modifyOnly';
  disabled: boolean;
  willApply: boolean;
  willLaunch: boolean;
}

export function launchState(tool: ToolInfo | undefined, chosen: string | null | undefined, agreed: boolean, launchAfter: boolean, launching: boolean): LaunchState {
  const noConfig = Boolean(tool?.noModelConfig);
  const willApply = Boolean(tool) && !noConfig && agreed && Boolean(chosen);
  const willLaunch = launchAfter || noConfig;
  return { label: willLaunch ? 'btn.launchApp' : 'btn.modifyOnly', disabled: !tool || (!willApply && !willLaunch) || launching, willApply, willLaunch };
}

// A stored switch: "true" is on, anything else stored is off, nothing stored is the default.
export function readSwitch(key: string, fallback: boolean): boolean {
  try {
    const v = localStorage.getItem(key);
    return v === null ? fallback : v === 'true';
  } catch {
    return fallback;
  }
}
export function writeSwitch(key: string, v: boolean): void {
  try {
    localStorage.setItem(key, v ? 'true' : 'false');
  } catch {
    /* a storage that refuses keeps the value in memory only */
  }
}

// The restore command answers one of three fixed English texts naming the tool; shown in the
// user's language. Null for any other text.
const RESTORED_TEXTS: readonly [RegExp, string][] = [
  [/^(.+) restored to your previous configuration\.$/s, 'agent.restoredPrevious'],
  [/^Vantreel's settings removed from (.+); your other settings were kept\.$/s, 'agent.restoredOursRemoved'],
  [/^Nothing of Vantreel's is in (.+)'s settings; nothing was changed\.$/s, 'agent.restoredNothing'],
];
export function restoredNotice(message: string | undefined, t: (key: string) => string): string | null {
  for (const [pattern, key] of RESTORED_TEXTS) {
    const m = message?.match(pattern);
    if (m) return fill(t(key), { tool: m[1] });
  }
  return null;
}
