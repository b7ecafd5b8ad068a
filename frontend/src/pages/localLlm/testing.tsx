// Test helpers for the Local LLM page: a back end answering by table, and a probe of the page's
// shared state.
import { useLayoutEffect } from 'react';
import { act } from '@testing-library/react';
import { setTransport, type EventMessage } from '../../bridge/transport';
import { useLocalServer, type LocalServerValue } from './LocalServerProvider';

export type Answer = (args: Record<string, unknown>) => unknown;

// Every command is answered by its entry (a promise is awaited), else with null; the calls are
// kept in order, and `emit` sends an event to the page's listeners.
export function tableBackend(answers: Record<string, Answer>) {
  const calls: [string, Record<string, unknown>][] = [];
  const listeners = new Map<string, Set<(m: EventMessage) => void>>();
  setTransport({
    async invoke(cmd, args) {
      calls.push([cmd, args]);
      const a = answers[cmd];
      return a ? a(args) : null;
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)?.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
  });
  return {
    calls,
    of: (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a),
    emit: (event: string, payload: unknown) => act(() => listeners.get(event)?.forEach((h) => h({ event, payload }))),
  };
}

const seen: { current: LocalServerValue | null } = { current: null };

// The state as the page last rendered it.
export const localServer = () => seen.current as LocalServerValue;

export function LocalServerProbe() {
  const value = useLocalServer();
  useLayoutEffect(() => {
    seen.current = value;
  });
  return null;
}
