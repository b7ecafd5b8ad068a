import { useEffect, useState } from 'react';
import { getUlvaneHints } from '../../bridge/commands';
import { useLocale } from '../../i18n/LocaleProvider';
import { useNavigationStore } from '../../stores/navigation';
import { useToolScanStore } from '../../stores/toolScan';
import { toolDisplayName } from '../apps/appRules';
import { FIXED_HINTS, hintKey, parseHints, type Hint } from './chatRules';
import { ServerList, SshGuide } from './ServerList';
import { useUlvaneAgent } from './UlvaneAgentProvider';

type Tab = 'commands' | 'servers' | 'guide';
const TABS: readonly { id: Tab; key: string }[] = [
  { id: 'commands', key: 'ulvane.quickCommands' },
  { id: 'servers', key: 'ulvane.servers' },
  { id: 'guide', key: 'ulvane.sshGuide' },
];

export function HintChips() {
  const { t, locale } = useLocale();
  const { setChatInput, selectedServerId } = useUlvaneAgent();
  const tools = useToolScanStore((s) => s.detectedTools);
  const [hints, setHints] = useState<Hint[]>([...FIXED_HINTS]);

  // Loaded again each time the tab is shown (it mounts with the tab).
  useEffect(() => {
    let live = true;
    getUlvaneHints()
      .then((text) => live && setHints([...FIXED_HINTS, ...parseHints(text)]))
      .catch(() => live && setHints([...FIXED_HINTS]));
    return () => {
      live = false;
    };
  }, []);

  const chips = hints.flatMap((h, i) => {
    const key = hintKey(h, selectedServerId);
    const text = t(key);
    if (!text || text === key) return [];
    const tool = h.agent ? tools.find((x) => x.name === h.agent) : undefined;
    const name = tool ? toolDisplayName(tool, locale) : (h.agent ?? '');
    return [{ id: `${i}-${h.action}`, text: text.replace('{agent}', name) }];
  });

  return (
    <div className="hint-chips" data-testid="hint-chips">
      {chips.map((c) => (
        <button type="button" key={c.id} className="hint-chip" onClick={() => setChatInput(c.text)}>
          {c.text}
        </button>
      ))}
    </div>
  );
}

export function AgentSidePanel() {
  const { t } = useLocale();
  const [tab, setTab] = useState<Tab>('commands');
  const active = useNavigationStore((s) => s.activePage === 'ulvane');
  return (
    <div className="agent-side" data-testid="agent-side">
      <div className="agent-tabs" role="tablist">
        {TABS.map((x) => (
          <button
            key={x.id}
            type="button"
            role="tab"
            aria-selected={tab === x.id}
            className={`agent-tab ${tab === x.id ? 'active' : ''}`}
            onClick={() => setTab(x.id)}
          >
            {t(x.key)}
          </button>
        ))}
      </div>
      <div className="agent-tab-body">
        {tab === 'commands' && active && <HintChips />}
        {tab === 'servers' && <ServerList />}
        {tab === 'guide' && <SshGuide />}
      </div>
    </div>
  );
}
