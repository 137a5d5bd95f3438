// Values the frame derives from the page state on every redraw.
import { reasonKeyFor, type EmailSummary, type LastArchive } from '../lib/api';
import { formatNumber, type Language, type MessageKey, type Translator } from '../lib/i18n';

export interface SyncButtonLook {
  disabled: boolean;
  /** Half opacity and a not-allowed pointer; a running sync has its own look instead. */
  dimmed: boolean;
  labelKey: MessageKey;
  titleKey: MessageKey;
}

export function syncButtonLook(s: { apiReady: boolean; isSyncing: boolean; isAuthenticated: boolean }): SyncButtonLook {
  const labelKey: MessageKey = s.isSyncing ? 'action.syncing' : 'action.sync';
  return {
    disabled: !s.apiReady || s.isSyncing || !s.isAuthenticated,
    dimmed: !s.apiReady || !s.isAuthenticated,
    labelKey,
    titleKey: s.isAuthenticated ? labelKey : 'connect.required',
  };
}

export function countText(shown: number, totalEmails: number, lang: Language, t: Translator): string {
  const params = { shown: formatNumber(shown, lang) };
  return totalEmails > shown
    ? t('list.showingOfTotal', { ...params, total: formatNumber(totalEmails, lang) })
    : t('list.showing', params);
}

export function lastSyncFailed(lastArchive: LastArchive | null | undefined): lastArchive is LastArchive {
  return lastArchive?.status === 'failed';
}

/** The reason after "Last sync failed — ": the translated code, else the sidecar's detail. */
export function lastSyncReason(lastArchive: LastArchive, t: Translator): string {
  const key = reasonKeyFor(lastArchive.reason);
  if (key) return t(key);
  return typeof lastArchive.detail === 'string' ? lastArchive.detail : '';
}

export function hasAttachmentMark(value: EmailSummary['has_attachments'] | undefined): boolean {
  return value === true || (typeof value === 'number' && value !== 0 && !Number.isNaN(value));
}

export function senderText(email: EmailSummary): string {
  return email.sender_name ? email.sender_name : (email.sender_email ?? '');
}

/** Line feeds become spaces; the display cuts the text to two lines. */
export function previewText(email: EmailSummary, t: Translator): string {
  const text = typeof email.body_plain === 'string' ? email.body_plain.replace(/\r?\n/g, ' ') : '';
  return text === '' ? t('list.noPreview') : text;
}
