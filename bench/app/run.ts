// The whole application with 10000 archived messages against the bare web-view program of
// the host's start-up benchmark, alternating in the same run:
//   - time from process start to the main view painted with the 10000 messages, from the
//     page's own mark on the host's output (no WebDriver in the timed start; the bare
//     program: process start to load-finished of the same page); also with the installed
//     fonts of the font stacks hidden from the start (as on a machine with none of them);
//   - memory (PSS, RSS and private anonymous memory) of the host with its web-view
//     processes and the sidecar after browsing (open messages, scroll to the end of the
//     list, change tabs, search) under WebDriver, against the bare program's processes once
//     it has loaded; also against the bare program with its web process sandboxed, and
//     with WebKit's plain renderer as the host chooses it on a machine without a GPU;
//   - then, in the last browsing session, the web process and the sidecar after each of 10
//     reload rounds (the list fetched again) and 10 scroll rounds (to the end and back).
// Run with `make bench-app` from the repository root; the runner is bundled into bench/out/.
import { spawn, execFile } from 'node:child_process';
import { cp, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { apiExe, buildDir, hostExe, repoRoot } from '../../e2e/fixtures/build';
import { writeFixtureMaildir, type FixtureMessage } from '../../e2e/fixtures/mailbox';
import { hostProcess } from '../../e2e/host/app';
import { makeHostHome, startHost, until } from '../../e2e/host/host_env';
import { noSessionBus } from '../../e2e/host/session_bus.mjs';
import { clickRow, clickTab, listView, search } from '../../e2e/host/page_probe';
import { WebDriverSession } from '../../e2e/host/webdriver';

const MESSAGES = 10000;
const RUNS = Number(process.env.RUNS ?? 5);
const ROUNDS = Number(process.env.ROUNDS ?? 10);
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

interface ProgramMemory {
  rss: number;
  anon: number;
}

/** RSS, PSS and private anonymous memory summed over the tree; PSS and RSS/anonymous by program name. */
async function memoryMiB(root: number) {
  let rss = 0;
  let pss = 0;
  let anon = 0;
  const byProgram: Record<string, number> = {};
  const programs: Record<string, ProgramMemory> = {};
  for (const pid of await processTree(root)) {
    const [rollup, comm] = await Promise.all([
      readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => ''),
      readFile(`/proc/${pid}/comm`, 'utf8').catch(() => '?'),
    ]);
    const kib = (field: string) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
    rss += kib('Rss');
    pss += kib('Pss');
    anon += kib('Anonymous');
    const name = comm.trim();
    byProgram[name] = (byProgram[name] ?? 0) + kib('Pss') / 1024;
    const program = (programs[name] ??= { rss: 0, anon: 0 });
    program.rss += kib('Rss') / 1024;
    program.anon += kib('Anonymous') / 1024;
  }
  return { rss: rss / 1024, pss: pss / 1024, anon: anon / 1024, byProgram, programs };
}

/** Wall-clock start of a process in ms since the epoch (clock-tick resolution). */
async function startedAt(pid: number): Promise<number> {
  const [stat, uptime] = await Promise.all([readFile(`/proc/${pid}/stat`, 'utf8'), readFile('/proc/uptime', 'utf8')]);
  const now = Date.now();
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const boot = now - Number(uptime.split(' ')[0]) * 1000;
  return boot + (ticks / 100) * 1000;
}

// The families of the font stacks that scripts/install-deps installs.
const STACK_FONTS = ['Roboto', 'Inter'];

/** A fontconfig setting of the user's that leaves `families` out of every match. */
async function hideFonts(configHome: string, families: string[]) {
  const patterns = families.map((f) => `<pattern><patelt name="family"><string>${f}</string></patelt></pattern>`);
  await mkdir(path.join(configHome, 'fontconfig'), { recursive: true });
  await writeFile(
    path.join(configHome, 'fontconfig', 'fonts.conf'),
    `<?xml version="1.0"?>\n<fontconfig><selectfont><rejectfont>${patterns.join('')}</rejectfont></selectfont></fontconfig>\n`,
  );
}

