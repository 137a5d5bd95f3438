import type { ApiClient } from './client';
import type { EmailDetail, Folder, ListAnswer, StatsInfo, StatusInfo } from './records';

// Every request the page's actions make, one function per row of the sidecar's interface.

export const RECENT_LIMIT = 10000;
export const SEARCH_LIMIT = 200;
export const SIGN_IN_TIMEOUT_MS = 360000;

/** The archive request's body: its folder is the mailbox's, not a tab value. */
export const SYNC_BODY = {
  limit: 50000,
  folder: 'Inbox',
  with_attachments: true,
  full_history: true,
} as const;

export const getStats = (api: ApiClient) => api.get<StatsInfo>('/api/stats');

export const getStatus = (api: ApiClient) => api.get<StatusInfo>('/api/status');

export const getRecent = (api: ApiClient, db: Folder) =>
  api.get<ListAnswer>('/api/recent', { limit: RECENT_LIMIT, db });

export const searchEmails = (api: ApiClient, query: string, db: Folder) =>
  api.get<ListAnswer>('/api/search', { query, limit: SEARCH_LIMIT, db });

export const getEmail = (api: ApiClient, messageId: string, db: Folder) =>
  api.get<EmailDetail>(`/api/email/${encodeURIComponent(messageId)}`, { db });

export const startSignIn = (api: ApiClient) =>
  api.post('/api/auth/start', undefined, SIGN_IN_TIMEOUT_MS);

export const signOut = (api: ApiClient) => api.post('/api/auth/logout');

export const startArchive = (api: ApiClient) => api.post('/api/archive', SYNC_BODY);
