// One thin wrapper per back-end command. Each builds the argument object with the keys the
// command reads and hands it to invoke; none catches a failure, the caller decides.
import { invoke } from './transport';
import { notify } from './notifications';
import type {
  AgentRequest,
  AppSettings,
  CareerFamily,
  CareerSession,
  EngineReleaseOption,
  EngineStatus,
  GgufFile,
  GpuInfo,
  HeatmapPoint,
  HfModel,
  LlmCommand,
  LlmServerInfo,
  ModelConfig,
  ModelDirectory,
  ModelInfo,
  ModelUpdates,
  NewModelInput,
  NewsItem,
  ParasiteSendRequest,
  PingResult,
  SSHServer,
  SshTestResult,
  SystemInfo,
  ToolConfigResult,
  ToolInfo,
} from './types';

// An optional argument the command reads as "null when none".
const orNull = <T>(v: T | undefined | null): T | null => (v === undefined ? null : v);

// Models and secrets.
export const getModels = () => invoke<ModelConfig[]>('get_models');
export async function addModel(input: NewModelInput): Promise<ModelConfig> {
  const created = await invoke<ModelConfig>('add_model', { input });
  notify('models-changed');
  return created;
}
export async function updateModel(internalId: string, updates: ModelUpdates): Promise<ModelConfig | null> {
  const updated = await invoke<ModelConfig | null>('update_model', { internalId, updates });
  notify('models-changed');
  return updated;
}
export async function deleteModel(internalId: string): Promise<boolean> {
  const removed = await invoke<boolean>('delete_model', { internalId });
  notify('models-changed');
  return removed;
}
export const pingModel = (internalId: string) => invoke<PingResult>('ping_model', { internalId });
export const isKeyDestroyed = (internalId: string) => invoke<boolean>('is_key_destroyed', { internalId });
export async function getModelDirectory(): Promise<ModelDirectory | null> {
  const reply = await invoke<unknown>('get_model_directory');
  if (reply && typeof reply === 'object') {
    const r = reply as Partial<ModelDirectory>;
    if (Array.isArray(r.providers) && Array.isArray(r.relays)) return r as ModelDirectory;
  }
  return null;
}
export const encryptSecret = (plaintext: string) => invoke<string>('encrypt_secret', { plaintext });
export const decryptSecret = (encrypted: string) => invoke<string>('decrypt_secret', { encrypted });

// Tools.
export const scanTools = () => invoke<ToolInfo[]>('scan_tools');
export const getInstallIndex = () => invoke<string>('get_install_index');
export const launchGame = (toolId: string, launchFile: string, modelConfig?: unknown) =>
  invoke<{ success: boolean }>('launch_game', { toolId, launchFile, modelConfig: orNull(modelConfig) });
export const seedBuiltinToUserDir = (toolId: string) => invoke<string>('seed_builtin_to_user_dir', { toolId });
export const applyUserProjectModel = (modelsJsonPath: string, modelInfo: ModelInfo) =>
  invoke<null>('apply_user_project_model', { modelsJsonPath, modelInfo });
export const launchUserProject = (launcherPath: string) => invoke<null>('launch_user_project', { launcherPath });
export const openFolder = (path: string) => invoke<null>('open_folder', { path });
export const openToolPathsConfig = () => invoke<null>('open_tool_paths_config');
export const applyModelToTool = (toolId: string, modelInfo: ModelInfo) =>
  invoke<ToolConfigResult>('apply_model_to_tool', { toolId, modelInfo });
export const restoreToolToOfficial = (toolId: string) => invoke<ToolConfigResult>('restore_tool_to_official', { toolId });
export const startTool = (toolId: string, startCommand?: string | null) =>
  invoke<null>('start_tool', { toolId, startCommand: startCommand ? startCommand : null });

// Agents.
export const agentSendMessage = (request: AgentRequest) => invoke<null>('agent_send_message', { request });
export const agentAbort = (serverKey: string) => invoke<boolean>('agent_abort', { serverKey });
export const agentReset = (serverKey: string) => invoke<null>('agent_reset', { serverKey });
export const getUlvaneHints = () => invoke<string>('get_ulvane_hints');
export const parasiteListInstalled = () => invoke<string[]>('parasite_list_installed');
export const parasiteSendMessage = (request: ParasiteSendRequest) => invoke<null>('parasite_send_message', { request });
export const parasiteAbort = (agentId: string) => invoke<boolean>('parasite_abort', { agentId });
export const parasiteReset = (agentId: string) => invoke<null>('parasite_reset', { agentId });

// Saved SSH servers.
export const loadSshServers = () => invoke<SSHServer[]>('load_ssh_servers');
export const saveSshServer = (server: SSHServer) =>
  invoke<null>('save_ssh_server', {
    id: server.id,
    host: server.host,
    port: server.port,
    username: server.username,
    password: server.password,
    alias: server.alias ? server.alias : null,
  });
