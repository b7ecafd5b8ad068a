import { useCallback, useEffect, useRef, useState } from 'react';
import { copyText } from './links';

export const COPIED_MS = 1500;

// Copies a text and answers, for a moment after a successful copy, that it was copied.
export function useCopied(): [boolean, (text: string) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const copy = useCallback((text: string) => {
    void copyText(text).then((ok) => {
      if (!ok) return;
      setCopied(true);
      window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => setCopied(false), COPIED_MS);
    });
  }, []);
  return [copied, copy];
}
