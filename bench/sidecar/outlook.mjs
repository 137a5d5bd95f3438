// Outlook sync throughput: 5000 generated messages archived by the real `api` from the
// stand-in Graph over loopback TLS, against the same messages synced from a Maildir on this
// computer by the same `api` (the ingest alone) in the same run.
//
//   node bench/sidecar/outlook.mjs [--api build/sidecar/api] [--count 5000]
//
// Prints messages per second of both, their ratio, and Graph requests per message (the
// goal: at least 500 messages/s with 4 requests in flight, at most 1.05 requests/message).
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

import { startMsCloud } from '../../e2e/sidecar/standin/ms-cloud.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const arg = (name, otherwise) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : otherwise;
};
const apiExe = path.resolve(arg('--api', path.join(repo, 'build/sidecar/api')));
const count = Number(arg('--count', '5000'));

// The generator of bench-sidecar writes the messages once; both runs archive the same bytes.
const work = mkdtempSync(path.join(tmpdir(), 'larkspire-bench-outlook-'));
const maildir = path.join(work, 'Mail');
execFileSync('python3', [path.join(repo, 'bench/sidecar/make_maildir.py'), maildir, '--count', String(count)], { stdio: 'ignore' });
const messages = readdirSync(path.join(maildir, 'cur')).map((name) => readFileSync(path.join(maildir, 'cur', name), 'utf8'));

async function startApi(env) {
  const home = path.join(work, `home-${randomBytes(4).toString('hex')}`);
  const state = path.join(home, 'standin');
  mkdirSync(state, { recursive: true });
  mkdirSync(path.join(home, 'run'), { recursive: true, mode: 0o700 });
  const token = randomBytes(32).toString('base64url');
  const child = spawn(apiExe, [], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: {
      HOME: home, XDG_RUNTIME_DIR: path.join(home, 'run'), STANDIN_STATE: state, STANDIN_NODE: process.execPath,
      PATH: `${path.join(repo, 'e2e/sidecar/standin')}:/usr/bin:/bin`, DBUS_SESSION_BUS_ADDRESS: 'disabled:',
      LARKSPIRE_API_TOKEN: token, LARKSPIRE_PARENT_PID: String(process.pid), ...env,
    },
  });
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      const match = /listening on 127\.0\.0\.1:(\d+)/.exec(line);
      if (match) resolve(Number(match[1]));
    });
    child.once('exit', (code) => reject(new Error(`api ended with ${code}`)));
  });
  const request = async (method, route, body) => {
    const answer = await fetch(`http://127.0.0.1:${port}${route}`, {
      method, headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: answer.status, body: await answer.json() };
  };
  return {
    request,
    setPlan: (plan) => writeFileSync(path.join(state, 'plan.json'), JSON.stringify(plan)),
    stop: () => { child.kill('SIGTERM'); return new Promise((resolve) => child.once('exit', resolve)); },
  };
}

async function timedSync(api) {
  const started = performance.now();
  const start = await api.request('POST', '/api/archive', { limit: 50000, folder: 'Inbox', with_attachments: true, full_history: true });
  if (start.status !== 200) throw new Error(`the sync did not start: ${JSON.stringify(start.body)}`);
  for (;;) {
    const { body } = await api.request('GET', '/api/status');
    if (body.last_archive?.status !== 'running') {
      const seconds = (performance.now() - started) / 1000;
      if (body.last_archive.status !== 'completed' || body.last_archive.imported !== count) {
        throw new Error(`the sync ended as ${JSON.stringify(body.last_archive)}`);
      }
      return seconds;
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

try {
  const local = await startApi({});
  local.setPlan({ action: 'complete', paths: [maildir] });
  if ((await local.request('POST', '/api/auth/start')).status !== 200) throw new Error('the Maildir did not connect');
  const localSeconds = await timedSync(local);
  await local.stop();

  const cloud = await startMsCloud({ pageSize: 1000, quirks: { emptyFirstPage: false, listTwice: false, shuffle: false } });
  messages.forEach((mime, i) => cloud.addMessage(i % 5 === 4 ? 'sentitems' : 'inbox', mime));
  const outlook = await startApi(cloud.env());
  outlook.setPlan({ action: 'complete', kind: 'outlook', clientId: cloud.clientId });
  if ((await outlook.request('POST', '/api/auth/start')).status !== 200) throw new Error('Outlook did not connect');
  cloud.resetCounts();
  const graphSeconds = await timedSync(outlook);
  const requests = cloud.counts.total;
  await outlook.stop();
  await cloud.close();

  const rate = (seconds) => (count / seconds).toFixed(0);
  console.log(`Outlook sync of ${count} messages (Inbox and Sent Items) over loopback TLS, 4 requests in flight`);
  console.log(`  from Graph:          ${graphSeconds.toFixed(2)} s, ${rate(graphSeconds)} messages/s`);
  console.log(`  baseline, a Maildir: ${localSeconds.toFixed(2)} s, ${rate(localSeconds)} messages/s`);
  console.log(`  ratio Graph / Maildir time: ${(graphSeconds / localSeconds).toFixed(2)}`);
  console.log(`  HTTP requests per message: ${(requests / count).toFixed(3)} (${requests} requests)`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
