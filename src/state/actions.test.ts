import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { never, startTestServer, type Reply, type TestServer } from '../lib/api/testServer';
import type { PageStore, PageStoreOptions } from './pageStore';
import { createPageStore } from './pageStore';
import { screenFor } from './screen';
import { email, gate, installBridge, removeBridge, routes, sent, until, type Route } from './testSupport';

let server: TestServer;
type ConsoleSpy = MockInstance<(...data: unknown[]) => void>;
let log: { error: ConsoleSpy; warn: ConsoleSpy; info: ConsoleSpy };

// The sidecar as the tests script it; each test changes what it needs.
let sidecar: { authenticated: boolean; total: number; recent: Record<string, unknown>[] };
let overrides: Record<string, Route>;

beforeEach(async () => {
  log = {
    error: vi.spyOn(console, 'error').mockImplementation(() => {}),
    warn: vi.spyOn(console, 'warn').mockImplementation(() => {}),
    info: vi.spyOn(console, 'info').mockImplementation(() => {}),
  };
  sidecar = { authenticated: true, total: 3, recent: [email('r1'), email('r2')] };
  overrides = {};
  server = await startTestServer();
  const base: Record<string, Route> = {
    'GET /api/stats': () => ({ json: { total_emails: sidecar.total } }),
    'GET /api/status': () => ({ json: { authenticated: sidecar.authenticated, last_archive: null } }),
    'GET /api/recent': () => ({ json: { results: sidecar.recent } }),
    'GET /api/search': () => ({ json: { results: [email('s1')] } }),
    'POST /api/auth/start': () => ({ json: { ok: true } }),
    'POST /api/auth/logout': () => ({ json: { ok: true } }),
    'POST /api/archive': () => ({ json: { started: true } }),
  };
  server.handler = (request) => routes({ ...base, ...overrides })(request);
  installBridge({ get_api_token: () => 'tok', get_api_base: () => server.origin });
});

// Stores of a test end with it: no timer of theirs reaches into the next test.
const stores: PageStore[] = [];

afterEach(async () => {
  for (const store of stores.splice(0)) store.dispose();
  vi.useRealTimers();
  await server.close();
  removeBridge();
  vi.restoreAllMocks();
});

const settled = (s: { isLoading: boolean; totalEmails: number }) => !s.isLoading;

/** A store past its start-up refresh, with the server's record emptied. */
async function readyStore(options: PageStoreOptions = {}) {
  const store = createPageStore({ lang: 'en', ...options });
  stores.push(store);
  await store.actions.bootstrap();
  await until(store, (s) => s.totalEmails === sidecar.total && settled(s));
  server.requests.length = 0;
  return store;
}

const fail = (status: number, json?: unknown): Route => () => (json === undefined ? { status } : { status, json });

