import { useEffect, useState } from 'react';
import { fill } from '../../i18n/locale';
import { useLocale } from '../../i18n/LocaleProvider';
import { contextEstimate, contextUsage, PARASITE_CLAUDE, type ChatEntry } from './chatRules';

export const ESTIMATE_DELAY_MS = 300;
const RADIUS = 9;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

export function ContextMeter({ chat, parasiteAvailable }: { chat: readonly ChatEntry[]; parasiteAvailable: readonly string[] }) {
  const { t } = useLocale();
  const [estimate, setEstimate] = useState(0);
  // A stream of deltas recomputes once it pauses.
  useEffect(() => {
    const timer = window.setTimeout(() => setEstimate(contextEstimate(chat)), ESTIMATE_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [chat]);
  const usage = contextUsage(estimate);
  const tone = usage.ratio < 0.7 ? 'accent' : usage.ratio < 0.9 ? 'warning' : 'error';
  const tip = t(parasiteAvailable.includes(PARASITE_CLAUDE) ? 'ulvane.parasiteTipInstalled' : 'ulvane.parasiteTipNotInstalled');
  return (
    <span className={`context-meter ${tone}`} data-testid="context-meter" tabIndex={0}>
      <svg width={24} height={24} viewBox="0 0 24 24" aria-hidden="true">
        <circle cx="12" cy="12" r={RADIUS} className="ring-track" />
        <circle
          cx="12"
          cy="12"
          r={RADIUS}
          className="ring-fill"
          strokeDasharray={CIRCUMFERENCE}
          strokeDashoffset={CIRCUMFERENCE * (1 - usage.ratio)}
          transform="rotate(-90 12 12)"
        />
        <text x="12" y="16" textAnchor="middle">
          ?
        </text>
      </svg>
      <span className="context-tip" role="tooltip">
        <span>{tip}</span>
        <span className="context-usage">{fill(t('ulvane.contextUsage'), { used: usage.used, total: usage.total, pct: usage.pct })}</span>
      </span>
    </span>
  );
}
