// What closing the main window does: ask once, then remember; or follow the stored choice.
import { getSettings, saveSettings } from '../bridge/commands';
import { appWindow, type CloseRequest } from '../bridge/shell';
import type { AppSettings } from '../bridge/types';

export type CloseChoice = 'quit' | 'tray';

async function settingsOrEmpty(): Promise<AppSettings> {
  try {
    return await getSettings();
  } catch {
    return {};
  }
}

// The title bar's close button. Yields true when the dialog must ask.
export async function titleBarClose(): Promise<boolean> {
  const s = await settingsOrEmpty();
  if (s.closeWindowBehaviorSet !== true || s.closeToTray === null || s.closeToTray === undefined) return true;
  if (s.closeToTray) await appWindow.hide();
  else await appWindow.destroy();
  return false;
}

// A choice made in the dialog: the first answer is remembered; after "Always ask" in the
// settings nothing is stored and the dialog asks again next time.
export async function applyCloseChoice(choice: CloseChoice): Promise<void> {
  const s = await settingsOrEmpty();
  if (s.closeWindowBehaviorSet !== true) {
    await saveSettings({ ...s, closeToTray: choice === 'tray', closeWindowBehaviorSet: true }).catch(() => undefined);
  }
  if (choice === 'tray') await appWindow.hide();
  else await appWindow.destroy();
}

// A close request from the system never asks.
export async function onSystemCloseRequest(ev: CloseRequest): Promise<void> {
  try {
    const s = await getSettings();
    if (s.closeToTray === true) {
      ev.preventDefault();
      await appWindow.hide();
    }
  } catch (e) {
    console.error('[main] Error in close handler:', e);
  }
}
