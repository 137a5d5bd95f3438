import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EmailDetail, EmailSummary, Folder } from '../lib/api';
import { translatorFor, type Language } from '../lib/i18n';
import { MessageList } from './MessageList';

afterEach(cleanup);

const summary = (i: number, patch: Partial<EmailSummary> = {}): EmailSummary => ({
  message_id: `m${i}`,
  sender_name: `Sender ${i}`,
  sender_email: `s${i}@example.org`,
  date_received: '2024-01-15T10:00:00',
  has_attachments: false,
  subject: `Subject ${i}`,
  body_plain: `Body ${i}`,
  ...patch,
});

function draw(
  emails: EmailSummary[],
  { lang = 'en', isLoading = false, selectedEmail = null, onSelect = vi.fn(), folder = 'all' }: {
    lang?: Language;
    isLoading?: boolean;
    selectedEmail?: EmailDetail | null;
    onSelect?: (id: string) => void;
    folder?: Folder;
  } = {},
) {
  const el = (l: boolean, sel: EmailDetail | null) => (
    <MessageList
      isLoading={l}
      emails={emails}
      selectedEmail={sel}
      onSelect={onSelect}
      folder={folder}
      lang={lang}
      t={translatorFor(lang)}
    />
  );
  const view = render(el(isLoading, selectedEmail));
  return { ...view, redraw: (l: boolean, sel: EmailDetail | null = selectedEmail) => view.rerender(el(l, sel)) };
}

const rows = () => screen.queryAllByRole('listitem');
const drawnIndexes = () => rows().map((r) => Number(r.getAttribute('aria-posinset')) - 1);
/** Scrolls the list to `top` and tells it so, as a browser would. */
function scroll(top: number) {
  const list = screen.getByRole('list');
  list.scrollTop = top;
  act(() => void fireEvent.scroll(list));
}