/** Process start to the page's mark of the main view painted, with no WebDriver attached. */
async function startOnce(archiveHome: string, { withoutStackFonts = false } = {}) {
  const home = await makeHostHome({ LARKSPIRE_PAGE_CONSOLE: '1' }, { bus: 'none' });
  if (withoutStackFonts) await hideFonts(home.env.XDG_CONFIG_HOME!, STACK_FONTS);
  await cp(path.join(archiveHome, '.local'), path.join(home.root, '.local'), { recursive: true });
  const host = startHost(hostExe, home.env);
  try {
    const started = await startedAt(host.child.pid!);
    // The web process writes the page's console to its standard error.
    const mark = /larkspire:mark main-view-painted (\d+)/;
    const painted = await until(async () => {
      const found = mark.exec(host.stderr()) ?? mark.exec(host.stdout());
      return found ? Number(found[1]) : undefined;
    }, 60000, 'the main view painted');
    return { startMs: painted - started };
  } finally {
    await host.stop('SIGTERM');
    await home.remove();
  }
}

const scrollToEndAndBack = `const done = arguments[arguments.length - 1];
  const list = document.querySelector('.custom-scrollbar');
  let frames = 0;
  const step = (delta) => () => {
    list.scrollTop += delta;
    const atEnd = delta > 0 ? list.scrollTop + list.clientHeight >= list.scrollHeight : list.scrollTop <= 0;
    if (atEnd || ++frames > 400) {
      if (delta > 0) requestAnimationFrame(step(-20000));
      else requestAnimationFrame(() => done(true));
    } else requestAnimationFrame(step(delta));
  };
  step(20000)();`;

/** Memory after browsing under WebDriver; with `rounds`, the web process and sidecar after each round. */
async function browseOnce(archiveHome: string, rounds = 0) {
  const home = await makeHostHome({}, { bus: 'none' });
  await cp(path.join(archiveHome, '.local'), path.join(home.root, '.local'), { recursive: true });
  const page = await WebDriverSession.start({ binary: hostExe, env: home.env });
  try {
    const pid = await until(() => hostProcess(hostExe, home.root), 30000, 'the host process');
    await page.waitFor(
      `return document.querySelector('[role="listitem"][aria-setsize="${MESSAGES}"]') ? true : null;`,
      60000,
    );
    await new Promise((resolve) => setTimeout(resolve, 1000)); // let the processes settle before reading
    const atMain = await memoryMiB(pid);

    await clickRow(page, (await listView(page)).subjects[0]);
    // Down the whole list and back, one step a frame, as a fast scroll would go.
    await page.executeAsync(scrollToEndAndBack);
    const atEnd = (await listView(page)).subjects;
    await clickRow(page, atEnd[Math.floor(atEnd.length / 2)]);
    await clickTab(page, 'Inbox');
    await clickTab(page, 'All');
    await search(page, 'milestone budget');
    await page.waitFor(`return document.querySelectorAll('[role="listitem"]').length > 0 ? true : null;`);
    await search(page, '');
    await new Promise((resolve) => setTimeout(resolve, 1000)); // let the processes settle before reading
    const memory = await memoryMiB(pid);
    const settled = async () => {
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const { programs } = await memoryMiB(pid);
      // Program names as the kernel keeps them: cut at 15 characters.
      return { web: programs.WebKitWebProces, api: programs.api };
    };
    const reloads = [];
    for (let i = 0; i < rounds; ++i) {
      await clickTab(page, 'Inbox');
      await clickTab(page, 'All');
      await page.waitFor(`return document.querySelector('[role="listitem"][aria-setsize="${MESSAGES}"]') ? true : null;`);
      reloads.push(await settled());
    }
    const scrolls = [];
    for (let i = 0; i < rounds; ++i) {
      await page.executeAsync(scrollToEndAndBack);
      scrolls.push(await settled());
    }
    return { ...memory, pssAtMain: atMain.pss, reloads, scrolls };
  } finally {
    await page.close();
    await home.remove();
  }
}

