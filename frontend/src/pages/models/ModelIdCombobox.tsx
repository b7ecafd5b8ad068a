import { useEffect, useRef, useState } from 'react';
import { comboSuggestions } from './modelRules';
import { useLocale } from '../../i18n/LocaleProvider';

interface Props {
  value: string;
  options: readonly string[];
  placeholder: string;
  onChange: (v: string) => void;
}

const ROOM_MIN = 160;

export function ModelIdCombobox({ value, options, placeholder, onChange }: Props) {
  const { t } = useLocale();
  // null: the list shows every suggestion; a text: the list is filtered by it.
  const [filter, setFilter] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const [place, setPlace] = useState<{ up: boolean; max: number }>({ up: false, max: 240 });
  const wrap = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const hasOptions = options.length > 0;
  const shown = open && hasOptions ? comboSuggestions(options, filter) : [];

  const show = (typed: string | null) => {
    if (!hasOptions) return;
    setFilter(typed);
    setHighlight(-1);
    setOpen(true);
  };
  const take = (v: string) => {
    onChange(v);
    setOpen(false);
    input.current?.blur();
  };

  useEffect(() => {
    if (!open) return;
    const measure = () => {
      const r = wrap.current?.getBoundingClientRect();
      if (!r) return;
      const below = window.innerHeight - r.bottom;
      const up = below < ROOM_MIN && r.top > below;
      const room = (up ? r.top : below) - 8;
      setPlace({ up, max: Math.max(80, Math.min(240, room)) });
    };
    measure();
    const outside = (e: MouseEvent) => wrap.current && !wrap.current.contains(e.target as Node) && setOpen(false);
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    document.addEventListener('mousedown', outside);
    return () => {
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
      document.removeEventListener('mousedown', outside);
    };
  }, [open]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      if (!open) show(null);
      else setHighlight((h) => Math.min(shown.length - 1, h + 1));
    } else if (e.key === 'ArrowUp' && open) {
      e.preventDefault();
      setHighlight((h) => Math.max(0, h - 1));
    } else if (e.key === 'Enter' && open && highlight >= 0 && shown[highlight] !== undefined) {
      e.preventDefault();
      take(shown[highlight]);
    } else if (e.key === 'Escape' && open) {
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
    }
  };

  return (
    <div className="combobox" ref={wrap}>
      <input
        ref={input}
        value={value}
        placeholder={placeholder}
        role={hasOptions ? 'combobox' : undefined}
        aria-expanded={hasOptions ? shown.length > 0 : undefined}
        onFocus={() => show(null)}
        onClick={() => show(null)}
        onChange={(e) => {
          onChange(e.target.value);
          show(e.target.value);
        }}
        onKeyDown={onKeyDown}
      />
      {hasOptions && (
        <button type="button" className="combo-arrow" aria-label={t('aria.modelIdSuggestions')} onClick={() => (open ? setOpen(false) : show(null))}>
          ▾
        </button>
      )}
      {shown.length > 0 && (
        <ul className={`combo-list thin-scroll ${place.up ? 'up' : ''}`} role="listbox" style={{ maxHeight: place.max }}>
          {shown.map((o, k) => (
            <li
              key={o}
              role="option"
              aria-selected={o === value}
              className={`${k === highlight ? 'highlight' : ''} ${o === value ? 'current' : ''}`}
              onMouseEnter={() => setHighlight(k)}
              onMouseDown={(e) => {
                e.preventDefault();
                take(o);
              }}
            >
              {o}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
