// The whole application with 10000 archived messages against the bare web-view program of
// the host's start-up benchmark, alternating in the same run:
//   - time from process start to the main view listing the 10000 messages (the bare
//     program: process start to load-finished of the same page);
//   - resident memory of the host with its web-view processes and the sidecar after
//     browsing (open messages, scroll to the end of the list, change tabs, search),
//     against the bare program's processes once it has loaded;
// also against the bare program with its web process sandboxed as the host runs it.
// Run with `make bench-app` from the repository root; the runner is bundled into bench/out/.
import { spawn, execFile } from 'node:child_process';
import { cp, mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { apiExe, buildDir, hostExe, repoRoot } from '../../e2e/fixtures/build';
import { writeFixtureMaildir, type FixtureMessage } from '../../e2e/fixtures/mailbox';
import { hostProcess } from '../../e2e/host/app';
import { makeHostHome, until } from '../../e2e/host/host_env';
import { clickRow, clickTab, listView, search } from '../../e2e/host/page_probe';
import { WebDriverSession } from '../../e2e/host/webdriver';

const MESSAGES = 10000;
const RUNS = Number(process.env.RUNS ?? 5);
const bareExe = path.join(buildDir, 'bench/host/bare_webview');
const run = promisify(execFile);

function generated(n: number): FixtureMessage[] {
  return Array.from({ length: n }, (_, i) => ({
    folder: i % 10 === 9 ? '.Sent' : '',
    id: `bench-${i}@bench.test`,
    from: `Sender ${i % 97} <sender${i % 97}@example.com>`,
    to: 'me@example.com',
    subject: `Status update ${i}: milestone ${i % 13} and budget`,
    date: new Date(Date.UTC(2020, 0, 1) + i * 3600_000).toUTCString(),
    contentType: 'text/plain; charset=utf-8',
    body: `Hello,\n\nhere is update number ${i} on the project, with the usual figures.\n\nRegards\n`,
  }));
}

/** The process and all its descendants, by parent links in /proc. */
async function processTree(root: number): Promise<number[]> {
  const parents = new Map<number, number>();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (ppid) parents.set(Number(entry), ppid);
  }
  const tree = [root];
  for (let i = 0; i < tree.length; ++i) for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  return tree;
}

/** RSS and PSS summed over the tree, and PSS by program name. */
async function memoryMiB(root: number): Promise<{ rss: number; pss: number; byProgram: Record<string, number> }> {
  let rss = 0;
  let pss = 0;
  const byProgram: Record<string, number> = {};
  for (const pid of await processTree(root)) {
    const [rollup, comm] = await Promise.all([
      readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => ''),
      readFile(`/proc/${pid}/comm`, 'utf8').catch(() => '?'),
    ]);
    const kib = (field: string) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
    rss += kib('Rss');
    pss += kib('Pss');
    byProgram[comm.trim()] = (byProgram[comm.trim()] ?? 0) + kib('Pss') / 1024;
  }
  return { rss: rss / 1024, pss: pss / 1024, byProgram };
}

/** Wall-clock start of a process in ms since the epoch (clock-tick resolution). */
async function startedAt(pid: number): Promise<number> {
  const [stat, uptime] = await Promise.all([readFile(`/proc/${pid}/stat`, 'utf8'), readFile('/proc/uptime', 'utf8')]);
  const now = Date.now();
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const boot = now - Number(uptime.split(' ')[0]) * 1000;
  return boot + (ticks / 100) * 1000;
}

