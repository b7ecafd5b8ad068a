// The thin status line at the bottom of the window: the most important transfer, and how many
// others are running.
import { useLocale } from '../i18n/LocaleProvider';
import { formatSize } from '../pages/localLlm/serverRules';
import { SvgIcon } from '../pages/icons';
import { displayName, ENGINE_KEY, isActive, orderTransfers, type Transfer } from './downloadRules';
import { useDownload } from './DownloadProvider';

const ICON = {
  arrow: 'M12 4v11M7 10l5 5 5-5M5 20h14',
  pause: 'M9 5v14M15 5v14',
  check: 'M5 12.5l4.5 4.5L19 7',
  alert: 'M12 3.5l9.5 16.5h-19zM12 10v4.5M12 17.5h.01',
  play: 'M7 4.5v15l12-7.5z',
  stop: 'M6 6l12 12M18 6L6 18',
};

function tone(status: string): string {
  if (status === 'completed') return 'tone-green';
  if (status === 'error') return 'tone-red';
  if (status === 'paused') return 'tone-yellow';
  return '';
}

function StatusIcon({ status }: { status: string }) {
  if (isActive(status)) return <SvgIcon d={ICON.arrow} size={13} className="download-arrow" />;
  if (status === 'paused') return <SvgIcon d={ICON.pause} size={13} className="tone-yellow" />;
  if (status === 'completed') return <SvgIcon d={ICON.check} size={13} className="tone-green" />;
  if (status === 'error') return <SvgIcon d={ICON.alert} size={13} className="tone-red" />;
  return null;
}

interface RowProps {
  entry: Transfer;
  onPause: () => void;
  onResume: () => void;
  onCancel: () => void;
}

export function DownloadRow({ entry, onPause, onResume, onCancel }: RowProps) {
  const { t } = useLocale();
  const active = isActive(entry.status);
  const paused = entry.status === 'paused';
  const label = entry.status === 'completed' ? t('status.complete') : paused ? t('download.pause') : entry.status === 'error' ? t('status.failed') : '';
  return (
    <div className="download-row" data-testid="download-row" data-status={entry.status}>
      <StatusIcon status={entry.status} />
      <span className={`download-name ${tone(entry.status)}`} title={entry.fileName}>
        {displayName(entry.fileName)}
      </span>
      {entry.shardCount !== undefined && entry.shardCount > 1 && (
        <span className="download-shard" data-testid="download-shard">
          shard {entry.shardIndex ?? '?'}/{entry.shardCount}
        </span>
      )}
      {(active || paused) && (
        <>
          <span className="download-track">
            <span className={`download-fill ${paused ? 'paused' : ''}`} style={{ width: `${Math.max(0, Math.min(100, entry.progress))}%` }} />
          </span>
          <span className="download-percent">{entry.progress}%</span>
          {entry.total > 0 && (
            <span className="download-bytes">
              {formatSize(entry.downloaded, true)}/{formatSize(entry.total, true)}
            </span>
          )}
        </>
      )}
      {label && <span className={`download-label ${tone(entry.status)}`}>{label}</span>}
      <span className="download-buttons">
        {active && entry.fileName !== ENGINE_KEY && (
          <button type="button" className="icon-btn" aria-label={t('aria.pause')} onClick={onPause}>
            <SvgIcon d={ICON.pause} size={12} />
          </button>
        )}
        {paused && (
          <button type="button" className="icon-btn" aria-label={t('aria.resume')} onClick={onResume}>
            <SvgIcon d={ICON.play} size={12} />
          </button>
        )}
        {(active || paused) && (
          <button type="button" className="icon-btn" aria-label={t('aria.cancel')} onClick={onCancel}>
            <SvgIcon d={ICON.stop} size={12} />
          </button>
        )}
      </span>
    </div>
  );
}

export function DownloadBar() {
  const { t } = useLocale();
  const { downloads, startDownload, pauseDownload, cancelDownload } = useDownload();
  if (downloads.size === 0) return null;
  const ordered = orderTransfers(downloads);
  const shown = ordered[0];
  const activeCount = ordered.filter((e) => isActive(e.status)).length;
  const resume = () => {
    if (!shown.repo) return;
    void startDownload(shown.repo, shown.files && shown.files.length > 0 ? shown.files : [shown.fileName]);
  };
  return (
    <div className="download-bar" data-testid="download-bar">
      <DownloadRow entry={shown} onPause={() => void pauseDownload()} onResume={resume} onCancel={() => void cancelDownload(shown.files)} />
      {activeCount >= 2 && (
        <span className="download-queue" data-testid="download-queue">
          +{activeCount - 1} {t('download.inQueue')}
        </span>
      )}
    </div>
  );
}
