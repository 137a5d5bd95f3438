import type { EmailSummary } from '../../src/lib/api';

/** 10000-entry lists as the sidecar sends them: mixed senders, dates, previews, attachments. */
export function makeEmails(n: number): EmailSummary[] {
  return Array.from({ length: n }, (_, i) => ({
    message_id: `msg-${i}`,
    sender_name: i % 4 === 1 ? '' : `Sender ${i % 97}`,
    sender_email: `sender${i % 97}@example.org`,
    date_received: new Date(Date.UTC(2024, 0, 15) - i * 3600e3).toISOString(),
    has_attachments: i % 3 === 0,
    subject: `Quarterly report ${i}`,
    body_plain: `Hello,\nplease find the figures for week ${i} attached.\nThe totals moved again this week, mostly in the northern region.`,
  }));
}
