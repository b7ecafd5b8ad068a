// Keyboard rules of a modal dialog: focus moves into it when it opens (the element marked
// data-autofocus, else the first control, else the box), Tab and Shift+Tab go round its controls
// without leaving it, Escape closes it, and on close the focus goes back to what had it before.
// Dialogs stack: only the one opened last answers the keys.
import { useEffect, useRef, type RefObject } from 'react';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

export function focusableIn(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[hidden], [inert]'));
}

const stack: object[] = [];
const enter = (dialog: object) => stack.push(dialog);
const leave = (dialog: object) => stack.splice(stack.lastIndexOf(dialog), 1);
const isTop = (dialog: object) => stack[stack.length - 1] === dialog;

export function useDialogFocus(box: RefObject<HTMLElement | null>, onEscape: (() => void) | null, active = true): void {
  const escape = useRef(onEscape);
  useEffect(() => {
    escape.current = onEscape;
  }, [onEscape]);

  useEffect(() => {
    const el = box.current;
    if (!active || !el) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const me = {};
    enter(me);
    if (!el.contains(document.activeElement)) {
      const first = el.querySelector<HTMLElement>('[data-autofocus]') ?? focusableIn(el)[0] ?? el;
      if (first === el && !el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1');
      first.focus();
    }
    const onKey = (e: KeyboardEvent) => {
      if (!isTop(me) || e.defaultPrevented) return;
      if (e.key === 'Escape') {
        if (!escape.current) return;
        e.preventDefault();
        escape.current();
        return;
      }
      if (e.key !== 'Tab') return;
      const items = focusableIn(el);
      const now = document.activeElement;
      if (items.length === 0) {
        e.preventDefault();
        el.focus();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const inside = now instanceof Node && el.contains(now);
      if (e.shiftKey && (now === first || !inside)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (now === last || !inside)) {
        e.preventDefault();
        first.focus();
      }
    };
    // Bubbling, so a control inside (a list that Escape closes first) can keep the key.
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      leave(me);
      const now = document.activeElement;
      const focusWasInside = !now || now === document.body || !el.isConnected || el.contains(now);
      if (opener?.isConnected && focusWasInside) opener.focus();
    };
  }, [active, box]);
}
