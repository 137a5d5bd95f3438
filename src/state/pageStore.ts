import {
  ApiClient,
  describeError,
  getEmail,
  getRecent,
  getStats,
  getStatus,
  isOfflineError,
  searchEmails,
  signOut,
  startArchive,
  startSignIn,
  type EmailSummary,
  type LastArchive,
  type ListAnswer,
} from '../lib/api';
import {
  BASE_POLL_INTERVAL_MS,
  bridgeInvoke,
  fetchApiToken,
  fetchSidecarError,
  OFFLINE_BASE,
  pause,
  restartSidecar,
  waitForApiBase,
  type BaseWaitOptions,
} from '../lib/bridge';
import { storeLanguage, translatorFor, type Language } from '../lib/i18n';
import { createInitialPageState, type PageActions, type PageState, type SearchResult } from './pageState';

export const SETTLE_MS = 5000;
/** While a sync run goes on, list, count and status refresh this often. */
export const RUN_REFRESH_MS = 5000;

export interface PageStoreOptions {
  /** The language to start in; detected when not given. */
  lang?: Language;
  /**
   * The answer of a `fetchApiToken` already asked at load, taken by the first `bootstrap`
   * (the host answers while the main view is drawn the first time); a retry asks anew.
   */
  tokenAtLoad?: Promise<string>;
  baseWait?: BaseWaitOptions;
  settleMs?: number;
  runRefreshMs?: number;
}

export interface PageStore {
  getState(): PageState;
  subscribe(listener: () => void): () => void;
  actions: PageActions;
  /** The main view exists (again): results of earlier mounts are dropped from now on. */
  mount(): void;
  /** The main view went away: cancels the settle timer; a waiting `bootstrap` ends without effect. */
  dispose(): void;
}

function resultsOf(answer: { results?: unknown }): EmailSummary[] {
  if (!Array.isArray(answer?.results)) throw new Error('The list answer holds no results.');
  return answer.results as EmailSummary[];
}

function searchResultOf(query: string, answer: ListAnswer): SearchResult {
  const total = typeof answer.total === 'number' && Number.isFinite(answer.total) ? answer.total : null;
  return { query, total, totalIsEstimate: total !== null && answer.total_is_estimate === true };
}

const runIsGoing = (lastArchive: LastArchive | null | undefined) => lastArchive?.status === 'running';

function addedBy(lastArchive: LastArchive | null | undefined): number | null {
  const added = lastArchive?.imported;
  return typeof added === 'number' && Number.isFinite(added) && added >= 0 ? added : null;
}

function totalOf(stats: { total_emails?: unknown }): number {
  const total = stats?.total_emails;
  if (typeof total !== 'number' || !Number.isFinite(total)) {
    throw new Error('The statistics answer holds no total_emails.');
  }
  return total;
}