describe('connect', () => {
  it('signs in, refreshes, starts the first sync and refreshes again after the settle time', async () => {
    sidecar.authenticated = false;
    sidecar.total = 0;
    const store = await readyStore();
    expect(screenFor(store.getState())).toBe('connect');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const signIn = gate<Reply>();
    overrides['POST /api/auth/start'] = () => signIn.promise;
    const connecting = store.actions.connect();
    expect(store.getState()).toMatchObject({ isConnecting: true, connectError: '' });
    await server.received(1);
    sidecar.authenticated = true;
    sidecar.total = 3;
    signIn.open({ json: {} });
    await connecting;
    expect(store.getState()).toMatchObject({ isConnecting: false, isSyncing: true, isAuthenticated: true });
    expect(screenFor(store.getState())).toBe('main');
    const [first, second, ...rest] = sent(server);
    expect(first).toBe('POST /api/auth/start');
    expect([second, rest[0]].sort()).toEqual(['GET /api/stats', 'GET /api/status']);
    expect(rest.slice(1)).toEqual(['GET /api/recent?limit=10000&db=all', 'GET /api/status', 'POST /api/archive']);
    expect(server.requests.at(-1)!.body).toBe('{"limit":50000,"folder":"Inbox","with_attachments":true,"full_history":true}');

    server.requests.length = 0;
    await vi.advanceTimersByTimeAsync(4999);
    expect(server.requests).toHaveLength(0);
    expect(store.getState().isSyncing).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await server.received(3);
    expect(sent(server)[0]).toBe('GET /api/recent?limit=10000&db=all');
    expect(sent(server).slice(1).sort()).toEqual(['GET /api/stats', 'GET /api/status']);
    // The status knows of no running sync: the mark goes.
    await until(store, (s) => settled(s) && !s.isSyncing);
  });

  it('starts no sync when the status after sign-in has no session', async () => {
    sidecar.authenticated = false;
    sidecar.total = 0;
    const store = await readyStore();
    await store.actions.connect();
    expect(sent(server).filter((r) => r.startsWith('POST'))).toEqual(['POST /api/auth/start']);
    expect(store.getState()).toMatchObject({ isConnecting: false, isSyncing: false, connectError: '', errorText: '' });
    expect(screenFor(store.getState())).toBe('connect');
  });

  it.each([
    ['424 without detail', fail(424), 0, 'Browser automation unavailable. Install a Chromium browser.'],
    ['a time-out after 360000 ms', never, 360000, 'The request timed out.'],
  ])('shows a failed sign-in (%s) on the connect screen only', async (_, route, wait, text) => {
    const store = await readyStore();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    overrides['POST /api/auth/start'] = route;
    const connecting = store.actions.connect();
    await server.received(1);
    await vi.advanceTimersByTimeAsync(wait);
    await connecting;
    expect(store.getState()).toMatchObject({ connectError: text, errorText: '', isConnecting: false });
    expect(sent(server)).toEqual(['POST /api/auth/start']);
  });

  it('reports a failed first sync only in the console', async () => {
    const store = await readyStore();
    overrides['POST /api/archive'] = fail(503);
    await store.actions.connect();
    expect(store.getState()).toMatchObject({ isSyncing: false, errorText: '', connectError: '', syncTimer: null });
    expect(log.warn.mock.calls.map(([text]) => text)).toContain('Auto-sync after login skipped:');
  });
});

describe('logout', () => {
  it.each([
    ['with an archive the offline main view keeps listing it', 3, 'main', true],
    ['without an archive the connect screen appears', 0, 'connect', false],
  ] as const)('%s', async (_, total, screen, offline) => {
    sidecar.total = total;
    const store = await readyStore();
    overrides['GET /api/email/r1'] = () => ({ json: email('r1') });
    await store.actions.openEmail('r1');
    expect(store.getState().selectedEmail).not.toBeNull();
    overrides['POST /api/auth/logout'] = () => {
      sidecar.authenticated = false;
      return { json: { ok: true } };
    };
    await store.actions.logout();
    expect(store.getState()).toMatchObject({ isAuthenticated: false, selectedEmail: null });
    expect(store.getState().emails.map((e) => e.message_id)).toEqual(['r1', 'r2']);
    expect(screenFor(store.getState())).toBe(screen);
    // The status that follows shows the offline banner at once; the list is not fetched again.
    await server.received(4);
    expect(sent(server)[1]).toBe('POST /api/auth/logout');
    expect(sent(server).slice(2).sort()).toEqual(['GET /api/stats', 'GET /api/status']);
    const after = await until(store, (s) => s.showOffline === offline && s.totalEmails === total);
    expect(after.emails).toHaveLength(2);
  });

  it('keeps the user signed in when it fails', async () => {
    const store = await readyStore();
    overrides['POST /api/auth/logout'] = fail(500, { detail: 'Session locked' });
    await store.actions.logout();
    expect(store.getState()).toMatchObject({ isAuthenticated: true, errorText: 'Session locked' });
    expect(store.getState().emails).toHaveLength(2);
  });

  it('drops answers to requests sent before it', async () => {
    const store = await readyStore();
    const late = gate<Reply>();
    overrides['GET /api/recent'] = () => late.promise;
    const loading = store.actions.fetchRecent();
    await server.received(1);
    await store.actions.logout();
    late.open({ json: { results: [email('old')] } });
    await loading;
    expect(store.getState()).toMatchObject({ emails: [email('r1'), email('r2')], isLoading: false });
  });
});

