// Opening web links in the user's own programs, and putting text on the clipboard.
import { openWithSystem } from '../bridge/shell';

// The one allow-list of link schemes every page uses.
const ALLOWED_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

export function isOpenableLink(link: string): boolean {
  try {
    return ALLOWED_SCHEMES.has(new URL(link.trim()).protocol);
  } catch {
    return false;
  }
}

// Opens the link through the shell; if the shell refuses, in a new window of the web view.
// Links of any other scheme (file:, javascript:, custom schemes, relative paths) are refused.
export async function openExternal(link: string): Promise<boolean> {
  if (!isOpenableLink(link)) {
    console.warn('[App] refused to open a link that is not http, https, mailto or tel');
    return false;
  }
  const url = link.trim();
  try {
    await openWithSystem(url);
    return true;
  } catch {
    return window.open(url, '_blank', 'noopener,noreferrer') !== null;
  }
}

export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall through to the copy command
  }
  const area = document.createElement('textarea');
  try {
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.left = '-9999px';
    area.style.top = '0';
    document.body.appendChild(area);
    area.select();
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}
