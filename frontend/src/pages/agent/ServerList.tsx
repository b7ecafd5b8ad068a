// The chat targets (this machine and the saved SSH servers), the dialog that adds a server, and
// the notes on turning SSH on.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { decryptSecret, encryptSecret, loadSshServers, sshTestConnection } from '../../bridge/commands';
import type { SshTestResult } from '../../bridge/types';
import { useLocale } from '../../i18n/LocaleProvider';
import { useConfirm } from '../../ui/Confirm';
import { Glyph } from '../../ui/Glyph';
import { ENVELOPE, LOCAL_TARGET, PARASITE_CLAUDE, portFromText, rejectionText } from './chatRules';
import { useUlvaneAgent, type SshEntry } from './UlvaneAgentProvider';

const BULLETS = '•'.repeat(15);

interface DialogValues {
  host: string;
  port: string;
  username: string;
  password: string;
  alias: string;
}
const EMPTY: DialogValues = { host: '', port: '22', username: '', password: '', alias: '' };


function SshServerDialog({
  values,
  setValues,
  result,
  setResult,
  onClose,
  onCancel,
  onSave,
}: {
  values: DialogValues;
  setValues: (v: DialogValues) => void;
  result: SshTestResult | null;
  setResult: (r: SshTestResult | null) => void;
  onClose: () => void;
  onCancel: () => void;
  onSave: () => void;
}) {
  const { t } = useLocale();
  const [testing, setTesting] = useState(false);
  const host = useRef<HTMLInputElement>(null);
  useEffect(() => host.current?.focus(), []);
  const sealed = values.password.startsWith(ENVELOPE);
  const set = (k: keyof DialogValues) => (v: string) => setValues({ ...values, [k]: v });

  const toggleLock = () => {
    const pw = values.password;
    if (!pw) return;
    if (sealed)
      decryptSecret(pw)
        .then((plain) => setValues({ ...values, password: plain || '' }))
        .catch(() => setValues({ ...values, password: '' }));
    else
      encryptSecret(pw)
        .then((env) => setValues({ ...values, password: env }))
        .catch(() => undefined);
  };

  const test = () => {
    setTesting(true);
    setResult(null);
    sshTestConnection(values.host.trim(), portFromText(values.port), values.username.trim(), values.password)
      .then(setResult)
      .catch((e) => setResult({ success: false, message: rejectionText(e) }))
      .finally(() => setTesting(false));
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      onClose();
    }
  };

  return (
    <div className="overlay blur" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div role="dialog" aria-modal="true" className="model-dialog ssh-dialog" data-testid="ssh-dialog" onKeyDown={onKey}>
        <div className="model-dialog-head">
          <h2>
            <span className="accent">&gt;_</span> {t('ulvane.addServer')}
          </h2>
          <button type="button" className="icon-btn" aria-label={t('btn.close')} onClick={onClose}>
            <Glyph name="close" size={14} />
          </button>
        </div>
        <label className="field">
          {t('ulvane.hostIp')}
          <input ref={host} className="input" value={values.host} placeholder={t('ulvane.hostPlaceholder')} onChange={(e) => set('host')(e.target.value)} />
        </label>
        <label className="field">
          <span>
            {t('ulvane.displayName')} <span className="muted">({t('ulvane.optional')})</span>
          </span>
          <input className="input" value={values.alias} placeholder={t('ulvane.displayNamePlaceholder')} onChange={(e) => set('alias')(e.target.value)} />
        </label>
        <label className="field">
          {t('ulvane.port')}
          <input className="input no-spin" type="number" value={values.port} placeholder="22" onChange={(e) => set('port')(e.target.value)} />
        </label>
        <label className="field">
          {t('ulvane.username')}
          <input className="input" value={values.username} placeholder={t('ulvane.userPlaceholder')} onChange={(e) => set('username')(e.target.value)} />
        </label>
        <label className="field">
          {t('ulvane.passwordKey')}
          <span className="input-with-button">
            <input
              className="input"
              value={sealed ? BULLETS : values.password}
              readOnly={sealed}
              placeholder={t('ulvane.passwordPlaceholder')}
              onChange={(e) => set('password')(e.target.value)}
              spellCheck={false}
              autoComplete="off"
            />
            <button type="button" className="icon-btn" data-testid="password-lock" disabled={!values.password} onClick={toggleLock} aria-label={t('aria.encryptPassword')}>
              <Glyph name={sealed ? 'lock' : 'unlock'} size={14} />
            </button>
          </span>
          <span className="field-note" style={{ visibility: sealed ? 'visible' : 'hidden' }}>
            {t('ulvane.encrypted')}
          </span>
        </label>
        <button type="button" className="btn" disabled={testing || !values.host.trim() || !values.username.trim()} onClick={test}>
          {testing ? t('ulvane.testing') : t('ulvane.testConnection')}
        </button>
        {result && (
          <div className={`ssh-result ${result.success ? 'ok' : 'failed'}`} data-testid="ssh-result">
            {result.message}
          </div>
        )}
        <div className="confirm-buttons">
          <button type="button" className="btn" onClick={onCancel}>
            {t('ulvane.cancel')}
          </button>
          <button type="button" className="btn btn-confirm" onClick={onSave}>
            {t('ulvane.addServerBtn')}
          </button>
        </div>
      </div>
    </div>
  );
}

