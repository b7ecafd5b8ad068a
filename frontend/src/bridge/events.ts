// Subscriptions to the events the back end emits. Each wrapper hands only the payload on.
import { listen } from './transport';
import type { AgentEvent, DownloadProgress, ParasiteEvent, SelfUpdateProgress } from './types';

export type Unlisten = () => void;

export interface BackendEvents {
  agent_event: AgentEvent;
  parasite_event: ParasiteEvent;
  'download-progress': DownloadProgress;
  'self-update-progress': SelfUpdateProgress;
  'menu-open-settings': unknown;
  'menu-open-feedback': unknown;
}

export function onEvent<K extends keyof BackendEvents>(
  event: K,
  handler: (payload: BackendEvents[K]) => void,
): Promise<Unlisten> {
  return Promise.resolve(listen<BackendEvents[K]>(event, (msg) => handler(msg.payload)));
}

export const onAgentEvent = (h: (e: AgentEvent) => void) => onEvent('agent_event', h);
export const onParasiteEvent = (h: (e: ParasiteEvent) => void) => onEvent('parasite_event', h);
export const onDownloadProgress = (h: (e: DownloadProgress) => void) => onEvent('download-progress', h);
export const onSelfUpdateProgress = (h: (e: SelfUpdateProgress) => void) => onEvent('self-update-progress', h);
export const onMenuOpenSettings = (h: () => void) => onEvent('menu-open-settings', () => h());
export const onMenuOpenFeedback = (h: () => void) => onEvent('menu-open-feedback', () => h());

// For an effect: subscribes, and if the caller is torn down before the subscription is made,
// removes the handler as soon as it is.
export function subscribe(start: () => Promise<Unlisten>): () => void {
  let stop: Unlisten | undefined;
  let gone = false;
  start()
    .then((u) => {
      if (gone) u();
      else stop = u;
    })
    .catch(() => undefined);
  return () => {
    gone = true;
    stop?.();
  };
}