export const removeSshServer = (id: string) => invoke<boolean>('remove_ssh_server', { id });
export const sshTestConnection = (host: string, port: number, username: string, password: string) =>
  invoke<SshTestResult>('ssh_test_connection', { host, port, username, password });

// Local model server.
export interface StartServerOptions {
  gpuLayers?: number | null;
  contextSize?: number | null;
  runtime?: string | null;
}
export const startLlmServer = (modelPath: string, port: number, o: StartServerOptions = {}) =>
  invoke<null>('start_llm_server', {
    modelPath,
    port,
    gpuLayers: orNull(o.gpuLayers),
    contextSize: orNull(o.contextSize),
    runtime: o.runtime ? o.runtime : null,
  });
export const stopLlmServer = () => invoke<null>('stop_llm_server');
export const getLlmServerInfo = () => invoke<LlmServerInfo>('get_llm_server_info');
export const getLlmServerLogs = () => invoke<string[]>('get_llm_server_logs');
export const getLlmDefaultCommand = (
  modelPath: string,
  port: number,
  gpuLayers?: number | null,
  contextSize?: number | null,
) =>
  invoke<LlmCommand>('get_llm_default_command', {
    modelPath,
    port,
    gpuLayers: orNull(gpuLayers),
    contextSize: orNull(contextSize),
  });
export const getLlmCustomCommand = () => invoke<LlmCommand | null>('get_llm_custom_command');
export const setLlmCustomCommand = (exe: string, args: string[]) => invoke<null>('set_llm_custom_command', { exe, args });
export const clearLlmCustomCommand = () => invoke<null>('clear_llm_custom_command');
export const detectGpu = () => invoke<GpuInfo | null>('detect_gpu');
export const getGpuInfo = () => invoke<GpuInfo | null>('get_gpu_info');

// Model store and downloads.
export const getStoreModels = () => invoke<unknown[]>('get_store_models');
export const downloadModel = (repo: string, files: string[]) => invoke<null>('download_model', { repo, files });
export const pauseDownload = () => invoke<null>('pause_download');
export const cancelDownload = (files?: string[] | null) =>
  invoke<null>('cancel_download', { files: files && files.length > 0 ? files : null });
export const scanGgufFiles = (dir: string) => invoke<GgufFile[]>('scan_gguf_files', { dir });
export const scanHfModels = (dir: string) => invoke<HfModel[]>('scan_hf_models', { dir });
export const getModelsDirs = () => invoke<string[]>('get_models_dirs');
export const addModelsDir = () => invoke<string[]>('add_models_dir');
export const removeModelsDir = (dir: string) => invoke<string[]>('remove_models_dir', { dir });
export const getDownloadDir = () => invoke<string>('get_download_dir');
export const setDownloadDir = () => invoke<string>('set_download_dir');
export const getLocalEngineStatus = (runtime?: string | null) =>
  invoke<EngineStatus>('get_local_engine_status', { runtime: runtime ? runtime : null });
export const installLocalEngine = (runtime: string, version?: string | null, cudaVersion?: string | null) =>
  invoke<null>('install_local_engine', {
    runtime,
    version: version ? version : null,
    cudaVersion: cudaVersion ? cudaVersion : null,
  });
export const listEngineReleaseOptions = (runtime: string, topN = 10) =>
  invoke<EngineReleaseOption[]>('list_engine_release_options', { runtime, topN });

// Usage history.
export const aiCareerFamilyHistory = (family: CareerFamily, offset: number, limit: number) =>
  invoke<CareerSession[]>('ai_career_family_history', { family, offset, limit });
export const aiCareerHeatmap = () => invoke<HeatmapPoint[]>('ai_career_heatmap');
export const aiCareerTokenBytes = () => invoke<number>('ai_career_token_bytes');

// News archive: a failed load reads as an empty archive, an empty batch is not sent.
export async function pulseLoadAll(lang: string): Promise<NewsItem[]> {
  try {
    return await invoke<NewsItem[]>('pulse_load_all', { lang });
  } catch (e) {
    console.warn('[pulse] pulse_load_all failed', e);
    return [];
  }
}
export async function pulseSave(lang: string, items: NewsItem[]): Promise<void> {
  if (items.length === 0) return;
  try {
    await invoke<null>('pulse_save', { lang, items });
  } catch (e) {
    console.warn('[pulse] pulse_save failed', e);
  }
}

// Application core.
export const getSettings = () => invoke<AppSettings>('get_settings');
export const saveSettings = (settings: AppSettings) => invoke<null>('save_settings', { settings });
export const getAvatar = () => invoke<string | null>('get_avatar');
export const setAvatar = (sourcePath: string) => invoke<null>('set_avatar', { sourcePath });
export const getSystemInfo = () => invoke<SystemInfo>('get_system_info');
export const appReady = () => invoke<null>('app_ready');
export const readLogTail = (lines: number) => invoke<string>('read_log_tail', { lines });
export const downloadAndInstallUpdate = (version: string) => invoke<null>('download_and_install_update', { version });
