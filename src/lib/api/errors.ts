import type { MessageKey, Translator } from '../i18n';
import { TIMEOUT_MARKER } from './client';

export const STATUS_KEYS: Readonly<Record<number, MessageKey>> = {
  401: 'error.http401',
  403: 'error.http403',
  424: 'error.http424',
  429: 'error.http429',
  503: 'error.http503',
};

export const REASON_KEYS: Readonly<Record<string, MessageKey>> = {
  outlook_session_expired: 'reason.outlook_session_expired',
  fetch_failed: 'reason.fetch_failed',
  no_new_mail: 'reason.no_new_mail',
};

/** The dictionary key of a reason code, or undefined for an empty or unknown code. */
export function reasonKeyFor(code: unknown): MessageKey | undefined {
  return typeof code === 'string' && Object.hasOwn(REASON_KEYS, code) ? REASON_KEYS[code] : undefined;
}

function statusKeyFor(status: unknown): MessageKey | undefined {
  return typeof status === 'number' && Object.hasOwn(STATUS_KEYS, status)
    ? STATUS_KEYS[status]
    : undefined;
}

function member(value: unknown, name: string): unknown {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>)[name] : undefined;
}

function messageOf(failure: unknown): string | undefined {
  const message = member(failure, 'message');
  return typeof message === 'string' ? message : undefined;
}

/**
 * The text shown for any failure: the sidecar's reason or own words first, then the
 * status, the time-out, the failure's message, and the fallback last.
 */
export function describeError(failure: unknown, fallback: string, t: Translator): string {
  const response = member(failure, 'response');
  const status = member(response, 'status');
  const detail = member(member(response, 'data'), 'detail');
  if (typeof detail === 'object' && detail !== null && !Array.isArray(detail)) {
    const code = member(detail, 'code');
    const message = member(detail, 'message');
    const reasonKey = reasonKeyFor(code);
    if (reasonKey !== undefined) return t(reasonKey);
    if (typeof message === 'string' && message !== '') return message;
  }
  if (typeof detail === 'string' && detail !== '') return detail;
  const statusKey = statusKeyFor(status);
  if (statusKey !== undefined) return t(statusKey);
  const message = messageOf(failure);
  if (message === TIMEOUT_MARKER) return t('error.timeout');
  if (message !== undefined && message.trim() !== '') return message;
  return fallback;
}

/** A time-out or a failure that calls itself offline; only the recent list stays silent on it. */
export function isOfflineError(failure: unknown): boolean {
  const message = messageOf(failure);
  return message !== undefined && (message === TIMEOUT_MARKER || /offline/i.test(message));
}
