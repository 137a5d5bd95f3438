import { Search, X } from 'lucide-react';
import type { Ref } from 'react';
import type { Translator } from '../lib/i18n';
import type { PageActions } from '../state';

export interface SearchFormProps {
  searchQuery: string;
  actions: Pick<PageActions, 'setSearchQuery' | 'submitSearch' | 'clearSearch'>;
  t: Translator;
  /** The text box, for the shortcuts that focus it. */
  inputRef?: Ref<HTMLInputElement>;
}

/** Each keystroke stores the text; Enter submits (there is no search button); Esc clears. */
export function SearchForm({ searchQuery, actions, t, inputRef }: SearchFormProps) {
  return (
    <form role="search" onSubmit={(e) => void actions.submitSearch(e)} className="relative">
      <Search size={16} className="pointer-events-none absolute start-3 top-3 text-slate-500" />
      <input
        ref={inputRef}
        type="text"
        value={searchQuery}
        onChange={(e) => actions.setSearchQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          e.preventDefault();
          actions.clearSearch();
        }}
        placeholder={t('search.placeholder')}
        aria-label={t('search.placeholder')}
        // Room on the end side for the clear button while it shows.
        className={`w-full rounded-lg border border-slate-800 bg-slate-950 py-2.5 ps-10 ${searchQuery !== '' ? 'pe-9' : 'pe-4'} text-sm text-white transition-all placeholder:text-slate-500 focus:border-cyan-500/50 focus:ring-1 focus:ring-cyan-500/50 focus:outline-none`}
      />
      {searchQuery !== '' && (
        <button
          type="button"
          title={t('search.clear')}
          aria-label={t('search.clear')}
          onClick={(e) => {
            actions.clearSearch();
            // Back to the box, which the button leaves when it disappears.
            e.currentTarget.form?.querySelector('input')?.focus();
          }}
          className="absolute end-2 top-2 rounded-md p-1 text-slate-500 transition-colors hover:bg-slate-800 hover:text-slate-300"
        >
          <X size={16} />
        </button>
      )}
    </form>
  );
}
