// A fake archive behind the scripted bridge, for tests that need the page past start-up.
import type { BrowserContext, Page } from 'playwright-core';
import { hostBridge, installBridge, routeApi, type ApiRequest } from './harness';

export const FAKE_API_BASE = 'http://127.0.0.1:9';

export interface FakeEmail {
  message_id: string;
  sender_name: string;
  sender_email: string;
  date_received: string;
  has_attachments: boolean | number;
  subject: string;
  body_plain?: string;
}

const senders = [
  ['Maya Okafor', 'maya@example.org'],
  ['', 'billing@example.com'],
  ['ليلى حداد', 'layla@example.net'],
  ['Jonas Berg', 'jonas@example.org'],
] as const;

/** n messages with every kind of row: Arabic and Latin senders, no name, no preview, attachments. */
export function makeEmails(n: number): FakeEmail[] {
  return Array.from({ length: n }, (_, i) => {
    const [name, address] = senders[i % senders.length];
    return {
      message_id: `msg-${i}`,
      sender_name: name,
      sender_email: address,
      date_received: i % 7 === 6 ? 'not a date' : new Date(Date.UTC(2024, 0, 15, 12) - i * 3600e3).toISOString(),
      has_attachments: i % 3 === 0 ? 1 : false,
      subject: i % 4 === 2 ? `تقرير الربع ${i}` : `Quarterly report ${i}`,
      body_plain:
        i % 5 === 4
          ? ''
          : `Hello,\nplease find the figures for week ${i} attached.\nThe totals moved again this week, mostly in the northern region, and the summary below explains why.`,
    };
  });
}

export interface MailboxOptions {
  authenticated?: boolean;
  totalEmails?: number;
  emails?: FakeEmail[];
  lastArchive?: { status: string; reason?: string; detail?: string } | null;
  lang?: 'en' | 'ar';
}

/** Installs the bridge, the stored language and the fake API answers on a context. */
export async function fakeMailbox(target: Page | BrowserContext, o: MailboxOptions = {}): Promise<ApiRequest[]> {
  const emails = o.emails ?? [];
  if (o.lang) {
    await target.addInitScript((lang) => localStorage.setItem('larkspire.language', lang), o.lang);
  }
  await installBridge(target, hostBridge(FAKE_API_BASE));
  return routeApi(target, FAKE_API_BASE, ({ path }) => {
    if (path === '/api/status') return { json: { authenticated: o.authenticated ?? false, last_archive: o.lastArchive ?? null } };
    if (path === '/api/stats') return { json: { total_emails: o.totalEmails ?? emails.length } };
    if (path === '/api/recent' || path === '/api/search') return { json: { results: emails } };
    const id = /^\/api\/email\/(.+)$/.exec(path)?.[1];
    const email = id && emails.find((e) => e.message_id === decodeURIComponent(id));
    if (email) return { json: { ...email, body_html: '', attachments_list: [] } };
    return { status: 404, json: { detail: 'not found' } };
  });
}
