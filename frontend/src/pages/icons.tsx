import { useState } from 'react';
import { useThemeStore } from '../stores/theme';
import { INVERT_IN_DARK, INVERT_IN_LIGHT, modelIconFor, modelIconName } from './models/modelRules';

export function SvgIcon({ d, size = 14, className }: { d: string; size?: number; className?: string }) {
  return (
    <svg className={className} width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d={d} />
    </svg>
  );
}

// A model's icon by its name and model id; hidden when there is none or it fails to load.
export function ModelIcon({ name, modelId, className, fallback = false }: { name: string; modelId?: string; className?: string; fallback?: boolean }) {
  const theme = useThemeStore((s) => s.resolved);
  const [failed, setFailed] = useState<string | null>(null);
  const src = modelIconFor(name, modelId);
  if (!src) return fallback ? <SvgIcon d="M12 3l8 4.5v9L12 21l-8-4.5v-9zM4 7.5l8 4.5 8-4.5M12 12v9" size={20} className={className} /> : null;
  if (failed === src) return null;
  const icon = modelIconName(name, modelId) ?? '';
  const invert = theme === 'light' ? INVERT_IN_LIGHT.has(icon) && 'invert-88' : INVERT_IN_DARK.has(icon) && 'invert-92';
  return <img src={src} alt="" className={`${className ?? ''} ${invert || ''}`} onError={() => setFailed(src)} />;
}
