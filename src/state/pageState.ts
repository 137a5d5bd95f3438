import type { ApiClient, EmailDetail, EmailSummary, Folder, LastArchive } from '../lib/api';
import { detectLanguage, type Language } from '../lib/i18n';

export type { Folder };
export const FOLDERS: readonly Folder[] = ['all', 'inbox', 'sent'];

export interface SearchResult {
  query: string;
  /** The sidecar's count of all matches, when it sends one. */
  total: number | null;
  /** `total` is a lower bound. */
  totalIsEstimate: boolean;
}

/** The one state record of the main view. */
export interface PageState {
  emails: EmailSummary[];
  selectedEmail: EmailDetail | null;
  /** The search box's text, untrimmed. */
  searchQuery: string;
  /** The list holds the results of this search; none while it holds the recent messages. */
  searchResult: SearchResult | null;
  /** Messages the last sync run that the page followed to its end added; none otherwise. */
  runAdded: number | null;
  /** The newest list request is in flight. */
  isLoading: boolean;
  isSyncing: boolean;
  /** Once set, kept for the life of the page. */
  api: ApiClient | null;
  apiReady: boolean;
  lastArchive: LastArchive | null;
  /** A finished text in the language of its moment; "" means no banner. */
  errorText: string;
  /** The sidecar's own words on why it is not there, as the host reports them; "" for none. */
  sidecarError: string;
  isAuthenticated: boolean;
  isConnecting: boolean;
  connectError: string;
  totalEmails: number;
  hasArchive: boolean;
  showOffline: boolean;
  folder: Folder;
  lang: Language;
  /** Bookkeeping, changing it redraws nothing. */
  syncTimer: ReturnType<typeof setTimeout> | null;
  /** Bookkeeping, changing it redraws nothing. */
  isMounted: boolean;
}

export function createInitialPageState(lang: Language = detectLanguage()): PageState {
  return {
    emails: [],
    selectedEmail: null,
    searchQuery: '',
    searchResult: null,
    runAdded: null,
    isLoading: false,
    isSyncing: false,
    api: null,
    apiReady: false,
    lastArchive: null,
    errorText: '',
    sidecarError: '',
    isAuthenticated: false,
    isConnecting: false,
    connectError: '',
    totalEmails: 0,
    hasArchive: false,
    showOffline: false,
    folder: 'all',
    lang,
    syncTimer: null,
    isMounted: true,
  };
}

/** The operations the view calls; each catches its own failures. */
export interface PageActions {
  /** Start-up: token, then base, then the client. Also the start-up screen's retry. */
  bootstrap(): Promise<void>;
  /** Stats and status together; `api` when no client is given. */
  fetchStatus(client?: ApiClient): Promise<void>;
  /** The recent messages of the current folder; `api` when no client is given. */
  fetchRecent(client?: ApiClient): Promise<void>;
  connect(): Promise<void>;
  logout(): Promise<void>;
  /** The search form's submit; pass the event so the form does not load a page. */
  submitSearch(event?: { preventDefault(): void }): Promise<void>;
  openEmail(messageId: string): Promise<void>;
  startSync(): Promise<void>;
  /**
   * A folder tab: refreshes status and list (the search in the box, when it holds one),
   * unless the tab is already selected.
   */
  setFolder(folder: Folder): void;
  /** Every keystroke of the search box; sends nothing. */
  setSearchQuery(text: string): void;
  /** Empties the search box and brings back the recent list when a search was shown. */
  clearSearch(): void;
  /** The language button: sets `lang`, then stores it. */
  setLanguage(lang: Language): void;
}
