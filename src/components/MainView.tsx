import { useEffect, useRef, type ReactNode, type RefObject } from 'react';
import type { Translator } from '../lib/i18n';
import type { PageActions, PageState } from '../state';
import { CountLine } from './CountLine';
import { FolderTabs } from './FolderTabs';
import { Header } from './Header';
import { MessageList } from './MessageList';
import { SearchForm } from './SearchForm';

export interface MainViewProps {
  state: PageState;
  actions: PageActions;
  t: Translator;
  /** The reading pane, drawn beside the left pane. */
  readingPane?: ReactNode;
}

function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

/** "/" (outside text boxes) and Ctrl+F take the user to the search box. */
function useSearchShortcuts(input: RefObject<HTMLInputElement | null>): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const find = event.ctrlKey && !event.altKey && !event.metaKey && event.key.toLowerCase() === 'f';
      const slash = event.key === '/' && !event.ctrlKey && !event.altKey && !event.metaKey && !isTextEntry(event.target);
      if (!find && !slash) return;
      event.preventDefault();
      input.current?.focus();
      input.current?.select();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [input]);
}

/** Left pane (header, search, tabs, count, list) beside the reading pane. */
export function MainView({ state, actions, t, readingPane }: MainViewProps) {
  const searchInput = useRef<HTMLInputElement>(null);
  useSearchShortcuts(searchInput);
  return (
    <main data-screen="main" className="flex min-h-0 flex-1 overflow-hidden">
      <aside
        data-pane="list"
        className="flex w-1/3 min-w-[350px] shrink-0 flex-col border-e border-slate-800 bg-slate-900/50"
      >
        <div className="border-b border-slate-800 p-4">
          <Header state={state} actions={actions} t={t} />
          {/* A sign-in started from the header that failed: the connect screen is not shown here. */}
          {state.connectError !== '' && !state.isAuthenticated && (
            <p
              role="alert"
              className="mb-3 rounded-lg border border-red-500/20 bg-red-500/10 px-3 py-2 text-xs text-red-300"
            >
              {state.connectError}
            </p>
          )}
          <SearchForm searchQuery={state.searchQuery} actions={actions} t={t} inputRef={searchInput} />
          <FolderTabs folder={state.folder} onFolder={actions.setFolder} t={t} />
          <CountLine
            shown={state.emails.length}
            totalEmails={state.totalEmails}
            isSyncing={state.isSyncing}
            search={state.searchResult}
            runAdded={state.runAdded}
            lang={state.lang}
            t={t}
          />
        </div>
        <div className="min-h-0 flex-1 overflow-hidden">
          <MessageList
            isLoading={state.isLoading}
            emails={state.emails}
            selectedEmail={state.selectedEmail}
            onSelect={actions.openEmail}
            folder={state.folder}
            lang={state.lang}
            t={t}
          />
        </div>
      </aside>
      <section data-pane="reading" className="flex min-w-0 flex-1 flex-col bg-slate-950">
        {readingPane}
      </section>
    </main>
  );
}
