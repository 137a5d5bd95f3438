// Baseline: the same visible rows (same markup, classes and formatting) kept by hand,
// without React or a virtualizer library.
import type { EmailSummary } from '../../src/lib/api';
import { formatDate, type Language, type Translator } from '../../src/lib/i18n';
import { hasAttachmentMark, previewText, senderText } from '../../src/components/viewRules';

const ROW = 130;
const OVERSCAN = 3;
const PAPERCLIP =
  '<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" role="img" class="mt-0.5 shrink-0 text-cyan-400"><path d="m16 6-8.414 8.586a2 2 0 0 0 2.829 2.829l8.414-8.586a4 4 0 1 0-5.657-5.657l-8.379 8.551a6 6 0 1 0 8.485 8.485l8.379-8.551"></path></svg>';

function el(tag: string, className: string, text?: string): HTMLElement {
  const e = document.createElement(tag);
  e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function buildRow(email: EmailSummary, index: number, n: number, lang: Language, t: Translator): HTMLElement {
  const row = el('div', 'group cursor-pointer border-s-2 border-b border-b-slate-800/50 p-4 transition-colors border-s-transparent hover:bg-slate-800/80');
  row.setAttribute('role', 'listitem');
  row.setAttribute('aria-posinset', String(index + 1));
  row.setAttribute('aria-setsize', String(n));
  row.style.cssText = `position:absolute;left:0;transform:translateY(${index * ROW}px);height:${ROW}px;width:100%`;
  const first = el('div', 'mb-1 flex items-start justify-between');
  const senderBox = el('div', 'flex min-w-0 pe-2');
  const sender = el('span', 'truncate font-medium text-slate-200', senderText(email));
  sender.dir = 'auto';
  senderBox.append(sender);
  first.append(senderBox, el('span', 'shrink-0 text-xs text-slate-500', formatDate(email.date_received, lang, t('detail.unknownDate'))));
  const second = el('div', 'mb-1 flex items-start gap-2');
  if (hasAttachmentMark(email.has_attachments)) {
    second.insertAdjacentHTML('beforeend', PAPERCLIP);
    second.lastElementChild!.setAttribute('aria-label', t('list.hasAttachments'));
  }
  const subject = el('span', 'min-w-0 flex-1 truncate text-sm font-semibold text-slate-300 transition-colors group-hover:text-cyan-400', email.subject);
  subject.dir = 'auto';
  second.append(subject);
  const preview = el('p', 'line-clamp-2 text-xs text-slate-500', previewText(email, t));
  preview.dir = 'auto';
  row.append(first, second, preview);
  return row;
}

export interface PlainList {
  element: HTMLElement;
  destroy(): void;
}

export function mountPlainList(
  host: HTMLElement,
  emails: readonly EmailSummary[],
  lang: Language,
  t: Translator,
): PlainList {
  const n = emails.length;
  const scroller = el('div', 'custom-scrollbar');
  scroller.setAttribute('role', 'list');
  scroller.style.cssText = 'position:relative;height:100%;max-height:100%;overflow-y:auto';
  const sizer = el('div', '');
  sizer.setAttribute('aria-hidden', 'true');
  sizer.style.cssText = `height:${n * ROW}px;width:100%;z-index:-1`;
  scroller.append(sizer);
  const rows = new Map<number, HTMLElement>();
  const draw = () => {
    if (n === 0) return;
    const S = scroller.scrollTop;
    const H = scroller.clientHeight || 640;
    const firstVisible = Math.min(Math.max(Math.floor(S / ROW), 0), n - 1);
    const lastVisible = Math.max(Math.min(Math.ceil((S + H) / ROW) - 1, n - 1), firstVisible);
    const from = Math.max(firstVisible - OVERSCAN, 0);
    const to = Math.min(lastVisible + OVERSCAN, n - 1);
    for (const [i, row] of rows) {
      if (i < from || i > to) {
        row.remove();
        rows.delete(i);
      }
    }
    for (let i = from; i <= to; i++) {
      if (!rows.has(i)) {
        const row = buildRow(emails[i], i, n, lang, t);
        rows.set(i, row);
        scroller.insertBefore(row, sizer);
      }
    }
  };
  scroller.addEventListener('scroll', draw, { passive: true });
  host.append(scroller);
  draw();
  return {
    element: scroller,
    destroy: () => scroller.remove(),
  };
}
