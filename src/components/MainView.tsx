import type { ReactNode } from 'react';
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

/** Left pane (header, search, tabs, count, list) beside the reading pane. */
export function MainView({ state, actions, t, readingPane }: MainViewProps) {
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
          <SearchForm searchQuery={state.searchQuery} actions={actions} t={t} />
          <FolderTabs folder={state.folder} onFolder={actions.setFolder} t={t} />
          <CountLine
            shown={state.emails.length}
            totalEmails={state.totalEmails}
            isSyncing={state.isSyncing}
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
