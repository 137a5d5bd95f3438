// Runs the real `api` executable for a test: its own throw-away home, a fresh token, and a
// stand-in for the system opener first on PATH (standin/xdg-open), steered by a plan file.
import { spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const standinDir = path.join(repoRoot, 'e2e/sidecar/standin');

export function apiExecutable(): string {
  const build = process.env.BUILD ?? 'build';
  for (const candidate of [path.join(repoRoot, build, 'sidecar/api'), path.join(repoRoot, 'host/bin/api')]) {
    if (existsSync(candidate)) return candidate;
  }
  throw new Error('the api executable is not built (make build)');
}

/** What the stand-in browser does when the sidecar opens a URL. */
export interface OpenerPlan {
  action: 'complete' | 'ignore' | 'fail';
  /** What is chosen on the sign-in page: a mailbox on this computer (the default), Outlook, or Cancel. */
  kind?: 'local' | 'outlook' | 'imap' | 'cancel';
  /** IMAP form fields (imap_address, imap_server, ...), one post each; an imap_trust of
   * "from-page" trusts the certificate the page before showed. */
  imapPosts?: Record<string, string>[];
  /** Paths typed into the sign-in form, one post each. */
  paths?: string[];
  /** Outlook's "Advanced" fields (posted with a Microsoft sign-in on the IMAP choice too). */
  clientId?: string;
  tenant?: string;
  /** "Also archive sent mail"; checked unless false. */
  archiveSent?: boolean;
  acceptLanguage?: string;
}

export interface PageVisit {
  method: 'GET' | 'POST';
  path?: string;
  status: number;
  html: string;
  /** Where the browser ended up after redirects. */
  url?: string;
}

export interface Answer {
  status: number;
  body: any;
}

export interface ApiOptions {
  /** Reuse a home (a restart); a new one otherwise. */
  home?: string;
  /** Without the stand-in no opener is on PATH at all. */
  opener?: boolean;
  env?: Record<string, string>;
}

export interface ApiProcess {
  base: string;
  home: string;
  setPlan(plan: OpenerPlan): Promise<void>;
  /** URLs the opener was started with. */
  opened(): Promise<string[]>;
  visits(): Promise<PageVisit[]>;
  /** The bearer token as the opener saw it in its environment ("unset" when absent). */
  tokenSeenByOpener(): Promise<string>;
  request(method: 'GET' | 'POST', route: string, body?: unknown): Promise<Answer>;
  /** Everything the process wrote to standard output and error so far. */
  output(): string;
  /** Ends the process (SIGTERM, or SIGKILL to cut it short) and waits for it. */
  stop(signal?: NodeJS.Signals): Promise<void>;
  /** Ends the process and removes its home. */
  dispose(): Promise<void>;
}

/** The last sync run once it no longer runs. */
export async function finishedRun(api: ApiProcess): Promise<any> {
  for (;;) {
    const { body } = await api.request('GET', '/api/status');
    if (body.last_archive?.status !== 'running') return body.last_archive;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

export async function newHome(): Promise<string> {
  return mkdtemp(path.join(tmpdir(), 'larkspire-api-'));
}

export async function startApi(options: ApiOptions = {}): Promise<ApiProcess> {
  const home = options.home ?? (await newHome());
  const state = path.join(home, 'standin');
  const runtime = path.join(home, 'run');
  const emptyBin = path.join(home, 'empty-bin');
  await Promise.all([mkdir(state, { recursive: true }), mkdir(runtime, { recursive: true, mode: 0o700 }),
    mkdir(emptyBin, { recursive: true })]);
  const token = randomBytes(32).toString('base64url');
  const child: ChildProcess = spawn(apiExecutable(), [], {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: {
      HOME: home,
      XDG_RUNTIME_DIR: runtime,
      PATH: options.opener === false ? emptyBin : `${standinDir}:/usr/bin:/bin`,
      STANDIN_STATE: state,
      STANDIN_NODE: process.execPath,
      LARKSPIRE_API_TOKEN: token,
      LARKSPIRE_PARENT_PID: String(process.pid),
      ...options.env,
    },
  });
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  let stderr = '';
  let output = '';
  child.stderr!.on('data', (chunk) => {
    stderr += chunk;
    output += chunk;
  });
  child.stdout!.on('data', (chunk) => (output += chunk));
  const port = await new Promise<number>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.on('line', (line) => {
      const match = /listening on 127\.0\.0\.1:(\d+)/.exec(line);
      if (match) resolve(Number(match[1]));
    });
    child.once('exit', (code) => reject(new Error(`api ended with ${code} before listening: ${stderr}`)));
  });
  const base = `http://127.0.0.1:${port}`;

  const readLines = async (file: string) =>
    (await readFile(path.join(state, file), 'utf8').catch(() => '')).split('\n').filter((l) => l !== '');
  const stop = async (signal: NodeJS.Signals = 'SIGTERM') => {
    if (child.exitCode === null && child.signalCode === null) child.kill(signal);
    await exited;
  };
  return {
    base,
    home,
    setPlan: async (plan) => {
      await Promise.all(
        ['pages.jsonl', 'opened.txt', 'token.txt', 'finished.txt'].map((f) => rm(path.join(state, f), { force: true })),
      );
      await writeFile(path.join(state, 'plan.json'), JSON.stringify(plan));
    },
    opened: () => readLines('opened.txt'),
    tokenSeenByOpener: async () => (await readLines('token.txt'))[0],
    visits: async () => {
      // The sidecar may answer the sign-in before the stand-in has recorded the last page it
      // got back: wait until the stand-in says it is done.
      for (let waited = 0; waited < 10000 && (await readLines('finished.txt')).length === 0; waited += 20)
        await new Promise((resolve) => setTimeout(resolve, 20));
      return (await readLines('pages.jsonl')).map((line) => JSON.parse(line) as PageVisit);
    },
    request: async (method, route, body) => {
      const answer = await fetch(base + route, {
        method,
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await answer.text();
      return { status: answer.status, body: text === '' ? null : JSON.parse(text) };
    },
    output: () => output,
    stop,
    dispose: async () => {
      await stop();
      await rm(home, { recursive: true, force: true });
    },
  };
}
