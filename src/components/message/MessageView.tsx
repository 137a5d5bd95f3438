import { Mail, User } from 'lucide-react';
import type { ApiClient, AttachmentInfo, EmailDetail, Recipient } from '../../lib/api';
import { copyAttachmentPath, openAttachment } from '../../lib/attachments';
import { formatDateTime, formatNumber, type Language, type MessageKey, type Translator } from '../../lib/i18n';
import { recipientsOf, recipientText, subjectText } from '../viewRules';
import { AttachmentCard } from './AttachmentCard';
import { EmailBody } from './EmailBody';

export interface MessageViewProps {
  email: EmailDetail | null;
  lang: Language;
  t: Translator;
  /** Read when an attachment button is pressed. */
  api: ApiClient | null;
  folder: string;
}

/** "To:" or "Cc:" and the recipients, each isolated so that mixed scripts keep their order. */
function RecipientLine({
  label,
  recipients,
  lang,
  t,
}: {
  label: MessageKey;
  recipients: Recipient[];
  lang: Language;
  t: Translator;
}) {
  if (recipients.length === 0) return null;
  const separator = lang === 'ar' ? '، ' : ', ';
  return (
    <p data-field={label}>
      <span className="font-medium text-slate-300">{t(label)}</span>{' '}
      {recipients.map((recipient, i) => (
        <span key={i}>
          {i > 0 && separator}
          <bdi>{recipientText(recipient)}</bdi>
        </span>
      ))}
    </p>
  );
}

/** The reading pane: the selected message, or a prompt when there is none. */
export function MessageView({ email, lang, t, api, folder }: MessageViewProps) {
  if (email === null) {
    return (
      <div className="flex min-h-0 flex-1 flex-col items-center justify-center bg-slate-950 text-slate-500">
        <Mail size={64} className="opacity-50" aria-hidden="true" />
        <p className="mt-4 text-lg">{t('detail.selectPrompt')}</p>
      </div>
    );
  }
  const attachments = email.attachments_list ?? [];
  const open = (attachment: AttachmentInfo) => void openAttachment(attachment, { api, folder, t });
  const copyPath = (attachment: AttachmentInfo) => void copyAttachmentPath(attachment, t);
  return (
    <div className="flex min-h-0 flex-1 flex-col bg-slate-950">
      <header className="shrink-0 border-b border-slate-800 bg-slate-900/30 p-6 md:p-8">
        <h2 className="text-2xl font-bold text-white" dir="auto">
          {subjectText(email.subject, t)}
        </h2>
        <div className="mt-4 flex flex-wrap items-center gap-4 text-sm text-slate-400">
          <span className="flex items-center gap-1.5">
            <User size={16} aria-hidden="true" />
            <span dir="auto">{email.sender_name}</span>
          </span>
          <span className="flex items-center gap-1.5" dir="ltr">
            <Mail size={16} aria-hidden="true" />
            <span>{email.sender_email}</span>
          </span>
          {typeof email.date === 'string' && (
            <time dateTime={email.date} data-field="date" className="ms-auto whitespace-nowrap">
              {formatDateTime(email.date, lang, t('detail.unknownDate'))}
            </time>
          )}
        </div>
        <div className="mt-2 space-y-1 text-sm break-words text-slate-400 empty:hidden">
          <RecipientLine label="detail.to" recipients={recipientsOf(email.to)} lang={lang} t={t} />
          <RecipientLine label="detail.cc" recipients={recipientsOf(email.cc)} lang={lang} t={t} />
        </div>
      </header>
      {/* The light surface: the browser's own colours for message markup (links) are its light ones. */}
      <div data-region="message-body" className="min-h-0 flex-1 overflow-y-auto bg-white text-slate-900 scheme-light">
        <div className="p-6 md:p-8">
          <EmailBody html={email.body_html} plain={email.body_plain} t={t} />
          {attachments.length > 0 ? (
            <section className="mt-8 border-t border-slate-200 pt-6">
              <div className="mb-4 flex items-center justify-between gap-3">
                <h3 className="text-base font-semibold text-slate-900">
                  {t('detail.attachments', { count: formatNumber(attachments.length, lang) })}
                </h3>
                <span className="text-xs text-slate-500">{t('detail.attachmentsHint')}</span>
              </div>
              <ul className="flex flex-col gap-3">
                {attachments.map((attachment) => (
                  <AttachmentCard
                    key={attachment.id}
                    attachment={attachment}
                    t={t}
                    onOpen={open}
                    onCopyPath={copyPath}
                  />
                ))}
              </ul>
            </section>
          ) : null}
        </div>
      </div>
    </div>
  );
}
