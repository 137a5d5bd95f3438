// The end-of-run check shared by the end-to-end suite and the CTest run: every process a test
// starts carries the run's mark in its environment (the test runner sets it, every child
// inherits it), and after the last test none of them may still run (a driver, host, sidecar,
// bus or server that a failed test did not end). Those found are listed and killed, and the
// run fails. Run directly (`node e2e/marked_processes.mjs MARK`, the last CTest case), it
// exits with status 1 and names them.
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const markName = 'LARKSPIRE_TEST_RUN';

/** The running processes whose environment holds the mark, with their command lines. */
export function marked(mark) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    const pid = Number(entry);
    if (!Number.isInteger(pid) || pid === process.pid) continue;
    try {
      const environ = readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (!environ.includes(`${markName}=${mark}`)) continue;
      const command = readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0').join(' ').trim();
      // A zombie has no command line and holds nothing but its entry.
      if (command) found.push({ pid, command });
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found;
}

/**
 * Waits a moment for the marked processes to end (those the last test killed may take one),
 * then kills those still running and returns them.
 */
export async function endLeftovers(mark) {
  let left = marked(mark);
  for (let i = 0; i < 50 && left.length > 0; i++) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    left = marked(mark);
  }
  for (const { pid } of left) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // gone
    }
  }
  return left;
}

/** The message that fails a run which left `left` behind. */
export function leftoverReport(left) {
  return `processes started by the tests were still running after them:\n${left.map((p) => `  ${p.pid} ${p.command}`).join('\n')}`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const mark = process.argv[2];
  if (!mark) {
    console.error(`usage: node ${process.argv[1]} MARK   (the value of ${markName} in the tests' environment)`);
    process.exit(2);
  }
  const left = await endLeftovers(mark);
  if (left.length > 0) {
    console.error(leftoverReport(left));
    process.exit(1);
  }
}
