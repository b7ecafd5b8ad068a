// The agent page's state: the chat of the selected target, the engine (a model for the built-in
// agent, or an installed command-line agent), the saved servers, and the two event streams.
// It wraps the whole shell, so a turn keeps streaming while another page is shown.
import {
  createContext,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
  type RefObject,
} from 'react';
import {
  agentAbort,
  agentReset,
  agentSendMessage,
  encryptSecret,
  getModels,
  loadSshServers,
  parasiteAbort,
  parasiteListInstalled,
  parasiteReset,
  parasiteSendMessage,
  removeSshServer,
  saveSshServer,
} from '../../bridge/commands';
import { onAgentEvent, onParasiteEvent, subscribe } from '../../bridge/events';
import { onNotification } from '../../bridge/notifications';
import type { AgentEvent, ModelConfig, ParasiteEvent } from '../../bridge/types';
import { useLocale } from '../../i18n/LocaleProvider';
import { useNavigationStore } from '../../stores/navigation';
import { useProvided } from '../../ui/context';
import { useToast } from '../../ui/Toast';
import { AbortGate } from './abortGate';
import {
  appendCancelled,
  buildAgentRequest,
  ENVELOPE,
  failureEntry,
  foldAgentEvent,
  foldParasiteEvent,
  LOCAL_TARGET,
  PARASITE_CLAUDE,
  portFromText,
  rejectionText,
  type ChatEntry,
} from './chatRules';
import { ChatSaver, readChat, removeChat } from './chatStorage';

export const AGENT_MODEL_KEY = 'vantreel_agent_model';
export const PARASITE_AGENT_KEY = 'vantreel_parasite_agent';
export const PREFILL_FOCUS_MS = 100;


// A saved server as the page lists it: the password stays in the back end.
export interface SshEntry {
  id: string;
  host: string;
  port: string;
  username: string;
  alias?: string;
}

export interface UlvaneAgentValue {
  models: ModelConfig[];
  agentModel: string | null;
  setAgentModel: (id: string | null) => void;
  chooseEngine: (id: string) => void;
  chatInput: string;
  setChatInput: (text: string) => void;
  chatOutput: ChatEntry[];
  isProcessing: boolean;
  chatInputRef: RefObject<HTMLTextAreaElement>;
  chatEndRef: RefObject<HTMLDivElement>;
  handleChatSend: () => void;
  sendMessage: (text: string) => void;
  sshServers: SshEntry[];
  addSSHServer: (entry: SshEntry, password: string, replacing?: string) => Promise<boolean>;
  removeSSHServer: (id: string) => Promise<boolean>;
  selectedServerId: string;
  selectServer: (key: string) => void;
  parasiteAgent: string | null;
  setParasiteAgent: (id: string | null) => void;
  parasiteAvailable: string[];
  clearChat: () => void;
  abortAgent: () => void;
}

const Context = createContext<UlvaneAgentValue | null>(null);
export const useUlvaneAgent = () => useProvided(Context, 'useUlvaneAgent must be used within an UlvaneAgentProvider');

function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key) || null;
  } catch {
    return null;
  }
}

function writeKey(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // the choice holds for this run
  }
}


