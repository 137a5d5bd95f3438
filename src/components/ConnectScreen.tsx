import { Clock, Mail } from 'lucide-react';
import { LanguageToggle, type Language, type Translator } from '../lib/i18n';
import { IconTile } from './IconTile';

export interface ConnectScreenProps {
  isConnecting: boolean;
  connectError: string;
  onConnect: () => void;
  lang: Language;
  onLanguage: (lang: Language) => void;
  t: Translator;
}

export function ConnectScreen({ isConnecting, connectError, onConnect, lang, onLanguage, t }: ConnectScreenProps) {
  return (
    <main
      data-screen="connect"
      className="relative flex flex-1 flex-col items-center justify-center gap-6 bg-slate-950 px-8"
    >
      {/* A new user picks the language before connecting. */}
      <div className="absolute end-4 top-4">
        <LanguageToggle lang={lang} onChange={onLanguage} t={t} />
      </div>
      <IconTile icon={Mail} />
      <div className="max-w-sm text-center">
        <h1 className="text-2xl font-bold text-white">{t('connect.title')}</h1>
        <p className="mt-2 text-sm leading-relaxed text-slate-400">{t('connect.description')}</p>
      </div>
      {connectError !== '' && (
        <div
          role="alert"
          className="max-w-sm rounded-lg border border-red-500/20 bg-red-500/10 px-4 py-3 text-center text-sm text-red-300"
        >
          {connectError}
        </div>
      )}
      <button
        type="button"
        onClick={onConnect}
        disabled={isConnecting}
        className="flex items-center gap-3 rounded-xl bg-cyan-500 px-8 py-3 text-sm font-bold text-slate-950 shadow-lg shadow-cyan-500/25 transition-all hover:bg-cyan-400 disabled:cursor-not-allowed disabled:opacity-50"
      >
        {isConnecting ? <Clock size={20} className="animate-spin" /> : <Mail size={20} />}
        {t(isConnecting ? 'connect.openingBrowser' : 'action.connectOutlook')}
      </button>
      {isConnecting && <p className="max-w-xs text-center text-xs text-slate-500">{t('connect.waitingHint')}</p>}
    </main>
  );
}
