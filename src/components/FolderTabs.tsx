import { clsx } from 'clsx';
import type { MessageKey, Translator } from '../lib/i18n';
import type { Folder } from '../state';

const folders: ReadonlyArray<[Folder, MessageKey]> = [
  ['all', 'folder.all'],
  ['inbox', 'folder.inbox'],
  ['sent', 'folder.sent'],
];

export interface FolderTabsProps {
  folder: Folder;
  onFolder: (folder: Folder) => void;
  t: Translator;
}

export function FolderTabs({ folder, onFolder, t }: FolderTabsProps) {
  return (
    <div role="tablist" className="mt-3 flex gap-1 border-b border-slate-800">
      {folders.map(([value, key]) => {
        const active = value === folder;
        return (
          <button
            key={value}
            type="button"
            role="tab"
            aria-selected={active}
            onClick={() => onFolder(value)}
            className={clsx(
              'rounded-t-lg border-b-2 px-3 py-1.5 text-xs font-medium transition-colors',
              active
                ? 'border-cyan-400 bg-cyan-500/5 text-cyan-400'
                : 'border-transparent text-slate-500 hover:bg-slate-800/50 hover:text-slate-300',
            )}
          >
            {t(key)}
          </button>
        );
      })}
    </div>
  );
}
