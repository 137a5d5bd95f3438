// The tests' Dovecot (sidecar/tests/tools/test_dovecot): a throw-away server on a free
// loopback port, plain or behind TLS with a throw-away CA, stopped when the test is done.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface, type Interface } from 'node:readline';
import { fileURLToPath } from 'node:url';

import { rfc822, type FixtureMessage } from './mailbox_fixture';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export interface Dovecot {
  port: number;
  /** The throw-away CA that signed the server's certificate (for 127.0.0.1 and localhost). */
  ca: string;
  user: string;
  password: string;
  deliver(folder: string, messages: FixtureMessage[]): Promise<void>;
  /** Ends every client session; the server goes on. */
  killSessions(): Promise<void>;
  /** Changes the user's password on the server (one word). */
  changePassword(password: string): Promise<void>;
  /** Stops every process of the server where it is: a client connects, then hears nothing. */
  freeze(): Promise<void>;
  thaw(): Promise<void>;
  stop(): Promise<void>;
}

export interface DovecotOptions {
  tls?: boolean;
  user?: string;
  /** Where Dovecot's oauth2 passdb asks about XOAUTH2 tokens (enables XOAUTH2). */
  introspection?: string;
  /** The plain listener's loopback address (127.0.0.1 unless given). */
  address?: string;
  /** No password login without TLS: LOGINDISABLED on a connection Dovecot counts as insecure. */
  noPlaintext?: boolean;
}

export async function startDovecot(options: DovecotOptions = {}): Promise<Dovecot> {
  const exe = path.join(repoRoot, process.env.BUILD ?? 'build', 'sidecar/test_dovecot');
  if (!existsSync(exe)) throw new Error('test_dovecot is not built (make native)');
  const user = options.user ?? 'alice';
  const password = 'correct horse battery';
  const args = [...(options.tls ? ['--tls'] : []), '--user', user, '--password', password,
    ...(options.introspection ? ['--introspection', options.introspection] : []),
    ...(options.address ? ['--address', options.address] : []),
    ...(options.noPlaintext ? ['--no-plaintext'] : [])];
  const child: ChildProcess = spawn(exe, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines: Interface = createInterface({ input: child.stdout! });
  const pending: ((line: string) => void)[] = [];
  lines.on('line', (line) => pending.shift()?.(line));
  const next = () => new Promise<string>((resolve) => pending.push(resolve));
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  // A helper that ends before it names its server (it could not start one) fails the start
  // at once; one that answers something else is ended (its server ends with it).
  let started: { port: number; ca: string };
  try {
    const failed = exited.then(() => Promise.reject(new Error('test_dovecot ended before its server started')));
    started = JSON.parse(await Promise.race([next(), failed]));
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
  const scratch = await mkdtemp(path.join(tmpdir(), 'larkspire-dovecot-mail-'));
  let serial = 0;
  const command = async (text: string) => {
    const answer = next();
    child.stdin!.write(text + '\n');
    const line = await answer;
    if (line !== 'ok') throw new Error(`test_dovecot: ${text}: ${line}`);
  };
  return {
    port: started.port,
    ca: started.ca,
    user,
    password,
    deliver: async (folder, messages) => {
      for (const m of messages) {
        const file = path.join(scratch, `${serial++}.eml`);
        await writeFile(file, rfc822(m));
        await command(`deliver ${folder} ${file}`);
      }
    },
    killSessions: () => command('kill-sessions'),
    changePassword: (changed) => command(`password ${changed}`),
    freeze: () => command('freeze'),
    thaw: () => command('thaw'),
    stop: async () => {
      child.stdin!.end();
      await exited;
      await rm(scratch, { recursive: true, force: true });
    },
  };
}
