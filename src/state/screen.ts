import type { PageState } from './pageState';

export type Screen = 'startup' | 'connect' | 'main';

/** Which of the three screens fills the window below the banners. */
export function screenFor(
  state: Pick<PageState, 'apiReady' | 'isAuthenticated' | 'hasArchive'>,
): Screen {
  if (!state.apiReady) return 'startup';
  return state.isAuthenticated || state.hasArchive ? 'main' : 'connect';
}
