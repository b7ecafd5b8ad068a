// Records that cross the bridge, as the back end writes them.

export type LocaleId = 'en' | 'zh-Hans' | 'zh-Hant' | 'ja';

export interface AppSettings {
  locale?: string | null;
  themeMode?: string | null;
  closeToTray?: boolean | null;
  closeWindowBehaviorSet?: boolean | null;
  displayName?: string | null;
}

export interface SystemInfo {
  os: string;
  arch: string;
  gpuName: string | null;
  gpuVramGb: number | null;
  hasGpu: boolean;
  hasNvidiaGpu: boolean;
  hasAmdGpu: boolean;
}

export interface ModelConfig {
  internalId: string;
  name: string;
  modelId?: string;
  baseUrl: string;
  apiKey: string;
  anthropicUrl?: string;
  type?: 'CLOUD' | 'LOCAL' | 'TUNNEL' | 'DEMO';
  openaiTested?: boolean;
  anthropicTested?: boolean;
  openaiLatency?: number;
  anthropicLatency?: number;
}

export interface NewModelInput {
  name: string;
  baseUrl: string;
  apiKey: string;
  modelId?: string;
  anthropicUrl?: string;
}

export type ModelUpdates = Partial<
  Pick<
    ModelConfig,
    | 'name'
    | 'baseUrl'
    | 'anthropicUrl'
    | 'apiKey'
    | 'modelId'
    | 'openaiTested'
    | 'anthropicTested'
    | 'openaiLatency'
    | 'anthropicLatency'
  >
>;

export interface PingResult {
  success: boolean;
  latency: number;
  url: string;
  error?: string | null;
  // The HTTP status of the answer, when there was one.
  status?: number;
}

export interface DirectoryEntry {
  name: string;
  url: string;
  baseUrl: string;
  anthropicUrl: string;
  modelId: string;
  modelIds?: string[];
  region: string;
}

export interface ModelDirectory {
  providers: DirectoryEntry[];
  relays: DirectoryEntry[];
}

export interface ToolInfo {
  id: string;
  name: string;
  category: string;
  installed: boolean;
  detectedPath?: string;
  configPath?: string;
  version?: string;
  activeModel?: string;
  apiProtocol?: string[];
  launchFile?: string;
  names?: Record<string, string>;
  startCommand?: string;
  noModelConfig?: boolean;
  [extra: string]: unknown;
}

export interface ModelInfo {
  name?: string;
  baseUrl?: string;
  apiKey?: string;
  model?: string;
  protocol?: 'openai' | 'anthropic';
  relayMode?: boolean;
  responsesPassthrough?: boolean;
  oneMContext?: boolean;
  displayModel?: string;
  anthropicUrl?: string;
}

export interface ToolConfigResult {
  success: boolean;
  message: string;
}

export interface AgentRequest {
  message: string;
  model_id: string;
  base_url: string;
  api_key: string;
  model_name: string;
  provider: 'anthropic' | 'openai';
  anthropic_url?: string;
  server_ids: string[];
  skills: string[];
  locale?: string;
}

export type AgentEvent =
  | { type: 'text_delta'; text: string }
  | { type: 'thinking'; text: string }
  | { type: 'tool_call_start'; id: string; name: string }
  | { type: 'tool_call_args'; id: string; args: string }
  | { type: 'tool_result'; id: string; output: string; success: boolean }
  | { type: 'done' }
  | { type: 'error'; message: string }
  | { type: 'state'; state: 'processing' | 'tool_calling' | 'executing' | 'idle' };

export interface ParasiteSendRequest {
  agentId: string;
  message: string;
}

export type ParasiteEvent =
  | { type: 'text_delta'; text: string }
  | { type: 'done' }
  | { type: 'error'; message: string }
  | { type: 'state'; state: string };

export interface SSHServer {
  id: string;
  host: string;
  port: number;
  username: string;
  password: string;
  alias?: string;
}

export interface SshTestResult {
  success: boolean;
  message: string;
}

export interface LlmServerInfo {
  running: boolean;
  port: number;
  modelName: string;
  pid: number | null;
  apiKey: string | null;
  runtime: string;
}

export interface LlmCommand {
  exe: string;
  args: string[];
}

export interface GpuInfo {
  gpuName: string;
  gpuVramGb: number | null;
}

export interface GgufFile {
  fileName: string;
  filePath: string;
  fileSize: number;
}

export interface HfModel {
  modelName: string;
  modelPath: string;
  totalSize: number;
}

export interface EngineInfo {
  name: string;
  version: string;
  latestVersion: string;
  installed?: boolean;
  installDir?: string;
  binaryNames?: string[];
}

export interface EngineStatus {
  engines: EngineInfo[];
}

export interface EngineReleaseOption {
  tag: string;
  cudaVersion: string;
  assetName: string;
  sizeBytes: number;
}

export interface DownloadProgress {
  fileName: string;
  progress: number;
  downloaded: number;
  total: number;
  status: 'speed_test' | 'downloading' | 'paused' | 'error' | 'completed' | 'cancelled' | string;
  shardIndex?: number;
  shardCount?: number;
}

export interface SelfUpdateProgress {
  status: 'speed_test' | 'downloading' | 'launching' | string;
  percent: number;
}

export type CareerFamily = 'claude' | 'codex' | 'opencode' | 'hermes' | 'mimo';

// Career and news records are read by their pages; the bridge passes them through.
export type CareerSession = Record<string, unknown>;
export type HeatmapPoint = Record<string, unknown>;
export type NewsItem = Record<string, unknown> & { url: string };
