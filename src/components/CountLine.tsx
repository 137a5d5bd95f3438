import { Clock } from 'lucide-react';
import type { Language, Translator } from '../lib/i18n';
import { countText, runAddedText, type SearchCount } from './viewRules';

export interface CountLineProps {
  shown: number;
  totalEmails: number;
  isSyncing: boolean;
  /** The shown search's count of matches; none for the recent list. */
  search?: SearchCount | null;
  /** What the last followed sync run added; none when there is nothing to say. */
  runAdded?: number | null;
  lang: Language;
  t: Translator;
}

export function CountLine({ shown, totalEmails, isSyncing, search = null, runAdded = null, lang, t }: CountLineProps) {
  return (
    // What a run added goes to a line of its own when both do not fit on one.
    <div className="mt-2 flex flex-wrap items-center justify-between gap-x-2 px-1 text-xs text-slate-500">
      <span className="whitespace-nowrap">{countText(shown, totalEmails, lang, t, search)}</span>
      {isSyncing ? (
        <span data-mark="syncing" className="flex items-center gap-1 text-cyan-400">
          <Clock size={12} className="animate-spin" />
          {t('list.syncing')}
        </span>
      ) : (
        runAdded !== null && (
          <span data-mark="added" role="status" className="whitespace-nowrap text-cyan-400">
            {runAddedText(runAdded, lang, t)}
          </span>
        )
      )}
    </div>
  );
}
