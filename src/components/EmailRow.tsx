import { clsx } from 'clsx';
import { Paperclip } from 'lucide-react';
import { useLayoutEffect, useRef, type RefObject } from 'react';
import type { RowComponentProps } from 'react-window';
import type { EmailSummary, Folder } from '../lib/api';
import { formatDate, type Language, type Translator } from '../lib/i18n';
import { hasAttachmentMark, previewText, rowPersonText, subjectText } from './viewRules';

export const ROW_HEIGHT = 130;

export interface EmailRowData {
  emails: readonly EmailSummary[];
  onSelect: (messageId: string) => void;
  selectedId: string | undefined;
  folder?: Folder;
  lang: Language;
  t: Translator;
  /** The row keys move from; it takes focus when drawn while `focusPending` is set. */
  active: number;
  focusPending: RefObject<boolean>;
  onFocusRow: (index: number) => void;
  /** Told of the element that draws a row, and when it stops drawing it. */
  onRowElement: (index: number, element: HTMLDivElement, drawn: boolean) => void;
}

export function EmailRow({
  index,
  style,
  ariaAttributes,
  emails,
  onSelect,
  selectedId,
  folder,
  lang,
  t,
  active,
  focusPending,
  onFocusRow,
  onRowElement,
}: RowComponentProps<EmailRowData>) {
  const ref = useRef<HTMLDivElement>(null);
  // An element passes from row to row as the list scrolls.
  useLayoutEffect(() => {
    const element = ref.current;
    if (element === null) return;
    onRowElement(index, element, true);
    return () => onRowElement(index, element, false);
  }, [index, onRowElement]);
  const isActive = index === active;
  useLayoutEffect(() => {
    if (!isActive || !focusPending.current) return;
    focusPending.current = false;
    // The list has scrolled the row into view already.
    ref.current?.focus({ preventScroll: true });
  }, [isActive, focusPending]);
  const email = emails[index];
  if (email === undefined) return null;
  const selected = selectedId !== undefined && email.message_id === selectedId;
  return (
    <div
      {...ariaAttributes}
      ref={ref}
      style={style}
      // The list puts its one tab stop on a drawn row itself.
      tabIndex={-1}
      aria-current={selected || undefined}
      onClick={() => onSelect(email.message_id)}
      onFocus={() => onFocusRow(index)}
      className={clsx(
        'group cursor-pointer border-s-2 border-b border-b-slate-800/50 p-4 transition-colors focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-cyan-400',
        selected ? 'border-s-cyan-500 bg-slate-800' : 'border-s-transparent hover:bg-slate-800/80',
      )}
    >
      <div className="mb-1 flex items-start justify-between">
        {/* The space stays on the interface's end side whatever the name's own direction. */}
        <div className="flex min-w-0 pe-2">
          <span dir="auto" className="truncate font-medium text-slate-200">
            {rowPersonText(email, folder, t)}
          </span>
        </div>
        <span className="shrink-0 text-xs text-slate-500">{formatDate(email.date_received, lang, t('detail.unknownDate'))}</span>
      </div>
      <div className="mb-1 flex items-start gap-2">
        {hasAttachmentMark(email.has_attachments) && (
          <Paperclip
            size={14}
            role="img"
            aria-label={t('list.hasAttachments')}
            className="mt-0.5 shrink-0 text-cyan-400"
          />
        )}
        <span
          dir="auto"
          className="min-w-0 flex-1 truncate text-sm font-semibold text-slate-300 transition-colors group-hover:text-cyan-400"
        >
          {subjectText(email.subject, t)}
        </span>
      </div>
      <p dir="auto" className="line-clamp-2 text-xs text-slate-500">
        {previewText(email, t)}
      </p>
    </div>
  );
}