async function bareOnce(flags: string[]) {
  const home = await mkdtemp(path.join(tmpdir(), 'larkspire-bench-bare-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DATA_HOME: path.join(home, 'data'),
    DBUS_SESSION_BUS_ADDRESS: noSessionBus, // never a bus autolaunched into this home
  };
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

    const app: (Awaited<ReturnType<typeof startOnce>> & Awaited<ReturnType<typeof browseOnce>>)[] = [];
    const withoutFonts: Awaited<ReturnType<typeof startOnce>>[] = [];
    const bare: Awaited<ReturnType<typeof bareOnce>>[] = [];
    const sandboxed: Awaited<ReturnType<typeof bareOnce>>[] = [];
    const plain: Awaited<ReturnType<typeof bareOnce>>[] = [];
    for (let i = 0; i < RUNS; ++i) {
      const start = await startOnce(archiveHome);
      withoutFonts.push(await startOnce(archiveHome, { withoutStackFonts: true }));
      app.push({ ...start, ...(await browseOnce(archiveHome, i === RUNS - 1 ? ROUNDS : 0)) });
      bare.push(await bareOnce([]));
      sandboxed.push(await bareOnce(['--sandbox']));
      plain.push(await bareOnce(['--plain-renderer']));
    }
    console.log(`whole application with ${MESSAGES} archived messages, median of ${RUNS} runs each (alternating)`);
    const rows: [string, 'startMs' | 'rss' | 'pss' | 'anon', string][] = [
      ['start to main view painted / load-finished', 'startMs', 'ms'],
      ['RSS after browsing, all processes', 'rss', 'MiB'],
      ['PSS after browsing, all processes', 'pss', 'MiB'],
      ['private anonymous after browsing, all', 'anon', 'MiB'],
    ];
    for (const [label, metric, unit] of rows) {
      const a = median(app.map((r) => r[metric]));
      const b = median(bare.map((r) => r[metric]));
      const sb = median(sandboxed.map((r) => r[metric]));
      const pl = median(plain.map((r) => r[metric]));
      console.log(
        `${label.padEnd(38)} app ${a.toFixed(0)} ${unit}  bare ${b.toFixed(0)} ${unit}  ratio ${(a / b).toFixed(2)}x` +
          `  (bare sandboxed ${sb.toFixed(0)} ${unit}, ratio ${(a / sb).toFixed(2)}x;` +
          ` bare plain renderer ${pl.toFixed(0)} ${unit}, ratio ${(a / pl).toFixed(2)}x)`,
      );
    }
    const hidden = median(withoutFonts.map((r) => r.startMs));
    console.log(
      `${`start, ${STACK_FONTS.join(' and ')} hidden`.padEnd(38)} app ${hidden.toFixed(0)} ms` +
        `  ratio ${(hidden / median(bare.map((r) => r.startMs))).toFixed(2)}x against the same bare`,
    );
    console.log(`PSS of the app at the main view, before browsing: ${median(app.map((r) => r.pssAtMain)).toFixed(0)} MiB`);
    const last = (runs: { byProgram: Record<string, number> }[]) =>
      Object.entries(runs[runs.length - 1].byProgram).map(([name, mib]) => `${name} ${mib.toFixed(0)}`).join(', ');
    console.log(`PSS by program (MiB, last run): app: ${last(app)}; bare: ${last(bare)}`);
    const { reloads, scrolls } = app[app.length - 1];
    for (const [label, rounds] of [['reload', reloads], ['scroll', scrolls]] as const) {
      for (const who of ['web', 'api'] as const) {
        const rss = rounds.map((r) => r[who]?.rss ?? NaN);
        const anon = rounds.map((r) => r[who]?.anon ?? NaN);
        const growth = rss.length >= 5 ? ((rss[rss.length - 1] / rss[4] - 1) * 100).toFixed(1) : 'n/a';
        console.log(
          `${label} rounds, ${who === 'web' ? 'web process' : 'sidecar'} RSS MiB: ${rss.map((v) => v.toFixed(0)).join(' ')}` +
            ` (anonymous ${anon.map((v) => v.toFixed(0)).join(' ')}); growth after the 5th round ${growth} %`,
        );
      }
    }
    // A reading right after a round may hold garbage the collector has not reached yet; the
    // scroll rounds allocate little, so their lowest reading shows what the reloads kept.
    const webAnon = (rounds: typeof reloads) => rounds.map((r) => r.web?.anon ?? NaN);
    if (reloads.length > 0 && scrolls.length > 0) {
      console.log(
        `web process anonymous MiB: first reload round ${webAnon(reloads)[0]!.toFixed(0)},` +
          ` highest ${Math.max(...webAnon(reloads)).toFixed(0)},` +
          ` lowest of the scroll rounds after them ${Math.min(...webAnon(scrolls)).toFixed(0)}`,
      );
    }
  } finally {
    await rm(archiveHome, { recursive: true, force: true });
  }
}

await main();
