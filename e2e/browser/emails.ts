// Message lists as the sidecar sends them, for browser tests and the list benchmark.
import type { EmailSummary } from '../../src/lib/api';

const senders = [
  ['Maya Okafor', 'maya@example.org'],
  ['', 'billing@example.com'],
  ['ليلى حداد', 'layla@example.net'],
  ['Jonas Berg', 'jonas@example.org'],
] as const;

/** n messages with every kind of row: Arabic and Latin senders, no name, no preview, attachments. */
export function makeEmails(n: number): EmailSummary[] {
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
