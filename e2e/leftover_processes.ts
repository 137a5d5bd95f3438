// Global set-up of the tests that start processes: every process started during the run
// carries a mark in its environment, and after the last test none of them may still run
// (a driver, host, sidecar, bus or server that a failed test did not end). Those found are
// listed, killed, and fail the run.
import { randomBytes } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';

const markName = 'LARKSPIRE_TEST_RUN';

function marked(mark: string): { pid: number; command: string }[] {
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

export function setup() {
  const mark = randomBytes(8).toString('hex');
  process.env[markName] = mark;
  return async () => {
    // Processes killed by the last test may take a moment to be gone.
    let left = marked(mark);
    for (let i = 0; i < 50 && left.length > 0; i++) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      left = marked(mark);
    }
    if (left.length === 0) return;
    for (const { pid } of left) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone
      }
    }
    // An error thrown here is printed but does not change the exit status by itself.
    process.exitCode = 1;
    throw new Error(
      `processes started by the tests were still running after them:\n${left.map((p) => `  ${p.pid} ${p.command}`).join('\n')}`,
    );
  };
}