describe('search', () => {
  it('sends the trimmed text and keeps the box as typed', async () => {
    const store = await readyStore();
    store.actions.setFolder('inbox');
    await until(store, settled);
    server.requests.length = 0;
    store.actions.setSearchQuery('  a b&c  ');
    const preventDefault = vi.fn();
    await store.actions.submitSearch({ preventDefault });
    expect(preventDefault).toHaveBeenCalled();
    expect(sent(server)).toEqual(['GET /api/search?query=a+b%26c&limit=200&db=inbox']);
    expect(store.getState()).toMatchObject({ searchQuery: '  a b&c  ', emails: [email('s1')], isLoading: false });
  });

  it('lists the recent messages for a box of spaces', async () => {
    const store = await readyStore();
    store.actions.setSearchQuery('   ');
    await store.actions.submitSearch();
    expect(sent(server)).toEqual(['GET /api/recent?limit=10000&db=all']);
  });

  it('keeps the rows on failure, and the next success removes the banner', async () => {
    const store = await readyStore();
    overrides['GET /api/search'] = fail(500);
    store.actions.setSearchQuery('x');
    await store.actions.submitSearch();
    expect(store.getState()).toMatchObject({ errorText: 'HTTP 500', isLoading: false });
    expect(store.getState().emails.map((e) => e.message_id)).toEqual(['r1', 'r2']);
    await store.actions.fetchStatus();
    expect(store.getState().errorText).toBe('');
  });

  it('applies only the newest of overlapping list answers', async () => {
    const store = await readyStore();
    const answers = [gate<Reply>(), gate<Reply>()];
    let n = 0;
    overrides['GET /api/search'] = () => answers[n++]!.promise;
    store.actions.setSearchQuery('old');
    const older = store.actions.submitSearch();
    await server.received(1);
    store.actions.setSearchQuery('new');
    const newer = store.actions.submitSearch();
    await server.received(2);
    answers[0]!.open({ json: { results: [email('old')] } });
    await older;
    expect(store.getState()).toMatchObject({ isLoading: true });
    expect(store.getState().emails.map((e) => e.message_id)).toEqual(['r1', 'r2']);
    answers[1]!.open({ json: { results: [email('new')] } });
    await newer;
    expect(store.getState()).toMatchObject({ isLoading: false, emails: [email('new')] });
  });
});

describe('openEmail', () => {
  it('shows the newest answer and keeps the shown message when a request fails', async () => {
    const store = await readyStore();
    const slow = gate<Reply>();
    overrides['GET /api/email/a%2Fb'] = () => slow.promise;
    overrides['GET /api/email/c'] = () => ({ json: { ...email('c'), body_plain: 'hi' } });
    overrides['GET /api/email/d'] = fail(404, { detail: 'Gone.' });
    const older = store.actions.openEmail('a/b');
    await server.received(1);
    await store.actions.openEmail('c');
    slow.open({ json: email('a/b') });
    await older;
    expect(store.getState().selectedEmail?.message_id).toBe('c');
    await store.actions.openEmail('d');
    expect(store.getState()).toMatchObject({ errorText: 'Gone.', selectedEmail: { message_id: 'c' } });
    expect(sent(server)).toEqual(['GET /api/email/a%2Fb?db=all', 'GET /api/email/c?db=all', 'GET /api/email/d?db=all']);
  });
});