export function createPageStore(options: PageStoreOptions = {}): PageStore {
  const settleMs = options.settleMs ?? SETTLE_MS;
  const runRefreshMs = options.runRefreshMs ?? RUN_REFRESH_MS;
  let state = createInitialPageState(options.lang);
  const listeners = new Set<() => void>();
  let mountGeneration = 0;
  // Request numbers: only the answer to the newest request of each kind is applied.
  let listSeq = 0;
  let statusSeq = 0;
  let emailSeq = 0;
  // A sync run the page started or found going: it refreshes until the run has ended.
  let followingRun = false;
  // The banner of a start refused because a run was going; it goes when that run ends.
  let refusedStartText = '';
  let tokenAtLoad = options.tokenAtLoad;

  function update(patch: Partial<PageState>): void {
    // A patch that changes nothing draws nothing.
    if (Object.entries(patch).every(([key, value]) => Object.is(state[key as keyof PageState], value))) return;
    state = { ...state, ...patch };
    for (const listener of listeners) listener();
  }

  const currentT = () => translatorFor(state.lang);

  function cancelSettleTimer(): void {
    if (state.syncTimer !== null) clearTimeout(state.syncTimer);
    // Bookkeeping: written in place, redraws nothing.
    state.syncTimer = null;
  }

  function armSettleTimer(client: ApiClient): void {
    cancelSettleTimer();
    if (!state.isMounted) return;
    followingRun = true;
    if (state.runAdded !== null) update({ runAdded: null });
    state.syncTimer = setTimeout(() => {
      state.syncTimer = null;
      // The syncing mark stays until the status says the run has ended.
      void listFor(client);
      void fetchStatus(client);
    }, settleMs);
  }

  // The sidecar's error as the host reports it, kept for the screen; true when there is one.
  async function sidecarFailed(): Promise<boolean> {
    const sidecarError = await fetchSidecarError();
    if (sidecarError !== state.sidecarError) update({ sidecarError });
    return sidecarError !== '';
  }

  let rediscovery: Promise<ApiClient | null> | null = null;

  // After a request to `failed` did not reach the sidecar: the host may have started it again,
  // perhaps on another port, so the base is asked for anew (one wait shared by all requests
  // that failed meanwhile). The client to use now, or null when there is no sidecar.
  function rediscover(failed: ApiClient): Promise<ApiClient | null> {
    if (state.api !== null && state.api !== failed) return Promise.resolve(state.api);
    rediscovery ??= (async () => {
      // The host notices the end a moment after the connection was refused.
      await pause(options.baseWait?.intervalMs ?? BASE_POLL_INTERVAL_MS);
      const base = await waitForApiBase(options.baseWait);
      if (base === OFFLINE_BASE) {
        await sidecarFailed();
        return null;
      }
      const api = base === failed.baseURL ? failed : new ApiClient(base, failed.token);
      update({ api, sidecarError: '' });
      return api;
    })().finally(() => {
      rediscovery = null;
    });
    return rediscovery;
  }

  // A request that did not reach the sidecar (fetch fails with a TypeError then) is sent once
  // more, to the base found again.
  async function reaching<T>(client: ApiClient, request: (client: ApiClient) => Promise<T>): Promise<T> {
    try {
      return await request(client);
    } catch (failure) {
      // A view that has gone sends nothing more.
      if (!(failure instanceof TypeError) || bridgeInvoke() === undefined || !state.isMounted) throw failure;
      const next = await rediscover(client);
      if (next === null) throw failure;
      return request(next);
    }
  }

  // Refreshes quietly while a run goes on: no spinner, the banner left alone, and a shown
  // search (or a list request of the user's) keeps the list.
  function armRunRefresh(client: ApiClient): void {
    if (!state.isMounted || state.syncTimer !== null) return;
    state.syncTimer = setTimeout(() => {
      state.syncTimer = null;
      // The client of now: the sidecar may have been found again on another port meanwhile.
      const api = state.api ?? client;
      if (state.searchResult === null && !state.isLoading) void fetchRecent(api, true);
      void fetchStatus(api, true);
    }, runRefreshMs);
  }

  /** After each status answer: follow a going run, or close one that has ended. */
  function followRun(client: ApiClient, lastArchive: LastArchive | null | undefined): void {
    if (runIsGoing(lastArchive)) {
      followingRun = true;
      if (!state.isSyncing) update({ isSyncing: true });
      armRunRefresh(client);
      return;
    }
    // A pending settle timer belongs to a start whose run the status may not show yet.
    if (!followingRun || state.syncTimer !== null) return;
    endRun(addedBy(lastArchive));
  }

  function endRun(added: number | null): void {
    followingRun = false;
    const patch: Partial<PageState> = { isSyncing: false, runAdded: added };
    if (refusedStartText !== '' && state.errorText === refusedStartText) patch.errorText = '';
    refusedStartText = '';
    update(patch);
  }

  async function bootstrap(): Promise<void> {
    const generation = mountGeneration;
    const stillMounted = () => state.isMounted && generation === mountGeneration;
    // The start-up screen offers a retry only after a failed start.
    const retrying = !state.apiReady && state.errorText !== '';
    update({ apiReady: false, errorText: '', sidecarError: '' });
    try {
      const tokenAnswer = tokenAtLoad ?? fetchApiToken();
      tokenAtLoad = undefined;
      const token = await tokenAnswer;
      // A retry starts the sidecar again at once; the wait ends as soon as the host knows why
      // it failed.
      if (retrying) await restartSidecar();
      const base = await waitForApiBase(options.baseWait, sidecarFailed);
      if (!stillMounted()) return;
      if (base === OFFLINE_BASE) {
        update({ apiReady: false, errorText: currentT()('error.apiSidecarFailed') });
        return;
      }
      const hadClient = state.api !== null;
      const api = new ApiClient(base, token);
      update({ api, apiReady: true, errorText: '', sidecarError: '' });
      if (!hadClient) {
        void fetchStatus(api);
        void fetchRecent(api);
      }
    } catch (failure) {
      if (!stillMounted()) return;
      const t = currentT();
      update({ apiReady: false, errorText: describeError(failure, t('error.apiOffline'), t) });
    }
  }

  /** `quiet`: a refresh during a run, which leaves the error banner alone. */
  async function fetchStatus(client: ApiClient | null = state.api, quiet = false): Promise<void> {
    if (client === null) return;
    const seq = ++statusSeq;
    try {
      const [stats, status] = await reaching(client, (c) => Promise.all([getStats(c), getStatus(c)]));
      const totalEmails = totalOf(stats);
      if (seq !== statusSeq) return;
      const isAuthenticated = status.authenticated === true;
      const hasArchive = totalEmails > 0;
      const patch: Partial<PageState> = {
        lastArchive: status.last_archive ?? null,
        isAuthenticated,
        totalEmails,
        hasArchive,
        showOffline: !isAuthenticated && hasArchive,
      };
      if (!quiet) patch.errorText = '';
      update(patch);
      followRun(client, status.last_archive);
    } catch (failure) {
      console.warn('fetchStatus error:', failure);
      // Without a status the run's end cannot be seen: stop following it.
      if (seq === statusSeq && followingRun && state.syncTimer === null) endRun(null);
    }
  }

  /** `quiet`: a refresh during a run, without spinner (the list keeps its place) or banner. */
  async function fetchRecent(client: ApiClient | null = state.api, quiet = false): Promise<void> {
    if (client === null) return;
    const folder = state.folder;
    const seq = ++listSeq;
    if (!quiet) update({ isLoading: true });
    try {
      const results = resultsOf(await reaching(client, (c) => getRecent(c, folder)));
      console.info('fetchRecent: received', results.length, 'emails from', folder);
      if (seq !== listSeq) return;
      update(
        quiet
          ? { emails: results, searchResult: null }
          : { emails: results, searchResult: null, errorText: '', isLoading: false },
      );
    } catch (failure) {
      console.error('fetchRecent error:', failure);
      if (seq !== listSeq) return;
      if (quiet) return;
      if (isOfflineError(failure)) {
        update({ isLoading: false });
      } else {
        const t = currentT();
        update({ errorText: describeError(failure, t('error.loadEmails'), t), isLoading: false });
      }
    }
  }

  async function connect(): Promise<void> {
    const api = state.api;
    if (api === null) return;
    update({ isConnecting: true, connectError: '' });
    try {
      try {
        await startSignIn(api);
      } catch (failure) {
        const t = currentT();
        update({ connectError: describeError(failure, t('error.loginFailed'), t) });
        return;
      }
      await fetchStatus(api);
      await fetchRecent(api);
      try {
        const status = await getStatus(api);
        if (status?.authenticated === true) {
          update({ isSyncing: true });
          await startArchive(api);
          armSettleTimer(api);
        }
      } catch (failure) {
        console.warn('Auto-sync after login skipped:', failure);
        update({ isSyncing: false });
      }
    } finally {
      update({ isConnecting: false });
    }
  }

  async function logout(): Promise<void> {
    const api = state.api;
    if (api === null) return;
    try {
      await signOut(api);
      // Answers to requests sent before the logout must not bring the session back.
      listSeq += 1;
      statusSeq += 1;
      emailSeq += 1;
      // The archive stays on screen, now offline; the status says so at once.
      update({ isAuthenticated: false, selectedEmail: null, isLoading: false });
      void fetchStatus(api);
    } catch (failure) {
      const t = currentT();
      update({ errorText: describeError(failure, t('error.logoutFailed'), t) });
    }
  }

  async function submitSearch(event?: { preventDefault(): void }): Promise<void> {
    event?.preventDefault();
    const t = currentT();
    const api = state.api;
    if (api === null) {
      update({ errorText: t('error.apiNotReady') });
      return;
    }
    await listFor(api, t);
  }

  /** The search in the box for the current folder, or its recent messages when the box is blank. */
  async function listFor(api: ApiClient, t = currentT()): Promise<void> {
    const query = state.searchQuery.trim();
    if (query === '') {
      await fetchRecent(api);
      return;
    }
    const seq = ++listSeq;
    update({ isLoading: true });
    try {
      const folder = state.folder;
      const answer = await reaching(api, (c) => searchEmails(c, query, folder));
      const results = resultsOf(answer);
      if (seq === listSeq) {
        update({ emails: results, searchResult: searchResultOf(query, answer), errorText: '', isLoading: false });
      }
    } catch (failure) {
      if (seq === listSeq) {
        update({ errorText: describeError(failure, t('error.search'), t), isLoading: false });
      }
    }
  }

  async function openEmail(messageId: string): Promise<void> {
    const t = currentT();
    const api = state.api;
    if (api === null) {
      update({ errorText: t('error.apiNotReady') });
      return;
    }
    const seq = ++emailSeq;
    try {
      const folder = state.folder;
      const selectedEmail = await reaching(api, (c) => getEmail(c, messageId, folder));
      if (seq === emailSeq) update({ selectedEmail, errorText: '' });
    } catch (failure) {
      if (seq === emailSeq) update({ errorText: describeError(failure, t('error.loadEmail'), t) });
    }
  }

  async function startSync(): Promise<void> {
    const t = currentT();
    const api = state.api;
    if (api === null) {
      update({ errorText: t('error.apiNotReady') });
      return;
    }
    update({ isSyncing: true });
    try {
      await startArchive(api);
      armSettleTimer(api);
      update({ errorText: '' });
    } catch (failure) {
      const errorText = describeError(failure, t('error.sync'), t);
      update({ errorText, isSyncing: false });
      // Refused because a run is going (one started elsewhere or before a reload): follow
      // that run, and let its end take the banner away.
      refusedStartText = errorText;
      void fetchStatus(api, true);
    }
  }

  const actions: PageActions = {
    bootstrap,
    fetchStatus: (client) => fetchStatus(client),
    fetchRecent: (client) => fetchRecent(client),
    connect,
    logout,
    submitSearch,
    openEmail,
    startSync,
    setFolder(folder) {
      if (folder === state.folder) return;
      update({ folder });
      if (state.api !== null) {
        void fetchStatus();
        void listFor(state.api);
      }
    },
    setSearchQuery(searchQuery) {
      update({ searchQuery });
    },
    clearSearch() {
      const shown = state.searchResult !== null;
      if (state.searchQuery === '' && !shown) return;
      update({ searchQuery: '' });
      // A search still on its way is dropped as well.
      if ((shown || state.isLoading) && state.api !== null) void fetchRecent();
    },
    setLanguage(lang) {
      update({ lang });
      storeLanguage(lang);
    },
  };

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    actions,
    mount() {
      mountGeneration += 1;
      state.isMounted = true;
    },
    dispose() {
      mountGeneration += 1;
      state.isMounted = false;
      cancelSettleTimer();
    },
  };
}
