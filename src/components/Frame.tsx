import { useEffect, type ReactNode } from 'react';
import type { Translator } from '../lib/i18n';
import { screenFor, type PageActions, type PageState } from '../state';
import { Banners } from './Banners';
import { ConnectScreen } from './ConnectScreen';
import { MainView } from './MainView';
import { StartupScreen } from './StartupScreen';

export interface FrameProps {
  state: PageState;
  actions: PageActions;
  t: Translator;
  readingPane?: ReactNode;
}

/** Ctrl+W and Ctrl+Q close the window, on every screen; the host ends with it. */
function useCloseShortcuts(): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
      const key = event.key.toLowerCase();
      if (key !== 'w' && key !== 'q') return;
      event.preventDefault();
      window.close();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
}

/** One window-tall column: the banners, then exactly one screen. Never scrolls as a whole. */
export function Frame({ state, actions, t, readingPane }: FrameProps) {
  useCloseShortcuts();
  const screen = screenFor(state);
  return (
    <div className="flex h-screen flex-col overflow-hidden bg-slate-950 font-sans text-slate-200">
      <Banners
        errorText={state.errorText}
        lastArchive={state.lastArchive}
        showOffline={state.showOffline}
        sidecarError={screen === 'startup' ? '' : state.sidecarError}
        t={t}
      />
      {screen === 'startup' && (
        <StartupScreen
          errorText={state.errorText}
          sidecarError={state.sidecarError}
          onRetry={() => void actions.bootstrap()}
          t={t}
        />
      )}
      {screen === 'connect' && (
        <ConnectScreen
          isConnecting={state.isConnecting}
          connectError={state.connectError}
          onConnect={() => void actions.connect()}
          lang={state.lang}
          onLanguage={actions.setLanguage}
          t={t}
        />
      )}
      {screen === 'main' && <MainView state={state} actions={actions} t={t} readingPane={readingPane} />}
    </div>
  );
}