describe('startSync', () => {
  it('refreshes once after the settle time; a second start replaces the timer', async () => {
    const store = await readyStore();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await store.actions.startSync();
    expect(store.getState()).toMatchObject({ isSyncing: true, errorText: '' });
    await vi.advanceTimersByTimeAsync(3000);
    await store.actions.startSync();
    server.requests.length = 0;
    await vi.advanceTimersByTimeAsync(4999);
    expect(server.requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await server.received(3);
    await vi.advanceTimersByTimeAsync(10000);
    expect(server.requests).toHaveLength(3);
    expect(store.getState()).toMatchObject({ isSyncing: false, syncTimer: null });
    await until(store, settled);
  });

  it('shows a failed start at once and arms no timer', async () => {
    const store = await readyStore();
    overrides['POST /api/archive'] = fail(500);
    await store.actions.startSync();
    expect(store.getState()).toMatchObject({ isSyncing: false, errorText: 'HTTP 500', syncTimer: null });
  });

  it('sends nothing after the view goes away with a timer pending', async () => {
    const store = await readyStore();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await store.actions.startSync();
    server.requests.length = 0;
    store.dispose();
    await vi.advanceTimersByTimeAsync(10000);
    expect(server.requests).toHaveLength(0);
  });
});

describe('fetchRecent', () => {
  it('stays silent on a time-out and keeps the list', async () => {
    const store = await readyStore();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    overrides['GET /api/recent'] = never;
    const done = store.actions.fetchRecent();
    await server.received(1);
    await vi.advanceTimersByTimeAsync(15000);
    await done;
    expect(store.getState()).toMatchObject({ errorText: '', isLoading: false });
    expect(store.getState().emails).toHaveLength(2);
    expect(log.error.mock.calls.map(([text]) => text)).toContain('fetchRecent error:');
  });

  it('logs what it received', async () => {
    const store = await readyStore();
    await store.actions.fetchRecent();
    expect(log.info).toHaveBeenCalledWith('fetchRecent: received', 2, 'emails from', 'all');
  });

  it('treats an answer without a list as a failure', async () => {
    const store = await readyStore();
    overrides['GET /api/recent'] = () => ({ json: {} });
    await store.actions.fetchRecent();
    expect(store.getState().errorText).toBe('The list answer holds no results.');
    expect(store.getState().emails).toHaveLength(2);
  });
});

describe('fetchStatus', () => {
  it('changes nothing when either request fails', async () => {
    const store = await readyStore();
    const before = store.getState();
    overrides['GET /api/status'] = fail(500);
    await store.actions.fetchStatus();
    expect(store.getState()).toBe(before);
    expect(log.warn.mock.calls.map(([text]) => text)).toEqual(['fetchStatus error:']);
  });

  it('sets the offline flags and the last run', async () => {
    const store = await readyStore();
    sidecar.authenticated = false;
    overrides['GET /api/status'] = () => ({ json: { authenticated: 'yes', last_archive: { status: 'failed', reason: 'fetch_failed' } } });
    await store.actions.fetchStatus();
    expect(store.getState()).toMatchObject({
      isAuthenticated: false,
      hasArchive: true,
      showOffline: true,
      totalEmails: 3,
      lastArchive: { status: 'failed', reason: 'fetch_failed' },
    });
  });
});

describe('folders and language', () => {
  it('refreshes on a folder change only; the query in the box applies to the new folder', async () => {
    const store = await readyStore();
    overrides['GET /api/email/r1'] = () => ({ json: email('r1') });
    await store.actions.openEmail('r1');
    store.actions.setSearchQuery('q');
    await store.actions.submitSearch();
    server.requests.length = 0;
    store.actions.setFolder('all');
    store.actions.setLanguage('ar');
    expect(server.requests).toHaveLength(0);
    store.actions.setFolder('sent');
    await server.received(3);
    expect(sent(server).sort()).toEqual(['GET /api/search?query=q&limit=200&db=sent', 'GET /api/stats', 'GET /api/status']);
    const state = await until(store, (s) => settled(s) && s.searchResult !== null && s.totalEmails === 3);
    expect(state).toMatchObject({ searchQuery: 'q', selectedEmail: { message_id: 'r1' }, folder: 'sent', emails: [email('s1')] });
    expect(localStorage.getItem('larkspire.language')).toBe('ar');
    // A blank box lists the folder's recent messages.
    store.actions.setSearchQuery('  ');
    server.requests.length = 0;
    store.actions.setFolder('inbox');
    await server.received(3);
    expect(sent(server)).toContain('GET /api/recent?limit=10000&db=inbox');
    expect(await until(store, (s) => settled(s) && s.searchResult === null)).toMatchObject({ emails: [email('r1'), email('r2')] });
  });

  it('forms failure texts in the language each action takes them from', async () => {
    const store = await readyStore();
    const search = gate<Reply>();
    const recent = gate<Reply>();
    overrides['GET /api/search'] = () => search.promise;
    overrides['GET /api/recent'] = () => recent.promise;
    store.actions.setSearchQuery('x');
    const searching = store.actions.submitSearch();
    await server.received(1);
    store.actions.setLanguage('ar');
    search.open({ status: 429, json: {} });
    await searching;
    expect(store.getState().errorText).toBe('Too many requests. Please wait and try again.');
    store.actions.setLanguage('en');
    const loading = store.actions.fetchRecent();
    await server.received(2);
    store.actions.setLanguage('ar');
    recent.open({ status: 429, json: {} });
    await loading;
    expect(store.getState().errorText).toBe('طلبات كثيرة جدًا. يُرجى الانتظار ثم المحاولة مرة أخرى.');
  });

  it('needs a client: some actions say so, the others do nothing', async () => {
    const store = createPageStore({ lang: 'en' });
    await Promise.all([store.actions.fetchStatus(), store.actions.fetchRecent(), store.actions.connect(), store.actions.logout()]);
    expect(store.getState()).toEqual(createPageStore({ lang: 'en' }).getState());
    for (const action of [() => store.actions.submitSearch(), () => store.actions.openEmail('x'), () => store.actions.startSync()]) {
      store.actions.setSearchQuery('');
      await action();
      expect(store.getState().errorText).toBe('The Larkspire API is not ready yet.');
    }
    expect(server.requests).toHaveLength(0);
  });
});

describe('search box', () => {
  it.each([
    ['an exact total', { total: 1234 }, { total: 1234, totalIsEstimate: false }],
    ['a lower bound', { total: 100000, total_is_estimate: true }, { total: 100000, totalIsEstimate: true }],
    ['no total', {}, { total: null, totalIsEstimate: false }],
    ['a total that is no number', { total: '12', total_is_estimate: true }, { total: null, totalIsEstimate: false }],
  ])('keeps the count of a search answer with %s until the recent list returns', async (_, extra, expected) => {
    const store = await readyStore();
    overrides['GET /api/search'] = () => ({ json: { results: [email('s1')], ...extra } });
    store.actions.setSearchQuery(' q ');
    await store.actions.submitSearch();
    expect(store.getState().searchResult).toEqual({ query: 'q', ...expected });
    await store.actions.fetchRecent();
    expect(store.getState().searchResult).toBeNull();
  });

  it('clears the box, and brings the recent list back only when a search is shown', async () => {
    const store = await readyStore();
    store.actions.clearSearch();
    store.actions.setSearchQuery('typed, not sent');
    store.actions.clearSearch();
    expect(store.getState().searchQuery).toBe('');
    expect(server.requests).toHaveLength(0);
    store.actions.setSearchQuery('q');
    await store.actions.submitSearch();
    server.requests.length = 0;
    store.actions.clearSearch();
    expect(store.getState().searchQuery).toBe('');
    await server.received(1);
    expect(sent(server)).toEqual(['GET /api/recent?limit=10000&db=all']);
    expect(await until(store, (s) => settled(s) && s.searchResult === null)).toMatchObject({ emails: [email('r1'), email('r2')] });
  });

  it('drops a search still on its way when cleared', async () => {
    const store = await readyStore();
    const late = gate<Reply>();
    overrides['GET /api/search'] = () => late.promise;
    store.actions.setSearchQuery('q');
    const searching = store.actions.submitSearch();
    await server.received(1);
    store.actions.clearSearch();
    late.open({ json: { results: [email('s1')] } });
    await searching;
    const state = await until(store, settled);
    expect(state).toMatchObject({ searchResult: null, emails: [email('r1'), email('r2')] });
  });
});

describe('a sync run', () => {
  // The run as the status reports it; each test moves it on.
  let run: Record<string, unknown> | null;
  beforeEach(() => {
    run = null;
    overrides['GET /api/status'] = () => ({ json: { authenticated: true, last_archive: run } });
  });

  /** Lets `ms` pass; resolves once the requests went out and the store holds the run's status. */
  const tick = async (ms: number, requests: number, store?: PageStore) => {
    const before = store?.getState().lastArchive;
    server.requests.length = 0;
    await vi.advanceTimersByTimeAsync(ms);
    await server.received(requests);
    // Each answer is a new record, also when it reads the same.
    if (store) await until(store, (s) => s.lastArchive !== before && settled(s));
  };

  it('refreshes list, count and status every 5 s while it runs, quietly, then says what it added', async () => {
    const store = await readyStore();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await store.actions.startSync();
    run = { status: 'running', imported: 0 };
    await tick(5000, 3, store);
    expect(store.getState()).toMatchObject({ isSyncing: true, runAdded: null });

    // A banner of another action stays through the quiet refreshes.
    overrides['GET /api/email/x'] = fail(404, { detail: 'Gone.' });
    await store.actions.openEmail('x');
    sidecar.total = 3500;
    sidecar.recent = [email('n1'), email('r1'), email('r2')];
    run = { status: 'running', imported: 3497 };
    const spinner = vi.fn();
    const unsubscribe = store.subscribe(() => store.getState().isLoading && spinner());
    await tick(5000, 3, store);
    expect(sent(server).sort()).toEqual(['GET /api/recent?limit=10000&db=all', 'GET /api/stats', 'GET /api/status']);
    const growing = await until(store, (s) => s.totalEmails === 3500 && s.emails.length === 3);
    expect(growing).toMatchObject({ isSyncing: true, errorText: 'Gone.' });
    expect(spinner).not.toHaveBeenCalled();
    unsubscribe();

    sidecar.total = 3620;
    run = { status: 'completed', imported: 120 };
    await tick(5000, 3, store);
    const ended = await until(store, (s) => !s.isSyncing);
    expect(ended).toMatchObject({ runAdded: 120, totalEmails: 3620, syncTimer: null });
    // No refresh is pending once the run has ended.
    server.requests.length = 0;
    await vi.advanceTimersByTimeAsync(20000);
    expect(sent(server).filter((r) => r.startsWith('GET /api/recent'))).toEqual([]);
    // The next start forgets what the last one added.
    await store.actions.startSync();
    expect(store.getState().runAdded).toBeNull();
  });

  it('keeps a shown search while it refreshes the count', async () => {
    const store = await readyStore();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await store.actions.startSync();
    run = { status: 'running', imported: 5 };
    await tick(5000, 3, store);
    store.actions.setSearchQuery('q');
    await store.actions.submitSearch();
    await tick(5000, 2, store);
    expect(sent(server).sort()).toEqual(['GET /api/stats', 'GET /api/status']);
    expect(store.getState().emails).toEqual([email('s1')]);
  });

  it('follows a run it could not start, and the refusal goes when that run ends', async () => {
    const store = await readyStore();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const refusal = 'A sync is already running. Wait until it has finished, then try again.';
    overrides['POST /api/archive'] = fail(503, { detail: refusal });
    run = { status: 'running', imported: 10 };
    await store.actions.startSync();
    expect(store.getState().errorText).toBe(refusal);
    await until(store, (s) => s.isSyncing);
    await tick(5000, 3, store);
    expect(store.getState().errorText).toBe(refusal);
    run = { status: 'completed', imported: 1 };
    await tick(5000, 3, store);
    expect(await until(store, (s) => !s.isSyncing)).toMatchObject({ errorText: '', runAdded: 1 });
  });

  it('follows a run found at start-up, and stops when the status cannot be read', async () => {
    run = { status: 'running' };
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const store = await readyStore();
    expect(store.getState().isSyncing).toBe(true);
    overrides['GET /api/status'] = fail(500);
    await tick(5000, 3);
    expect(await until(store, (s) => !s.isSyncing)).toMatchObject({ runAdded: null, syncTimer: null });
    server.requests.length = 0;
    await vi.advanceTimersByTimeAsync(20000);
    expect(sent(server).filter((r) => r.startsWith('GET /api/recent'))).toEqual([]);
  });
});
