// Global set-up of the tests that start processes: every process started during the run
// carries a mark in its environment, and after the last test none of them may still run
// (see marked_processes.mjs, which the CTest run shares).
import { randomBytes } from 'node:crypto';

import { endLeftovers, leftoverReport, markName } from './marked_processes.mjs';

export function setup() {
  const mark = randomBytes(8).toString('hex');
  process.env[markName] = mark;
  return async () => {
    const left = await endLeftovers(mark);
    if (left.length === 0) return;
    // An error thrown here is printed but does not change the exit status by itself.
    process.exitCode = 1;
    throw new Error(leftoverReport(left));
  };
}