describe('message list', () => {
  it('shows the spinner while loading (even with rows), the empty text, or the list', () => {
    const { redraw, container } = draw([summary(0)], { isLoading: true });
    expect(screen.queryByRole('list')).toBeNull();
    expect(container.querySelector('svg')?.getAttribute('class')).toContain('animate-spin');
    redraw(false);
    expect(screen.getByRole('list').className).toContain('custom-scrollbar');
    cleanup();
    draw([]);
    expect(screen.getByText('No emails found.')).toBeTruthy();
    expect(screen.queryByRole('list')).toBeNull();
  });

  it.each([
    [0, 0, []],
    [1, 0, [0]],
    // 640 px assumed before measuring: rows 0..4 visible, plus three below.
    [10000, 0, [0, 1, 2, 3, 4, 5, 6, 7]],
    // S = 1000: rows 7..12 visible ((1000 + 640) / 130 rounds up to 13), 4..15 drawn.
    [10000, 1000, [4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]],
    // At the very end: rows 9995..9999 visible, nothing drawn beyond the last.
    [10000, 10000 * 130 - 640, [9992, 9993, 9994, 9995, 9996, 9997, 9998, 9999]],
  ])('with n = %i and scroll offset %i draws rows %j', (n, offset, expected) => {
    draw(Array.from({ length: n }, (_, i) => summary(i)));
    const list = screen.queryByRole('list');
    if (list && offset > 0) {
      list.scrollTop = offset;
      act(() => void fireEvent.scroll(list));
    }
    expect(drawnIndexes()).toEqual(expected);
    for (const row of rows()) {
      const index = Number(row.getAttribute('aria-posinset')) - 1;
      expect(row.getAttribute('aria-setsize')).toBe(String(n));
      expect(row.style.height).toBe('130px');
      expect(row.style.transform).toBe(`translateY(${index * 130}px)`);
    }
  });

  it.each([
    [false, false],
    [0, false],
    [undefined, false],
    [true, true],
    [1, true],
    [7, true],
  ])('has_attachments %s shows the labelled paperclip: %s', (value, shown) => {
    draw([summary(0, { has_attachments: value as EmailSummary['has_attachments'] })]);
    expect(screen.queryByRole('img', { name: 'has attachments' }) !== null).toBe(shown);
  });

  it('falls back to the address, "Unknown date" and "No preview available"; line feeds become spaces', () => {
    draw([
      summary(0, { sender_name: '', date_received: 'not a date', body_plain: '' }),
      summary(1, { body_plain: undefined, date_received: '' }),
      summary(2, { body_plain: 'first line\nsecond line\r\nthird' }),
    ]);
    const [a, b, c] = rows();
    expect(a.textContent).toContain('s0@example.org');
    expect(a.textContent).toContain('Unknown date');
    expect(a.querySelector('p')?.textContent).toBe('No preview available');
    expect(b.querySelector('p')?.textContent).toBe('No preview available');
    expect(c.querySelector('p')?.textContent).toBe('first line second line third');
    expect(c.querySelector('p')?.className).toContain('line-clamp-2');
    expect(c.textContent).toContain('1/15/2024');
    // Every icon but the labelled paperclip is hidden from assistive technology.
    for (const svg of document.querySelectorAll('svg:not([role="img"])')) {
      expect(svg.getAttribute('aria-hidden')).toBe('true');
    }
  });

  it('marks the row whose message_id strictly equals the shown message, and opens a clicked row', () => {
    const onSelect = vi.fn();
    const emails = [summary(0), summary(1, { message_id: '1' }), summary(2)];
    const shown = { message_id: 'm2' } as EmailDetail;
    const { redraw } = draw(emails, { selectedEmail: shown, onSelect });
    const marked = () => rows().filter((r) => r.getAttribute('aria-current') === 'true').map((r) => r.textContent);
    expect(marked()).toEqual([expect.stringContaining('Subject 2')]);
    fireEvent.click(screen.getByText('Subject 0'));
    expect(onSelect).toHaveBeenCalledWith('m0');
    // A number id equal only by loose comparison marks nothing.
    redraw(false, { message_id: 1 as unknown as string } as EmailDetail);
    expect(marked()).toEqual([]);
    redraw(false, null);
    expect(marked()).toEqual([]);
  });

  it('passes the elements of rows scrolled out to rows scrolled in, but not the focused or the shown row', () => {
    draw(Array.from({ length: 100 }, (_, i) => summary(i)), { selectedEmail: { message_id: 'm1' } as EmailDetail });
    act(() => rows()[2].focus());
    const before = rows();
    // Rows 0..7 drawn; then 4..15, then 0..7 again.
    scroll(1000);
    const after = rows();
    expect(drawnIndexes()).toEqual([4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]);
    expect(after.slice(0, 4)).toEqual(before.slice(4, 8));
    expect(after).toContain(before[0]);
    expect(after).toContain(before[3]);
    expect([before[1].isConnected, before[2].isConnected]).toEqual([false, false]);
    expect(document.activeElement?.getAttribute('role')).not.toBe('listitem');
    for (const row of after) {
      const index = Number(row.getAttribute('aria-posinset')) - 1;
      expect([row.querySelector('span.text-sm')?.textContent, row.style.transform]).toEqual([
        `Subject ${index}`,
        `translateY(${index * 130}px)`,
      ]);
    }
    expect(after.filter((r) => r.getAttribute('aria-current') === 'true')).toEqual([]);
    scroll(0);
    expect(drawnIndexes()).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(rows().filter((r) => r.getAttribute('aria-current') === 'true').map((r) => r.textContent)).toEqual([
      expect.stringContaining('Subject 1'),
    ]);
  });

  it('is back at its top after a reload', () => {
    const { redraw } = draw(Array.from({ length: 100 }, (_, i) => summary(i)));
    const list = screen.getByRole('list');
    list.scrollTop = 5000;
    act(() => void fireEvent.scroll(list));
    expect(drawnIndexes()[0]).toBeGreaterThan(0);
    redraw(true);
    redraw(false);
    expect(screen.getByRole('list').scrollTop).toBe(0);
    expect(drawnIndexes()[0]).toBe(0);
  });

  it('writes dates for the language', () => {
    draw([summary(0)], { lang: 'ar' });
    expect(rows()[0].textContent).toContain('١٥‏/١‏/٢٠٢٤');
  });
});

