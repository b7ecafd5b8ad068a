// The rules of the server panel that need no back end: the model label, sizes, the custom launch
// command's text form, the engine state and the start button.
import type { EngineStatus, LlmCommand } from '../../bridge/types';

export const MODEL_PLACEHOLDER = '<MODEL>';
export const ENGINE_PLACEHOLDER = '<ENGINE>';
export const DEFAULT_PORT = 11434;
export const DEFAULT_CONTEXT = 32768;
export const DEFAULT_RUNTIME = 'llama-server';

export const CONTEXT_OPTIONS: readonly { id: string; label: string }[] = [
  { id: '32768', label: '32K' },
  { id: '65536', label: '64K' },
  { id: '131072', label: '128K' },
  { id: '262144', label: '256K' },
  { id: '524288', label: '512K' },
  { id: '1048576', label: '1M' },
];

export type EngineState = 'checking' | 'ready' | 'update-available' | 'not-installed' | 'downloading' | 'error';

// "Qwen3-8B-Q4_K_M.gguf" reads as the name "Qwen3-8B" and the quantisation "Q4_K_M".
const LABEL_QUANT = /[-_](q\d[a-z0-9_]*|f16|f32|fp16|fp32|bf16)$/i;

export function modelLabel(path: string): { name: string; quant: string } {
  const segments = path.replace(/\\/g, '/').split('/');
  const base = (segments[segments.length - 1] ?? '').replace(/\.gguf$/i, '');
  const m = LABEL_QUANT.exec(base);
  if (!m) return { name: base, quant: '' };
  return { name: base.slice(0, m.index), quant: m[1].toUpperCase() };
}

// Decimal units. The page writes nothing below kilobytes; the download bar goes down to bytes.
export function formatSize(bytes: number, withBytes = false): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes >= 1e6) return `${Math.round(bytes / 1e6)} MB`;
  if (!withBytes || bytes >= 1e3) return `${Math.round(bytes / 1e3)} KB`;
  return `${Math.round(bytes)} B`;
}

// A port of 10000 to 59999; `random` is a number in [0, 1).
export const randomPort = (random: number = Math.random()) => 10000 + Math.floor(random * 50000);

// --- the custom launch command ---

const isModelFlag = (a: string) => a === '-m' || a === '--model';

// The arguments with the value after "-m" or "--model" replaced by `model`, or with "-m" and the
// model appended when neither flag is there.
export function withModelArgument(args: readonly string[], model: string): string[] {
  const out = [...args];
  const at = out.findIndex(isModelFlag);
  if (at < 0) return [...out, '-m', model];
  if (at + 1 < out.length) out[at + 1] = model;
  else out.push(model);
  return out;
}

// The model a command names after its model flag, if any.
export function namedModel(args: readonly string[]): string | undefined {
  const at = args.findIndex(isModelFlag);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : undefined;
}

export const commandText = (cmd: LlmCommand, model: string) => [cmd.exe, ...withModelArgument(cmd.args, model)].join('\n');

// What the editor shows when the back end cannot say which engine it would run.
export function fallbackCommandText(model: string, port: number, contextSize: number): string {
  return [ENGINE_PLACEHOLDER, '-m', model, '--host', '127.0.0.1', '--port', String(port), '--ctx-size', String(contextSize)].join('\n');
}

// The editor's text as a command: one trimmed line each, empty lines dropped. None means "no
// custom command": an empty text, or the placeholder engine line of the default text.
export function parseCommandText(text: string): LlmCommand | null {
  const lines = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '');
  if (lines.length === 0 || lines[0] === ENGINE_PLACEHOLDER) return null;
  return { exe: lines[0], args: lines.slice(1) };
}

// The model a saved command chooses: a path after the model flag that is neither the placeholder
// nor the model already selected.
export function modelChosenBy(cmd: LlmCommand, selected: string | null): string | undefined {
  const named = namedModel(cmd.args);
  if (named === undefined || named === MODEL_PLACEHOLDER || named === selected) return undefined;
  return named;
}

// --- the engine ---

export interface EngineFacts {
  state: EngineState;
  installDir?: string;
  binaryNames: string[];
  version: string;
}

export function engineFacts(status: EngineStatus | null | undefined, runtime: string): EngineFacts {
  const engines = Array.isArray(status?.engines) ? status.engines : [];
  const e = engines.find((x) => x && x.name === runtime);
  const binaryNames = Array.isArray(e?.binaryNames) ? e.binaryNames.filter((n): n is string => typeof n === 'string') : [];
  const version = typeof e?.version === 'string' ? e.version : '';
  const installDir = typeof e?.installDir === 'string' && e.installDir !== '' ? e.installDir : undefined;
  let state: EngineState = 'ready';
  if (!e?.installed) state = 'not-installed';
  else if (e.latestVersion && version && e.latestVersion !== version) state = 'update-available';
  return { state, installDir, binaryNames, version };
}

// The engine state a transfer of the engine brings, or none for a status that changes nothing.
export function engineStateOfTransfer(status: string | undefined): EngineState | undefined {
  switch (status) {
    case 'downloading':
    case 'speed_test':
      return 'downloading';
    case 'completed':
      return 'ready';
    case 'cancelled':
      return 'not-installed';
    case 'error':
      return 'error';
    default:
      return undefined;
  }
}

export function startDisabled(o: { running: boolean; selected: string | null; engine: EngineState; customCommandSet: boolean }): boolean {
  if (o.running) return false;
  if (!o.selected) return true;
  if (o.engine === 'downloading' || o.engine === 'checking') return true;
  if ((o.engine === 'not-installed' || o.engine === 'error') && !o.customCommandSet) return true;
  return false;
}

// The system's engine builds are offered in a picker on Windows with an NVIDIA GPU (CUDA builds)
// and on Linux (the CPU and Vulkan builds the back end lists).
export const offersReleasePicker = (os: string | undefined, hasNvidiaGpu: boolean | undefined, runtime: string) =>
  runtime === DEFAULT_RUNTIME && ((os === 'windows' && hasNvidiaGpu === true) || os === 'linux');

// The progress text of an engine download, after "DOWNLOADING".
export function engineProgressText(progress: number, downloaded: number, total: number): string {
  if (progress === 0) return ' 0%';
  if (total > 0) return ` ${progress}% · ${formatSize(downloaded)}/${formatSize(total)}`;
  return ` ${progress}%`;
}

// A build's name in the engine picker: "CUDA 12.4" for a CUDA build; the Linux builds carry no
// CUDA version and are told apart by their asset ("...-bin-ubuntu-vulkan-x64" is the Vulkan build).
export function buildLabel(cudaVersion: string | null | undefined, assetName = ''): string {
  const cuda = (cudaVersion ?? '').trim();
  if (cuda !== '' && cuda.toLowerCase() !== 'none') return `CUDA ${cuda}`;
  return /vulkan/i.test(assetName) ? 'Vulkan' : 'CPU';
}
