// A fake archive behind the scripted bridge, for tests that need the page past start-up.
import type { BrowserContext, Page } from 'playwright-core';
import type { EmailSummary } from '../../src/lib/api';
import { hostBridge, installBridge, routeApi, type ApiRequest } from './harness';

export const FAKE_API_BASE = 'http://127.0.0.1:9';

export interface MailboxOptions {
  authenticated?: boolean;
  totalEmails?: number;
  emails?: EmailSummary[];
  lastArchive?: { status: string; reason?: string; detail?: string } | null;
  lang?: 'en' | 'ar';
  /** Formatted body of every message opened. */
  bodyHtml?: string;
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
    if (email) return { json: { ...email, body_html: o.bodyHtml ?? '', attachments_list: [] } };
    return { status: 404, json: { detail: 'not found' } };
  });
}
