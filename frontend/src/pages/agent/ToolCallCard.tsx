import { useState } from 'react';
import { Glyph } from '../../ui/Glyph';
import { cutOutput, toolLabel, toolPreview, type ChatEntry } from './chatRules';

type ToolEntry = Extract<ChatEntry, { type: 'tool_call' }>;

const SYMBOLS: Readonly<Record<string, string>> = {
  shell_exec: '$',
  ssh_shell: '⇆',
  file_read: '◧',
  file_write: '✎',
  file_edit: '✎',
  web_fetch: '⇣',
  upload_file: '↑',
  download_file: '↓',
  get_sudo_password: '🔑',
  deploy_plugin_source: '⚙',
};

export function ToolCallCard({ entry }: { entry: ToolEntry }) {
  const [open, setOpen] = useState(false);
  const preview = toolPreview(entry.name, entry.args);
  return (
    <div className={`tool-call ${entry.status}`} data-testid="tool-call" data-status={entry.status}>
      <button type="button" className="tool-call-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="tool-call-symbol">{SYMBOLS[entry.name] ?? '•'}</span>
        <span className="tool-call-label">{toolLabel(entry.name)}</span>
        {preview !== undefined && <span className="tool-call-preview">{preview}</span>}
        <span className="tool-call-status" aria-label={entry.status}>
          {entry.status === 'running' && <span className="spinner" />}
          {entry.status === 'failed' && <Glyph name="close" size={13} />}
          {entry.status === 'done' && <Glyph name="check" size={13} />}
        </span>
      </button>
      {open && (
        <div className="tool-call-body">
          <div className="tool-call-caption">arguments</div>
          <pre className="tool-call-box">{entry.args || '<streaming…>'}</pre>
          {entry.output !== undefined && (
            <>
              <div className="tool-call-caption">output</div>
              <pre className={`tool-call-box output ${entry.status === 'failed' ? 'failed' : ''}`}>{cutOutput(entry.output)}</pre>
            </>
          )}
        </div>
      )}
    </div>
  );
}
