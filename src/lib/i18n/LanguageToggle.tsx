import { Globe } from 'lucide-react';
import type { Language } from './language';
import type { Translator } from './translate';

export interface LanguageToggleProps {
  lang: Language;
  onChange: (lang: Language) => void;
  t: Translator;
}

/** Names the other language in its own script, and reads it out in that language. */
export function LanguageToggle({ lang, onChange, t }: LanguageToggleProps) {
  const other: Language = lang === 'ar' ? 'en' : 'ar';
  const label = t(other === 'ar' ? 'lang.toggle.toArabic' : 'lang.toggle.toEnglish');
  const title = t('lang.toggle.title');
  return (
    <button
      type="button"
      lang={other}
      title={title}
      aria-label={`${title}: ${label}`}
      onClick={() => onChange(other)}
      className="inline-flex items-center gap-1.5 rounded-md border border-slate-800 px-2 py-1.5 text-xs font-medium text-slate-400 transition-colors duration-150 hover:border-cyan-500/20 hover:bg-cyan-500/10 hover:text-cyan-400"
    >
      <Globe size={16} aria-hidden="true" />
      {label}
    </button>
  );
}
