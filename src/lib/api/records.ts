// What the page reads from the sidecar's answers; other members are ignored.

export type Folder = 'all' | 'inbox' | 'sent';

/** One address of a To or Cc line; `name` may be empty. */
export interface Recipient {
  name?: string;
  email?: string;
}

export interface EmailSummary {
  message_id: string;
  sender_name: string;
  sender_email: string;
  date_received: string;
  /** true or any non-zero number counts as set */
  has_attachments: boolean | number;
  subject: string;
  body_plain?: string;
  /** The recipients, where the list answer carries them (rows of the Sent folder show them). */
  to?: Recipient[];
}

export interface AttachmentInfo {
  id: string | number;
  attachment_id: string | number;
  filename: string;
  absolute_file_path?: string;
  file_path: string;
  size_bytes: number;
  content_type?: string;
}

export interface EmailDetail {
  message_id: string;
  subject: string;
  sender_name: string;
  sender_email: string;
  body_html?: string;
  body_plain: string;
  attachments_list?: AttachmentInfo[];
  to?: Recipient[];
  cc?: Recipient[];
  /** When the message was sent: ISO 8601 with the sender's offset. */
  date?: string;
}

export interface LastArchive {
  status: string;
  reason?: string;
  detail?: string;
  /** Messages the run has added so far. */
  imported?: number;
}

export interface StatusInfo {
  authenticated: boolean;
  last_archive?: LastArchive | null;
}

export interface StatsInfo {
  total_emails: number;
}

export interface ListAnswer {
  results: EmailSummary[];
  /** A search's number of matches, where the sidecar counts them. */
  total?: number;
  /** `total` is a lower bound. */
  total_is_estimate?: boolean;
}

export interface TicketAnswer {
  ticket: string;
}

/** The body of a failed answer; any other shape of `detail` counts as none. */
export interface ErrorBody {
  detail?: string | { code?: string; message?: string };
}
