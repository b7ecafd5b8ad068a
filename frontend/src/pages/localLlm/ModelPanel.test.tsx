import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../bridge/transport';
import { DownloadProvider } from '../../downloads/DownloadProvider';
import { loadCatalogue } from '../../i18n/locale';
import { LocaleProvider } from '../../i18n/LocaleProvider';
import { ConfirmDialogProvider } from '../../ui/Confirm';
import { LocalServerProvider } from './LocalServerProvider';
import { LocalServerProbe, localServer, tableBackend, type Answer } from './testing';
import { ModelPanel } from './ModelPanel';


const GB = 1_000_000_000;
const FILES: Record<string, { fileName: string; filePath: string; fileSize: number }[]> = {
  '/m/a': [
    { fileName: 'Llama-3-8B-Q4_K_M.gguf', filePath: '/m/a/Llama-3-8B-Q4_K_M.gguf', fileSize: 10 * GB },
    { fileName: 'Llama-3-8B-Q8_0.gguf', filePath: '/m/a/Llama-3-8B-Q8_0.gguf', fileSize: 8 * GB },
  ],
  '/m/b': [{ fileName: 'qwen-00001-of-00002.gguf', filePath: '/m/b/qwen-00001-of-00002.gguf', fileSize: GB }],
  '/m/c': [{ fileName: 'phi-mini.gguf', filePath: '/m/c/phi-mini.gguf', fileSize: 350_000_000 }],
};

function backend(over: Record<string, Answer> = {}) {
  let dirs = ['/m/a', '/m/b', '/m/c'];
  const answers: Record<string, Answer> = {
    get_llm_server_info: () => new Promise(() => undefined),
    get_models_dirs: () => dirs,
    scan_gguf_files: ({ dir }) => FILES[String(dir)] ?? [],
    remove_models_dir: ({ dir }) => (dirs = dirs.filter((d) => d !== dir)),
    get_download_dir: () => '/m/downloads',
    get_gpu_info: () => null,
    detect_gpu: () => ({ gpuName: 'RTX', gpuVramGb: 24 }),
    get_store_models: () => [],
    ...over,
  };
  return tableBackend(answers);
}

async function mount(locale: 'en' | 'ja' = 'en') {
  await loadCatalogue(locale);
  render(
    <LocaleProvider initial={locale}>
      <ConfirmDialogProvider>
        <DownloadProvider>
          <LocalServerProvider pollMs={60_000}>
            <LocalServerProbe />
            <ModelPanel />
          </LocalServerProvider>
        </DownloadProvider>
      </ConfirmDialogProvider>
    </LocaleProvider>,
  );
  await act(async () => undefined);
}

const card = (name: string) => screen.getAllByTestId('local-card').find((c) => c.dataset.name === name) as HTMLElement;
const press = async (el: HTMLElement) => {
  fireEvent.click(el);
  await act(async () => undefined);
};

afterEach(() => {
  cleanup();
  setTransport(undefined);
});

describe('LOCAL tab', () => {
  it('shows one card per model with its variants, estimates and fit against the detected memory', async () => {
    backend();
    await mount();
    expect(screen.getAllByTestId('local-card').map((c) => c.dataset.name)).toEqual(['Llama 3 8B', 'Phi Mini', 'Qwen']);
    expect(screen.getByTestId('vram').textContent).toBe('24GB');
    await press(within(card('Llama 3 8B')).getByRole('button'));
    const rows = within(card('Llama 3 8B')).getAllByTestId('local-variant');
    expect(rows.map((r) => r.textContent)).toEqual(['Q4_K_M12 GB · 10.0 GBEasy', 'Q8_09.6 GB · 8.0 GBEasy']);
    await press(rows[1]);
    expect(localServer().selectedModelPath).toBe('/m/a/Llama-3-8B-Q8_0.gguf');
    expect(within(card('Llama 3 8B')).getByRole('button', { name: /Llama 3 8B/ }).textContent).toContain('Q8_0');
    expect(card('Qwen').textContent).toContain('1 ver');
  });

  it('shows no fit label while the GPU memory is unknown', async () => {
    backend({ detect_gpu: () => null });
    await mount();
    await press(within(card('Llama 3 8B')).getByRole('button'));
    expect(screen.queryByTestId('fit-label')).toBeNull();
    expect(screen.queryByTestId('vram')).toBeNull();
  });

  it.each([
    ['en', 'Remove 2 directories from the list. Local files will NOT be deleted.'],
    ['ja', '一覧からフォルダを 2 件外します。ローカルのファイルは削除されません。'],
  ] as const)('asks once, in %s, naming both folders, and removes both', async (locale, message) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const b = backend();
    await mount(locale);
    await act(async () => undefined);
    fireEvent.click(screen.getByRole('button', { name: locale === 'en' ? '[-DEL]' : '[-削除]' }));
    await press(within(card('Llama 3 8B')).getByRole('button'));
    await press(within(card('Qwen')).getByRole('button'));
    await press(within(card('Qwen')).getByRole('button'));
    await press(within(card('Qwen')).getByRole('button'));
    const remove = screen.getByRole('button', { name: /\(2\)/ });
    await press(remove);
    expect(screen.getByRole('dialog').textContent).toContain(message);
    await press(within(screen.getByRole('dialog')).getAllByRole('button')[1]);
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(b.of('remove_models_dir')).toEqual([{ dir: '/m/a' }, { dir: '/m/b' }]);
    expect(screen.getAllByTestId('local-card').map((c) => c.dataset.name)).toEqual(['Phi Mini']);
    vi.useRealTimers();
  });
});

