import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../bridge/transport';
import { DownloadProvider } from '../../downloads/DownloadProvider';
import { LocalServerProvider } from './LocalServerProvider';
import { LocalServerProbe, localServer, tableBackend, type Answer } from './testing';
import { EndpointBar, ServerPanel } from './ServerPanel';


const NOT_INSTALLED = { engines: [{ name: 'llama-server', version: '', latestVersion: 'b6100', installed: false }] };

// A back end with no engine and no server; `over` replaces single answers.
function backend(over: Record<string, Answer> = {}) {
  const answers: Record<string, Answer> = {
    get_system_info: () => ({ os: 'linux', arch: 'x86_64', gpuName: null, gpuVramGb: null, hasGpu: false, hasNvidiaGpu: false, hasAmdGpu: false }),
    get_local_engine_status: () => NOT_INSTALLED,
    list_engine_release_options: () => [],
    get_llm_server_info: () => ({ running: false, port: 11434 }),
    get_llm_server_logs: () => [],
    get_models_dirs: () => [],
    get_llm_custom_command: () => null,
    get_llm_default_command: () => Promise.reject('llama-server not found'),
    ...over,
  };
  return tableBackend(answers);
}

async function mount() {
  render(
    <DownloadProvider>
      <LocalServerProvider pollMs={60_000}>
        <LocalServerProbe />
        <ServerPanel />
        <EndpointBar />
      </LocalServerProvider>
    </DownloadProvider>,
  );
  await act(async () => undefined);
}

const startButton = () => screen.getByRole('button', { name: /btn\.(start|stop)/ });
const output = () => screen.getByTestId('server-output').textContent ?? '';
const editor = () => screen.queryByTestId('custom-command-editor');
async function openEditor() {
  fireEvent.click(screen.getByRole('button', { name: 'server.customCmdTitle' }));
  await act(async () => undefined);
  return screen.getByRole('textbox', { name: 'server.customCmdTitle' }) as HTMLTextAreaElement;
}
const click = async (name: string | RegExp) => {
  fireEvent.click(screen.getByRole('button', { name }));
  await act(async () => undefined);
};

afterEach(() => {
  cleanup();
  setTransport(undefined);
});

describe('start and stop', () => {
  it('needs a model; with no engine it needs a saved command, and shows why a start failed', async () => {
    const b = backend({
      get_llm_custom_command: () => ({ exe: '/opt/own/llama-server', args: ['-m', '<MODEL>'] }),
      start_llm_server: () => Promise.reject('llama-server not found'),
    });
    await mount();
    expect(startButton()).toHaveProperty('disabled', true);
    act(() => localServer().setSelectedModelPath('/m/Qwen3-8B-Q4_K_M.gguf'));
    expect(screen.getByTestId('model-line').textContent).toBe('server.selectModel Qwen3-8BQ4_K_M');
    expect(startButton()).toHaveProperty('disabled', false);
    await click(/btn\.start/);
    expect(b.of('start_llm_server')).toEqual([{ modelPath: '/m/Qwen3-8B-Q4_K_M.gguf', port: 11434, gpuLayers: 0, contextSize: 32768, runtime: 'llama-server' }]);
    expect(output()).toContain('$[Error] llama-server not found');
    expect(screen.getByText('[Error] llama-server not found').closest('.output-line')?.className).toContain('tone-red');
    expect(screen.queryByTestId('endpoint-bar')).toBeNull();
  });

  it('shows log lines as text, marking error lines', async () => {
    backend({ get_llm_server_logs: () => ['[10:00:00] <img src=x onerror="alert(1)">', '[10:00:01] [ERR] boom'] });
    await mount();
    expect(screen.getByTestId('server-output').querySelector('img')).toBeNull();
    const lines = screen.getByTestId('server-output').querySelectorAll('.output-line');
    expect([...lines].map((l) => [l.textContent, l.classList.contains('tone-red')])).toEqual([
      ['$[10:00:00] <img src=x onerror="alert(1)">', false],
      ['$[10:00:01] [ERR] boom', true],
    ]);
  });

  it('shows the endpoints while running and reports a failed stop', async () => {
    backend({
      get_local_engine_status: () => ({ engines: [{ name: 'llama-server', version: 'b1', latestVersion: 'b1', installed: true, binaryNames: ['llama-server', 'ggml'] }] }),
      start_llm_server: () => null,
      stop_llm_server: () => Promise.reject('Server not running'),
    });
    await mount();
    expect(screen.getByTestId('engine-box').textContent).toBe('llama-server+ggml');
    act(() => localServer().setSelectedModelPath('/m/a.gguf'));
    await click(/btn\.start/);
    expect(screen.getByTestId('endpoint-bar').textContent).toContain('127.0.0.1:11434/v1');
    expect(screen.getByTestId('endpoint-bar').textContent).toContain('127.0.0.1:11434/anthropic');
    // Port, context and runtime stay as they are while the server runs.
    expect(screen.getByRole('button', { name: 'server.port' })).toHaveProperty('disabled', true);
    await click(/btn\.stop/);
    expect(output()).toContain('[Error] Failed to stop: Server not running');
  });
});

