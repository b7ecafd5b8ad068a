import { createContext, useCallback, useEffect, useState, type ReactNode } from 'react';
import { useProvided } from './context';
import { Glyph, type GlyphName } from './Glyph';
import { useLocale } from '../i18n/LocaleProvider';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface Toast {
  id: string;
  type: ToastType;
  title?: string;
  message: string;
  duration: number;
}

interface ToastApi {
  showToast: (type: ToastType, message: string, title?: string, duration?: number) => string;
  removeToast: (id: string) => void;
}

const ToastContext = createContext<ToastApi | null>(null);

export const useToast = (): ToastApi => useProvided(ToastContext, 'useToast must be used within a ToastProvider');

export const DEFAULT_DURATION_MS = 5000;
const ENTER_DELAY_MS = 30;
const LEAVE_MS = 500;

const glyphs: Record<ToastType, GlyphName> = { success: 'check', error: 'octagon', warning: 'warning', info: 'info' };

const newId = () => Math.random().toString(36).slice(2, 9);

function ToastRow({ toast, onGone }: { toast: Toast; onGone: (id: string) => void }) {
  const { t } = useLocale();
  const [phase, setPhase] = useState<'entering' | 'shown' | 'leaving'>('entering');

  useEffect(() => {
    const enter = window.setTimeout(() => setPhase('shown'), ENTER_DELAY_MS);
    const expire = toast.duration > 0 ? window.setTimeout(() => setPhase('leaving'), toast.duration) : undefined;
    return () => {
      window.clearTimeout(enter);
      if (expire !== undefined) window.clearTimeout(expire);
    };
  }, [toast.duration]);

  useEffect(() => {
    if (phase !== 'leaving') return;
    const gone = window.setTimeout(() => onGone(toast.id), LEAVE_MS);
    return () => window.clearTimeout(gone);
  }, [phase, onGone, toast.id]);

  return (
    <div role="status" className={`toast toast-${toast.type} toast-${phase}`}>
      <Glyph name={glyphs[toast.type]} size={18} className="toast-glyph" />
      <div className="toast-text">
        {toast.title && <strong>{toast.title}</strong>}
        <span>{toast.message}</span>
      </div>
      <button type="button" className="toast-close" aria-label={t('btn.close')} onClick={() => setPhase('leaving')}>
        <Glyph name="close" size={14} />
      </button>
      {toast.duration > 0 && (
        <span className="toast-timer" style={{ animationDuration: `${toast.duration}ms` }} aria-hidden="true" />
      )}
    </div>
  );
}

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const removeToast = useCallback((id: string) => setToasts((list) => list.filter((t) => t.id !== id)), []);
  const showToast = useCallback<ToastApi['showToast']>((type, message, title, duration = DEFAULT_DURATION_MS) => {
    const id = newId();
    setToasts((list) => [...list, { id, type, message, title, duration }]);
    return id;
  }, []);
  const [api] = useState<ToastApi>(() => ({ showToast, removeToast }));

  return (
    <ToastContext.Provider value={api}>
      {children}
      <div className="toast-stack">
        {toasts.map((t) => (
          <ToastRow key={t.id} toast={t} onGone={removeToast} />
        ))}
      </div>
    </ToastContext.Provider>
  );
}
