import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { startTestServer, type TestServer } from '../lib/api/testServer';
import { fetchApiToken } from '../lib/bridge';
import { createPageStore } from './pageStore';
import { screenFor } from './screen';
import { gate, installBridge, removeBridge, routes, sent, until } from './testSupport';

let server: TestServer;
let error: MockInstance<(...data: unknown[]) => void>;

const TOKEN = 'T'.repeat(43);
const SIDECAR_FAILED = 'Unable to connect to the Larkspire API. The sidecar may have failed to start.';
const PLAIN_BROWSER = { location: { hostname: 'example.org', port: '' } };

beforeEach(async () => {
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  server = await startTestServer();
  server.handler = routes({
    'GET /api/stats': () => ({ json: { total_emails: 2 } }),
    'GET /api/status': () => ({ json: { authenticated: true, last_archive: null } }),
    'GET /api/recent': () => ({ json: { results: [] } }),
  });
});
afterEach(async () => {
  await server.close();
  removeBridge();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('bootstrap', () => {
  it('makes the client from token and base, then refreshes status and list together', async () => {
    const calls = installBridge({ get_api_token: () => TOKEN, get_api_base: () => server.origin });
    // Each answer waits for all three requests: they must have been sent without waiting.
    const all = server.received(3);
    const ok = server.handler;
    server.handler = async (request) => (await all, ok(request));
    const store = createPageStore({ lang: 'en' });
    const bootstrapped = store.actions.bootstrap();
    expect(store.getState()).toMatchObject({ apiReady: false, errorText: '' });
    await bootstrapped;
    expect(calls).toEqual(['get_api_token', 'get_api_base']);
    const state = store.getState();
    expect(state).toMatchObject({ apiReady: true, errorText: '' });
    expect(state.api).toMatchObject({ baseURL: server.origin, token: TOKEN });
    await until(store, (s) => s.totalEmails === 2 && !s.isLoading);
    expect(sent(server).sort()).toEqual(['GET /api/recent?limit=10000&db=all', 'GET /api/stats', 'GET /api/status']);
    expect(server.requests.every((r) => r.headers.authorization === `Bearer ${TOKEN}`)).toBe(true);
    expect(screenFor(store.getState())).toBe('main');
  });

  it('takes a base that arrives on the fifth attempt after four pauses', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    let attempts = 0;
    installBridge({ get_api_token: () => TOKEN, get_api_base: () => (++attempts < 5 ? (attempts % 2 ? null : '') : server.origin) });
    const store = createPageStore({ lang: 'en' });
    const start = Date.now();
    const done = store.actions.bootstrap();
    await vi.advanceTimersByTimeAsync(1199);
    expect(store.getState().apiReady).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(Date.now() - start).toBe(1200);
    expect(attempts).toBe(5);
    expect(store.getState().api?.baseURL).toBe(server.origin);
    vi.useRealTimers();
    await until(store, (s) => s.totalEmails === 2 && !s.isLoading);
  });

  it('gives up after 30000 ms of failing base requests, one log line per attempt', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    installBridge({
      get_api_token: () => TOKEN,
      get_api_base: () => {
        throw new Error('not yet');
      },
    });
    const store = createPageStore({ lang: 'en' });
    const done = store.actions.bootstrap();
    await vi.advanceTimersByTimeAsync(29999);
    expect(store.getState().errorText).toBe('');
    await vi.advanceTimersByTimeAsync(1);
    await done;
    const failed = error.mock.calls.filter(([text]) => text === 'get_api_base failed:');
    expect(failed).toHaveLength(100);
    expect(store.getState()).toMatchObject({ apiReady: false, errorText: SIDECAR_FAILED, api: null });
    expect(screenFor(store.getState())).toBe('startup');
    expect(server.requests).toHaveLength(0);
  });

  it('without a bridge fails at once, outside the development server', async () => {
    const store = createPageStore({ lang: 'ar', baseWait: PLAIN_BROWSER });
    await store.actions.bootstrap();
    expect(store.getState()).toMatchObject({
      apiReady: false,
      errorText: 'تعذّر الاتصال بخدمة Larkspire. ربما أخفقت الخدمة الخلفية في البدء.',
    });
  });

  it('without a bridge on the development server uses the page origin and no token', async () => {
    const realFetch = globalThis.fetch;
    vi.stubGlobal('fetch', (input: string, init: RequestInit) => realFetch(new URL(input, server.origin), init));
    const store = createPageStore({ lang: 'en', baseWait: { location: { hostname: '127.0.0.1', port: '5173' } } });
    await store.actions.bootstrap();
    expect(store.getState().api).toMatchObject({ baseURL: '', token: '' });
    await until(store, (s) => s.totalEmails === 2 && !s.isLoading);
    expect(server.requests).toHaveLength(3);
    expect(server.requests.some((r) => 'authorization' in r.headers)).toBe(false);
  });

  it.each([
    ['fails', () => Promise.reject(new Error('no token')), 'get_api_token failed:'],
    ['answers no text', () => 42, 'get_api_token returned an unusable value'],
    ['answers an empty text', () => '', 'get_api_token returned an unusable value'],
  ])('goes on without a token when get_api_token %s', async (_, answer, logged) => {
    installBridge({ get_api_token: answer, get_api_base: () => server.origin });
    const store = createPageStore({ lang: 'en' });
    await store.actions.bootstrap();
    expect(store.getState()).toMatchObject({ apiReady: true, api: { token: '' } });
    expect(error.mock.calls.map(([text]) => text)).toEqual([logged]);
    await until(store, (s) => s.totalEmails === 2 && !s.isLoading);
  });

  it('leaves the state untouched when the view goes away while it waits', async () => {
    let answerBase!: (base: string) => void;
    installBridge({ get_api_token: () => TOKEN, get_api_base: () => new Promise((r) => (answerBase = r)) });
    const store = createPageStore({ lang: 'en' });
    store.mount();
    const done = store.actions.bootstrap();
    await vi.waitFor(() => expect(answerBase).toBeTypeOf('function'));
    const before = store.getState();
    store.dispose();
    answerBase(server.origin);
    await done;
    expect(store.getState()).toBe(before);
    expect(server.requests).toHaveLength(0);
  });

  it('drops a start-up of an earlier mount when the view is mounted again', async () => {
    const bases: ((base: string) => void)[] = [];
    installBridge({ get_api_token: () => TOKEN, get_api_base: () => new Promise((r) => bases.push(r)) });
    const store = createPageStore({ lang: 'en' });
    store.mount();
    const first = store.actions.bootstrap();
    await vi.waitFor(() => expect(bases).toHaveLength(1));
    store.dispose();
    store.mount();
    const second = store.actions.bootstrap();
    await vi.waitFor(() => expect(bases).toHaveLength(2));
    bases[0]!('http://127.0.0.1:9');
    await first;
    expect(store.getState().api).toBeNull();
    bases[1]!(server.origin);
    await second;
    expect(store.getState().api?.baseURL).toBe(server.origin);
    await until(store, (s) => s.totalEmails === 2 && !s.isLoading);
  });

  it('takes the token asked at load for the first start only, and asks for the base after its answer', async () => {
    const atLoad = gate<string>();
    let tokens = 0;
    let baseKnown = false;
    const calls = installBridge({
      get_api_token: () => (++tokens === 1 ? atLoad.promise : 'asked-again'),
      get_api_base: () => (baseKnown ? server.origin : null),
    });
    const store = createPageStore({ lang: 'en', tokenAtLoad: fetchApiToken(), baseWait: { intervalMs: 10, deadlineMs: 30 } });
    const first = store.actions.bootstrap();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(calls).toEqual(['get_api_token']);
    atLoad.open('from-load');
    await first;
    expect(store.getState().errorText).toBe(SIDECAR_FAILED);
    expect(calls.filter((c) => c === 'get_api_token')).toHaveLength(1);

    baseKnown = true;
    await store.actions.bootstrap();
    expect(calls.filter((c) => c === 'get_api_token')).toHaveLength(2);
    expect(store.getState().api).toMatchObject({ baseURL: server.origin, token: 'asked-again' });
    await until(store, (s) => s.totalEmails === 2 && !s.isLoading);
  });

  it('retry clears the banner and asks for the token again', async () => {
    const calls = installBridge({ get_api_token: () => TOKEN, get_api_base: () => server.origin });
    removeBridge();
    const store = createPageStore({ lang: 'en', baseWait: PLAIN_BROWSER });
    await store.actions.bootstrap();
    expect(store.getState().errorText).toBe(SIDECAR_FAILED);
    installBridge({ get_api_token: () => (calls.push('again'), TOKEN), get_api_base: () => server.origin });
    const retry = store.actions.bootstrap();
    expect(store.getState()).toMatchObject({ apiReady: false, errorText: '' });
    await retry;
    expect(calls).toEqual(['again']);
    expect(store.getState().apiReady).toBe(true);
    await until(store, (s) => s.totalEmails === 2 && !s.isLoading);
  });
});

