import { useEffect, useRef } from 'react';

export const SCROLL_IDLE_MS = 1000;

// Marks the element with "is-scrolling" while it scrolls, until a second after the last scroll
// event; the style shows the thin scroll bar only then (or under the pointer).
export function useScrollingClass<T extends HTMLElement>() {
  const ref = useRef<T | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let timer: number | undefined;
    const onScroll = () => {
      el.classList.add('is-scrolling');
      window.clearTimeout(timer);
      timer = window.setTimeout(() => el.classList.remove('is-scrolling'), SCROLL_IDLE_MS);
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      el.removeEventListener('scroll', onScroll);
      window.clearTimeout(timer);
    };
  }, []);
  return ref;
}
