import { describe, expect, it } from 'vitest';
import { createRowSlots } from './rowSlots';

describe('row slots', () => {
  it.each([
    // drawings as [first, last] rows, rows kept to themselves, keys used in all, rows whose key changed
    ['down by one row', [[0, 11], [1, 12], [2, 13]], [], 12, []],
    ['up by one row', [[5, 16], [4, 15], [3, 14]], [], 12, []],
    ['a jump far down and back', [[0, 11], [300, 311], [0, 11]], [], 12, []],
    ['the same drawing again', [[4, 15], [4, 15]], [], 12, []],
    // Row 0's element went with the shorter drawing.
    ['a shorter drawing, then a longer one', [[0, 11], [1, 11], [1, 12]], [], 13, []],
    // Taken for one drawing: nothing to pass on.
    ['a jump to just after the last drawing', [[0, 11], [12, 23]], [], 24, []],
    // Row 12's element went to row 4 on the guess that the end of the list goes.
    ['growing while moving up', [[5, 16], [0, 12]], [], 13, [12]],
    ['a kept row going out', [[0, 11], [6, 17]], [2], 13, []],
    ['a kept row coming in', [[6, 17], [0, 11]], [2], 13, []],
  ] as const)('%s', (_, drawings, kept, keysUsed, moved) => {
    const slots = createRowSlots();
    const keep = (row: number) => (kept as readonly number[]).includes(row);
    const all = new Set<number>();
    let before = new Map<number, number>();
    const changed: number[] = [];
    for (const [first, last] of drawings) {
      const keys = new Map<number, number>();
      for (let row = first; row <= last; row++) keys.set(row, slots(row, keep));
      expect(new Set(keys.values()).size).toBe(keys.size);
      for (const [row, key] of keys) {
        if (before.has(row) && before.get(row) !== key) changed.push(row);
        all.add(key);
      }
      for (const row of kept) {
        if (before.has(row) && !keys.has(row)) expect([...keys.values()]).not.toContain(before.get(row));
        if (keys.has(row) && !before.has(row)) expect([...before.values()]).not.toContain(keys.get(row));
      }
      before = keys;
    }
    expect(all.size).toBe(keysUsed);
    expect(changed).toEqual(moved);
  });
});