describe('a sidecar that fails or moves', () => {
  const NOT_A_DIRECTORY = 'Cannot create /home/u/.local/share/larkspire-pro/data: Not a directory';

  it('ends the start-up wait with the sidecar\'s own error, and a retry restarts it first', async () => {
    let fixed = false;
    const calls = installBridge({
      get_api_token: () => TOKEN,
      get_api_base: () => (fixed ? server.origin : null),
      get_sidecar_error: () => (fixed ? null : NOT_A_DIRECTORY),
      restart_sidecar: () => null,
    });
    const store = createPageStore({ lang: 'en' });
    await store.actions.bootstrap();
    expect(store.getState()).toMatchObject({ apiReady: false, errorText: SIDECAR_FAILED, sidecarError: NOT_A_DIRECTORY });
    expect(calls).toEqual(['get_api_token', 'get_api_base', 'get_sidecar_error']);

    fixed = true;
    const retry = store.actions.bootstrap();
    expect(store.getState()).toMatchObject({ errorText: '', sidecarError: '' });
    await retry;
    expect(calls.slice(3, 5)).toEqual(['get_api_token', 'restart_sidecar']);
    expect(store.getState()).toMatchObject({ apiReady: true, sidecarError: '' });
    await until(store, (s) => s.totalEmails === 2 && !s.isLoading);
  });

  it('sends a request that did not reach the sidecar once more, to the base the host knows now', async () => {
    const gone = await startTestServer();
    const old = gone.origin;
    await gone.close();
    let base = old;
    installBridge({ get_api_token: () => TOKEN, get_api_base: () => base });
    const store = createPageStore({ lang: 'en', baseWait: { intervalMs: 10 } });
    await store.actions.bootstrap();
    await until(store, (s) => !s.isLoading);
    expect(store.getState().api?.baseURL).toBe(old);

    base = server.origin;  // restarted on another port
    await Promise.all([store.actions.fetchRecent(), store.actions.fetchStatus()]);
    expect(store.getState()).toMatchObject({ api: { baseURL: server.origin, token: TOKEN }, errorText: '', totalEmails: 2 });
    expect(sent(server).sort()).toEqual(['GET /api/recent?limit=10000&db=all', 'GET /api/stats', 'GET /api/status']);
  });

  it('shows the sidecar\'s error when no base comes back', async () => {
    const gone = await startTestServer();
    await gone.close();
    let base: string | null = gone.origin;
    installBridge({
      get_api_token: () => TOKEN,
      get_api_base: () => base,
      get_sidecar_error: () => (base === null ? 'API sidecar terminated — code: None, signal: Some(9)' : null),
    });
    const store = createPageStore({ lang: 'en', baseWait: { intervalMs: 10, deadlineMs: 50 } });
    await store.actions.bootstrap();
    await until(store, (s) => !s.isLoading);
    base = null;
    await store.actions.fetchRecent();
    expect(store.getState().sidecarError).toBe('API sidecar terminated — code: None, signal: Some(9)');
    expect(store.getState().api?.baseURL).toBe(gone.origin);
  });
});

describe('screenFor', () => {
  it.each([
    [false, false, false, 'startup'],
    [false, true, true, 'startup'],
    [true, false, false, 'connect'],
    [true, true, false, 'main'],
    [true, false, true, 'main'],
    [true, true, true, 'main'],
  ] as const)('apiReady %s, authenticated %s, archive %s: %s', (apiReady, isAuthenticated, hasArchive, screen) => {
    expect(screenFor({ apiReady, isAuthenticated, hasArchive })).toBe(screen);
  });
});
