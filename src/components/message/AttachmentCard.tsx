import type { AttachmentInfo } from '../../lib/api';
import { attachmentPath } from '../../lib/attachments';
import { formatSize, type Translator } from '../../lib/i18n';

export interface AttachmentCardProps {
  attachment: AttachmentInfo;
  t: Translator;
  onOpen(attachment: AttachmentInfo): void;
  onCopyPath(attachment: AttachmentInfo): void;
}

const button = 'rounded-lg px-3 py-2 text-xs font-medium transition';

export function AttachmentCard({ attachment, t, onOpen, onCopyPath }: AttachmentCardProps) {
  const size = formatSize(attachment.size_bytes, t('detail.unknownSize'));
  return (
    <li className="flex flex-col gap-3 rounded-xl border border-slate-200 bg-slate-50 px-4 py-3 md:flex-row md:items-center md:justify-between">
      <div className="min-w-0">
        <div className="font-medium break-all text-slate-900" dir="auto">
          {attachment.filename}
        </div>
        <div className="mt-1 text-xs break-all text-slate-500" dir="ltr">
          {attachmentPath(attachment)}
        </div>
        <div className="mt-1 text-xs text-slate-400">
          {/* Each part isolated, so that "25 B" and a type keep their own order in Arabic. */}
          <bdi>{size}</bdi> · <bdi>{attachment.content_type || 'attachment'}</bdi>
        </div>
      </div>
      <div className="flex shrink-0 gap-2">
        <button
          type="button"
          className={`${button} bg-cyan-600 text-white enabled:hover:bg-cyan-500 disabled:cursor-not-allowed disabled:bg-slate-200 disabled:text-slate-400`}
          disabled={!attachment.absolute_file_path}
          onClick={() => onOpen(attachment)}
        >
          {t('action.open')}
        </button>
        <button
          type="button"
          className={`${button} bg-slate-200 text-slate-700 hover:bg-slate-300`}
          onClick={() => onCopyPath(attachment)}
        >
          {t('action.copyPath')}
        </button>
      </div>
    </li>
  );
}
