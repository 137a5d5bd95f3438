// What the page reads from the sidecar's answers; other members are ignored.

export type Folder = 'all' | 'inbox' | 'sent';

export interface EmailSummary {
  message_id: string;
  sender_name: string;
  sender_email: string;
  date_received: string;
  /** true or any non-zero number counts as set */
  has_attachments: boolean | number;
  subject: string;
  body_plain?: string;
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
}

export interface LastArchive {
  status: string;
  reason?: string;
  detail?: string;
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
}

export interface TicketAnswer {
  ticket: string;
}

/** The body of a failed answer; any other shape of `detail` counts as none. */
export interface ErrorBody {
  detail?: string | { code?: string; message?: string };
}