function addressLine(s: SshEntry): string {
  return `${s.username ? `${s.username}@` : ''}${s.host}${s.port !== '22' ? `:${s.port}` : ''}`;
}

export function ServerList() {
  const { t } = useLocale();
  const confirm = useConfirm();
  const { sshServers, selectedServerId, selectServer, isProcessing, parasiteAgent, addSSHServer, removeSSHServer } = useUlvaneAgent();
  const [open, setOpen] = useState(false);
  const [values, setValues] = useState<DialogValues>(EMPTY);
  const [result, setResult] = useState<SshTestResult | null>(null);
  const off = parasiteAgent === PARASITE_CLAUDE;

  const pick = (key: string) => {
    if (!isProcessing) selectServer(key);
  };
  const openEmpty = () => {
    setValues(EMPTY);
    setResult(null);
    setOpen(true);
  };
  const edit = async (s: SshEntry) => {
    let password = '';
    try {
      password = (await loadSshServers()).find((x) => x.id === s.id)?.password ?? '';
    } catch {
      // the user types it again
    }
    setValues({ host: s.host, port: s.port, username: s.username, password, alias: s.alias ?? '' });
    setResult(null);
    setOpen(true);
  };
  const remove = async (s: SshEntry) => {
    const yes = await confirm({
      title: t('ulvane.deleteServerTitle'),
      message: t('ulvane.deleteServerMsg'),
      confirmText: t('btn.delete'),
      cancelText: t('btn.cancel'),
      type: 'danger',
    });
    if (yes) await removeSSHServer(s.id);
  };
  const save = () => {
    const host = values.host.trim();
    if (!host) return;
    const username = values.username.trim();
    const replaced = sshServers.find((s) => s.host === host && s.username === username);
    const alias = values.alias.trim();
    const entry: SshEntry = { id: String(Date.now()), host, port: values.port || '22', username, ...(alias ? { alias } : {}) };
    void addSSHServer(entry, values.password, replaced?.id);
    setValues(EMPTY);
    setResult(null);
    setOpen(false);
  };

  const row = (key: string, label: string, address: string, server?: SshEntry) => {
    const selected = selectedServerId === key;
    return (
      <div
        key={key}
        role="radio"
        aria-checked={selected}
        tabIndex={0}
        data-testid="server-entry"
        className={`server-entry ${selected ? 'selected' : ''} ${isProcessing && !selected ? 'blocked' : ''}`}
        onClick={() => pick(key)}
        onKeyDown={(e) => e.key === 'Enter' && pick(key)}
      >
        <span className={`radio ${selected ? 'on' : ''}`} aria-hidden="true" />
        <div className="server-text">
          <div className="server-label">
            <span>{label}</span>
            {server && (
              <span className="server-actions">
                <button type="button" className="link-btn danger" onClick={(e) => (e.stopPropagation(), void remove(server))}>
                  [{t('btn.delete')}]
                </button>
                <button type="button" className="link-btn" onClick={(e) => (e.stopPropagation(), void edit(server))}>
                  [{t('btn.edit')}]
                </button>
              </span>
            )}
          </div>
          <div className="server-address">{address}</div>
        </div>
      </div>
    );
  };

  return (
    <div className={`server-list ${off ? 'off' : ''}`} data-testid="server-list" aria-disabled={off}>
      {row(LOCAL_TARGET, t('ulvane.local'), '127.0.0.1')}
      {sshServers.map((s) => row(s.id, s.alias || t('ulvane.local'), addressLine(s), s))}
      <button type="button" className="add-server" onClick={openEmpty}>
        + {t('ulvane.addServer')}
      </button>
      {open && (
        <SshServerDialog
          values={values}
          setValues={setValues}
          result={result}
          setResult={setResult}
          onClose={() => setOpen(false)}
          onCancel={() => {
            setResult(null);
            setOpen(false);
          }}
          onSave={save}
        />
      )}
    </div>
  );
}

