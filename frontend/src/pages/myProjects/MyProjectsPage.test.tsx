import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../bridge/transport';
import type { ModelConfig } from '../../bridge/types';
import { ConfirmDialogProvider } from '../../ui/Confirm';
import { ToastProvider } from '../../ui/Toast';
import { AppManagerProvider } from '../apps/AppManagerProvider';
import { ProjectGrid, ProjectLaunchBar } from './MyProjectsPage';
import { PROJECTS_KEY, useMyProjectsStore } from './myProjectsStore';

const model: ModelConfig = { internalId: 'm1', name: 'Loop', modelId: 'loop-1', baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'enc:v1:00' };
const project = { id: 'game-abc123', name: 'Game', iconPath: '', launcherPath: '/p/run.sh', modelsJsonPath: '/p/models.json', createdAt: 1 };

function backend(apply: () => Promise<unknown>) {
  const calls: string[] = [];
  setTransport({
    invoke(cmd) {
      calls.push(cmd);
      if (cmd === 'get_models') return Promise.resolve([model]);
      if (cmd === 'apply_user_project_model') return apply();
      return Promise.resolve(null);
    },
    listen: () => () => undefined,
  });
  return calls;
}

afterEach(() => {
  cleanup();
  setTransport(undefined);
  localStorage.clear();
  useMyProjectsStore.setState({ projects: [], selectedUserProjectId: null, userProjectModelChoice: {}, lastAppliedModelInternalId: {} });
});

describe('the launch bar of a user project', () => {
  it.each([
    ['a failed apply shows its text and does not launch', () => Promise.reject('Failed to write /p/models.json: Permission denied'), false],
    ['a successful apply goes on to launch', () => Promise.resolve(null), true],
  ])('%s', async (_, apply, applied) => {
    localStorage.setItem(PROJECTS_KEY, JSON.stringify([project]));
    const calls = backend(apply);
    render(
      <ToastProvider>
        <ConfirmDialogProvider>
          <AppManagerProvider>
            <ProjectGrid />
            <ProjectLaunchBar />
          </AppManagerProvider>
        </ConfirmDialogProvider>
      </ToastProvider>,
    );
    const card = await screen.findByText('Game');
    await act(async () => fireEvent.click(card));
    act(() => useMyProjectsStore.getState().setUserProjectModelChoice(project.id, 'm1'));
    await screen.findByText('Game');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'btn.launchApp' })));
    const modelsLine = within(card.closest('[data-testid="tool-card"]') as HTMLElement).getByText((_, el) => el?.getAttribute('data-line') === 'tool.models');
    if (applied) {
      expect(calls.filter((c) => c.endsWith('_user_project') || c.startsWith('apply_user'))).toEqual(['apply_user_project_model', 'launch_user_project']);
      expect(modelsLine.textContent).toContain('loop-1');
    } else {
      await screen.findByText('Failed to write /p/models.json: Permission denied');
      expect(calls).toContain('apply_user_project_model');
      expect(calls).not.toContain('launch_user_project');
      expect(modelsLine.textContent).not.toContain('loop-1');
    }
  });
});
