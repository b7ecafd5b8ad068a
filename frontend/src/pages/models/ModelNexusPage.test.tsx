import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../bridge/transport';
import type { ModelConfig } from '../../bridge/types';
import { ConfirmDialogProvider } from '../../ui/Confirm';
import { ModelCardGrid, ModelEditorDialog } from './ModelNexusPage';
import { ModelNexusProvider } from './ModelNexusProvider';

const user: ModelConfig = { internalId: 'u1', name: 'Mine', baseUrl: 'https://api.example.com/v1', apiKey: 'enc:v1:0011', modelId: 'x' };
const demo: ModelConfig = { internalId: 'd1', name: 'Demo', baseUrl: 'https://demo.example/v1', apiKey: '', type: 'DEMO' };

// A back end with the two models whose delete and key check answer as given.
function backend(onDelete: () => Promise<unknown>, destroyed = false) {
  const calls: string[] = [];
  setTransport({
    invoke(cmd) {
      calls.push(cmd);
      if (cmd === 'get_models') return Promise.resolve([user, demo]);
      if (cmd === 'delete_model') return onDelete();
      if (cmd === 'is_key_destroyed') return Promise.resolve(destroyed);
      return Promise.resolve(null);
    },
    listen: () => () => undefined,
  });
  return calls;
}

async function mount() {
  render(
    <ConfirmDialogProvider>
      <ModelNexusProvider>
        <ModelCardGrid />
        <ModelEditorDialog />
      </ModelNexusProvider>
    </ConfirmDialogProvider>,
  );
  await screen.findByText('Mine');
}

async function deleteMine() {
  const card = screen.getByText('Mine').closest('[data-testid="model-card"]') as HTMLElement;
  fireEvent.click(within(card).getByText('[btn.delete]'));
  fireEvent.click(await screen.findByRole('button', { name: 'btn.delete' }));
  await act(() => new Promise((r) => setTimeout(r, 260)));
}

afterEach(() => {
  cleanup();
  setTransport(undefined);
});

describe('deleting a model', () => {
  it.each([
    ['the back end removed it', () => Promise.resolve(true), false, null],
    ['the back end answered false', () => Promise.resolve(false), true, 'model.deleteFailed'],
    ['the call was rejected without text', () => Promise.reject(''), true, 'model.deleteFailed'],
    ['the call was rejected with a reason', () => Promise.reject(new Error('disk full')), true, 'disk full'],
  ])('when %s', async (_n, onDelete, stays, shown) => {
    backend(onDelete);
    await mount();
    await deleteMine();
    expect(screen.queryByText('Mine') !== null).toBe(stays);
    if (shown) expect(screen.getByRole('alert').textContent).toContain(shown);
    else expect(screen.queryByRole('alert')).toBeNull();
  });

  it('offers neither edit nor delete on a demo model', async () => {
    backend(() => Promise.resolve(true));
    await mount();
    const card = screen.getByText('Demo').closest('[data-testid="model-card"]') as HTMLElement;
    expect(within(card).queryByText('[btn.delete]')).toBeNull();
    expect(within(card).queryByText('[btn.edit]')).toBeNull();
  });
});

describe('editing a model with an enciphered key', () => {
  it.each([
    [false, 'key.encrypted'],
    [true, 'key.destroyed'],
  ])('destroyed %s shows %s and never the stored text', async (destroyed, note) => {
    const calls = backend(() => Promise.resolve(true), destroyed);
    await mount();
    const card = screen.getByText('Mine').closest('[data-testid="model-card"]') as HTMLElement;
    fireEvent.click(within(card).getByText('[btn.edit]'));
    const key = (await screen.findByLabelText('model.apiKey')) as HTMLInputElement;
    expect(key.value).toBe('•'.repeat(15));
    expect(key.readOnly).toBe(true);
    await screen.findByText(note);
    expect(document.body.textContent).not.toContain('enc:v1:0011');
    expect(calls).toContain('is_key_destroyed');
  });
});