async function appOnce(archiveHome: string) {
  const home = await makeHostHome({}, { bus: 'none' });
  await cp(path.join(archiveHome, '.local'), path.join(home.root, '.local'), { recursive: true });
  const page = await WebDriverSession.start({ binary: hostExe, env: home.env });
  try {
    const pid = await until(() => hostProcess(hostExe, home.root), 30000, 'the host process');
    const started = await startedAt(pid);
    // A tight poll: each round trip is a few milliseconds, the error of the reading.
    const deadline = Date.now() + 60000;
    while (
      !(await page.execute<boolean>(
        `return document.querySelector('[role="listitem"][aria-setsize="${MESSAGES}"]') !== null;`,
      ))
    ) {
      if (Date.now() > deadline) throw new Error(`the main view did not list ${MESSAGES} messages`);
    }
    const startMs = Date.now() - started;
    await new Promise((resolve) => setTimeout(resolve, 1000)); // let the processes settle before reading
    const atMain = await memoryMiB(pid);

    await clickRow(page, (await listView(page)).subjects[0]);
    // Down the whole list, one step a frame, as a fast scroll would go.
    await page.executeAsync(`const done = arguments[arguments.length - 1];
      const list = document.querySelector('.custom-scrollbar');
      let frames = 0;
      const step = () => {
        list.scrollTop += 20000;
        if (list.scrollTop + list.clientHeight >= list.scrollHeight || ++frames > 200) requestAnimationFrame(() => done(true));
        else requestAnimationFrame(step);
      };
      step();`);
    const atEnd = (await listView(page)).subjects;
    await clickRow(page, atEnd[Math.floor(atEnd.length / 2)]);
    await clickTab(page, 'Inbox');
    await clickTab(page, 'All');
    await search(page, 'milestone budget');
    await page.waitFor(`return document.querySelectorAll('[role="listitem"]').length > 0 ? true : null;`);
    await search(page, '');
    await new Promise((resolve) => setTimeout(resolve, 1000)); // let the processes settle before reading
    const memory = await memoryMiB(pid);
    return { startMs, ...memory, pssAtMain: atMain.pss };
  } finally {
    await page.close();
    await home.remove();
  }
}

async function bareOnce(flags: string[]) {
  const home = await mkdtemp(path.join(tmpdir(), 'larkspire-bench-bare-'));
  const env = { ...process.env, HOME: home, XDG_CACHE_HOME: path.join(home, 'cache'), XDG_DATA_HOME: path.join(home, 'data') };
  const started = Date.now();
  const child = spawn(bareExe, [...flags, path.join(repoRoot, 'dist')], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  try {
    await new Promise<void>((resolve, reject) => {
      let out = '';
      child.stdout!.setEncoding('utf8').on('data', (chunk: string) => {
        out += chunk;
        if (/^loaded$/m.test(out)) resolve();
      });
      child.on('exit', () => reject(new Error('the bare program ended before loading')));
    });
    const startMs = Date.now() - started;
    await new Promise((resolve) => setTimeout(resolve, 1000));
    return { startMs, ...(await memoryMiB(child.pid!)) };
  } finally {
    child.kill('SIGTERM');
    await exited;
    await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const archiveHome = await mkdtemp(path.join(tmpdir(), 'larkspire-bench-archive-'));
  try {
    const maildir = await writeFixtureMaildir(path.join(archiveHome, 'Mail'), generated(MESSAGES));
    await run(apiExe, ['import', maildir], { env: { ...process.env, HOME: archiveHome }, maxBuffer: 64 << 20 });

    const app: Awaited<ReturnType<typeof appOnce>>[] = [];
    const bare: Awaited<ReturnType<typeof bareOnce>>[] = [];
    const sandboxed: Awaited<ReturnType<typeof bareOnce>>[] = [];
    for (let i = 0; i < RUNS; ++i) {
      app.push(await appOnce(archiveHome));
      bare.push(await bareOnce([]));
      sandboxed.push(await bareOnce(['--sandbox']));
    }
    console.log(`whole application with ${MESSAGES} archived messages, median of ${RUNS} runs each (alternating)`);
    const rows: [string, 'startMs' | 'rss' | 'pss', string][] = [
      ['start to main view / to load-finished', 'startMs', 'ms'],
      ['RSS after browsing, all processes', 'rss', 'MiB'],
      ['PSS after browsing, all processes', 'pss', 'MiB'],
    ];
    for (const [label, metric, unit] of rows) {
      const a = median(app.map((r) => r[metric]));
      const b = median(bare.map((r) => r[metric]));
      const sb = median(sandboxed.map((r) => r[metric]));
      console.log(
        `${label.padEnd(38)} app ${a.toFixed(0)} ${unit}  bare ${b.toFixed(0)} ${unit}  ratio ${(a / b).toFixed(2)}x` +
          `  (bare sandboxed ${sb.toFixed(0)} ${unit}, ratio ${(a / sb).toFixed(2)}x)`,
      );
    }
    console.log(`PSS of the app at the main view, before browsing: ${median(app.map((r) => r.pssAtMain)).toFixed(0)} MiB`);
    const last = (runs: { byProgram: Record<string, number> }[]) =>
      Object.entries(runs[runs.length - 1].byProgram).map(([name, mib]) => `${name} ${mib.toFixed(0)}`).join(', ');
    console.log(`PSS by program (MiB, last run): app: ${last(app)}; bare: ${last(bare)}`);
  } finally {
    await rm(archiveHome, { recursive: true, force: true });
  }
}

await main();
