// Small mailboxes written by the tests themselves.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';

export interface FixtureMessage {
  id: string;
  subject: string;
  date?: string;
}

export function rfc822(m: FixtureMessage): string {
  return [
    'From: Fixture Sender <sender@example.org>',
    'To: owner@example.org',
    `Subject: ${m.subject}`,
    `Date: ${m.date ?? 'Mon, 15 Jan 2024 10:00:00 +0000'}`,
    `Message-ID: <${m.id}@fixture.example>`,
    'MIME-Version: 1.0',
    'Content-Type: text/plain; charset=utf-8',
    '',
    `Body of ${m.subject}.`,
    '',
  ].join('\r\n');
}

/** A Maildir (cur, new, tmp) whose new/ holds the given messages. */
export async function writeMaildir(dir: string, messages: FixtureMessage[]): Promise<string> {
  await Promise.all(['cur', 'new', 'tmp'].map((sub) => mkdir(path.join(dir, sub), { recursive: true })));
  await addToMaildir(dir, messages);
  return dir;
}

export async function addToMaildir(dir: string, messages: FixtureMessage[]): Promise<void> {
  await Promise.all(
    messages.map((m) => writeFile(path.join(dir, 'new', `${m.id}.fixture:2,`), rfc822(m))),
  );
}

export function numbered(prefix: string, count: number): FixtureMessage[] {
  return Array.from({ length: count }, (_, i) => ({ id: `${prefix}-${i}`, subject: `${prefix} message ${i}` }));
}
