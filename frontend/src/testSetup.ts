// Unit tests never reach past this machine. A fetch of anything but a loopback address fails at
// once, as it would offline, and names the address; a test that needs an answer stubs fetch
// itself (vi.stubGlobal), which takes precedence while it lasts.
const realFetch = globalThis.fetch.bind(globalThis);

function addressOf(input: RequestInfo | URL): string {
  if (typeof input === 'string') return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

export function isLoopbackUrl(url: string): boolean {
  let host: string;
  try {
    host = new URL(url, globalThis.location?.href ?? 'http://localhost/').hostname;
  } catch {
    return false;
  }
  return host === 'localhost' || host === '[::1]' || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

globalThis.fetch = ((input: RequestInfo | URL, init?: RequestInit) => {
  const url = addressOf(input);
  if (!isLoopbackUrl(url)) return Promise.reject(new TypeError(`no network in unit tests: ${url}`));
  return realFetch(input, init);
}) as typeof fetch;
