export {
  ApiClient,
  ApiError,
  DEFAULT_TIMEOUT_MS,
  TIMEOUT_MARKER,
  type ApiErrorResponse,
  type QueryParams,
  type RequestOptions,
} from './client';
export { describeError, isOfflineError, REASON_KEYS, reasonKeyFor, STATUS_KEYS } from './errors';
export * from './endpoints';
export type * from './records';
