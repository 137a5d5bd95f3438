import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiClient, type AttachmentInfo, type EmailDetail } from '../../lib/api';
import { translatorFor, type Language } from '../../lib/i18n';
import { MessageView } from './MessageView';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__LARKSPIRE_BRIDGE__;
});

const attachment = (over: Partial<AttachmentInfo>): AttachmentInfo => ({
  id: 1,
  attachment_id: 11,
  filename: 'report.pdf',
  absolute_file_path: '/home/u/.larkspire/attachments/report.pdf',
  file_path: 'attachments/report.pdf',
  size_bytes: 1536,
  content_type: 'application/pdf',
  ...over,
});

const email = (attachments_list?: AttachmentInfo[]): EmailDetail => ({
  message_id: 'm1',
  subject: 'Quarterly numbers',
  sender_name: 'Ann Example',
  sender_email: 'ann@example.com',
  body_plain: 'See attached.',
  attachments_list,
});

function draw(detail: EmailDetail | null, lang: Language = 'en') {
  return render(
    <MessageView email={detail} lang={lang} t={translatorFor(lang)} api={null} folder="all" />,
  );
}

describe('MessageView', () => {
  it('prompts for a selection when no message is selected', () => {
    draw(null);
    expect(screen.getByText('Select an email to read')).toBeTruthy();
  });

  it('shows subject, sender and an always left-to-right address', () => {
    draw(email());
    expect(screen.getByRole('heading', { name: 'Quarterly numbers' }).getAttribute('dir')).toBe('auto');
    expect(screen.getByText('Ann Example').getAttribute('dir')).toBe('auto');
    expect(screen.getByText('ann@example.com').closest('[dir]')?.getAttribute('dir')).toBe('ltr');
    expect(screen.getByText('See attached.')).toBeTruthy();
  });

  describe('header lines', () => {
    const zone = process.env.TZ;
    afterEach(() => {
      process.env.TZ = zone;
    });
    const field = (name: string) => document.querySelector(`[data-field="${name}"]`)?.textContent ?? null;
    const full = {
      date: '2024-01-15T10:30:00+01:00',
      to: [{ name: 'Bob Stone', email: 'bob@example.org' }, { name: '', email: 'team@example.org' }],
      cc: [{ name: 'ليلى حداد', email: 'layla@example.net' }],
    };

    it.each([
      ['en', ['Jan 15, 2024', '9:30'], 'To: Bob Stone <bob@example.org>, team@example.org', 'Cc: ليلى حداد <layla@example.net>'],
      ['ar', ['٢٠٢٤', '٩:٣٠'], 'إلى: Bob Stone <bob@example.org>، team@example.org', 'نسخة إلى: ليلى حداد <layla@example.net>'],
    ] as const)('in %s show the sending time in the local zone, To and Cc', (lang, dateParts, to, cc) => {
      process.env.TZ = 'UTC';
      draw({ ...email(), ...full }, lang);
      const date = field('date')!;
      for (const part of dateParts) expect(date).toContain(part);
      if (lang === 'ar') expect(date).not.toMatch(/[0-9]/);
      expect(document.querySelector('time')?.getAttribute('datetime')).toBe(full.date);
      expect(field('detail.to')).toBe(to);
      expect(field('detail.cc')).toBe(cc);
    });

    it.each([
      ['absent', {}, null, null],
      ['empty or unusable', { date: 'soon', to: [], cc: [{ name: ' ', email: '' }, null] }, 'Unknown date', null],
      ['not lists', { to: 'bob@example.org', cc: { name: 'x' } }, null, null],
    ])('show nothing for members that are %s', (_, members, date, to) => {
      draw({ ...email(), ...(members as Partial<EmailDetail>) });
      expect(field('date')).toBe(date);
      expect(field('detail.to')).toBe(to);
      expect(field('detail.cc')).toBeNull();
    });

    it.each([
      ['en', '(no subject)'],
      ['ar', '(بلا موضوع)'],
    ] as const)('name a message without subject in %s', (lang, heading) => {
      draw({ ...email(), subject: '' }, lang);
      expect(screen.getByRole('heading', { level: 2 }).textContent).toBe(heading);
    });
  });

  it.each([[undefined], [[]]])('shows no attachment section for %j', (list) => {
    draw(email(list));
    expect(screen.queryByRole('list')).toBeNull();
    expect(screen.queryByText(/Attachments/)).toBeNull();
  });

  it.each([
    ['en', 'Attachments (3)'],
    ['ar', 'المرفقات (٣)'],
  ] as const)('counts the attachments in %s', (lang, heading) => {
    draw(email([attachment({ id: 'a' }), attachment({ id: 'b' }), attachment({ id: 'c' })]), lang);
    expect(screen.getByRole('heading', { name: heading })).toBeTruthy();
    expect(screen.getAllByRole('listitem')).toHaveLength(3);
  });

  // The size line is made of isolated parts; match the line as a whole.
  const wholeLine = (text: string) => (_: string, el: Element | null) =>
    el?.tagName === 'DIV' && el.textContent === text;

  it('draws a card with path, size and type, and both buttons enabled', () => {
    draw(email([attachment({})]));
    const card = within(screen.getByRole('listitem'));
    expect(card.getByText('report.pdf').getAttribute('dir')).toBe('auto');
    expect(card.getByText('/home/u/.larkspire/attachments/report.pdf').getAttribute('dir')).toBe('ltr');
    expect(card.getByText(wholeLine('1.5 KB · application/pdf'))).toBeTruthy();
    expect(card.getByRole('button', { name: 'Open' }).hasAttribute('disabled')).toBe(false);
    expect(card.getByRole('button', { name: 'Copy Path' }).hasAttribute('disabled')).toBe(false);
  });

  it.each([
    ['no full path, size 0, no type', { absolute_file_path: undefined, size_bytes: 0, content_type: undefined }],
    ['empty full path, size not a number, empty type', { absolute_file_path: '', size_bytes: NaN, content_type: '' }],
  ])('falls back for an attachment with %s', (_, over) => {
    draw(email([attachment(over)]));
    const card = within(screen.getByRole('listitem'));
    expect(card.getByText('attachments/report.pdf')).toBeTruthy();
    expect(card.getByText(wholeLine('Unknown size · attachment'))).toBeTruthy();
    expect(card.getByRole('button', { name: 'Open' }).hasAttribute('disabled')).toBe(true);
    expect(card.getByRole('button', { name: 'Copy Path' }).hasAttribute('disabled')).toBe(false);
  });

  it('wires the buttons to the attachment actions of their own row', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const invoke = vi.fn(() => Promise.resolve(null));
    window.__LARKSPIRE_BRIDGE__ = { invoke };
    const first = attachment({ id: 'a', absolute_file_path: '', file_path: 'x/first' });
    const second = attachment({ id: 'b', absolute_file_path: '/saved/second' });
    render(
      <MessageView email={email([first, second])} lang="en" t={translatorFor('en')} api={new ApiClient('', '')} folder="all" />,
    );
    const [firstCard, secondCard] = screen.getAllByRole('listitem').map((card) => within(card));
    fireEvent.click(secondCard!.getByRole('button', { name: 'Open' }));
    expect(invoke).toHaveBeenCalledWith('open_path_detached', { path: '/saved/second' });
    fireEvent.click(firstCard!.getByRole('button', { name: 'Copy Path' }));
    await vi.waitFor(() => expect(alert).toHaveBeenCalledWith('File path copied:\nx/first'));
  });
});
