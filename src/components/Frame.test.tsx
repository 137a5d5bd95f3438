import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { translatorFor } from '../lib/i18n';
import type { PageState } from '../state';
import { renderFrame } from './testing';

afterEach(cleanup);

const row = { message_id: 'm', sender_name: 'A', sender_email: 'a@x', date_received: '', has_attachments: false, subject: 's' };
const shownScreen = () => document.querySelector('[data-screen]')?.getAttribute('data-screen');
const banners = () => [...document.querySelectorAll('[data-banner]')].map((b) => b.getAttribute('data-banner'));

describe('frame', () => {
  it.each([
    [{ apiReady: false, isAuthenticated: true, hasArchive: true }, 'startup'],
    [{ apiReady: true, isAuthenticated: false, hasArchive: false }, 'connect'],
    [{ apiReady: true, isAuthenticated: true, hasArchive: false }, 'main'],
    [{ apiReady: true, isAuthenticated: false, hasArchive: true }, 'main'],
  ] as const)('shows exactly one screen for %o: %s', (patch, expected) => {
    renderFrame(patch);
    expect(document.querySelectorAll('[data-screen]')).toHaveLength(1);
    expect(shownScreen()).toBe(expected);
  });

  it('stacks the error, last-sync and offline banners in that order above any screen', () => {
    const all = { errorText: 'Boom', lastArchive: { status: 'failed' }, showOffline: true };
    const { redraw } = renderFrame(all);
    expect(banners()).toEqual(['danger', 'warning', 'offline']);
    expect(shownScreen()).toBe('startup');
    redraw({ ...all, apiReady: true, hasArchive: true });
    expect(banners()).toEqual(['danger', 'warning', 'offline']);
    expect(shownScreen()).toBe('main');
    // Line icons are decoration: none of the frame's is announced.
    for (const svg of document.querySelectorAll('svg')) expect(svg.getAttribute('aria-hidden')).toBe('true');
    redraw({ errorText: '', lastArchive: { status: 'ok' }, showOffline: false });
    expect(banners()).toEqual([]);
  });

  it('words the last-sync banner from the reason code, else the detail, else nothing, in the current language', () => {
    const text = () => document.querySelector('[data-banner="warning"]')?.textContent;
    const { redraw } = renderFrame({ lastArchive: { status: 'failed', reason: 'no_new_mail', detail: 'ignored' } });
    expect(text()).toBe('Last sync failed — No new mail to archive.');
    expect(document.querySelector('[data-banner="warning"] .font-semibold')?.textContent).toBe('Last sync failed');
    redraw({ lastArchive: { status: 'failed', reason: 'no_new_mail' }, lang: 'ar' });
    const ar = translatorFor('ar');
    expect(text()).toBe(`${ar('sync.lastFailed')} — ${ar('reason.no_new_mail')}`);
    redraw({ lastArchive: { status: 'failed', reason: 'bogus', detail: 'Disk full' } });
    expect(text()).toBe('Last sync failed — Disk full');
    redraw({ lastArchive: { status: 'failed', reason: 'bogus' } });
    expect(text()).toBe('Last sync failed — ');
    redraw({ lastArchive: { status: 'Failed' } });
    expect(text()).toBeUndefined();
  });

  it('spins the start-up clock until a failure, which shows Retry calling bootstrap', () => {
    const { redraw, actions } = renderFrame();
    const clock = () => document.querySelector('[data-screen="startup"] svg')!.getAttribute('class') ?? '';
    expect(clock()).toContain('animate-spin');
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
    redraw({ errorText: 'Unable to connect' });
    expect(clock()).not.toContain('animate-spin');
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(actions.bootstrap).toHaveBeenCalledOnce();
  });

  it.each([
    [{ key: 'w', ctrlKey: true }, true],
    [{ key: 'Q', ctrlKey: true }, true],
    [{ key: 'w' }, false],
    [{ key: 'w', ctrlKey: true, shiftKey: true }, false],
  ])('closes the window for %o: %s', (key, closes) => {
    const close = vi.spyOn(window, 'close').mockImplementation(() => {});
    renderFrame({ apiReady: true });
    fireEvent.keyDown(document.body, key);
    expect(close).toHaveBeenCalledTimes(closes ? 1 : 0);
    close.mockRestore();
  });

  it('shows the connect error box and the progress state of the connect screen', () => {
    const { redraw, actions } = renderFrame({ apiReady: true });
    fireEvent.click(screen.getByRole('button', { name: 'Connect Outlook Email' }));
    expect(actions.connect).toHaveBeenCalledOnce();
    expect(screen.queryByRole('alert')).toBeNull();
    redraw({ apiReady: true, isConnecting: true, connectError: '' });
    const button = screen.getByRole('button', { name: 'Opening browser…' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(screen.getByText(/The browser will open now/)).toBeTruthy();
    redraw({ apiReady: true, isConnecting: false, connectError: 'Login failed.' });
    expect(screen.getByRole('alert').textContent).toBe('Login failed.');
    expect(screen.queryByText(/The browser will open now/)).toBeNull();
    // The language can be chosen before connecting.
    fireEvent.click(screen.getByRole('button', { name: 'Switch language: العربية' }));
    expect(actions.setLanguage).toHaveBeenCalledWith('ar');
  });
});

describe('header', () => {
  const main: Partial<PageState> = { apiReady: true, hasArchive: true };
  const sync = () => screen.getByRole('button', { name: /Sync Now|Syncing…/ }) as HTMLButtonElement;

  it.each([
    [{ isAuthenticated: true, isSyncing: false }, false, false, 'Sync Now', 'Sync Now'],
    [{ isAuthenticated: true, isSyncing: true }, true, false, 'Syncing…', 'Syncing…'],
    [{ isAuthenticated: false, isSyncing: false }, true, true, 'Sync Now', 'Connect to email to sync'],
    [{ isAuthenticated: false, isSyncing: true }, true, true, 'Syncing…', 'Connect to email to sync'],
  ])('sync button for %o: disabled %s, dimmed %s, label %s, title %s', (patch, disabled, dimmed, label, title) => {
    renderFrame({ ...main, ...patch });
    expect(sync().disabled).toBe(disabled);
    expect(sync().className.includes('opacity-50')).toBe(dimmed);
    expect(sync().textContent).toBe(label);
    expect(sync().title).toBe(title);
  });

  it('orders the button group and shows Connect only signed out with an archive, Logout only signed in', () => {
    const { redraw, actions } = renderFrame({ ...main, isAuthenticated: false });
    const group = () =>
      [...document.querySelectorAll('[data-pane="list"] h1 + div > button')].map((b) => b.textContent);
    expect(group()).toEqual(['العربية', 'Connect', 'Sync Now']);
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    expect(actions.connect).toHaveBeenCalledOnce();
    redraw({ isAuthenticated: true });
    expect(group()).toEqual(['العربية', 'Logout', 'Sync Now']);
    fireEvent.click(screen.getByRole('button', { name: 'Logout' }));
    fireEvent.click(sync());
    fireEvent.click(screen.getByRole('button', { name: /Switch language/ }));
    expect(actions.logout).toHaveBeenCalledOnce();
    expect(actions.startSync).toHaveBeenCalledOnce();
    expect(actions.setLanguage).toHaveBeenCalledWith('ar');
  });

  it('shows a failed sign-in from the header in the left pane until signed in', () => {
    const { redraw } = renderFrame({ ...main, connectError: 'Login failed.' });
    expect(screen.getByRole('alert').textContent).toBe('Login failed.');
    redraw({ isAuthenticated: true });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('clears the box with its button or Esc, and offers the button only while there is text', () => {
    const { actions, redraw } = renderFrame({ ...main, searchQuery: 'invoice' });
    const box = screen.getByRole('textbox') as HTMLInputElement;
    fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(actions.clearSearch).toHaveBeenCalledOnce();
    expect(document.activeElement).toBe(box);
    const notCancelled = fireEvent.keyDown(box, { key: 'Escape' });
    expect(notCancelled).toBe(false);
    expect(actions.clearSearch).toHaveBeenCalledTimes(2);
    redraw({ searchQuery: '' });
    expect(screen.queryByRole('button', { name: 'Clear search' })).toBeNull();
  });

  it.each([
    ['"/" from the page', () => document.body, { key: '/' }, true],
    ['Ctrl+F from the page', () => document.body, { key: 'f', ctrlKey: true }, true],
    ['Ctrl+F in the box', () => screen.getByRole('textbox'), { key: 'F', ctrlKey: true }, true],
    ['"/" typed in the box', () => screen.getByRole('textbox'), { key: '/' }, false],
    ['"f" alone', () => document.body, { key: 'f' }, false],
  ])('%s takes focus to the search box: %s', (_, target, key, handled) => {
    renderFrame({ ...main, searchQuery: 'old' });
    const box = screen.getByRole('textbox') as HTMLInputElement;
    const from = target();
    from.focus();
    const notCancelled = fireEvent.keyDown(from, key);
    expect(notCancelled).toBe(!handled);
    if (handled) {
      expect(document.activeElement).toBe(box);
      expect([box.selectionStart, box.selectionEnd]).toEqual([0, 3]);
    }
  });

  it('stores each keystroke, submits on Enter, and sets the folder from the tabs', () => {
    const { actions } = renderFrame({ ...main, searchQuery: '  invoice ', folder: 'inbox' });
    const box = screen.getByRole('textbox') as HTMLInputElement;
    expect(box.value).toBe('  invoice ');
    fireEvent.input(box, { target: { value: 'invoices' } });
    expect(actions.setSearchQuery).toHaveBeenCalledWith('invoices');
    fireEvent.submit(box.form!);
    expect(actions.submitSearch).toHaveBeenCalledOnce();
    // No search button: the only one in the form clears the box.
    expect(within(box.form!).getAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual(['Clear search']);
    const tabs = within(screen.getByRole('tablist')).getAllByRole('tab');
    expect(tabs.map((t) => [t.textContent, t.getAttribute('aria-selected')])).toEqual([
      ['All', 'false'],
      ['Inbox', 'true'],
      ['Sent', 'false'],
    ]);
    fireEvent.click(tabs[2]);
    expect(actions.setFolder).toHaveBeenCalledWith('sent');
  });

  it.each([
    ['en', 200, 5000, 'Showing 200 of 5,000 emails'],
    ['en', 3, 3, 'Showing 3 emails'],
    ['en', 3, 1, 'Showing 3 emails'],
    ['ar', 200, 5000, translatorFor('ar')('list.showingOfTotal', { shown: '٢٠٠', total: '٥٬٠٠٠' })],
  ] as const)('count line in %s with %i shown of %i: %s', (lang, shown, totalEmails, text) => {
    const emails = Array.from({ length: shown }, (_, i) => ({
      message_id: `m${i}`,
      sender_name: 'A',
      sender_email: 'a@x',
      date_received: '',
      has_attachments: false,
      subject: 's',
    }));
    renderFrame({ ...main, lang, emails, totalEmails, isSyncing: true });
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText(translatorFor(lang)('list.syncing'))).toBeTruthy();
  });

  const ar = translatorFor('ar');
  const search = (total: number | null, totalIsEstimate = false) => ({ query: 'q', total, totalIsEstimate });
  it.each([
    ['en', 200, { totalEmails: 5000, searchResult: search(1234) }, 'Showing 200 of 1,234 matches', null],
    ['en', 200, { totalEmails: 5000, searchResult: search(100000, true) }, 'Showing 200 of about 100,000 matches', null],
    // A search with no more matches than shown, or without a count, reads as the recent list does.
    ['en', 3, { totalEmails: 5000, searchResult: search(3) }, 'Showing 3 of 5,000 emails', null],
    ['en', 3, { totalEmails: 3, searchResult: search(null) }, 'Showing 3 emails', null],
    ['en', 3, { totalEmails: 3, runAdded: 120 }, 'Showing 3 emails', '120 new messages archived'],
    ['en', 3, { totalEmails: 3, runAdded: 1 }, 'Showing 3 emails', 'One new message archived'],
    ['en', 3, { totalEmails: 3, runAdded: 5, isSyncing: true }, 'Showing 3 emails', 'syncing'],
    [
      'ar',
      200,
      { totalEmails: 5000, searchResult: search(1234, true), runAdded: 120 },
      ar('list.showingOfAboutMatches', { shown: '٢٠٠', total: '١٬٢٣٤' }),
      'رسائل جديدة مؤرشفة: ١٢٠',
    ],
  ] as const)('count line in %s with %i shown and %o: %s, then %s', (lang, shown, patch, text, end) => {
    const emails = Array.from({ length: shown }, (_, i) => ({ ...row, message_id: `m${i}` }));
    renderFrame({ ...main, lang, emails, ...patch });
    const line = document.querySelector('[role="tablist"]')!.nextElementSibling!;
    expect(line.firstElementChild?.textContent).toBe(text);
    expect(line.querySelector('[data-mark]')?.textContent ?? null).toBe(end);
  });
});
