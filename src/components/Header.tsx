import { clsx } from 'clsx';
import { Clock, Database, LogOut, Mail, RotateCcw } from 'lucide-react';
import { LanguageToggle, type Translator } from '../lib/i18n';
import type { PageActions, PageState } from '../state';
import { syncButtonLook } from './viewRules';

export interface HeaderProps {
  state: Pick<PageState, 'apiReady' | 'isAuthenticated' | 'hasArchive' | 'isConnecting' | 'isSyncing' | 'lang'>;
  actions: Pick<PageActions, 'setLanguage' | 'connect' | 'logout' | 'startSync'>;
  t: Translator;
}

const smallButton =
  'flex items-center gap-2 whitespace-nowrap rounded-md px-3 py-1.5 text-sm font-medium transition-colors';
// In a pane too narrow for title and labelled buttons on one line (a window of 1200 px with
// the wide fonts of a Linux desktop) the labels are for assistive technology only; the
// icons and tooltips stay.
const label = '@max-[30rem]:sr-only';
const accentButton = 'border border-cyan-500/20 bg-cyan-500/10 text-cyan-400 hover:bg-cyan-500/20';

/** Title at the start, the button group at the end, on one line (two only in the narrowest pane). */
export function Header({ state, actions, t }: HeaderProps) {
  const sync = syncButtonLook(state);
  return (
    <div className="@container">
    <div className="mb-4 flex flex-wrap items-center justify-between gap-2">
      <h1 className="flex items-center gap-2 whitespace-nowrap text-xl font-bold tracking-tight text-white">
        <Database size={20} className="text-cyan-400" />
        {t('app.name')}
      </h1>
      <div className="ms-auto flex items-center gap-2">
        <LanguageToggle lang={state.lang} onChange={actions.setLanguage} t={t} />
        {!state.isAuthenticated && state.hasArchive && (
          <button
            type="button"
            title={t('connect.tooltip')}
            onClick={() => void actions.connect()}
            disabled={state.isConnecting}
            className={clsx(smallButton, accentButton, 'disabled:opacity-50')}
          >
            {state.isConnecting ? <Clock size={16} className="animate-spin" /> : <Mail size={16} />}
            <span className={label}>{t('action.connect')}</span>
          </button>
        )}
        {state.isAuthenticated && (
          <button
            type="button"
            title={t('action.logout')}
            onClick={() => void actions.logout()}
            className="flex items-center gap-1.5 whitespace-nowrap rounded-md border border-slate-800 px-2 py-1.5 text-xs font-medium text-slate-400 transition-colors hover:border-red-500/20 hover:bg-red-500/10 hover:text-red-400"
          >
            <LogOut size={16} className="hidden @max-[30rem]:block" />
            <span className={label}>{t('action.logout')}</span>
          </button>
        )}
        <button
          type="button"
          title={t(sync.titleKey)}
          onClick={() => void actions.startSync()}
          disabled={sync.disabled}
          data-dimmed={sync.dimmed || undefined}
          className={clsx(
            smallButton,
            state.isSyncing ? 'bg-slate-800 text-slate-400' : accentButton,
            sync.dimmed && 'cursor-not-allowed opacity-50',
          )}
        >
          {state.isSyncing ? <Clock size={16} className="animate-spin" /> : <RotateCcw size={16} />}
          <span className={label}>{t(sync.labelKey)}</span>
        </button>
      </div>
    </div>
    </div>
  );
}
