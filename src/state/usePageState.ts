import { useLayoutEffect, useState, useSyncExternalStore } from 'react';
import { applyDocumentLanguage, translatorFor, type Translator } from '../lib/i18n';
import type { PageActions, PageState } from './pageState';
import { createPageStore, type PageStoreOptions } from './pageStore';

export interface PageView {
  state: PageState;
  actions: PageActions;
  /** The translator of `state.lang`; a new function only when the language changes. */
  t: Translator;
}

/**
 * The main view's state and actions. Mounting starts `bootstrap`; unmounting cancels the
 * settle timer and drops a start-up still waiting. Keeps the root element's lang and dir.
 */
export function usePageState(options?: PageStoreOptions): PageView {
  const [store] = useState(() => createPageStore(options));
  // A layout effect: the start-up begins with the mount, not after the first frame is drawn.
  useLayoutEffect(() => {
    store.mount();
    void store.actions.bootstrap();
    return () => store.dispose();
  }, [store]);
  const state = useSyncExternalStore(store.subscribe, store.getState);
  useLayoutEffect(() => applyDocumentLanguage(state.lang), [state.lang]);
  return { state, actions: store.actions, t: translatorFor(state.lang) };
}
