import { useEffect, useRef, useState } from 'react';
import { useLocale } from '../../i18n/LocaleProvider';
import { Glyph } from '../../ui/Glyph';
import { ModelIcon } from '../icons';
import { PARASITE_CLAUDE } from './chatRules';
import { useUlvaneAgent } from './UlvaneAgentProvider';

export function ModelPicker() {
  const { t } = useLocale();
  const { models, agentModel, parasiteAgent, parasiteAvailable, chooseEngine } = useUlvaneAgent();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const current = parasiteAgent ?? agentModel;
  const model = models.find((m) => m.internalId === current);
  const claudeInstalled = parasiteAvailable.includes(PARASITE_CLAUDE);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const choose = (id: string) => {
    setOpen(false);
    if (id !== current) chooseEngine(id);
  };

  return (
    <div className="model-picker" ref={root}>
      <button type="button" className="model-picker-button" data-testid="model-picker" aria-haspopup="listbox" aria-expanded={open} onClick={() => setOpen(!open)}>
        {current === PARASITE_CLAUDE ? (
          <>
            <img src="./icons/tools/claudecode.svg" alt="" className="model-picker-icon" />
            <span className="model-picker-name">Claude Code</span>
          </>
        ) : model ? (
          <>
            <ModelIcon name={model.name} modelId={model.modelId} className="model-picker-icon" />
            <span className="model-picker-name">{model.name}</span>
          </>
        ) : (
          <span className="model-picker-name">{t('ulvane.selectModel')}</span>
        )}
        <Glyph name="chevron" size={12} />
      </button>
      {open && (
        <ul className="model-picker-list" role="listbox">
          {models.map((m) => (
            <li key={m.internalId} role="option" aria-selected={m.internalId === current}>
              <button type="button" onClick={() => choose(m.internalId)}>
                <ModelIcon name={m.name} modelId={m.modelId} className="model-picker-icon" />
                <span className="model-picker-name">{m.name}</span>
                {m.internalId === current && <Glyph name="check" size={13} />}
              </button>
            </li>
          ))}
          {models.length > 0 && <li className="model-picker-divider" role="separator" />}
          <li role="option" aria-selected={current === PARASITE_CLAUDE} aria-disabled={!claudeInstalled}>
            <button type="button" disabled={!claudeInstalled} onClick={() => claudeInstalled && choose(PARASITE_CLAUDE)}>
              <img src="./icons/tools/claudecode.svg" alt="" className="model-picker-icon" />
              <span className="model-picker-name">Claude Code</span>
              {!claudeInstalled && <span className="muted">{t('status.notInstalled')}</span>}
              {current === PARASITE_CLAUDE && <Glyph name="check" size={13} />}
            </button>
          </li>
        </ul>
      )}
    </div>
  );
}
