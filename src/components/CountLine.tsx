import { Clock } from 'lucide-react';
import type { Language, Translator } from '../lib/i18n';
import { countText } from './viewRules';

export interface CountLineProps {
  shown: number;
  totalEmails: number;
  isSyncing: boolean;
  lang: Language;
  t: Translator;
}

export function CountLine({ shown, totalEmails, isSyncing, lang, t }: CountLineProps) {
  return (
    <div className="mt-2 flex items-center justify-between px-1 text-xs text-slate-500">
      <span>{countText(shown, totalEmails, lang, t)}</span>
      {isSyncing && (
        <span className="flex items-center gap-1 text-cyan-400">
          <Clock size={12} className="animate-spin" />
          {t('list.syncing')}
        </span>
      )}
    </div>
  );
}
