// Running the real host binary in tests: its own temporary HOME and XDG folders, its output
// collected, its end awaited.
import { spawn, type ChildProcess, type SpawnOptions } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { noSessionBus, startSessionBus } from './session_bus.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = path.resolve(repoRoot, process.env.BUILD ?? 'build');

/** The host executable of the build; `larkspire-pro-fixture` serves the policy probe page. */
export function hostBinary(name: 'larkspire-pro' | 'larkspire-pro-fixture' = 'larkspire-pro') {
  return path.join(buildDir, 'host', name);
}

export interface HostHome {
  root: string;
  env: NodeJS.ProcessEnv;
  /** The host's log file inside this home. */
  logFile: string;
  readLog(): Promise<string>;
  remove(): Promise<void>;
}

export interface HostHomeOptions {
  /** A session bus of this home's own (the default), or explicitly none. */
  bus?: 'private' | 'none';
}

/**
 * A fresh home with its own XDG folders and its own session bus (or explicitly none: never
 * one that the machine or an earlier test left); `extra` is added to the environment.
 */
export async function makeHostHome(
  extra: Record<string, string> = {},
  { bus = 'private' }: HostHomeOptions = {},
): Promise<HostHome> {
  const root = await mkdtemp(path.join(tmpdir(), 'larkspire-host-'));
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    HOME: root,
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_STATE_HOME: path.join(root, 'state'),
    XDG_RUNTIME_DIR: path.join(root, 'runtime'),
    ...extra,
  };
  const sessionBus = bus === 'private' ? await startSessionBus(env, path.join(root, 'runtime')) : undefined;
  env.DBUS_SESSION_BUS_ADDRESS = sessionBus?.address ?? noSessionBus;
  const logFile = path.join(root, 'state', 'com.larkspire.pro', 'logs', 'Larkspire Pro.log');
  return {
    root,
    env,
    logFile,
    readLog: () => readFile(logFile, 'utf8').catch(() => ''),
    // The web processes may still write their caches for a moment after the host has gone.
    remove: async () => {
      await sessionBus?.stop();
      await rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

export interface Exit {
  code: number | null;
  signal: NodeJS.Signals | null;
}

export interface RunningHost {
  child: ChildProcess;
  stdout(): string;
  stderr(): string;
  /** Resolves with the first stdout line matching `pattern`; rejects at the deadline or exit. */
  waitForLine(pattern: RegExp, timeoutMs?: number): Promise<string>;
  exited: Promise<Exit>;
  stop(signal?: NodeJS.Signals): Promise<Exit>;
}

// Processes a test started and has not seen end, each in a process group of its own; the
// groups are killed when the test process exits, so a failed or timed-out test leaves nothing
// running (WebKitWebDriver's host included).
const live = new Set<ChildProcess>();
process.on('exit', () => {
  for (const child of live) {
    try {
      process.kill(-child.pid!, 'SIGKILL');
    } catch {
      // already gone
    }
  }
});

/** Starts `program` in its own process group, killed when the test process exits. */
export function spawnTracked(program: string, args: string[], options: SpawnOptions): ChildProcess {
  const child = spawn(program, args, { ...options, detached: true });
  live.add(child);
  child.on('exit', () => live.delete(child));
  return child;
}

export function startHost(binary: string, env: NodeJS.ProcessEnv, args: string[] = []): RunningHost {
  const child = spawnTracked(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  const waiters = new Set<() => void>();
  child.stdout!.setEncoding('utf8').on('data', (chunk: string) => {
    out += chunk;
    for (const wake of waiters) wake();
  });
  child.stderr!.setEncoding('utf8').on('data', (chunk: string) => (err += chunk));
  const exited = new Promise<Exit>((resolve) =>
    child.on('exit', (code, signal) => {
      resolve({ code, signal });
      for (const wake of waiters) wake();
    }),
  );
  let ended = false;
  void exited.then(() => (ended = true));

  const waitForLine = (pattern: RegExp, timeoutMs = 30000) =>
    new Promise<string>((resolve, reject) => {
      const check = () => {
        const line = out.split('\n').find((l) => pattern.test(l));
        if (line !== undefined) return finish(() => resolve(line));
        if (ended) return finish(() => reject(new Error(`host ended before ${pattern}; stderr:\n${err}`)));
      };
      const timer = setTimeout(
        () => finish(() => reject(new Error(`no ${pattern} within ${timeoutMs} ms; output:\n${out}\n${err}`))),
        timeoutMs,
      );
      const finish = (settle: () => void) => {
        clearTimeout(timer);
        waiters.delete(check);
        settle();
      };
      waiters.add(check);
      check();
    });

  return {
    child,
    stdout: () => out,
    stderr: () => err,
    waitForLine,
    exited,
    stop: (signal = 'SIGTERM') => {
      if (!ended) child.kill(signal);
      return exited;
    },
  };
}

/** Polls `probe` until it returns a value other than undefined, for state no event announces. */
export async function until<T>(probe: () => Promise<T | undefined>, timeoutMs = 30000, what = 'condition') {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`${what} not reached within ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
