import { Clock } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { List, useListRef } from 'react-window';
import type { EmailDetail, EmailSummary, Folder } from '../lib/api';
import type { Language, Translator } from '../lib/i18n';
import { markMainViewPainted } from '../lib/startMark';
import { EmailRow, ROW_HEIGHT, type EmailRowData } from './EmailRow';
import { createRowSlots } from './rowSlots';

/** Height assumed until the list has measured itself. */
export const DEFAULT_LIST_HEIGHT = 640;
export const OVERSCAN_ROWS = 3;

export interface MessageListProps {
  isLoading: boolean;
  emails: readonly EmailSummary[];
  selectedEmail: EmailDetail | null | undefined;
  onSelect: (messageId: string) => void;
  /** Rows of the Sent folder name their recipients. */
  folder?: Folder;
  lang: Language;
  t: Translator;
}

/** The row a key moves to from `from`, or undefined for keys the list does not handle. */
export function targetRow(key: string, from: number, count: number, pageRows: number): number | undefined {
  const last = count - 1;
  const clamp = (i: number) => Math.min(Math.max(i, 0), last);
  switch (key) {
    case 'ArrowDown':
      return clamp(from + 1);
    case 'ArrowUp':
      return clamp(from - 1);
    case 'Home':
      return 0;
    case 'End':
      return last;
    case 'PageDown':
      return clamp(from + pageRows);
    case 'PageUp':
      return clamp(from - pageRows);
    default:
      return undefined;
  }
}

function setTabIndex(row: HTMLElement, inTabOrder: boolean) {
  const tabIndex = inTabOrder ? 0 : -1;
  if (row.tabIndex !== tabIndex) row.tabIndex = tabIndex;
}

/**
 * The rows take focus as one list: one row is in the tab order (the one last focused or
 * opened, or the first in view when that one is scrolled away); the arrow keys, Home, End,
 * PageUp and PageDown move to a row and open it, Enter and Space open the focused row.
 */
export function MessageList({ isLoading, emails, selectedEmail, onSelect, folder, lang, t }: MessageListProps) {
  const selectedId = selectedEmail?.message_id;
  const listRef = useListRef(null);
  const [active, setActive] = useState(0);
  const inView = useRef({ first: 0, last: 0 });
  const drawnRows = useRef(new Map<number, HTMLDivElement>());
  const tabStop = useRef(0);
  // Set by a key: the row that becomes active takes focus once it is drawn.
  const focusPending = useRef(false);

  // A new list starts at its top; the shown message's row is where keys start from.
  useEffect(() => {
    const shown = selectedId === undefined ? -1 : emails.findIndex((e) => e.message_id === selectedId);
    setActive((current) => (shown >= 0 ? shown : Math.min(current, Math.max(emails.length - 1, 0))));
    // Only when the list itself changes: moving by keys sets `active` on its own.
  }, [emails]);

  // The tab stop is the active row while it is drawn, else the first in view. It moves on
  // nearly every scroll step, so the list writes it on the drawn rows instead of passing it
  // to them: the rows stay as they are, and a step draws only the rows it brings in.
  const placeTabStop = () => {
    const { first, last } = inView.current;
    tabStop.current = active >= first - OVERSCAN_ROWS && active <= last + OVERSCAN_ROWS ? active : first;
    for (const [index, row] of drawnRows.current) setTabIndex(row, index === tabStop.current);
  };
  useLayoutEffect(placeTabStop);
  const onRowElement = useCallback((index: number, row: HTMLDivElement, drawn: boolean) => {
    if (drawn) {
      drawnRows.current.set(index, row);
      setTabIndex(row, index === tabStop.current);
    } else if (drawnRows.current.get(index) === row) drawnRows.current.delete(index);
  }, []);
  // The focused and the shown row keep their elements to themselves, so that the focus
  // stays with its row and the selection's colours do not fade in or out on another.
  const [rowSlots] = useState(createRowSlots);
  const rowKey = useCallback(
    (index: number, { emails, selectedId, active }: EmailRowData) =>
      rowSlots(index, (row) => row === active || (selectedId !== undefined && emails[row]?.message_id === selectedId)),
    [rowSlots],
  );
  const onFocusRow = useCallback((index: number) => setActive(index), []);
  const rowProps = useMemo<EmailRowData>(
    () => ({ emails, onSelect, selectedId, folder, lang, t, active, focusPending, onFocusRow, onRowElement }),
    [emails, onSelect, selectedId, folder, lang, t, active, onFocusRow, onRowElement],
  );
  const showsRows = !isLoading && emails.length > 0;
  // Before the frame that draws the rows: an effect would run only after it.
  useLayoutEffect(() => {
    if (showsRows) markMainViewPainted();
  }, [showsRows]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey || emails.length === 0) return;
    const from = Math.min(active, emails.length - 1);
    if (event.key === 'Enter' || event.key === ' ') {
      const email = emails[from];
      if (email === undefined) return;
      event.preventDefault();
      onSelect(email.message_id);
      return;
    }
    const height = listRef.current?.element?.clientHeight || DEFAULT_LIST_HEIGHT;
    const to = targetRow(event.key, from, emails.length, Math.max(1, Math.floor(height / ROW_HEIGHT)));
    if (to === undefined) return;
    event.preventDefault();
    // A key that stays on the row asks for nothing: the row has the focus already.
    focusPending.current = to !== from;
    setActive(to);
    listRef.current?.scrollToRow({ index: to, align: 'auto', behavior: 'instant' });
    const email = emails[to];
    if (to !== from && email !== undefined) onSelect(email.message_id);
  };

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
      listRef={listRef}
      className="custom-scrollbar"
      style={{ height: '100%' }}
      aria-label={t('list.label')}
      onKeyDown={onKeyDown}
      onRowsRendered={(visible) => {
        inView.current = { first: visible.startIndex, last: visible.stopIndex };
        placeTabStop();
      }}
      rowComponent={EmailRow}
      rowKey={rowKey}
      rowProps={rowProps}
      rowCount={emails.length}
      rowHeight={ROW_HEIGHT}
      defaultHeight={DEFAULT_LIST_HEIGHT}
      overscanCount={OVERSCAN_ROWS}
    />
  );
}
