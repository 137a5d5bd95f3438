import { Clock } from 'lucide-react';
import { useEffect, useMemo } from 'react';
import { List } from 'react-window';
import type { EmailDetail, EmailSummary } from '../lib/api';
import type { Language, Translator } from '../lib/i18n';
import { markMainViewPainted } from '../lib/startMark';
import { EmailRow, ROW_HEIGHT, type EmailRowData } from './EmailRow';

/** Height assumed until the list has measured itself. */
export const DEFAULT_LIST_HEIGHT = 640;
export const OVERSCAN_ROWS = 3;

export interface MessageListProps {
  isLoading: boolean;
  emails: readonly EmailSummary[];
  selectedEmail: EmailDetail | null | undefined;
  onSelect: (messageId: string) => void;
  lang: Language;
  t: Translator;
}

export function MessageList({ isLoading, emails, selectedEmail, onSelect, lang, t }: MessageListProps) {
  const selectedId = selectedEmail?.message_id;
  const rowProps = useMemo<EmailRowData>(
    () => ({ emails, onSelect, selectedId, lang, t }),
    [emails, onSelect, selectedId, lang, t],
  );
  const showsRows = !isLoading && emails.length > 0;
  useEffect(() => {
    if (showsRows) markMainViewPainted();
  }, [showsRows]);
  if (isLoading) {
    return (
      <div className="flex justify-center p-8 text-slate-500">
        <Clock size={24} className="animate-spin" />
      </div>
    );
  }
  if (emails.length === 0) return <p className="p-8 text-center text-slate-500">{t('list.empty')}</p>;
  // Unmounted by every reload (the spinner replaces it), so each new list starts at its top.
  return (
    <List
      className="custom-scrollbar"
      style={{ height: '100%' }}
      rowComponent={EmailRow}
      rowProps={rowProps}
      rowCount={emails.length}
      rowHeight={ROW_HEIGHT}
      defaultHeight={DEFAULT_LIST_HEIGHT}
      overscanCount={OVERSCAN_ROWS}
    />
  );
}
