// Whether a newer release exists, and where the user downloads one by hand.
import { getAppVersion } from '../bridge/shell';

export const WEBSITE = 'https://vantreel.app';
export const CHINA_WEBSITE = 'https://vantreel.cn';
export const VERSION_INDEX_PATH = '/api/version/index.json';
export const REPOSITORY = 'https://github.com/vantreel/vantreel';
export const MIRROR_REPOSITORY = 'https://gitcode.com/vantreel/vantreel';
export const SUPPORT_EMAIL = 'support@vantreel.app';
export const INDEX_TIMEOUT_MS = 10_000;

function versionParts(text: string): number[] | null {
  const parts = text.replace(/^v/, '').split('.');
  if (parts.length < 3 || parts.some((p) => !/^\d+$/.test(p))) return null;
  return parts.slice(0, 3).map(Number);
}

// True when `remote` is newer than `current` by their first three dotted numbers.
export function isNewerVersion(remote: string, current: string): boolean {
  const r = versionParts(remote);
  const c = versionParts(current);
  if (!r || !c) return false;
  for (let i = 0; i < 3; i++) if (r[i] !== c[i]) return r[i] > c[i];
  return false;
}

// The `version` of the maker's version index; null on any failure, and after 10 s.
export async function fetchRemoteVersion(indexUrl = WEBSITE + VERSION_INDEX_PATH): Promise<string | null> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), INDEX_TIMEOUT_MS);
  try {
    const reply = await fetch(indexUrl, { signal: abort.signal });
    if (!reply.ok) return null;
    const body: unknown = await reply.json();
    const version = (body as { version?: unknown } | null)?.version;
    return typeof version === 'string' && version !== '' ? version : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

export async function readAppVersion(): Promise<string> {
  try {
    return (await getAppVersion()) ?? '';
  } catch {
    return '';
  }
}

// What the settings dialog shows under UPDATES. A check that did not get a version to compare
// (no network, a failing reply, no version of our own) is a failure, never "latest".
export type UpdateCheck = { kind: 'latest' } | { kind: 'available'; version: string } | { kind: 'failed' };

export async function checkForUpdate(current: string, indexUrl?: string): Promise<UpdateCheck> {
  if (!current) return { kind: 'failed' };
  const remote = await fetchRemoteVersion(indexUrl);
  if (remote === null) return { kind: 'failed' };
  return isNewerVersion(remote, current) ? { kind: 'available', version: remote } : { kind: 'latest' };
}

// Run once after the first tool scan: the newer remote version, or null.
export async function startupUpdateCheck(): Promise<string | null> {
  const [current, remote] = await Promise.all([readAppVersion(), fetchRemoteVersion()]);
  if (!current || !remote) return null;
  return isNewerVersion(remote, current) ? remote : null;
}

export function downloadPage(locale: string): string {
  return locale.startsWith('zh') ? `${CHINA_WEBSITE}/download/` : WEBSITE;
}
