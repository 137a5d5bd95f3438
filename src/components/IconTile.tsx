import { clsx } from 'clsx';
import type { LucideIcon } from 'lucide-react';

/** The 64 px accent tile of the start-up and connect screens. */
export function IconTile({ icon: Icon, spin = false }: { icon: LucideIcon; spin?: boolean }) {
  return (
    <div className="flex size-16 items-center justify-center rounded-2xl bg-cyan-500/10">
      <Icon size={32} className={clsx('text-cyan-400', spin && 'animate-spin')} />
    </div>
  );
}
