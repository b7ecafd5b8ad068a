// The desktop shell's own services: the calling window, the application version, opening a
// link with the system, the clipboard and the file dialog.
//
// The shell injects a script object, window.__VANTREEL__, into every page; the part of it used
// here is ShellScriptApi below. When it is there, every service goes through it. Without it (a
// page opened in a plain browser, or a shell that injects none) the services fall back to the
// shell operations that the bridge accepts by name ("plugin:window|minimize", ...), resizes are
// heard from the page itself, and close requests are left to the shell, which applies the
// stored close behaviour on its own.
import { invoke } from './transport';

export interface CloseRequest {
  preventDefault(): void;
}

export interface FileDialogFilter {
  name: string;
  extensions: string[];
}

export interface FileDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: FileDialogFilter[];
  defaultPath?: string;
}

export interface ShellWindow {
  minimize(): Promise<void>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  setSize(size: { width: number; height: number }): Promise<void>;
  center(): Promise<void>;
  hide(): Promise<void>;
  destroy(): Promise<void>;
  startDragging(): Promise<void>;
  onResized(handler: () => void): Promise<() => void>;
  // The window closes once the handler (or the promise it returns) is done, unless it called
  // preventDefault.
  onCloseRequested(handler: (ev: CloseRequest) => void | Promise<void>): Promise<() => void>;
}

export interface ShellScriptApi {
  window: { getCurrentWindow(): ShellWindow };
  app: { getVersion(): Promise<string> };
  shell: { open(address: string): Promise<void> };
  clipboard: { readText(): Promise<string | null> };
  dialog: { open(options?: FileDialogOptions): Promise<string | string[] | null> };
}

declare global {
  interface Window {
    __VANTREEL__?: ShellScriptApi;
  }
}

const api = (): ShellScriptApi | undefined => (typeof window !== 'undefined' ? window.__VANTREEL__ : undefined);
const win = (): ShellWindow | undefined => api()?.window?.getCurrentWindow();

const op = <T = null>(name: string, args: Record<string, unknown> = {}) => invoke<T>(`plugin:${name}`, args);

const done = (p: Promise<unknown>) => p.then(() => undefined);

export const appWindow = {
  minimize: () => win()?.minimize() ?? done(op('window|minimize')),
  maximize: () => win()?.maximize() ?? done(op('window|maximize')),
  unmaximize: () => win()?.unmaximize() ?? done(op('window|unmaximize')),
  isMaximized: () => win()?.isMaximized() ?? op<boolean>('window|is_maximized'),
  setSize: (width: number, height: number) =>
    win()?.setSize({ width, height }) ?? done(op('window|set_size', { width, height })),
  center: () => win()?.center() ?? done(op('window|center')),
  hide: () => win()?.hide() ?? done(op('window|hide')),
  destroy: () => win()?.destroy() ?? done(op('window|destroy')),
  startDragging: () => win()?.startDragging() ?? done(op('window|start_dragging')),
  onResized(handler: () => void): Promise<() => void> {
    const w = win();
    if (w) return w.onResized(() => handler());
    window.addEventListener('resize', handler);
    return Promise.resolve(() => window.removeEventListener('resize', handler));
  },
  // Without the shell's object there is nothing to hear: the shell decides on its own.
  onCloseRequested(handler: (ev: CloseRequest) => void | Promise<void>): Promise<() => void> {
    const w = win();
    if (w) return w.onCloseRequested(handler);
    return Promise.resolve(() => undefined);
  },
};

export const getAppVersion = () => api()?.app.getVersion() ?? op<string>('app|version');

export const openWithSystem = (path: string) => api()?.shell.open(path) ?? done(op('shell|open', { path }));

export const readClipboardText = () => api()?.clipboard.readText() ?? op<string | null>('clipboard|read_text');

export const openFileDialog = (options: FileDialogOptions = {}) =>
  api()?.dialog.open(options) ?? op<string | string[] | null>('dialog|open', { ...options });

// The address under which the shell would serve a local file (its "asset" scheme). The page's
// policy does not load such addresses unless the shell serves them.
export const convertFileSrc = (path: string) => `asset://localhost/${encodeURIComponent(path)}`;
