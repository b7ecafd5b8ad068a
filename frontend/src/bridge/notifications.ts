// Notifications of the page itself: no payload, never sent to the back end.

export type PageNotification = 'models-changed' | 'clear-chat';

export function notify(name: PageNotification): void {
  window.dispatchEvent(new Event(name));
}

export function onNotification(name: PageNotification, handler: () => void): () => void {
  window.addEventListener(name, handler);
  return () => window.removeEventListener(name, handler);
}
