// The desktop shell's own services: the calling window, the application version, opening a
// link with the system, the clipboard and the file dialog.
//
// The desktop shell may inject a script object, window.__VANTREEL_SHELL__, of the form
// ShellHost below. When it is there, every service goes through it. Without it (the test host
// in a browser, or a shell that has not injected it yet) the services fall back to the shell
// operations that the bridge accepts by name ("plugin:window|minimize", ...), and the window
// notifications fall back to the page's own resize event; close requests are then left to the
// shell, which applies the stored close behaviour itself.
import { invoke } from './transport';

export interface CloseRequest {
  preventDefault(): void;
}

export interface FileDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: { name: string; extensions: string[] }[];
}

export interface ShellHost {
  window: {
    minimize(): Promise<void>;
    maximize(): Promise<void>;
    unmaximize(): Promise<void>;
    isMaximized(): Promise<boolean>;
    setSize(width: number, height: number): Promise<void>;
    center(): Promise<void>;
    hide(): Promise<void>;
    destroy(): Promise<void>;
    startDragging(): Promise<void>;
    onResized(handler: () => void): Promise<() => void>;
    onCloseRequested(handler: (ev: CloseRequest) => void | Promise<void>): Promise<() => void>;
  };
  app: { getVersion(): Promise<string> };
  shell: { open(path: string, openWith?: string): Promise<void> };
  clipboard: { readText(): Promise<string | null> };
  dialog: { open(options?: FileDialogOptions): Promise<string | string[] | null> };
}

declare global {
  interface Window {
    __VANTREEL_SHELL__?: ShellHost;
  }
}

const host = (): ShellHost | undefined => (typeof window !== 'undefined' ? window.__VANTREEL_SHELL__ : undefined);

const op = <T = null>(name: string, args: Record<string, unknown> = {}) => invoke<T>(`plugin:${name}`, args);

export const appWindow = {
  minimize: () => host()?.window.minimize() ?? op('window|minimize').then(() => undefined),
  maximize: () => host()?.window.maximize() ?? op('window|maximize').then(() => undefined),
  unmaximize: () => host()?.window.unmaximize() ?? op('window|unmaximize').then(() => undefined),
  isMaximized: () => host()?.window.isMaximized() ?? op<boolean>('window|is_maximized'),
  setSize: (width: number, height: number) =>
    host()?.window.setSize(width, height) ?? op('window|set_size', { width, height }).then(() => undefined),
  center: () => host()?.window.center() ?? op('window|center').then(() => undefined),
  hide: () => host()?.window.hide() ?? op('window|hide').then(() => undefined),
  destroy: () => host()?.window.destroy() ?? op('window|destroy').then(() => undefined),
  startDragging: () => host()?.window.startDragging() ?? op('window|start_dragging').then(() => undefined),
  onResized(handler: () => void): Promise<() => void> {
    const h = host();
    if (h) return h.window.onResized(handler);
    window.addEventListener('resize', handler);
    return Promise.resolve(() => window.removeEventListener('resize', handler));
  },
  // Without the shell's object there is nothing to hear: the shell decides on its own.
  onCloseRequested(handler: (ev: CloseRequest) => void | Promise<void>): Promise<() => void> {
    const h = host();
    if (h) return h.window.onCloseRequested(handler);
    return Promise.resolve(() => undefined);
  },
};

export const getAppVersion = () => host()?.app.getVersion() ?? op<string>('app|version');

export const openWithSystem = (path: string, openWith?: string) =>
  host()?.shell.open(path, openWith) ??
  op('shell|open', openWith ? { path, with: openWith } : { path }).then(() => undefined);

export const readClipboardText = () => host()?.clipboard.readText() ?? op<string | null>('clipboard|read_text');

export const openFileDialog = (options: FileDialogOptions = {}) =>
  host()?.dialog.open(options) ?? op<string | string[] | null>('dialog|open', { ...options });
