// The render-error and boot-failure screens speak the user's language without the catalogue,
// which may be what failed.
import type { LocaleId } from '../bridge/types';
import { readStoredLocaleTag, resolveLocale } from '../i18n/locale';

export interface FailureTexts {
  title: string;
  body: string;
  copy: string;
  reload: string;
  bootTitle: string;
}

export const FAILURE_TEXTS: Record<LocaleId, FailureTexts> = {
  en: {
    title: 'Something went wrong',
    body: 'The app hit an unexpected error. Copy the details below, send them to us, then reload.',
    copy: 'Copy error',
    reload: 'Reload',
    bootTitle: 'Startup failed',
  },
  'zh-Hans': {
    title: '应用出错了',
    body: '界面遇到一个未处理的错误。复制下面的错误信息发给我们,然后重新加载即可。',
    copy: '复制错误信息',
    reload: '重新加载',
    bootTitle: '启动失败',
  },
  'zh-Hant': {
    title: '應用程式發生錯誤',
    body: '介面發生未處理的錯誤。請複製下方的錯誤資訊傳給我們,然後重新載入。',
    copy: '複製錯誤資訊',
    reload: '重新載入',
    bootTitle: '啟動失敗',
  },
  ja: {
    title: 'エラーが発生しました',
    body: '画面で予期しないエラーが発生しました。下のエラー情報をコピーして送信し、再読み込みしてください。',
    copy: 'エラーをコピー',
    reload: '再読み込み',
    bootTitle: '起動に失敗しました',
  },
};

// The storage key, else the document's language, else the browser's.
export function failureLocale(): LocaleId {
  const tag = readStoredLocaleTag() || document.documentElement.lang || navigator.language;
  return resolveLocale(tag);
}

export function errorDetails(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}\n\n${error.stack ?? '(no stack)'}`;
  return String(error);
}
