import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { translatorFor } from '../i18n';
import { ApiClient, ApiError } from './client';
import {
  getEmail,
  getRecent,
  getStats,
  getStatus,
  searchEmails,
  signOut,
  startArchive,
  startSignIn,
} from './endpoints';
import { describeError, isOfflineError } from './errors';
import { never, startTestServer, type TestServer } from './testServer';

let server: TestServer;
beforeAll(async () => {
  server = await startTestServer();
});
afterAll(() => server.close());
afterEach(() => {
  server.requests.length = 0;
  server.handler = () => ({ json: {} });
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const TOKEN = 'tok-abc_123';

describe('requests of the endpoint table', () => {
  it.each([
    ['stats', (c: ApiClient) => getStats(c), 'GET', '/api/stats', ''],
    ['status', (c: ApiClient) => getStatus(c), 'GET', '/api/status', ''],
    ['recent', (c: ApiClient) => getRecent(c, 'all'), 'GET', '/api/recent?limit=10000&db=all', ''],
    [
      'search with space, ampersand and non-ASCII',
      (c: ApiClient) => searchEmails(c, "a b&c=d*-._~'é", 'inbox'),
      'GET',
      "/api/search?query=a+b%26c%3Dd*-._%7E%27%C3%A9&limit=200&db=inbox",
      '',
    ],
    ['email with "/" in its id', (c: ApiClient) => getEmail(c, 'a/b c+d', 'sent'), 'GET', '/api/email/a%2Fb%20c%2Bd?db=sent', ''],
    ['sign-in', (c: ApiClient) => startSignIn(c), 'POST', '/api/auth/start', ''],
    ['logout', (c: ApiClient) => signOut(c), 'POST', '/api/auth/logout', ''],
    [
      'archive',
      (c: ApiClient) => startArchive(c),
      'POST',
      '/api/archive',
      '{"limit":50000,"folder":"Inbox","with_attachments":true,"full_history":true}',
    ],
  ])('%s', async (_, call, method, url, body) => {
    await call(new ApiClient(server.origin, TOKEN));
    await call(new ApiClient(server.origin, ''));
    const [withToken, withoutToken] = server.requests;
    for (const request of [withToken!, withoutToken!]) {
      expect(request.method).toBe(method);
      expect(request.url).toBe(url);
      expect(request.body).toBe(body);
      expect(request.headers['content-type']).toBe('application/json');
    }
    expect(withToken!.headers.authorization).toBe(`Bearer ${TOKEN}`);
    expect(withoutToken!.headers).not.toHaveProperty('authorization');
  });

  it('asks for a ticket and builds the ticketed URL without fetching it', async () => {
    server.handler = () => ({ json: { ticket: 't/k+=' } });
    const client = new ApiClient(server.origin, TOKEN);
    const url = await client.attachmentUrl('x/y', 'all');
    expect(url).toBe(`${server.origin}/api/attachment/x%2Fy?db=all&t=t%2Fk%2B%3D`);
    expect(server.requests.map((r) => [r.method, r.url, r.body])).toEqual([
      ['POST', '/api/attachment/x%2Fy/ticket?db=all', ''],
    ]);
    expect(server.requests[0]!.headers.authorization).toBe(`Bearer ${TOKEN}`);
  });

  it('fails a ticket answer without a ticket', async () => {
    await expect(new ApiClient(server.origin, '').attachmentUrl(7, 'all')).rejects.toThrow(/ticket/);
  });

  it('with an empty base requests the path on the page origin', async () => {
    const realFetch = globalThis.fetch;
    // What a browser does with a relative URL: resolve it against the page.
    vi.stubGlobal('fetch', (input: string, init: RequestInit) => realFetch(new URL(input, server.origin), init));
    await getRecent(new ApiClient('', ''), 'all');
    expect(server.requests[0]!.url).toBe('/api/recent?limit=10000&db=all');
    expect(server.requests[0]!.headers).not.toHaveProperty('authorization');
  });

  it('returns the parsed body and fails on a 2xx body that is not JSON', async () => {
    server.handler = () => ({ json: { total_emails: 3 } });
    await expect(getStats(new ApiClient(server.origin, ''))).resolves.toEqual({ total_emails: 3 });
    for (const raw of ['', 'not json']) {
      server.handler = () => ({ raw });
      const failure = await getStats(new ApiClient(server.origin, '')).catch((e: unknown) => e);
      expect(failure).toBeInstanceOf(SyntaxError);
    }
  });
});

describe('time limits', () => {
  it('fails with the marker and no response', async () => {
    server.handler = never;
    const failure = await new ApiClient(server.origin, '').request('/slow', {}, 30).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ message: 'larkspire:timeout' });
    expect((failure as ApiError).response).toBeUndefined();
    expect(isOfflineError(failure)).toBe(true);
  });

  it.each([
    ['an ordinary request', getStats, 15000],
    ['the sign-in', startSignIn, 360000],
  ] as const)('%s runs out after its limit', async (_, call, limit) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    server.handler = never;
    const outcome = call(new ApiClient(server.origin, '')).catch((e: unknown) => e);
    await server.received(1);
    let settled = false;
    void outcome.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toMatchObject({ message: 'larkspire:timeout' });
  });
});

