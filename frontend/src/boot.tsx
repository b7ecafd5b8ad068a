// Runs once when the bundle loads: prepares theme, language, fonts and the brand image, draws
// the first screen, then lets the back end show the window.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { appReady, getSettings } from './bridge/commands';
import { appWindow } from './bridge/shell';
import type { LocaleId } from './bridge/types';
import { candidateLocale, chooseLocale, loadCatalogue, readStoredLocaleTag } from './i18n/locale';
import { LocaleProvider } from './i18n/LocaleProvider';
import { App } from './shell/App';
import { onSystemCloseRequest } from './shell/closeBehavior';
import { ErrorBoundary, showBootFailure } from './shell/ErrorBoundary';
import { useThemeStore } from './stores/theme';

export const FONT_WAIT_MS = 1500;
export const BRAND_WAIT_MS = 1000;
export const BRAND_IMAGE = '/brand/ornel.png';

const FONT_FACES = [
  '400 15px Inter',
  '500 15px Inter',
  '600 15px Inter',
  '700 15px Inter',
  '700 22px "Noto Sans"',
  'italic 700 22px Lora',
  'italic 600 11px Lora',
];

const delay = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));
// A window that is still hidden may draw no frames at all (WebKitGTK stops them), so a frame
// that does not come within a short while counts as drawn.
export const FRAME_WAIT_MS = 100;
const nextFrame = () =>
  Promise.race([new Promise<void>((resolve) => requestAnimationFrame(() => resolve())), delay(FRAME_WAIT_MS)]);

export async function startLocale(): Promise<LocaleId> {
  let locale = candidateLocale(readStoredLocaleTag(), navigator.language);
  try {
    locale = chooseLocale(locale, (await getSettings())?.locale);
  } catch {
    // keep the candidate
  }
  if (locale !== 'en') await loadCatalogue(locale);
  return locale;
}

async function fontsReady(): Promise<void> {
  const fonts = document.fonts;
  if (!fonts) return;
  const all = Promise.all(FONT_FACES.map((f) => fonts.load(f).catch(() => undefined))).then(() => fonts.ready);
  await Promise.race([all, delay(FONT_WAIT_MS)]);
}

async function brandDecoded(): Promise<void> {
  const img = new Image();
  img.src = BRAND_IMAGE;
  if (typeof img.decode !== 'function') return;
  await Promise.race([img.decode().catch(() => undefined), delay(BRAND_WAIT_MS)]);
}

// The shell loads the page with this fragment when its web process ended twice within a minute.
export const WEB_PROCESS_ENDED = '#web-process-ended';

export async function bootApp(): Promise<void> {
  const root = document.getElementById('root');
  if (window.location.hash === WEB_PROCESS_ENDED && root) {
    showBootFailure(root, new Error('The page stopped twice within a minute (its web process ended).'));
    await appReady().catch(() => undefined);
    return;
  }
  try {
    if (navigator.platform.toLowerCase().includes('mac')) document.documentElement.classList.add('is-macos');
    void useThemeStore.getState().init();
    const [locale] = await Promise.all([startLocale(), fontsReady(), brandDecoded()]);
    document.documentElement.lang = locale;
    appWindow.onCloseRequested(onSystemCloseRequest).catch((e) => console.error('[main] Failed to register close handler:', e));
    if (!root) throw new Error('the page has no #root element');
    createRoot(root).render(
      <StrictMode>
        <ErrorBoundary>
          <LocaleProvider initial={locale}>
            <App />
          </LocaleProvider>
        </ErrorBoundary>
      </StrictMode>,
    );
  } catch (e) {
    console.error('[main] boot failed before render:', e);
    if (root) showBootFailure(root, e);
  }
  await nextFrame();
  await nextFrame();
  await appReady().catch(() => undefined);
}