describe('STORE tab', () => {
  const catalogue = [
    {
      id: 'llama',
      name: 'Llama 3 8B',
      icon: '../../../etc/x',
      huggingfaceRepo: 'org/llama',
      variants: [
        { quantization: 'UD-Q4_K_M', fileName: 'Llama-3-8B-Q4_K_M.gguf', fileSize: 10 * GB, recommendedVRAM: '12GB' },
        { quantization: 'Q6_K', files: ['sub/Llama-3-8B-Q6_K.gguf'], fileSize: 7 * GB, recommendedVRAM: '~40 GB' },
        { quantization: 'EVIL', files: ['../../.bashrc'], fileSize: 1, recommendedVRAM: '1GB' },
      ],
    },
    { id: 'v', name: '<img src=x onerror=alert(1)>', icon: 'qwen', runtimes: ['vllm', 'llama-server'], huggingfaceRepo: 'org/v', variants: [{ fileName: 'v.gguf' }] },
    { id: 'only-vllm', name: 'Hidden', runtimes: ['vllm'], variants: [{ fileName: 'h.gguf' }] },
  ];

  it('lists the catalogue for the runtime, marks what is on disk, and downloads a variant', async () => {
    const b = backend({ get_store_models: () => catalogue });
    await mount();
    await press(screen.getByRole('tab', { name: 'STORE' }));
    expect(screen.getByTestId('download-location').textContent).toBe('Download location: /m/downloads');
    const cards = screen.getAllByTestId('store-card');
    expect(cards.map((c) => c.dataset.id)).toEqual(['llama', 'v']);
    // Remote text is text: no markup, and an icon name that is not a plain name gives no image.
    expect(within(cards[1]).getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(cards[0].querySelector('img')).toBeNull();
    expect(cards[1].querySelector('img')?.getAttribute('src')).toBe('./icons/models/qwen.svg');
    expect(cards[1].textContent).toContain('llama.cpp');
    expect(cards[0].textContent).toContain('✓ Ready');
    await press(within(cards[0]).getByRole('button'));
    const rows = within(cards[0]).getAllByTestId('store-variant');
    expect(rows.map((r) => r.textContent)).toEqual(['Q4_K_M12GB · 10.0 GBEasy✓', 'Q6_K~40 GB · 7.0 GBHeavy']);
    await press(within(rows[1]).getByTestId('variant-download'));
    expect(b.of('download_model')).toEqual([{ repo: 'org/llama', files: ['sub/Llama-3-8B-Q6_K.gguf'] }]);
    expect(within(rows[1]).getByTestId('variant-progress').textContent).toBe('0%');
  });

  it('asks only the back end for the catalogue, says why it is missing, and asks again on retry or the next visit', async () => {
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    let answer: Answer = () => Promise.reject('timed out');
    const b = backend({ get_store_models: (a) => answer(a) });
    await mount();
    await press(screen.getByRole('tab', { name: 'STORE' }));
    expect(screen.getByTestId('store-failed').textContent).toContain('timed out');
    expect(screen.queryByTestId('store-empty')).toBeNull();
    expect(warn).toHaveBeenCalledWith('[ModelStore] All sources failed:', 'timed out');
    answer = () => '<!doctype html><html><body>start page</body></html>';
    await press(screen.getByRole('tab', { name: 'LOCAL' }));
    await press(screen.getByRole('tab', { name: 'STORE' }));
    expect(screen.getByTestId('store-failed').textContent).toContain('the catalogue is not a list');
    // Neither the store nor its cached copy: an empty catalogue, which is a failure too.
    answer = () => [];
    await press(within(screen.getByTestId('store-failed')).getByRole('button'));
    expect(screen.getByTestId('store-failed')).toBeTruthy();
    answer = () => catalogue;
    await press(within(screen.getByTestId('store-failed')).getByRole('button'));
    expect(screen.getAllByTestId('store-card')).toHaveLength(2);
    expect(b.of('get_store_models')).toHaveLength(4);
    expect(fetchSpy).not.toHaveBeenCalled();
    fetchSpy.mockRestore();
    warn.mockRestore();
  });
});