describe('describeError', () => {
  const t = translatorFor('en');
  const FALLBACK = 'Fallback text.';

  it.each<[string, number, string | undefined, string]>([
    ['404 with a text detail', 404, '{"detail":"No such email."}', 'No such email.'],
    ['429 with a text detail', 429, '{"detail":"Slow down"}', 'Slow down'],
    ['429 without detail', 429, '{}', 'Too many requests. Please wait and try again.'],
    ['503 with no_new_mail', 503, '{"detail":{"code":"no_new_mail"}}', 'No new mail to archive.'],
    ['a known code wins over a message', 400, '{"detail":{"code":"fetch_failed","message":"raw"}}',
      'Could not reach your mailbox. Check your connection and try again.'],
    ['an unknown code with a message', 500, '{"detail":{"code":"zzz","message":"Disk full"}}', 'Disk full'],
    ['401 with an unknown code', 401, '{"detail":{"code":"zzz"}}', 'Authentication required. Please sign in again.'],
    ['403', 403, '{}', 'Access denied. Please check your permissions.'],
    ['424 without detail', 424, undefined, 'Browser automation unavailable. Install a Chromium browser.'],
    ['503 with an empty detail', 503, '{"detail":""}', 'Service temporarily unavailable. Please try again shortly.'],
    ['500 with no body', 500, undefined, 'HTTP 500'],
    ['500 with a body that is not JSON', 500, '<h1>oops</h1>', 'HTTP 500'],
    ['500 with a list detail', 500, '{"detail":[{"code":"no_new_mail"}]}', 'HTTP 500'],
    ['500 with an unknown code and no message', 500, '{"detail":{"code":"zzz"}}', 'HTTP 500'],
    ['a code of an inherited name', 500, '{"detail":{"code":"constructor"}}', 'HTTP 500'],
  ])('%s', async (_, status, raw, expected) => {
    server.handler = () => ({ status, raw: raw ?? '' });
    const failure = await getStatus(new ApiClient(server.origin, '')).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect((failure as ApiError).response?.status).toBe(status);
    expect(describeError(failure, FALLBACK, t)).toBe(expected);
  });

  it('keeps the parsed body of a failed answer, an empty object when it is not JSON', async () => {
    server.handler = () => ({ status: 404, raw: '{"detail":"gone","x":1}' });
    await expect(getStatus(new ApiClient(server.origin, ''))).rejects.toMatchObject({
      message: 'gone',
      response: { status: 404, data: { detail: 'gone', x: 1 } },
    });
    server.handler = () => ({ status: 502, raw: 'bad gateway' });
    await expect(getStatus(new ApiClient(server.origin, ''))).rejects.toMatchObject({
      message: 'HTTP 502',
      response: { status: 502, data: {} },
    });
  });

  it.each<[string, unknown, string]>([
    ['the time-out marker', new ApiError('larkspire:timeout'), 'The request timed out.'],
    ['a message as it is, untrimmed', new Error(' Connection refused '), ' Connection refused '],
    ['a blank message', new Error(' \n\t'), FALLBACK],
    ['an empty message', new Error(''), FALLBACK],
    ['something without a message', 'just text', FALLBACK],
    ['nothing', undefined, FALLBACK],
  ])('%s', (_, failure, expected) => {
    expect(describeError(failure, FALLBACK, t)).toBe(expected);
  });

  it('translates codes and statuses into the given language, not sidecar texts', () => {
    const ar = translatorFor('ar');
    const coded = new ApiError('x', { status: 503, data: { detail: { code: 'no_new_mail' } } });
    expect(describeError(coded, FALLBACK, ar)).toBe('لا يوجد بريد جديد للأرشفة.');
    expect(describeError(new ApiError('x', { status: 429, data: {} }), FALLBACK, ar)).toBe(ar('error.http429'));
    expect(describeError(new ApiError('Disk full', { status: 500, data: { detail: 'Disk full' } }), FALLBACK, ar)).toBe('Disk full');
  });

  it('passes a refused connection on with its own message', async () => {
    const closed = await startTestServer();
    await closed.close();
    const failure = await getStats(new ApiClient(closed.origin, '')).catch((e: unknown) => e);
    expect(failure).not.toBeInstanceOf(ApiError);
    expect(describeError(failure, FALLBACK, t)).toBe((failure as Error).message);
    expect((failure as Error).message.trim()).not.toBe('');
  });
});

describe('isOfflineError', () => {
  it.each<[unknown, boolean]>([
    [new ApiError('larkspire:timeout'), true],
    [new Error('The network is OFFLINE now'), true],
    [new Error('fetch failed'), false],
    [new ApiError('HTTP 500', { status: 500, data: {} }), false],
    ['offline', false],
    [{ message: 42 }, false],
    [null, false],
  ])('%o gives %s', (failure, expected) => {
    expect(isOfflineError(failure)).toBe(expected);
  });
});
