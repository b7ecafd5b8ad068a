// One message of the chat. The model's answers are GitHub-flavoured Markdown, shown without any
// of the markup the model might write: raw HTML stays text, links open with the system only for
// web and mail addresses, and images are shown as links so that no address is ever fetched.
import { memo, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { Glyph } from '../../ui/Glyph';
import { copyText, openExternal } from '../../ui/links';
import { cleanAssistantText, cut } from './chatRules';
import { stillPlatform, ThinkingIndicator } from './ThinkingIndicator';
import { useLocale } from '../../i18n/LocaleProvider';

export const COPIED_MS = 1500;
const LINK_SCHEMES = /^(https?:|mailto:)/i;

export function isChatLink(href: string | undefined): href is string {
  return !!href && LINK_SCHEMES.test(href.trim());
}

function ChatLink({ href, children }: { href?: string; children: ReactNode }) {
  const open = isChatLink(href);
  return (
    <a
      href={open ? href : undefined}
      className={open ? 'chat-link' : 'chat-link refused'}
      onClick={(e) => {
        e.preventDefault();
        if (open) void openExternal(href);
      }}
    >
      {children}
    </a>
  );
}

function CodeBlock({ children }: { children?: ReactNode }) {
  const { t } = useLocale();
  const ref = useRef<HTMLPreElement>(null);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), COPIED_MS);
    return () => window.clearTimeout(timer);
  }, [copied]);
  const copy = useCallback(() => {
    const text = (ref.current?.textContent ?? '').replace(/\n$/, '');
    void copyText(text).then((ok) => ok && setCopied(true));
  }, []);
  return (
    <div className="md-code">
      <button type="button" className="md-copy" aria-label={t('aria.copyCode')} onClick={copy}>
        <Glyph name={copied ? 'check' : 'copy'} size={13} />
      </button>
      <pre ref={ref}>{children}</pre>
    </div>
  );
}

const components: Components = {
  a: ({ href, children }) => <ChatLink href={href}>{children}</ChatLink>,
  // An image is named, never loaded.
  img: ({ src, alt }) => (
    <ChatLink href={typeof src === 'string' ? src : undefined}>{`🖼 ${alt || (typeof src === 'string' ? src : '')}`}</ChatLink>
  ),
  pre: ({ children }) => <CodeBlock>{children}</CodeBlock>,
};

export const MarkdownText = memo(function MarkdownText({ text }: { text: string }) {
  return (
    <Markdown remarkPlugins={[remarkGfm]} components={components} skipHtml={false}>
      {text}
    </Markdown>
  );
});

export function ChatMessage({ role, text, streaming = false }: { role: 'user' | 'assistant'; text: string; streaming?: boolean }) {
  if (role === 'user') {
    return (
      <div className="chat-row user">
        <div className="chat-bubble user" data-testid="user-message">
          {cut(text)}
        </div>
      </div>
    );
  }
  const clean = cleanAssistantText(text);
  if (!clean) {
    return streaming ? (
      <div className="chat-row assistant">
        <ThinkingIndicator />
      </div>
    ) : null;
  }
  return (
    <div className="chat-row assistant">
      <div className="chat-bubble assistant markdown" data-testid="assistant-message">
        <MarkdownText text={cut(clean)} />
        {streaming && <span className={`chat-caret ${stillPlatform() ? 'still' : ''}`} aria-hidden="true" />}
      </div>
    </div>
  );
}

export function Skeleton() {
  return (
    <div className="chat-skeleton" aria-hidden="true">
      <span style={{ width: '80%' }} />
      <span style={{ width: '60%' }} />
      <span style={{ width: '40%' }} />
    </div>
  );
}
