import { clsx } from 'clsx';
import { TriangleAlert } from 'lucide-react';
import type { ReactNode } from 'react';
import type { LastArchive } from '../lib/api';
import type { Translator } from '../lib/i18n';
import { lastSyncFailed, lastSyncReason } from './viewRules';

const tones = {
  danger: 'bg-red-500/10 border-red-500/20 text-red-300',
  warning: 'bg-amber-500/10 border-amber-500/20 text-amber-200',
  offline: 'bg-slate-500/10 border-slate-500/20 text-slate-400',
} as const;

function Strip({ tone, dir, children }: { tone: keyof typeof tones; dir?: 'auto'; children: ReactNode }) {
  return (
    <div
      role={tone === 'offline' ? 'status' : 'alert'}
      data-banner={tone}
      dir={dir}
      className={clsx('flex items-center gap-2 border-b px-4 py-2 text-sm', tones[tone])}
    >
      <TriangleAlert size={16} className="shrink-0" />
      <span>{children}</span>
    </div>
  );
}

export interface BannersProps {
  errorText: string;
  lastArchive: LastArchive | null | undefined;
  showOffline: boolean;
  /** The sidecar's own words on why it cannot be reached; shown in the offline strip. */
  sidecarError?: string;
  t: Translator;
}

/** Error, last-sync and offline strips, in this order; each stays while its condition holds. */
export function Banners({ errorText, lastArchive, showOffline, sidecarError = '', t }: BannersProps) {
  return (
    <>
      {errorText !== '' && <Strip tone="danger">{errorText}</Strip>}
      {lastSyncFailed(lastArchive) && (
        <Strip tone="warning" dir="auto">
          <span className="font-semibold">{t('sync.lastFailed')}</span>
          {' — '}
          {lastSyncReason(lastArchive, t)}
        </Strip>
      )}
      {(showOffline || sidecarError !== '') && (
        <Strip tone="offline">
          {showOffline && t('banner.offline')}
          {sidecarError !== '' && (
            <span data-sidecar-error dir="auto" className="ms-2 font-mono">
              {sidecarError}
            </span>
          )}
        </Strip>
      )}
    </>
  );
}