const GUIDE: readonly { title: string; lines: string[]; bullets: [string, string][] }[] = [
  {
    title: 'Cloud Server',
    lines: ['ssh.cloudDesc'],
    bullets: [['ssh.usernameHint', 'ssh.cloudUsername'], ['ssh.passwordHint', 'ssh.cloudPassword'], ['ssh.ipHint', 'ssh.cloudIp'], ['ssh.portHint', '=22']],
  },
  { title: 'Windows', lines: ['ssh.winNote'], bullets: [] },
  {
    title: 'macOS',
    lines: ['ssh.macStep', 'ssh.macOr', '=sudo systemsetup -setremotelogin on'],
    bullets: [['ssh.usernameHint', 'ssh.macUsername'], ['ssh.passwordHint', 'ssh.macPassword'], ['ssh.ipHint', 'ssh.macIp'], ['ssh.portHint', '=22']],
  },
  {
    title: 'Linux',
    lines: ['=sudo apt install openssh-server', '=sudo systemctl enable --now ssh', 'ssh.linuxNote'],
    bullets: [['ssh.usernameHint', 'ssh.linuxUsername'], ['ssh.passwordHint', 'ssh.linuxPassword'], ['ssh.ipHint', 'ssh.linuxIp'], ['ssh.portHint', '=22']],
  },
  {
    title: 'Android (Termux)',
    lines: ['=pkg install openssh && sshd'],
    bullets: [['ssh.usernameHint', 'ssh.termuxUsername'], ['ssh.passwordHint', 'ssh.termuxPassword'], ['ssh.ipHint', 'ssh.termuxIp'], ['ssh.portHint', '=8022']],
  },
  {
    title: 'iOS (iSH)',
    lines: ['=apk add openssh', '=ssh-keygen -A && /usr/sbin/sshd'],
    bullets: [['ssh.usernameHint', 'ssh.ishUsername'], ['ssh.passwordHint', 'ssh.ishPassword'], ['ssh.ipHint', 'ssh.ishIp'], ['ssh.portHint', '=22']],
  },
];

export function SshGuide() {
  const { t } = useLocale();
  const [open, setOpen] = useState<string | null>(null);
  // "=" marks a fixed text (a command); anything else is a message key.
  const text = (k: string) => (k.startsWith('=') ? k.slice(1) : t(k));
  return (
    <div className="ssh-guide">
      {GUIDE.map((s) => (
        <section key={s.title} className="guide-section">
          <button type="button" className="guide-title" aria-expanded={open === s.title} onClick={() => setOpen(open === s.title ? null : s.title)}>
            {s.title}
          </button>
          {open === s.title && (
            <div className="guide-body">
              {s.lines.map((l) => (
                <p key={l} className={l.startsWith('=') ? 'guide-command' : undefined}>
                  {text(l)}
                </p>
              ))}
              {s.bullets.map(([label, value]) => (
                <p key={label}>{`• ${t(label)} — ${text(value)}`}</p>
              ))}
            </div>
          )}
        </section>
      ))}
    </div>
  );
}
