import { memo, useMemo, type MouseEvent } from 'react';
import type { Translator } from '../../lib/i18n';
import { openExternal } from '../../lib/attachments';
import { sanitizeEmailHtml, showsContent } from '../../lib/sanitize';

export interface EmailBodyProps {
  html?: string | null;
  plain?: string | null;
  t: Translator;
}

// Links in a message never navigate the application's window: their address, exactly
// as the markup wrote it, goes to the system.
function handleLinkClick(event: MouseEvent<HTMLDivElement>) {
  const target = event.target;
  if (!(target instanceof Element)) return;
  const link = target.closest('a[href], area[href]');
  if (link === null || !event.currentTarget.contains(link)) return;
  // An empty href would reload the page itself: keep it from navigating, hand on nothing.
  event.preventDefault();
  const href = link.getAttribute('href') ?? '';
  if (href !== '') openExternal(href);
}

/** The message body: sanitized markup when anything visible survives, else the plain text. */
export const EmailBody = memo(function EmailBody({ html, plain, t }: EmailBodyProps) {
  const markup = useMemo(() => {
    const sanitized = sanitizeEmailHtml(html ?? '');
    return showsContent(sanitized) ? sanitized : '';
  }, [html]);
  if (markup !== '') {
    return (
      <div
        className="prose max-w-none text-start"
        dir="auto"
        onClick={handleLinkClick}
        dangerouslySetInnerHTML={{ __html: markup }}
      />
    );
  }
  return (
    <>
      {html ? (
        <div role="note" className="mb-4 rounded-lg bg-amber-50 px-3 py-2 text-xs text-amber-700">
          {t('detail.htmlUnavailable')}
        </div>
      ) : null}
      <div className="font-sans text-sm break-words whitespace-pre-wrap" dir="auto">
        {plain ?? ''}
      </div>
    </>
  );
});
