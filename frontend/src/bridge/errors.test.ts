import { describe, expect, it } from 'vitest';
import { errorTextToKey } from './errors';

describe('errorTextToKey', () => {
  it.each([
    ['   \n', 'error.requestFailed'],
    ['Request cancelled, stream timeout', 'error.userCancelled'],
    ['Cancelled by user', 'error.userCancelled'],
    ['os error 10060', 'error.connectionTimeout'],
    ['Stream stalled after 30s', 'error.connectionTimeout'],
    ['服务器没有回应', 'error.connectionTimeout'],
    ['SSE setup error: invalid header value: text/html; charset=utf-8', 'error.providerReturnedHtml'],
    ['text/html in SSE setup error', undefined],
    ['HTTP 401 Unauthorized', 'error.providerAuthFailed'],
    ['status 403', 'error.providerAuthFailed'],
    ['Incorrect API key provided', 'error.providerAuthFailed'],
    ['code 4012 from upstream', undefined],
    ['HTTP 429', 'error.providerRateLimited'],
    ['insufficient_quota', 'error.providerRateLimited'],
    ['HTTP 404', 'error.providerEndpointInvalid'],
    ['getaddrinfo ENOTFOUND api.example', 'error.providerEndpointInvalid'],
    ['page not found', 'error.providerEndpointInvalid'],
    ['model not found: gpt-x', 'error.noModelSelected'],
    ['Connection failed: Connection timed out or refused', 'error.connectionTimeout'],
    ['Connection refused', 'error.serverUnreachable'],
    ['ssh handshake failed', 'error.serverUnreachable'],
    ['Agent failed to run', 'error.agentFailed'],
    ['missing server id', 'error.noServerConfig'],
    ['No model configured', 'error.noModelSelected'],
    ['something else entirely', undefined],
  ])('%j gives %s', (text, key) => {
    expect(errorTextToKey(text)).toBe(key);
  });
});
