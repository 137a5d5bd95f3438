// The whole application for a scenario: the built host with the built `api` beside it (or
// a copy of the host with another `api` beside it), driven through WebKitWebDriver, in a
// fresh home that holds a fixture mailbox, with a recording stand-in for the system opener
// first on PATH.
import { execFile } from 'node:child_process';
import { copyFile, mkdir, readdir, readFile, readlink, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';

import { apiExe, artifactsDir, hostExe, repoRoot } from '../fixtures/build';
import { fixtureMessages, writeFixtureMaildir } from '../fixtures/mailbox';
import { makeHostHome, until, type HostHome } from './host_env';
import { WebDriverSession } from './webdriver';

// From the checkout, so that a bundled benchmark finds it too.
const standinDir = path.join(repoRoot, 'e2e/host/standin');

/**
 * Which `api` the host finds beside itself: the build's own; one that waits for
 * `openGate()` before it becomes the build's (to hold the start-up screen); or one that
 * ends at once with an error.
 */
export type ApiKind = 'built' | 'gated' | 'broken';

export interface AppOptions {
  api?: ApiKind;
  /** A home of an earlier start (a restart); a new one otherwise. */
  home?: HostHome;
  /** Where the hostile message's remote image points. */
  remoteImage?: string;
  /** More environment for the host (and so for its sidecar). */
  env?: Record<string, string>;
  /** What the stand-in browser does on the sign-in page; by default it connects the fixture Maildir. */
  plan?: Record<string, unknown>;
  /** Writes the mailbox the stand-in browser connects, in place of the fixture one. */
  writeMailbox?: (dir: string) => Promise<void>;
}

export interface App {
  home: HostHome;
  page: WebDriverSession;
  /** The fixture Maildir inside the home; the stand-in browser connects it. */
  mailbox: string;
  attachmentsDir: string;
  /** Lets a gated `api` start. */
  openGate(): Promise<void>;
  /** The argument lists the system opener was started with, in order. */
  openerCalls(): Promise<string[][]>;
  /** The `data-screen` of the screen shown, once it is `name`. */
  waitForScreen(name: 'startup' | 'connect' | 'main'): Promise<void>;
  /** Saves a picture of the page as e2e/artifacts/<name>-<language>.png. */
  snapshot(name: string): Promise<void>;
  /** The host's process id (found by its executable and home). */
  hostPid(): Promise<number>;
  /** Closes the window and waits until the host process has ended. */
  closeWindow(): Promise<void>;
  /** Ends the session (and with it the host) without removing the home. */
  quit(): Promise<void>;
  /** Ends everything and removes the home. */
  dispose(): Promise<void>;
}

const run = promisify(execFile);
const SNAPSHOT_WAIT_MS = 5000;

/** A folder with a copy of the host and the chosen `api` script beside it. */
async function hostCopy(root: string, kind: Exclude<ApiKind, 'built'>): Promise<{ binary: string; gate?: string }> {
  const dir = path.join(root, 'host-copy');
  await rm(dir, { recursive: true, force: true }); // a restart gets a fresh one
  await mkdir(dir, { recursive: true });
  const binary = path.join(dir, 'larkspire-pro');
  await copyFile(hostExe, binary);
  let gate: string | undefined;
  let script: string;
  if (kind === 'gated') {
    gate = path.join(dir, 'gate');
    await run('mkfifo', [gate]);
    // Opening the fifo blocks until the test writes to it; then the real sidecar takes over.
    script = `#!/bin/sh\nread -r _ < '${gate}'\nexec '${apiExe}'\n`;
  } else {
    script = '#!/bin/sh\necho "api: the archive cannot be opened" >&2\nexit 1\n';
  }
  await writeFile(path.join(dir, 'api'), script, { mode: 0o755 });
  return { binary, gate };
}

export async function startApp(options: AppOptions = {}): Promise<App> {
  const kind = options.api ?? 'built';
  const home =
    options.home ??
    (await makeHostHome({
      PATH: `${standinDir}:${process.env.PATH ?? '/usr/bin:/bin'}`,
      STANDIN_NODE: process.execPath,
    }));
  const state = path.join(home.root, 'standin');
  home.env.STANDIN_STATE = state;
  Object.assign(home.env, options.env);
  await mkdir(state, { recursive: true });
  await mkdir(home.env.XDG_RUNTIME_DIR!, { recursive: true, mode: 0o700 });
  const mailbox = path.join(home.root, 'Mail');
  if (!options.home) {
    if (options.writeMailbox) await options.writeMailbox(mailbox);
    else await writeFixtureMaildir(mailbox, fixtureMessages(options.remoteImage));
  }
  // The stand-in browser types this path into the sidecar's sign-in page.
  await writeFile(path.join(state, 'plan.json'), JSON.stringify(options.plan ?? { action: 'complete', paths: [mailbox] }));

  const { binary, gate } = kind === 'built' ? { binary: hostExe, gate: undefined } : await hostCopy(home.root, kind);
  const page = await WebDriverSession.start({ binary, env: home.env });

  const findHost = () => hostProcess(binary, home.root);
  const hostPid = () => until(findHost, 10000, 'the host process');
  let ended = false;

  const app: App = {
    home,
    page,
    mailbox,
    attachmentsDir: path.join(home.root, '.local/share/larkspire-pro/data/attachments'),
    openGate: async () => {
      if (gate) await writeFile(gate, 'go\n');
    },
    openerCalls: async () =>
      (await readFile(path.join(state, 'calls.jsonl'), 'utf8').catch(() => ''))
        .split('\n')
        .filter((line) => line !== '')
        .map((line) => JSON.parse(line) as string[]),
    waitForScreen: async (name) => {
      await page.waitFor(
        `return document.querySelector('[data-screen="${name}"]') ? true : null;`,
        40000,
      );
    },
    snapshot: async (name) => {
      // The picture is of the last composited frame: let the current state reach the screen.
      await page.executeAsync(
        'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
      );
      const lang = await page.execute<string>('return document.documentElement.lang || "en";');
      // With WebKit's plain renderer (the host's choice on a machine without a GPU) the driver
      // never answers a screenshot once a blurred shadow has been drawn: then there is no picture.
      const shot = page.screenshot();
      shot.catch(() => {});
      const png = await Promise.race([shot, new Promise<undefined>((resolve) => setTimeout(resolve, SNAPSHOT_WAIT_MS))]);
      if (png === undefined) {
        console.warn(`no picture ${name}-${lang}: the web view gave no screenshot`);
        return;
      }
      await mkdir(artifactsDir, { recursive: true });
      await writeFile(path.join(artifactsDir, `${name}-${lang}.png`), png);
    },
    hostPid,
    closeWindow: async () => {
      const pid = await hostPid();
      await page.closeWindow();
      await until(async () => ((await findHost()) === pid ? undefined : true), 30000, 'the host to end');
      ended = true;
    },
    quit: async () => {
      if (!ended) {
        const pid = await findHost();
        await page.close();
        if (pid !== undefined) await until(async () => ((await findHost()) === pid ? undefined : true), 30000, 'the host to end');
      }
      ended = true;
    },
    dispose: async () => {
      await app.quit().catch(() => undefined);
      await home.remove();
    },
  };
  return app;
}

/** The running process of `binary` whose HOME is `home`, if any. */
export async function hostProcess(binary: string, home: string): Promise<number | undefined> {
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const exe = await readlink(`/proc/${entry}/exe`).catch(() => '');
    if (exe !== binary) continue;
    const environ = await readFile(`/proc/${entry}/environ`, 'utf8').catch(() => '');
    if (environ.split('\0').includes(`HOME=${home}`)) return Number(entry);
  }
  return undefined;
}

/** Process ids of the running children of `pid` whose command name is `name`. */
export async function childrenNamed(pid: number, name: string): Promise<number[]> {
  const found: number[] = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    // "pid (comm) state ppid ...": the command name may hold spaces and parentheses.
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const [state, ppid] = stat.slice(close + 2).split(' ');
    if (comm === name && Number(ppid) === pid && state !== 'Z') found.push(Number(entry));
  }
  return found;
}
