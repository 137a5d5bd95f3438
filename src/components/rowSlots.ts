/**
 * Keys for the rows a virtual list draws, chosen so that a row coming into the drawn range
 * takes over the element of a row going out of it: scrolling then rewrites a few elements in
 * place instead of building new ones and leaving the old ones to the collector.
 *
 * The list asks for the keys of a drawing's rows in order, one drawing after another; a row
 * that does not follow the previous one begins a new drawing. Rows for which `keep` holds
 * (the focused or the shown row) neither pass their element on nor take over another's.
 */
export type RowSlots = (row: number, keep: (row: number) => boolean) => number;

export function createRowSlots(): RowSlots {
  let drawn = new Map<number, number>(); // the last complete drawing: row → slot
  let drawing = new Map<number, number>();
  let used = new Set<number>();
  // Slots of the last drawing that may pass on, the likeliest to be free last.
  let spare: number[] = [];
  let lastRow = Number.NaN;
  let fresh = 0;
  return (row, keep) => {
    if (row !== lastRow + 1) {
      if (drawing.size > 0) drawn = drawing;
      drawing = new Map();
      used = new Set();
      // Rows before this drawing's start have gone; of the others, a shift towards the
      // start lets those at the far end go.
      const rows = [...drawn.keys()].filter((r) => !keep(r)).sort((a, b) => a - b);
      spare = [...rows.filter((r) => r >= row), ...rows.filter((r) => r < row)].map((r) => drawn.get(r)!);
    }
    lastRow = row;
    let slot = drawn.get(row);
    while (slot === undefined || used.has(slot)) slot = spare.length > 0 && !keep(row) ? spare.pop() : fresh++;
    used.add(slot);
    drawing.set(row, slot);
    return slot;
  };
}
