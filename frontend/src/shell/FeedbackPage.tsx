import { useEffect, useRef, useState } from 'react';
import { readLogTail } from '../bridge/commands';
import { useLocale } from '../i18n/LocaleProvider';
import { Glyph } from '../ui/Glyph';
import { copyText, openExternal } from '../ui/links';
import { useToast } from '../ui/Toast';
import { MIRROR_REPOSITORY, REPOSITORY, SUPPORT_EMAIL } from './updates';

// Copy the recent back-end log lines, then report a problem.
export function FeedbackPage() {
  const { t, locale } = useLocale();
  const { showToast } = useToast();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);

  const copyLogs = async () => {
    try {
      const tail = await readLogTail(30);
      if (!tail) {
        showToast('warning', t('feedback.step1.empty'));
        return;
      }
      if (!(await copyText(tail))) throw new Error('the clipboard refused the text');
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 2000);
      showToast('success', t('feedback.step1.copied'));
    } catch (e) {
      console.error('[Feedback] copyLogTail failed', e);
      showToast('error', t('feedback.step1.failed'));
    }
  };

  const copyEmail = async () => {
    if (await copyText(SUPPORT_EMAIL)) showToast('success', t('feedback.step1.copied'));
    else showToast('error', t('feedback.step1.failed'));
  };

  const simplified = locale === 'zh-Hans';
  return (
    <div className="feedback-page">
      <h2>{t('feedback.title')}</h2>
      <p>{t('feedback.intro')}</p>
      <section className="feedback-box">
        <h3>
          <Glyph name="info" size={15} /> {t('feedback.step1.title')}
        </h3>
        <p>{t('feedback.step1.desc')}</p>
        <button type="button" className="btn" data-testid="copy-logs" onClick={() => void copyLogs()}>
          {copied ? (
            <>
              <Glyph name="check" size={13} /> {t('feedback.step1.copied')}
            </>
          ) : (
            t('feedback.step1.button')
          )}
        </button>
      </section>
      <section className="feedback-box">
        <h3>
          <Glyph name="chevron" size={15} /> {t('feedback.step2.title')}
        </h3>
        <p>{t('feedback.step2.desc')}</p>
        <div className="feedback-buttons">
          <button type="button" className="btn btn-accent" onClick={() => void openExternal(`${REPOSITORY}/issues/new`)}>
            {t('feedback.step2.button')}
          </button>
          {simplified ? (
            <button
              type="button"
              className="btn"
              onClick={() => void openExternal(`${MIRROR_REPOSITORY}/issues/create`)}
            >
              {t('feedback.step2.fallbackButton')}
            </button>
          ) : (
            <button type="button" className="btn" data-testid="support-email" onClick={() => void copyEmail()}>
              {SUPPORT_EMAIL}
            </button>
          )}
        </div>
        <p className="feedback-note">{t('feedback.networkNote')}</p>
      </section>
    </div>
  );
}
