// Values the frame derives from the page state on every redraw.
import { reasonKeyFor, type EmailSummary, type Folder, type LastArchive, type Recipient } from '../lib/api';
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

/** A search's own count of matches, when the sidecar sends one. */
export interface SearchCount {
  total: number | null;
  totalIsEstimate: boolean;
}

export function countText(
  shown: number,
  totalEmails: number,
  lang: Language,
  t: Translator,
  search: SearchCount | null = null,
): string {
  const params = { shown: formatNumber(shown, lang) };
  // More matches than the search answer holds: say how many there are.
  if (search?.total != null && search.total > shown) {
    const key = search.totalIsEstimate ? 'list.showingOfAboutMatches' : 'list.showingOfMatches';
    return t(key, { ...params, total: formatNumber(search.total, lang) });
  }
  return totalEmails > shown
    ? t('list.showingOfTotal', { ...params, total: formatNumber(totalEmails, lang) })
    : t('list.showing', params);
}

/** What the last followed sync run added, for the end of the count line. */
export function runAddedText(added: number, lang: Language, t: Translator): string {
  return added === 1 ? t('list.runAddedOne') : t('list.runAdded', { count: formatNumber(added, lang) });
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

function nameAndAddress(recipient: Recipient): { name: string; address: string } {
  return {
    name: typeof recipient?.name === 'string' ? recipient.name.trim() : '',
    address: typeof recipient?.email === 'string' ? recipient.email.trim() : '',
  };
}

/** "Name <address>", or whichever of the two there is. */
export function recipientText(recipient: Recipient): string {
  const { name, address } = nameAndAddress(recipient);
  if (name !== '' && address !== '' && name !== address) return `${name} <${address}>`;
  return name !== '' ? name : address;
}

/** The recipients that have a name or an address; anything but a list gives none. */
export function recipientsOf(list: unknown): Recipient[] {
  if (!Array.isArray(list)) return [];
  return list.filter((r): r is Recipient => typeof r === 'object' && r !== null && recipientText(r) !== '');
}

/** A row's first line: the sender, or in the Sent folder "To: " and the recipients' names. */
export function rowPersonText(email: EmailSummary, folder: Folder | undefined, t: Translator): string {
  const to = folder === 'sent' ? recipientsOf(email.to) : [];
  if (to.length === 0) return senderText(email);
  const names = to.map((r) => {
    const { name, address } = nameAndAddress(r);
    return name !== '' ? name : address;
  });
  return `${t('detail.to')} ${names.join(', ')}`;
}

export function subjectText(subject: unknown, t: Translator): string {
  return typeof subject === 'string' && subject.trim() !== '' ? subject : t('detail.noSubject');
}

/** Line feeds become spaces; the display cuts the text to two lines. */
export function previewText(email: EmailSummary, t: Translator): string {
  const text = typeof email.body_plain === 'string' ? email.body_plain.replace(/\r?\n/g, ' ') : '';
  return text === '' ? t('list.noPreview') : text;
}
