// The dialog for the user's own llama-server command: the executable on the first line, one
// argument per line.
import { useCallback, useEffect, useState } from 'react';
import { clearLlmCustomCommand, getLlmCustomCommand, getLlmDefaultCommand, setLlmCustomCommand } from '../../bridge/commands';
import { useLocale } from '../../i18n/LocaleProvider';
import { useLocalServer } from './LocalServerProvider';
import { commandText, fallbackCommandText, MODEL_PLACEHOLDER, modelChosenBy, parseCommandText } from './serverRules';

interface Props {
  port: number;
  gpuLayers: number;
  contextSize: number;
  onSetChange: (set: boolean) => void;
  onError: (e: unknown) => void;
  onClose: () => void;
}

export function CustomCommandEditor({ port, gpuLayers, contextSize, onSetChange, onError, onClose }: Props) {
  const { t } = useLocale();
  const { selectedModelPath, setSelectedModelPath } = useLocalServer();
  const [text, setText] = useState('');
  const model = selectedModelPath ?? MODEL_PLACEHOLDER;

  const defaultText = useCallback(async () => {
    try {
      const cmd = await getLlmDefaultCommand(selectedModelPath ?? '', port, gpuLayers, contextSize);
      return commandText(cmd, model);
    } catch {
      return fallbackCommandText(model, port, contextSize);
    }
  }, [selectedModelPath, model, port, gpuLayers, contextSize]);

  // The text the dialog opens with: the saved command, else the default one.
  useEffect(() => {
    let live = true;
    void (async () => {
      const fallback = await defaultText();
      let shown = fallback;
      try {
        const saved = await getLlmCustomCommand();
        if (saved) shown = commandText(saved, model);
      } catch (e) {
        if (live) onError(e);
      }
      if (live) setText(shown);
    })();
    return () => {
      live = false;
    };
    // Read once when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const save = async () => {
    const cmd = parseCommandText(text);
    try {
      if (!cmd) {
        await clearLlmCustomCommand();
        onSetChange(false);
      } else {
        await setLlmCustomCommand(cmd.exe, cmd.args);
        onSetChange(true);
        const chosen = modelChosenBy(cmd, selectedModelPath);
        if (chosen) setSelectedModelPath(chosen);
      }
      onClose();
    } catch (e) {
      onError(e);
    }
  };

  const reset = async () => {
    try {
      await clearLlmCustomCommand();
      onSetChange(false);
      setText(await defaultText());
    } catch (e) {
      onError(e);
    }
  };

  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div role="dialog" aria-modal="true" aria-label={t('server.customCmdTitle')} className="model-dialog command-dialog" data-testid="custom-command-editor">
        <h2 className="dialog-title">{t('server.customCmdTitle')}</h2>
        <p className="muted dialog-desc">{t('server.customCmdDesc')}</p>
        <textarea className="command-text" rows={10} spellCheck={false} value={text} onChange={(e) => setText(e.target.value)} aria-label={t('server.customCmdTitle')} />
        <div className="confirm-buttons">
          <button type="button" className="btn" onClick={() => void reset()}>
            {t('server.customCmdReset')}
          </button>
          <span className="action-spacer" />
          <button type="button" className="btn" onClick={onClose}>
            {t('btn.close')}
          </button>
          <button type="button" className="btn btn-confirm" onClick={() => void save()}>
            {t('btn.save')}
          </button>
        </div>
      </div>
    </div>
  );
}
