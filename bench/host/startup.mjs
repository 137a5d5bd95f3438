// Start-up of the host against a bare GTK 3 + WebKit2GTK program showing the same page:
// wall time from process start to load-finished, and resident memory of the process and its
// web-view processes one second later. Each run gets a fresh HOME. Prints medians and ratios,
// also against the bare program with the web process sandboxed, and with WebKit's plain
// renderer, as the host runs it on a machine without a GPU.
//   node bench/host/startup.mjs <host exe> <bare exe> <page folder> [runs]
import { spawn } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';

import { freshHome } from './fresh_home.mjs';

const [hostExe, bareExe, pageDir, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 11);

async function descendants(root) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.length > 1) parents.set(Number(entry), Number(fields[1]));
  }
  const tree = [root];
  for (let i = 0; i < tree.length; ++i)
    for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  return tree;
}

async function memoryOf(root) {
  let rss = 0;
  let pss = 0;
  for (const pid of await descendants(root)) {
    const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
    rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
  }
  return { rss: rss / 1024, pss: pss / 1024 };
}

async function once(exe, args, ready) {
  const { env, remove } = await freshHome();
  const started = performance.now();
  const child = spawn(exe, args, { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const loadMs = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (chunk) => {
      out += chunk;
      if (ready.test(out)) resolve(performance.now() - started);
    });
    child.on('exit', () => reject(new Error(`${exe} ended before loading`)));
  });
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const memory = await memoryOf(child.pid);
  child.kill('SIGTERM');
  await exited;
  await remove();
  return { loadMs, ...memory };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const programs = {
  host: [hostExe, [], /page finished loading/],
  bare: [bareExe, [pageDir], /^loaded$/m],
  sandboxed: [bareExe, ['--sandbox', pageDir], /^loaded$/m],
  plain: [bareExe, ['--plain-renderer', pageDir], /^loaded$/m],
};
const results = { host: [], bare: [], sandboxed: [], plain: [] };
for (let i = 0; i < runs; ++i)
  for (const [name, [exe, args, ready]] of Object.entries(programs)) results[name].push(await once(exe, args, ready));

console.log(`start-up, median of ${runs} runs each (alternating)`);
for (const metric of ['loadMs', 'rss', 'pss']) {
  const host = median(results.host.map((r) => r[metric]));
  const bare = median(results.bare.map((r) => r[metric]));
  const sandboxed = median(results.sandboxed.map((r) => r[metric]));
  const plain = median(results.plain.map((r) => r[metric]));
  const unit = metric === 'loadMs' ? 'ms' : 'MiB';
  const label = { loadMs: 'start to load-finished', rss: 'RSS, all processes', pss: 'PSS, all processes' }[metric];
  console.log(
    `${label.padEnd(24)} host ${host.toFixed(0)} ${unit}  bare ${bare.toFixed(0)} ${unit}  ratio ${(host / bare).toFixed(2)}x` +
      `  (bare sandboxed ${sandboxed.toFixed(0)} ${unit}, ratio ${(host / sandboxed).toFixed(2)}x;` +
      ` bare plain renderer ${plain.toFixed(0)} ${unit}, ratio ${(host / plain).toFixed(2)}x)`,
  );
}
