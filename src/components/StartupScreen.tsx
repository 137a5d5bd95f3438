import { Clock } from 'lucide-react';
import type { Translator } from '../lib/i18n';
import { IconTile } from './IconTile';

export interface StartupScreenProps {
  errorText: string;
  /** The sidecar's own words, shown under the hint after a failed start. */
  sidecarError?: string;
  onRetry: () => void;
  t: Translator;
}

/** Shown until the API is reached; a failure stills the clock and offers a retry. */
export function StartupScreen({ errorText, sidecarError = '', onRetry, t }: StartupScreenProps) {
  const failed = errorText !== '';
  return (
    <main data-screen="startup" className="flex flex-1 flex-col items-center justify-center gap-4 bg-slate-950">
      <IconTile icon={Clock} spin={!failed} />
      <p className="text-sm text-slate-400">{t('boot.starting')}</p>
      <p className="text-xs text-slate-600">{t('boot.startingHint')}</p>
      {failed && sidecarError !== '' && (
        <p data-sidecar-error dir="auto" className="max-w-xl break-words font-mono text-xs text-red-300">
          {sidecarError}
        </p>
      )}
      {failed && (
        <button
          type="button"
          onClick={onRetry}
          className="mt-2 rounded-lg bg-cyan-500 px-4 py-2 text-sm font-bold text-slate-950 transition-colors hover:bg-cyan-400"
        >
          {t('action.retry')}
        </button>
      )}
    </main>
  );
}
