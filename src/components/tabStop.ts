/**
 * Which row of the list is in the tab order. Rows read it for themselves, so that a scroll
 * that moves it redraws the two rows concerned rather than every row drawn.
 */
export interface TabStop {
  get(): number;
  set(row: number): void;
  subscribe(listener: () => void): () => void;
}

export function createTabStop(): TabStop {
  let current = 0;
  const listeners = new Set<() => void>();
  return {
    get: () => current,
    set(row) {
      if (row === current) return;
      current = row;
      for (const listener of listeners) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
