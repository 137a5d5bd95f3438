import { describeError, type ApiClient, type AttachmentInfo } from './api';
import { bridgeInvoke } from './bridge';
import type { Translator } from './i18n';

/** What the attachment buttons read from the page state at the moment of the click. */
export interface AttachmentContext {
  api: ApiClient | null;
  /** The selected folder, sent as `db`. */
  folder: string;
  t: Translator;
}

/**
 * Opens the saved file with the system's default application; when the host cannot,
 * lets the system's browser fetch it from the sidecar under a ticketed URL. The click
 * does not wait for the outcome; the returned promise settles when the attempt is over
 * and never rejects.
 */
export function openAttachment(
  attachment: AttachmentInfo,
  { api, folder, t }: AttachmentContext,
): Promise<void> {
  if (api === null) {
    window.alert(t('error.apiNotReady'));
    return Promise.resolve();
  }
  const viaTicket = () => openViaTicket(api, attachment, folder, t);
  const invoke = bridgeInvoke();
  const path = attachment.absolute_file_path;
  if (invoke === undefined || !path) return viaTicket();
  return invoke('open_path_detached', { path }).then(
    () => undefined,
    (failure: unknown) => {
      console.error('open_path_detached failed, falling back to API URL:', failure);
      return viaTicket();
    },
  );
}

async function openViaTicket(
  api: ApiClient,
  attachment: AttachmentInfo,
  folder: string,
  t: Translator,
): Promise<void> {
  let url: string;
  try {
    url = await api.attachmentUrl(attachment.attachment_id, folder);
  } catch (failure) {
    console.error('Attachment ticket request failed:', failure);
    window.alert(describeError(failure, t('error.openAttachment'), t));
    return;
  }
  openExternal(url);
}

/** The path shown and copied for an attachment: the full one when the archive knows it. */
export function attachmentPath(attachment: AttachmentInfo): string {
  return attachment.absolute_file_path || attachment.file_path || '';
}

/** Copies the path and says so, also when the clipboard refused it. */
export async function copyAttachmentPath(attachment: AttachmentInfo, t: Translator): Promise<void> {
  const path = attachmentPath(attachment);
  await copyToClipboard(path);
  window.alert(t('notice.pathCopied', { path }));
}

/** Writes the text to the system clipboard; a refusal is ignored. */
export async function copyToClipboard(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // No clipboard, no permission, no focus: the caller's notice is shown all the same.
  }
}

/**
 * The page's one way to hand a URL to the system. The URL is passed on as it is; the
 * host's opener decides what it accepts.
 */
export function openExternal(url: string): void {
  const invoke = bridgeInvoke();
  if (invoke !== undefined) {
    invoke('plugin:shell|open', { path: url }).catch((failure: unknown) => {
      console.error('shell.open failed:', failure);
    });
    return;
  }
  // With "noopener" window.open answers null even when the window did open, so a
  // refused pop-up is told by the missing user activation that browsers demand for one.
  if (navigator.userActivation?.isActive === false) {
    window.location.assign(url);
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}