export function UlvaneAgentProvider({ children }: { children: ReactNode }) {
  const { t, locale } = useLocale();
  const { showToast } = useToast();
  const activePage = useNavigationStore((s) => s.activePage);
  const prefill = useNavigationStore((s) => s.ulvanePrefill);

  const [models, setModels] = useState<ModelConfig[]>([]);
  const [agentModel, setAgentModelState] = useState<string | null>(() => readKey(AGENT_MODEL_KEY));
  const [storedParasite, setStoredParasite] = useState<string | null>(() => readKey(PARASITE_AGENT_KEY));
  const [parasiteAvailable, setParasiteAvailable] = useState<string[]>([]);
  const [probed, setProbed] = useState(false);
  const [chatInput, setChatInput] = useState('');
  const [chatOutput, setChatOutput] = useState<ChatEntry[]>(() => readChat(LOCAL_TARGET));
  const [isProcessing, setIsProcessing] = useState(false);
  const [selectedServerId, setSelectedServerId] = useState(LOCAL_TARGET);
  const [sshServers, setSshServers] = useState<SshEntry[]>([]);

  const chatInputRef = useRef<HTMLTextAreaElement>(null);
  const chatEndRef = useRef<HTMLDivElement>(null);
  // Mirrors of state that callbacks read at the moment they run.
  const chat = useRef(chatOutput);
  const target = useRef(LOCAL_TARGET);
  const processing = useRef(false);
  const serversRef = useRef(sshServers);
  const cache = useRef(new Map<string, ChatEntry[]>(chatOutput.length > 0 ? [[LOCAL_TARGET, chatOutput]] : []));
  const [saverObject] = useState(() => new ChatSaver());
  const saver = useRef(saverObject);

  // A stored parasite choice counts only while that agent is installed.
  const parasiteAgent = probed && storedParasite && parasiteAvailable.includes(storedParasite) ? storedParasite : null;
  const live = useRef({ models, agentModel, parasiteAgent, locale });
  useLayoutEffect(() => {
    live.current = { models, agentModel, parasiteAgent, locale };
  });

  const setChat = useCallback((update: (old: ChatEntry[]) => ChatEntry[]) => {
    setChatOutput((old) => {
      const next = update(old);
      chat.current = next;
      return next;
    });
  }, []);

  const setProcessing = useCallback((on: boolean) => {
    processing.current = on;
    setIsProcessing(on);
  }, []);

  const [gateObject] = useState(() => new AbortGate());
  const gate = useRef(gateObject);

  const setAgentModel = useCallback((id: string | null) => {
    setAgentModelState(id);
    writeKey(AGENT_MODEL_KEY, id);
  }, []);
  const setParasiteAgent = useCallback((id: string | null) => {
    setStoredParasite(id);
    writeKey(PARASITE_AGENT_KEY, id);
  }, []);

  // Models: at start, on focus and whenever another page changed them.
  const reloadModels = useCallback(() => {
    getModels()
      .then((list) => {
        setModels(list);
        const chosen = live.current.agentModel;
        if (list.length === 0 || (chosen && !list.some((m) => m.internalId === chosen))) setAgentModel(null);
      })
      .catch(() => undefined);
  }, [setAgentModel]);
  useEffect(() => {
    reloadModels();
    window.addEventListener('focus', reloadModels);
    const off = onNotification('models-changed', reloadModels);
    return () => {
      window.removeEventListener('focus', reloadModels);
      off();
    };
  }, [reloadModels]);

  useEffect(() => {
    parasiteListInstalled()
      .then((ids) => setParasiteAvailable(Array.isArray(ids) ? ids : []))
      .catch(() => setParasiteAvailable([]))
      .finally(() => setProbed(true));
    loadSshServers()
      .then((list) => {
        const entries = list.map((s) => ({ id: s.id, host: s.host, port: String(s.port), username: s.username, alias: s.alias }));
        serversRef.current = entries;
        setSshServers(entries);
      })
      .catch(() => undefined);
  }, []);

  // Events land in the chat that is shown, whatever target or engine started the turn.
  useEffect(() => {
    const onEnd = () => {
      gate.current.settle();
      setProcessing(false);
    };
    const agent = subscribe(() =>
      onAgentEvent((e: AgentEvent) => {
        const ends = e.type === 'done' || e.type === 'error';
        if (e.type !== 'done') setChat((old) => foldAgentEvent(old, e).chat);
        if (ends) onEnd();
      }),
    );
    const parasite = subscribe(() =>
      onParasiteEvent((e: ParasiteEvent) => {
        const ends = e.type === 'done' || e.type === 'error';
        if (e.type !== 'done') setChat((old) => foldParasiteEvent(old, e).chat);
        if (ends) onEnd();
      }),
    );
    return () => {
      agent();
      parasite();
    };
  }, [setChat, setProcessing]);

  // Persistence: every change of the chat or the target schedules a write of that target.
  useEffect(() => {
    saver.current.schedule(selectedServerId, chatOutput);
  }, [chatOutput, selectedServerId]);
  useEffect(() => {
    const flush = () => saver.current.flush();
    window.addEventListener('pagehide', flush);
    return () => window.removeEventListener('pagehide', flush);
  }, []);

  // Prefill from other pages, each time the page is shown or the text changes.
  useEffect(() => {
    if (activePage !== 'ulvane' || !prefill) return;
    // The text comes from another page's store, which this page follows.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setChatInput(prefill);
    const timer = window.setTimeout(() => chatInputRef.current?.focus(), PREFILL_FOCUS_MS);
    return () => window.clearTimeout(timer);
  }, [activePage, prefill]);

  const chooseEngine = useCallback(
    (id: string) => {
      const { parasiteAgent: p, agentModel: m } = live.current;
      const before = p ?? m;
      if (before && before !== id) showToast('success', t('ulvane.switchEngineHintReason'), t('ulvane.switchEngineHint'));
      if (id === PARASITE_CLAUDE) {
        setParasiteAgent(PARASITE_CLAUDE);
      } else {
        setAgentModel(id);
        setParasiteAgent(null);
      }
    },
    [setAgentModel, setParasiteAgent, showToast, t],
  );

  const sendMessage = useCallback(
    (raw: string) => {
      const text = raw.trim();
      if (processing.current || !text) return;
      setProcessing(true);
      setChat((old) => [...old, { type: 'user', text }]);
      const fail = (e: unknown) => {
        const entry = failureEntry(rejectionText(e));
        setChat((old) => (entry.type === 'cancelled' ? appendCancelled(old) : [...old, entry]));
        setProcessing(false);
      };
      const { parasiteAgent: p, models: list, agentModel: chosen, locale: loc } = live.current;
      if (p) {
        parasiteSendMessage({ agentId: p, message: text }).catch(fail);
        return;
      }
      const model = list.find((m) => m.internalId === chosen);
      if (!model) {
        setChat((old) => [...old, { type: 'error', text: '', i18nKey: 'error.noModelSelected' }]);
        setProcessing(false);
        return;
      }
      agentSendMessage(buildAgentRequest(text, model, target.current, loc)).catch(fail);
    },
    [setChat, setProcessing],
  );

  const handleChatSend = useCallback(() => {
    const text = chatInput.trim();
    if (!text) return;
    setChatInput('');
    sendMessage(text);
  }, [chatInput, sendMessage]);

  const abortAgent = useCallback(() => {
    if (!gate.current.start(() => setProcessing(false))) return;
    const p = live.current.parasiteAgent;
    const stop = p ? parasiteAbort(p) : agentAbort(target.current);
    stop.catch(() => undefined);
    setChat(appendCancelled);
  }, [setChat, setProcessing]);

  const clearChat = useCallback(() => {
    const key = target.current;
    saver.current.cancel(key);
    setChat(() => []);
    cache.current.delete(key);
    removeChat(key);
    agentReset(key).catch(() => undefined);
    const p = live.current.parasiteAgent;
    if (p) parasiteReset(p).catch(() => undefined);
  }, [setChat]);

  const selectServer = useCallback(
    (key: string) => {
      const from = target.current;
      cache.current.set(from, chat.current);
      saver.current.flush();
      let next = cache.current.get(key);
      if (!next || next.length === 0) {
        next = readChat(key);
        if (next.length > 0) cache.current.set(key, next);
      }
      const shown = next;
      target.current = key;
      setChat(() => shown);
      setSelectedServerId(key);
    },
    [setChat],
  );

  const setServers = useCallback((update: (old: SshEntry[]) => SshEntry[]) => {
    serversRef.current = update(serversRef.current);
    setSshServers(serversRef.current);
  }, []);

  const removeSSHServer = useCallback(
    async (id: string): Promise<boolean> => {
      const before = serversRef.current;
      const at = before.findIndex((s) => s.id === id);
      if (at < 0) return true;
      const removed = before[at];
      setServers((list) => list.filter((s) => s.id !== id));
      try {
        await removeSshServer(id);
      } catch (e) {
        // The server stays saved: it comes back where it was.
        setServers((list) => (list.some((s) => s.id === id) ? list : [...list.slice(0, at), removed, ...list.slice(at)]));
        showToast('error', rejectionText(e), t('ulvane.deleteServerTitle'));
        return false;
      }
      if (target.current === id) selectServer(LOCAL_TARGET);
      return true;
    },
    [selectServer, setServers, showToast, t],
  );

  // Saves the new server first; the one it replaces goes only once the new one is saved.
  const addSSHServer = useCallback(
    async (entry: SshEntry, password: string, replacing?: string): Promise<boolean> => {
      setServers((list) => [...list, entry]);
      try {
        const sealed = password === '' || password.startsWith(ENVELOPE) ? password : await encryptSecret(password);
        await saveSshServer({
          id: entry.id,
          host: entry.host,
          port: portFromText(entry.port),
          username: entry.username,
          password: sealed,
          alias: entry.alias,
        });
      } catch (e) {
        setServers((list) => list.filter((s) => s.id !== entry.id));
        showToast('error', rejectionText(e), t('ulvane.addServer'));
        return false;
      }
      if (replacing) return removeSSHServer(replacing);
      return true;
    },
    [removeSSHServer, setServers, showToast, t],
  );

  const value = useMemo<UlvaneAgentValue>(
    () => ({
      models,
      agentModel,
      setAgentModel,
      chooseEngine,
      chatInput,
      setChatInput,
      chatOutput,
      isProcessing,
      chatInputRef,
      chatEndRef,
      handleChatSend,
      sendMessage,
      sshServers,
      addSSHServer,
      removeSSHServer,
      selectedServerId,
      selectServer,
      parasiteAgent,
      setParasiteAgent,
      parasiteAvailable,
      clearChat,
      abortAgent,
    }),
    [
      models,
      agentModel,
      setAgentModel,
      chooseEngine,
      chatInput,
      chatOutput,
      isProcessing,
      handleChatSend,
      sendMessage,
      sshServers,
      addSSHServer,
      removeSSHServer,
      selectedServerId,
      selectServer,
      parasiteAgent,
      setParasiteAgent,
      parasiteAvailable,
      clearChat,
      abortAgent,
    ],
  );

  return <Context.Provider value={value}>{children}</Context.Provider>;
}
