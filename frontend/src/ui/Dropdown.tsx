import { useEffect, useRef, useState } from 'react';
import { Glyph, type GlyphName } from './Glyph';

export interface DropdownOption {
  id: string;
  label: string;
  // A glyph of the project's own set before the label.
  icon?: GlyphName;
}

interface Props {
  value: string;
  options: DropdownOption[];
  onChange: (id: string) => void;
  disabled?: boolean;
  openUpwards?: boolean;
  accent?: 'green' | 'blue';
  label?: string;
}

export function Dropdown({ value, options, onChange, disabled = false, openUpwards = false, accent = 'green', label }: Props) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  const current = options.find((o) => o.id === value);
  return (
    <div ref={root} className={`dropdown dropdown-${accent} ${disabled ? 'disabled' : ''}`}>
      <button
        type="button"
        className="dropdown-button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={label}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
      >
        <span>
          {current?.icon && <Glyph name={current.icon} size={13} className="dropdown-icon" />}
          {current ? current.label : '...'}
        </span>
        <Glyph name="chevron" size={14} className={open ? 'flipped' : ''} />
      </button>
      {open && (
        <ul role="listbox" className={`dropdown-list ${openUpwards ? 'up' : 'down'}`}>
          {options.map((o) => (
            <li
              key={o.id}
              role="option"
              aria-selected={o.id === value}
              className={o.id === value ? 'current' : ''}
              onClick={() => {
                onChange(o.id);
                setOpen(false);
              }}
            >
              {o.label}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
