import { Clock, Database, Mail, RotateCcw } from 'lucide-react';
import { LanguageToggle, type Translator } from '../lib/i18n';
import type { PageActions, PageState } from '../state';
import { cn } from './cn';
import { syncButtonLook } from './viewRules';

export interface HeaderProps {
  state: Pick<PageState, 'apiReady' | 'isAuthenticated' | 'hasArchive' | 'isConnecting' | 'isSyncing' | 'lang'>;
  actions: Pick<PageActions, 'setLanguage' | 'connect' | 'logout' | 'startSync'>;
  t: Translator;
}

const smallButton =
  'flex items-center gap-2 whitespace-nowrap rounded-md px-3 py-1.5 text-sm font-medium transition-colors';
const accentButton = 'border border-cyan-500/20 bg-cyan-500/10 text-cyan-400 hover:bg-cyan-500/20';

/** Title at the start, the button group at the end (on a line of its own when the pane is narrow). */
export function Header({ state, actions, t }: HeaderProps) {
  const sync = syncButtonLook(state);
  return (
    <div className="mb-4 flex flex-wrap items-center justify-between gap-y-2">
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
            className={cn(smallButton, accentButton, 'disabled:opacity-50')}
          >
            {state.isConnecting ? <Clock size={16} className="animate-spin" /> : <Mail size={16} />}
            {t('action.connect')}
          </button>
        )}
        {state.isAuthenticated && (
          <button
            type="button"
            title={t('action.logout')}
            onClick={() => void actions.logout()}
            className="whitespace-nowrap rounded-md border border-slate-800 px-2 py-1.5 text-xs font-medium text-slate-400 transition-colors hover:border-red-500/20 hover:bg-red-500/10 hover:text-red-400"
          >
            {t('action.logout')}
          </button>
        )}
        <button
          type="button"
          title={t(sync.titleKey)}
          onClick={() => void actions.startSync()}
          disabled={sync.disabled}
          data-dimmed={sync.dimmed || undefined}
          className={cn(
            smallButton,
            state.isSyncing ? 'bg-slate-800 text-slate-400' : accentButton,
            sync.dimmed && 'cursor-not-allowed opacity-50',
          )}
        >
          {state.isSyncing ? <Clock size={16} className="animate-spin" /> : <RotateCcw size={16} />}
          {t(sync.labelKey)}
        </button>
      </div>
    </div>
  );
}
