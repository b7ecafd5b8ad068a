// The chat list and the input row. Only the newest entries are drawn; scrolling to the top draws
// older ones in steps, keeping what was in view where it was. While the list is near its bottom
// it follows new output; once the user scrolls up it stays put and offers a jump back down.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { onNotification } from '../../bridge/notifications';
import { useLocale } from '../../i18n/LocaleProvider';
import { useNavigationStore } from '../../stores/navigation';
import { Glyph } from '../../ui/Glyph';
import { ChatMessage, Skeleton } from './ChatMessage';
import { PARASITE_CLAUDE, type ChatEntry } from './chatRules';
import { ContextMeter } from './ContextMeter';
import { ModelPicker } from './ModelPicker';
import { ToolCallCard } from './ToolCallCard';
import { useUlvaneAgent } from './UlvaneAgentProvider';

export const PAGE_SIZE = 30;
export const PAGING_DELAY_MS = 300;
export const FOLLOW_DISTANCE_PX = 80;

function Notice({ entry }: { entry: Extract<ChatEntry, { type: 'error' | 'cancelled' }> }) {
  const { t } = useLocale();
  const text = entry.i18nKey ? t(entry.i18nKey) : entry.text;
  return (
    <div className={`chat-notice ${entry.type}`} data-testid={`chat-${entry.type}`}>
      {text}
    </div>
  );
}

function ChatList() {
  const { t } = useLocale();
  const { chatOutput, isProcessing, chatEndRef } = useUlvaneAgent();
  const active = useNavigationStore((s) => s.activePage === 'ulvane');
  const [count, setCount] = useState(PAGE_SIZE);
  const [loadingOlder, setLoadingOlder] = useState(false);
  const [jump, setJump] = useState(false);
  const follow = useRef(true);
  const list = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const anchor = useRef<number | null>(null);

  const toBottom = useCallback((smooth = false) => {
    const el = list.current;
    if (!el) return;
    if (smooth && typeof el.scrollTo === 'function') el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
    else el.scrollTop = el.scrollHeight;
  }, []);

  const onScroll = useCallback(() => {
    const el = list.current;
    if (!el) return;
    follow.current = el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_DISTANCE_PX;
    setJump(!follow.current && chatOutput.length > 0);
    if (el.scrollTop <= 0 && count < chatOutput.length && !loadingOlder) setLoadingOlder(true);
  }, [chatOutput.length, count, loadingOlder]);

  useEffect(() => {
    if (!loadingOlder) return;
    const timer = window.setTimeout(() => {
      anchor.current = list.current?.scrollHeight ?? null;
      setCount((c) => Math.min(c + PAGE_SIZE, chatOutput.length));
      setLoadingOlder(false);
    }, PAGING_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [loadingOlder, chatOutput.length]);

  // Older entries drawn above: what was in view stays where it was.
  useLayoutEffect(() => {
    const el = list.current;
    if (anchor.current === null || !el) return;
    el.scrollTop = el.scrollHeight - anchor.current;
    anchor.current = null;
  }, [count]);

  useLayoutEffect(() => {
    if (follow.current) toBottom();
  }, [chatOutput, count, isProcessing, toBottom]);

  useEffect(() => {
    const el = content.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(() => follow.current && toBottom());
    watch.observe(el);
    return () => watch.disconnect();
  }, [toBottom]);

  useEffect(() => {
    if (!active) return;
    follow.current = true;
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => toBottom());
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [active, toBottom]);

  const shown = chatOutput.slice(-count);
  const endsWithAssistant = chatOutput.length > 0 && chatOutput[chatOutput.length - 1].type === 'assistant';
  let lastAssistant = -1;
  shown.forEach((e, i) => e.type === 'assistant' && (lastAssistant = i));

  return (
    <div className="chat-list-wrap">
      <div className="chat-list" ref={list} onScroll={onScroll} data-testid="chat-list">
        <div className="chat-content" ref={content}>
          {loadingOlder && (
            <>
              <Skeleton />
              <Skeleton />
              <Skeleton />
            </>
          )}
          {shown.map((e, i) => {
            const key = chatOutput.length - shown.length + i;
            if (e.type === 'user') return <ChatMessage key={key} role="user" text={e.text} />;
            if (e.type === 'tool_call') return <ToolCallCard key={key} entry={e} />;
            if (e.type === 'assistant')
              return <ChatMessage key={key} role="assistant" text={e.text} streaming={isProcessing && i === lastAssistant && endsWithAssistant} />;
            return <Notice key={key} entry={e} />;
          })}
          {isProcessing && !endsWithAssistant && <ChatMessage role="assistant" text="" streaming />}
          <div ref={chatEndRef} />
        </div>
      </div>
      {jump && (
        <button
          type="button"
          className="chat-jump"
          aria-label={t('aria.scrollToEnd')}
          onClick={() => {
            follow.current = true;
            setJump(false);
            toBottom(true);
          }}
        >
          <Glyph name="chevron" size={16} />
        </button>
      )}
    </div>
  );
}

function InputRow() {
  const { t } = useLocale();
  const { chatInput, setChatInput, chatInputRef, handleChatSend, isProcessing, abortAgent, parasiteAgent, chatOutput, parasiteAvailable } =
    useUlvaneAgent();
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    if (!isProcessing) handleChatSend();
  };
  return (
    <div className="chat-input-row">
      <textarea
        ref={chatInputRef}
        rows={2}
        className="chat-input"
        placeholder={t('ulvane.enterMessage')}
        value={chatInput}
        disabled={isProcessing}
        onChange={(e) => setChatInput(e.target.value)}
        onKeyDown={onKey}
      />
      <div className="chat-input-tools">
        {parasiteAgent !== PARASITE_CLAUDE && <ContextMeter chat={chatOutput} parasiteAvailable={parasiteAvailable} />}
        <ModelPicker />
        {isProcessing ? (
          <button type="button" className="chat-send stop" aria-label={t('aria.stop')} data-testid="chat-stop" onClick={abortAgent}>
            <Glyph name="stop" size={15} />
          </button>
        ) : (
          <button type="button" className="chat-send" aria-label={t('aria.send')} data-testid="chat-send" disabled={!chatInput.trim()} onClick={handleChatSend}>
            <Glyph name="send" size={15} />
          </button>
        )}
      </div>
    </div>
  );
}

export function AgentChatPanel() {
  const { clearChat, selectedServerId } = useUlvaneAgent();
  useEffect(() => onNotification('clear-chat', clearChat), [clearChat]);
  return (
    <div className="agent-chat" data-testid="agent-chat">
      {/* A new target starts a fresh list: newest page, following the end. */}
      <ChatList key={selectedServerId} />
      <InputRow />
    </div>
  );
}
