import { Search } from 'lucide-react';
import type { Translator } from '../lib/i18n';
import type { PageActions } from '../state';

export interface SearchFormProps {
  searchQuery: string;
  actions: Pick<PageActions, 'setSearchQuery' | 'submitSearch'>;
  t: Translator;
}

/** Each keystroke stores the text; Enter submits (there is no search button). */
export function SearchForm({ searchQuery, actions, t }: SearchFormProps) {
  return (
    <form role="search" onSubmit={(e) => void actions.submitSearch(e)} className="relative">
      <Search size={16} className="pointer-events-none absolute start-3 top-3 text-slate-500" />
      <input
        type="text"
        value={searchQuery}
        onChange={(e) => actions.setSearchQuery(e.target.value)}
        placeholder={t('search.placeholder')}
        aria-label={t('search.placeholder')}
        className="w-full rounded-lg border border-slate-800 bg-slate-950 py-2.5 ps-10 pe-4 text-sm text-white transition-all placeholder:text-slate-500 focus:border-cyan-500/50 focus:ring-1 focus:ring-cyan-500/50 focus:outline-none"
      />
    </form>
  );
}
