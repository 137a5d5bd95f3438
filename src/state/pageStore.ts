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
import { createInitialPageState, type PageActions, type PageState } from './pageState';

export const SETTLE_MS = 5000;

export interface PageStoreOptions {
  /** The language to start in; detected when not given. */
  lang?: Language;
  baseWait?: BaseWaitOptions;
  settleMs?: number;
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

function totalOf(stats: { total_emails?: unknown }): number {
  const total = stats?.total_emails;
  if (typeof total !== 'number' || !Number.isFinite(total)) {
    throw new Error('The statistics answer holds no total_emails.');
  }
  return total;
}

export function createPageStore(options: PageStoreOptions = {}): PageStore {
  const settleMs = options.settleMs ?? SETTLE_MS;
  let state = createInitialPageState(options.lang);
  const listeners = new Set<() => void>();
  let mountGeneration = 0;
  // Request numbers: only the answer to the newest request of each kind is applied.
  let listSeq = 0;
  let statusSeq = 0;
  let emailSeq = 0;

  function update(patch: Partial<PageState>): void {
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
    state.syncTimer = setTimeout(() => {
      state.syncTimer = null;
      update({ isSyncing: false });
      void fetchRecent(client);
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
      if (!(failure instanceof TypeError) || bridgeInvoke() === undefined) throw failure;
      const next = await rediscover(client);
      if (next === null) throw failure;
      return request(next);
    }
  }

  async function bootstrap(): Promise<void> {
    const generation = mountGeneration;
    const stillMounted = () => state.isMounted && generation === mountGeneration;
    // The start-up screen offers a retry only after a failed start.
    const retrying = !state.apiReady && state.errorText !== '';
    update({ apiReady: false, errorText: '', sidecarError: '' });
    try {
      const token = await fetchApiToken();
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

  async function fetchStatus(client: ApiClient | null = state.api): Promise<void> {
    if (client === null) return;
    const seq = ++statusSeq;
    try {
      const [stats, status] = await reaching(client, (c) => Promise.all([getStats(c), getStatus(c)]));
      const totalEmails = totalOf(stats);
      if (seq !== statusSeq) return;
      const isAuthenticated = status.authenticated === true;
      const hasArchive = totalEmails > 0;
      update({
        lastArchive: status.last_archive ?? null,
        isAuthenticated,
        totalEmails,
        hasArchive,
        showOffline: !isAuthenticated && hasArchive,
        errorText: '',
      });
    } catch (failure) {
      console.warn('fetchStatus error:', failure);
    }
  }

  async function fetchRecent(client: ApiClient | null = state.api): Promise<void> {
    if (client === null) return;
    const folder = state.folder;
    const seq = ++listSeq;
    update({ isLoading: true });
    try {
      const results = resultsOf(await reaching(client, (c) => getRecent(c, folder)));
      console.info('fetchRecent: received', results.length, 'emails from', folder);
      if (seq === listSeq) update({ emails: results, errorText: '', isLoading: false });
    } catch (failure) {
      console.error('fetchRecent error:', failure);
      if (seq !== listSeq) return;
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
      update({ isAuthenticated: false, emails: [], selectedEmail: null, isLoading: false });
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
    const query = state.searchQuery.trim();
    if (query === '') {
      await fetchRecent(api);
      return;
    }
    const seq = ++listSeq;
    update({ isLoading: true });
    try {
      const folder = state.folder;
      const results = resultsOf(await reaching(api, (c) => searchEmails(c, query, folder)));
      if (seq === listSeq) update({ emails: results, errorText: '', isLoading: false });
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
      update({ errorText: describeError(failure, t('error.sync'), t), isSyncing: false });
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
        void fetchRecent();
      }
    },
    setSearchQuery(searchQuery) {
      update({ searchQuery });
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
