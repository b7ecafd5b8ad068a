// Shown while the agent works and has not written anything yet: a spinning glyph and a word
// typed, held and erased again. On Linux, where the web view's timers run the animation poorly,
// one glyph and one word stay put.
import { useEffect, useState } from 'react';
import { useLocale } from '../../i18n/LocaleProvider';
import { formatThinkingWord, pick, SPINNER_GLYPHS, STILL_GLYPHS, thinkingWords } from './thinkingWords';

export const SPIN_MS = 100;
export const HOLD_MS = 2800;
export const ERASE_MS = 45;
export const TYPE_MS = 70;

export const stillPlatform = () => typeof navigator !== 'undefined' && /Linux/i.test(navigator.userAgent) && !/Android/i.test(navigator.userAgent);

function StillIndicator({ locale }: { locale: string }) {
  const [glyph] = useState(() => pick(STILL_GLYPHS));
  const [word] = useState(() => formatThinkingWord(pick(thinkingWords(locale)), locale));
  return (
    <span className="thinking" data-testid="thinking">
      <span className="thinking-glyph">{glyph}</span> {word}
    </span>
  );
}

function TypingIndicator({ locale }: { locale: string }) {
  const [step, setStep] = useState(0);
  const [word, setWord] = useState(() => formatThinkingWord(pick(thinkingWords(locale)), locale));
  const [shown, setShown] = useState(word.length);
  const [phase, setPhase] = useState<'hold' | 'erase' | 'type'>('hold');

  useEffect(() => {
    const timer = window.setInterval(() => setStep((s) => (s + 1) % SPINNER_GLYPHS.length), SPIN_MS);
    return () => window.clearInterval(timer);
  }, []);

  useEffect(() => {
    let timer: number;
    if (phase === 'hold') timer = window.setTimeout(() => setPhase('erase'), HOLD_MS);
    else if (phase === 'erase') {
      timer = window.setTimeout(() => {
        if (shown > 0) setShown(shown - 1);
        else {
          setWord(formatThinkingWord(pick(thinkingWords(locale)), locale));
          setPhase('type');
        }
      }, ERASE_MS);
    } else {
      timer = window.setTimeout(() => {
        if (shown < word.length) setShown(shown + 1);
        else setPhase('hold');
      }, TYPE_MS);
    }
    return () => window.clearTimeout(timer);
  }, [phase, shown, word, locale]);

  return (
    <span className="thinking" data-testid="thinking">
      <span className="thinking-glyph">{SPINNER_GLYPHS[step]}</span> {Array.from(word).slice(0, shown).join('')}
      {phase !== 'hold' && <span className="thinking-caret" aria-hidden="true" />}
    </span>
  );
}

export function ThinkingIndicator() {
  const { locale } = useLocale();
  // A new locale starts over with a word of its own.
  return stillPlatform() ? <StillIndicator key={locale} locale={locale} /> : <TypingIndicator key={locale} locale={locale} />;
}
