// The list of engine builds to install, newest first; a row starts the install.
import type { EngineReleaseOption } from '../../bridge/types';
import { useLocale } from '../../i18n/LocaleProvider';
import { buildLabel } from './serverRules';

export function EnginePicker({ options, onPick, onClose }: { options: EngineReleaseOption[]; onPick: (o: EngineReleaseOption) => void; onClose: () => void }) {
  const { t } = useLocale();
  const newest = options[0]?.tag;
  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div role="dialog" aria-modal="true" aria-label={t('server.enginePicker.title')} className="model-dialog engine-picker" data-testid="engine-picker">
        <h2 className="dialog-title">{t('server.enginePicker.title')}</h2>
        <p className="muted dialog-desc">{t('server.enginePicker.hint')}</p>
        <ul className="release-list">
          {options.map((o, i) => (
            <li key={`${o.tag}-${o.assetName}-${i}`}>
              <button type="button" className="release-row" onClick={() => onPick(o)}>
                <b>{buildLabel(o.cudaVersion, o.assetName)}</b>
                <span> · {o.tag}</span>
                {o.tag === newest && <span className="accent release-latest">{t('server.enginePicker.latest')}</span>}
              </button>
            </li>
          ))}
        </ul>
        <div className="confirm-buttons">
          <button type="button" className="btn" onClick={onClose}>
            {t('btn.cancel')}
          </button>
        </div>
      </div>
    </div>
  );
}