describe('custom launch command', () => {
  it('opens on the fallback text with <MODEL>, and a first line <ENGINE> clears the command', async () => {
    const b = backend();
    await mount();
    const text = await openEditor();
    expect(text.value).toBe('<ENGINE>\n-m\n<MODEL>\n--host\n127.0.0.1\n--port\n11434\n--ctx-size\n32768');
    await click('btn.save');
    expect(b.of('clear_llm_custom_command')).toHaveLength(1);
    expect(b.of('set_llm_custom_command')).toHaveLength(0);
    expect(editor()).toBeNull();
  });

  it('saves the lines, takes the model it names, and turns the start on without an engine', async () => {
    const b = backend({
      get_llm_default_command: ({ modelPath, port }) => ({ exe: '/e/llama-server', args: ['-m', modelPath, '--port', String(Number(port) + 100)] }),
    });
    await mount();
    act(() => localServer().setSelectedModelPath('/m/a.gguf'));
    const text = await openEditor();
    expect(text.value).toBe('/e/llama-server\n-m\n/m/a.gguf\n--port\n11534');
    fireEvent.change(text, { target: { value: ' /opt/vk/llama-server \n\n-m\n/m/Other-Q8_0.gguf\n-ngl\n99\n' } });
    await click('btn.save');
    expect(b.of('set_llm_custom_command')).toEqual([{ exe: '/opt/vk/llama-server', args: ['-m', '/m/Other-Q8_0.gguf', '-ngl', '99'] }]);
    expect(localServer().selectedModelPath).toBe('/m/Other-Q8_0.gguf');
    expect(startButton()).toHaveProperty('disabled', false);
  });

  it('stays open on a failed save and reports it; reset shows the default again', async () => {
    const b = backend({
      get_llm_custom_command: () => ({ exe: '/own', args: ['--model', 'x', '-c', '4096'] }),
      set_llm_custom_command: () => Promise.reject('no home directory'),
    });
    await mount();
    const text = await openEditor();
    expect(text.value).toBe('/own\n--model\n<MODEL>\n-c\n4096');
    await click('btn.save');
    expect(editor()).not.toBeNull();
    expect(output()).toContain('[Error] no home directory');
    await click('server.customCmdReset');
    expect(b.of('clear_llm_custom_command')).toHaveLength(1);
    expect(text.value.startsWith('<ENGINE>\n')).toBe(true);
    await click('btn.close');
    expect(editor()).toBeNull();
  });
});

describe('engine setup', () => {
  it('offers the listed builds in a picker and installs the chosen one', async () => {
    const b = backend({
      list_engine_release_options: () => [
        { tag: 'b6100', cudaVersion: '', assetName: 'llama-b6100-bin-ubuntu-vulkan-x64.zip', sizeBytes: 1 },
        { tag: 'b6100', cudaVersion: '', assetName: 'llama-b6100-bin-ubuntu-x64.zip', sizeBytes: 1 },
        { tag: 'b6000', cudaVersion: '12.4', assetName: 'llama-b6000-bin-win-cuda-12.4-x64.zip', sizeBytes: 1 },
      ],
      install_local_engine: () => null,
    });
    await mount();
    await click('server.setupEngine');
    const picker = screen.getByTestId('engine-picker');
    const rows = within(picker).getAllByRole('button').filter((r) => r.className === 'release-row');
    expect(rows.map((r) => r.textContent)).toEqual(['Vulkan · b6100server.enginePicker.latest', 'CPU · b6100server.enginePicker.latest', 'CUDA 12.4 · b6000']);
    fireEvent.click(rows[2]);
    await act(async () => undefined);
    expect(b.of('install_local_engine')).toEqual([{ runtime: 'llama-server', version: 'b6000', cudaVersion: '12.4' }]);
    expect(screen.getByTestId('action-row').dataset.engine).toBe('ready');
  });

  it('follows the engine transfer: progress while it runs, ready when done, plain setup when cancelled', async () => {
    const b = backend();
    await mount();
    const row = () => screen.getByTestId('action-row');
    const engine = (status: string, progress = 0, downloaded = 0, total = 0) =>
      b.emit('download-progress', { fileName: 'llama-server', status, progress, downloaded, total });
    engine('speed_test');
    expect(screen.getByTestId('engine-progress').textContent).toBe('server.downloading 0%');
    engine('downloading', 42, 420_000_000, 1_000_000_000);
    expect(screen.getByTestId('engine-progress').textContent).toBe('server.downloading 42% · 420 MB/1.0 GB');
    expect(startButton()).toHaveProperty('disabled', true);
    engine('completed', 100);
    expect(row().dataset.engine).toBe('ready');
    engine('cancelled');
    expect(row().dataset.engine).toBe('not-installed');
    expect(screen.getByRole('button', { name: 'server.setupEngine' })).toBeTruthy();
    // A model transfer leaves the engine alone.
    b.emit('download-progress', { fileName: 'm.gguf', status: 'error', progress: 0, downloaded: 0, total: 0 });
    expect(row().dataset.engine).toBe('not-installed');
  });

  it('installs at once without builds to choose from, and marks a failure', async () => {
    const b = backend({
      get_system_info: () => ({ os: 'windows', arch: 'x86_64', gpuName: 'Radeon', gpuVramGb: 8, hasGpu: true, hasNvidiaGpu: false, hasAmdGpu: true }),
      install_local_engine: () => Promise.reject('All download mirrors unreachable'),
    });
    await mount();
    expect(b.of('list_engine_release_options')).toHaveLength(0);
    await click('server.setupEngine');
    expect(b.of('install_local_engine')).toEqual([{ runtime: 'llama-server', version: null, cudaVersion: null }]);
    expect(output()).toContain('[Error] Engine install failed: All download mirrors unreachable');
    expect(screen.getByRole('button', { name: '⚠ server.setupEngine' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'server.compute' }).textContent).toContain('⚡ server.gpuFull');
  });
});
