// Turns a back-end or event error text into a message key, or undefined when no rule knows it.

const anyOf = (text: string, needles: string[]) => needles.some((n) => text.includes(n));
const holdsNumber = (text: string, n: number) => new RegExp(`\\b${n}\\b`).test(text);

export function errorTextToKey(raw: string): string | undefined {
  const trimmed = raw.trim();
  if (trimmed === '') return 'error.requestFailed';
  const s = trimmed.toLowerCase();
  if (anyOf(s, ['abort', 'cancelled', 'canceled'])) return 'error.userCancelled';
  if (anyOf(s, ['10060', 'timed out', 'timeout', '没有回应', '没有正确答复', 'connection timed', 'stream stalled']))
    return 'error.connectionTimeout';
  if (['sse setup error', 'invalid header value', 'text/html'].every((n) => s.includes(n)))
    return 'error.providerReturnedHtml';
  if (
    holdsNumber(s, 401) ||
    holdsNumber(s, 403) ||
    anyOf(s, [
      'unauthorized',
      'forbidden',
      'authentication',
      'auth failed',
      'invalid api key',
      'invalid_api_key',
      'incorrect api key',
      'api key is invalid',
    ])
  )
    return 'error.providerAuthFailed';
  if (holdsNumber(s, 429) || anyOf(s, ['rate limit', 'rate_limit', 'too many requests', 'quota', 'insufficient_quota', 'billing']))
    return 'error.providerRateLimited';
  if (
    holdsNumber(s, 404) ||
    anyOf(s, [
      'invalid url',
      'invalid_url',
      'unsupported protocol',
      'relative url without a base',
      'enotfound',
      'could not resolve',
      'name resolution',
      'no such host',
      'failed to lookup address',
    ]) ||
    (s.includes('not found') && !s.includes('model not found'))
  )
    return 'error.providerEndpointInvalid';
  if (anyOf(s, ['ssh', 'connection refused', 'connection failed', 'host key', 'network is unreachable', 'no route']))
    return 'error.serverUnreachable';
  if (anyOf(s, ['agent start', 'agent failed'])) return 'error.agentFailed';
  if (s.includes('server id')) return 'error.noServerConfig';
  if (anyOf(s, ['no model', 'model data', 'model not found'])) return 'error.noModelSelected';
  return undefined;
}