describe('message list by keyboard', () => {
  // jsdom lays nothing out and does not scroll: scrolling sets the offset, as a browser does.
  const scrollTo = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTo');
  beforeEach(() => {
    Element.prototype.scrollTo = function (this: Element, options?: ScrollToOptions | number) {
      if (typeof options === 'object' && options.top !== undefined) this.scrollTop = options.top;
    } as Element['scrollTo'];
  });
  afterEach(() => {
    if (scrollTo) Object.defineProperty(Element.prototype, 'scrollTo', scrollTo);
    else delete (Element.prototype as Partial<Element>).scrollTo;
  });
  const focusedIndex = () => Number(document.activeElement?.getAttribute('aria-posinset')) - 1;
  const tabbable = () => rows().filter((r) => r.tabIndex === 0).map((r) => Number(r.getAttribute('aria-posinset')) - 1);

  it('keeps one row in the tab order: the shown message, else the first', () => {
    const emails = Array.from({ length: 5 }, (_, i) => summary(i));
    const { redraw } = draw(emails);
    expect(tabbable()).toEqual([0]);
    redraw(false, { message_id: 'm3' } as EmailDetail);
    // The list keeps its place until it changes; a new list starts from the shown message.
    cleanup();
    draw(emails, { selectedEmail: { message_id: 'm3' } as EmailDetail });
    expect(tabbable()).toEqual([3]);
  });

  it('moves the tab stop to the first row in view while the active row is scrolled away, and back', () => {
    draw(Array.from({ length: 100 }, (_, i) => summary(i)), { selectedEmail: { message_id: 'm2' } as EmailDetail });
    expect(tabbable()).toEqual([2]);
    // Rows 7..12 in view, 4..15 drawn; then 3..8 in view, row 2 among the drawn.
    scroll(1000);
    expect(tabbable()).toEqual([7]);
    scroll(1300);
    expect(tabbable()).toEqual([10]);
    scroll(400);
    expect(tabbable()).toEqual([2]);
    // A click makes its row the stop wherever the list is.
    scroll(1000);
    act(() => rows().find((r) => r.textContent?.includes('Subject 9'))!.focus());
    expect(tabbable()).toEqual([9]);
  });

  it.each([
    // keys pressed from the first row, the row focused at the end, the messages opened
    [['ArrowDown', 'ArrowDown'], 2, ['m1', 'm2']],
    [['ArrowDown', 'ArrowDown', 'Enter'], 2, ['m1', 'm2', 'm2']],
    [['ArrowUp'], 0, []],
    [['End', 'ArrowDown'], 99, ['m99']],
    [['End', 'Home', ' '], 0, ['m99', 'm0', 'm0']],
    // 640 px of 130 px rows: a page is four rows.
    [['PageDown', 'PageDown', 'PageUp'], 4, ['m4', 'm8', 'm4']],
    [['a', 'Tab'], 0, []],
  ])('%j from the first row focuses row %i and opens %j', (keys, focused, opened) => {
    const onSelect = vi.fn();
    draw(Array.from({ length: 100 }, (_, i) => summary(i)), { onSelect });
    rows()[0].focus();
    const list = screen.getByRole('list');
    for (const key of keys) {
      fireEvent.keyDown(document.activeElement!, { key });
      // A browser reports the list's own scrolling; jsdom needs to be told.
      act(() => void fireEvent.scroll(list));
    }
    expect(focusedIndex()).toBe(focused);
    expect(tabbable()).toEqual([focused]);
    expect(onSelect.mock.calls.map(([id]) => id)).toEqual(opened);
  });

  it('leaves keys with Ctrl or Alt to others', () => {
    const onSelect = vi.fn();
    draw([summary(0), summary(1)], { onSelect });
    rows()[0].focus();
    expect(fireEvent.keyDown(rows()[0], { key: 'ArrowDown', altKey: true })).toBe(true);
    expect(fireEvent.keyDown(rows()[0], { key: 'Enter', ctrlKey: true })).toBe(true);
    expect(onSelect).not.toHaveBeenCalled();
  });
});

describe('row texts', () => {
  const t = translatorFor('en');
  it.each([
    ['a subject of white space', 'all', { subject: '  ' }, 'Sender 0', '(no subject)'],
    ['no subject at all', 'all', { subject: undefined as unknown as string }, 'Sender 0', '(no subject)'],
    ['the Sent folder', 'sent', { to: [{ name: 'Ann', email: 'ann@x' }, { name: '', email: 'bob@x' }] }, 'To: Ann, bob@x', 'Subject 0'],
    ['the Sent folder without recipients', 'sent', { to: [] }, 'Sender 0', 'Subject 0'],
    ['recipients outside the Sent folder', 'inbox', { to: [{ name: 'Ann', email: 'ann@x' }] }, 'Sender 0', 'Subject 0'],
  ] as const)('for %s show %s and %s', (_, folder, patch, person, subject) => {
    draw([summary(0, patch as Partial<EmailSummary>)], { folder });
    const [name, title] = rows()[0].querySelectorAll('span[dir="auto"]');
    expect([name.textContent, title.textContent]).toEqual([person, subject]);
    expect(t('detail.noSubject')).toBe('(no subject)');
  });
});
