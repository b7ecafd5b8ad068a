import { createContext, useCallback, useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { useLocale } from '../i18n/LocaleProvider';
import { useProvided } from './context';
import { Glyph } from './Glyph';
import { useDialogFocus } from './useDialogFocus';

export interface ConfirmRequest {
  title?: string;
  message?: string;
  confirmText?: string;
  cancelText?: string;
  type?: 'danger' | 'warning' | 'info';
}

type Confirm = (request?: ConfirmRequest) => Promise<boolean>;
const ConfirmContext = createContext<Confirm | null>(null);

export const useConfirm = (): Confirm => useProvided(ConfirmContext, 'useConfirm must be used within a ConfirmDialogProvider');

export const CLOSE_ANIMATION_MS = 200;

interface Open {
  request: ConfirmRequest;
  answer: (yes: boolean) => void;
}

export function ConfirmDialogProvider({ children }: { children: ReactNode }) {
  const { t } = useLocale();
  const [open, setOpen] = useState<Open | null>(null);
  const [closing, setClosing] = useState(false);
  const openRef = useRef<Open | null>(null);

  const confirm = useCallback<Confirm>(
    (request = {}) =>
      new Promise<boolean>((resolve) => {
        // A second request replaces the first, which answers false.
        openRef.current?.answer(false);
        const entry: Open = { request, answer: resolve };
        openRef.current = entry;
        setClosing(false);
        setOpen(entry);
      }),
    [],
  );

  const finish = useCallback((yes: boolean) => {
    const entry = openRef.current;
    if (!entry) return;
    openRef.current = null;
    setClosing(true);
    window.setTimeout(() => {
      setOpen((cur) => (cur === entry ? null : cur));
      setClosing(false);
      entry.answer(yes);
    }, CLOSE_ANIMATION_MS);
  }, []);

  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const cancel = useCallback(() => finish(false), [finish]);
  useDialogFocus(box, cancel, open !== null);
  // Enter confirms, except on a button of the dialog, which does what it says (Tab to CANCEL,
  // then Enter, cancels).
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Enter' || e.defaultPrevented) return;
      if (e.target instanceof HTMLButtonElement && box.current?.contains(e.target)) return;
      e.preventDefault();
      finish(true);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, finish]);

  const r = open?.request;
  const cancelText = r?.cancelText ?? t('btn.cancel');
  return (
    <ConfirmContext.Provider value={confirm}>
      {children}
      {r && (
        <div className={`overlay ${closing ? 'closing' : ''}`} onMouseDown={(e) => e.target === e.currentTarget && finish(false)}>
          <div ref={box} role="dialog" aria-modal="true" aria-labelledby={titleId} className={`confirm-box confirm-${r.type ?? 'plain'}`}>
            <h2 className="confirm-title" id={titleId}>
              {(r.type === 'danger' || r.type === 'warning') && <Glyph name="warning" />}
              {r.type === 'info' && <Glyph name="info" />}
              <span>{r.title ?? t('common.confirm')}</span>
            </h2>
            <p className="confirm-message">{r.message ?? t('common.areYouSure')}</p>
            <div className="confirm-buttons">
              {cancelText !== '' && (
                <button type="button" className="btn" onClick={() => finish(false)}>
                  {cancelText}
                </button>
              )}
              <button type="button" className="btn btn-confirm" data-autofocus onClick={() => finish(true)}>
                {r.confirmText ?? t('common.confirm')}
              </button>
            </div>
          </div>
        </div>
      )}
    </ConfirmContext.Provider>
  );
}
