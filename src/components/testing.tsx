// Shared set-up of the frame's component tests.
import { render } from '@testing-library/react';
import { vi } from 'vitest';
import { translatorFor, type Language } from '../lib/i18n';
import { createInitialPageState, type PageActions, type PageState } from '../state';
import { Frame } from './Frame';

export function stubActions(): PageActions {
  return {
    bootstrap: vi.fn(async () => {}),
    fetchStatus: vi.fn(async () => {}),
    fetchRecent: vi.fn(async () => {}),
    connect: vi.fn(async () => {}),
    logout: vi.fn(async () => {}),
    submitSearch: vi.fn(async (e?: { preventDefault(): void }) => e?.preventDefault()),
    openEmail: vi.fn(async () => {}),
    startSync: vi.fn(async () => {}),
    setFolder: vi.fn(),
    setSearchQuery: vi.fn(),
    clearSearch: vi.fn(),
    setLanguage: vi.fn(),
  };
}

export function stateWith(patch: Partial<PageState> = {}, lang: Language = 'en'): PageState {
  return { ...createInitialPageState(lang), ...patch };
}

/** Draws the whole frame for a state; `redraw` draws it again for a changed state. */
export function renderFrame(patch: Partial<PageState> = {}) {
  const actions = stubActions();
  const state = stateWith(patch);
  const view = render(<Frame state={state} actions={actions} t={translatorFor(state.lang)} />);
  const redraw = (next: Partial<PageState>) => {
    const s = { ...state, ...next };
    view.rerender(<Frame state={s} actions={actions} t={translatorFor(s.lang)} />);
  };
  return { ...view, actions, redraw };
}
