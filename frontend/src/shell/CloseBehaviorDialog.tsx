import { useRef, useState } from 'react';
import { useDialogFocus } from '../ui/useDialogFocus';
import { useLocale } from '../i18n/LocaleProvider';
import type { CloseChoice } from './closeBehavior';
import { CLOSE_ANIMATION_MS } from '../ui/Confirm';

interface Props {
  open: boolean;
  onChoice: (choice: CloseChoice) => void;
  onDismiss: () => void;
}

export function CloseBehaviorDialog({ open, ...rest }: Props) {
  return open ? <OpenDialog {...rest} /> : null;
}

function OpenDialog({ onChoice, onDismiss }: Omit<Props, 'open'>) {
  const { t } = useLocale();
  const [closing, setClosing] = useState(false);

  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box, onDismiss);

  // The choice takes effect once the dialog has finished closing.
  const choose = (c: CloseChoice) => {
    setClosing(true);
    window.setTimeout(() => onChoice(c), CLOSE_ANIMATION_MS);
  };
  return (
    <div className={`overlay ${closing ? 'closing' : ''}`} onMouseDown={(e) => e.target === e.currentTarget && onDismiss()}>
      <div ref={box} role="dialog" aria-modal="true" aria-labelledby="close-dialog-title" className="confirm-box close-dialog">
        <h2 id="close-dialog-title" className="confirm-title">
          {t('closeDialog.title')}
        </h2>
        <p className="confirm-message">{t('closeDialog.hint')}</p>
        <div className="confirm-buttons">
          <button type="button" className="btn" onClick={() => choose('quit')}>
            {t('settings.closeDirectly')}
          </button>
          <button type="button" className="btn btn-confirm" onClick={() => choose('tray')}>
            {t('settings.closeToTray')}
          </button>
        </div>
      </div>
    </div>
  );
}
