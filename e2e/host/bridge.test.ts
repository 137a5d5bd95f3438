// The command bridge in the real host, called from the page's own script: the states the
// host hands out, the attachment and URL openers (a recording stand-in first on PATH), the
// refused facilities, and a page of another origin, which gets no bridge at all.
import { execFileSync } from 'node:child_process';
import { chmod, copyFile, mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

import { hostBinary, makeHostHome, until, type HostHome } from './host_env';
import { WebDriverSession } from './webdriver';

// Records its arguments (NUL-separated) and where its streams point, one file per start.
const openerScript = `#!/bin/sh
{ for a in "$@"; do printf '%s\\0' "$a"; done; } > "$STANDIN_DIR/opened.$$.tmp"
mv "$STANDIN_DIR/opened.$$.tmp" "$STANDIN_DIR/opened.$$"
`;

// Stands in for the API sidecar beside the host: records the token it was given and announces
// an address only when the test writes to its gate.
const sidecarScript = `#!/bin/sh
printf '%s' "$LARKSPIRE_API_TOKEN" > "$STANDIN_DIR/token.tmp"
printf '%s' "$$" > "$STANDIN_DIR/sidecar.pid"
mv "$STANDIN_DIR/token.tmp" "$STANDIN_DIR/token"
read _ < "$STANDIN_DIR/announce"
mkdir -p "$XDG_RUNTIME_DIR/larkspire-pro"
printf '{"parent_pid":%s,"host":"127.0.0.1","port":4567}' "$LARKSPIRE_PARENT_PID" > "$XDG_RUNTIME_DIR/larkspire-pro/api.json"
exec sleep 600
`;

type Outcome = ['ok' | 'err', unknown];

interface Stage {
  home: HostHome;
  dir: string;
  attachments: string;
  page: WebDriverSession;
}

async function invoke(page: WebDriverSession, command: string, args?: unknown): Promise<Outcome> {
  return page.executeAsync<Outcome>(
    `const done = arguments[arguments.length - 1];
     window.__LARKSPIRE_BRIDGE__.invoke(arguments[0], arguments[1]).then(
       (value) => done(['ok', value === undefined ? '<undefined>' : value]),
       (error) => done(['err', error]));`,
    [command, args],
  );
}

async function opened(dir: string): Promise<string[][]> {
  const names = (await readdir(dir)).filter((n) => /^opened\.\d+$/.test(n));
  return Promise.all(names.map(async (n) => (await readFile(path.join(dir, n), 'utf8')).split('\0').slice(0, -1)));
}

describe('command bridge in the host', () => {
  const stages: Stage[] = [];
  const servers: Server[] = [];
  afterEach(async () => {
    for (const stage of stages.splice(0)) {
      await stage.page.close();
      const pid = await readFile(path.join(stage.dir, 'sidecar.pid'), 'utf8').catch(() => '');
      if (pid) {
        try {
          process.kill(Number(pid), 'SIGKILL');
        } catch {
          // already gone: the host ended it
        }
      }
      await stage.home.remove();
    }
    await Promise.all(servers.splice(0).map((s) => new Promise((resolve) => s.close(resolve))));
  });

  // A copy of the host with the stand-in sidecar beside it, the stand-in opener on PATH.
  async function stage(): Promise<Stage> {
    const home = await makeHostHome();
    const dir = path.join(home.root, 'stand-ins');
    const app = path.join(home.root, 'app');
    await mkdir(dir, { recursive: true });
    await mkdir(app, { recursive: true });
    await writeFile(path.join(dir, 'xdg-open'), openerScript);
    await chmod(path.join(dir, 'xdg-open'), 0o755);
    await copyFile(hostBinary(), path.join(app, 'larkspire-pro'));
    await chmod(path.join(app, 'larkspire-pro'), 0o755);
    await writeFile(path.join(app, 'api'), sidecarScript);
    await chmod(path.join(app, 'api'), 0o755);
    execFileSync('mkfifo', [path.join(dir, 'announce')]);
    const attachments = path.join(home.root, '.local/share/larkspire-pro/data/attachments');
    await mkdir(attachments, { recursive: true });
    home.env.PATH = `${dir}:${home.env.PATH}`;
    home.env.STANDIN_DIR = dir;
    const page = await WebDriverSession.start({ binary: path.join(app, 'larkspire-pro'), env: home.env });
    const staged = { home, dir, attachments, page };
    stages.push(staged);
    await page.waitFor(`return window.__LARKSPIRE_BRIDGE__ ? true : null;`);
    return staged;
  }

  it('answers the token the sidecar received, and the base only once it is discovered', async () => {
    const { dir, page } = await stage();
    const token = await until(() => readFile(path.join(dir, 'token'), 'utf8').catch(() => undefined), 30000, 'the token');
    expect(token).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(await invoke(page, 'get_api_token', {})).toEqual(['ok', token]);
    expect(await invoke(page, 'get_api_token')).toEqual(['ok', token]);

    expect(await invoke(page, 'get_api_base', { unrelated: 1 })).toEqual(['ok', null]);
    await writeFile(path.join(dir, 'announce'), 'go\n');
    const base = await until(async () => {
      const [, value] = await invoke(page, 'get_api_base', {});
      return value ?? undefined;
    }, 30000, 'the API base');
    expect(base).toBe('http://127.0.0.1:4567');
    expect(await invoke(page, 'get_api_base', {})).toEqual(['ok', base]);
  });

  it('opens attachments and web addresses through the system opener and refuses the rest', async () => {
    const { home, dir, attachments, page } = await stage();
    const file = path.join(attachments, 'report.pdf');
    await writeFile(file, 'pdf');

    for (const args of [{ path: 42 }, { path: null }, {}, null]) {
      const [kind, value] = await invoke(page, 'open_path_detached', args);
      expect(kind, JSON.stringify(args)).toBe('err');
      expect(value).toMatch(/open_path_detached/);
      expect(value).toMatch(/`path`/);
    }
    expect(await invoke(page, 'open_path_detached', { path: '/etc/passwd' })).toEqual([
      'err',
      'Path is outside the attachments directory',
    ]);
    expect(await invoke(page, 'Open_Path_Detached', { path: file })).toEqual(['err', 'command `Open_Path_Detached` not found']);
    for (const command of ['plugin:autostart|enable', 'plugin:shell|execute', 'plugin:shell|spawn', 'plugin:log|log']) {
      expect(await invoke(page, command, { program: 'sh', args: ['-c', 'touch pwned'] })).toEqual([
        'err',
        `command \`${command}\` not allowed`,
      ]);
    }
    const [kind] = await invoke(page, 'plugin:shell|open', { path: 'file:///etc/passwd' });
    expect(kind).toBe('err');

    expect(await invoke(page, 'open_path_detached', { path: path.join(attachments, 'sub/../report.pdf') })).toEqual([
      'ok',
      null,
    ]);
    expect(await invoke(page, 'plugin:shell|open', { path: 'https://example.com/a?b=1' })).toEqual(['ok', null]);
    // Exactly the two accepted calls started the opener, each with one argument.
    const records = await until(async () => {
      const found = await opened(dir);
      return found.length >= 2 ? found : undefined;
    }, 30000, 'two opener starts');
    const [copy] = records.find((r) => r[0] !== 'https://example.com/a?b=1') ?? [];
    expect(records.map((r) => r.length)).toEqual([1, 1]);
    expect(records.some((r) => r[0] === 'https://example.com/a?b=1')).toBe(true);
    expect(path.basename(copy)).toBe('report.pdf');
    expect(path.dirname(path.dirname(copy))).toBe(path.join(home.env.XDG_RUNTIME_DIR!, 'larkspire-pro', 'opened'));
    expect(await home.readLog()).toMatch(/\]\[INFO\] open_path_detached: report\.pdf\n/);
    await expect(readdir(path.join(home.root, 'config/autostart'))).rejects.toThrow();
  });

  it('gives a page of another origin no bridge and no way to the host', async () => {
    const { dir, page } = await stage();
    const server = createServer((_, res) => res.end('<!doctype html><title>elsewhere</title>'));
    servers.push(server);
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const address = server.address();
    const origin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;

    await page.navigate(`${origin}/`);
    await page.waitFor(`return document.title === 'elsewhere' ? true : null;`);
    const probe = await page.execute<Record<string, string>>(
      `document.dispatchEvent(new CustomEvent('larkspire-bridge:request', {
         detail: JSON.stringify({ id: 1, command: 'plugin:shell|open', args: { path: 'https://from-remote.example' } }) }));
       return { bridge: typeof window.__LARKSPIRE_BRIDGE__, webkit: typeof window.webkit?.messageHandlers?.larkspireBridge };`,
    );
    expect(probe).toEqual({ bridge: 'undefined', webkit: 'undefined' });

    // Back on the application's page one call goes through; the remote attempt left no trace.
    await page.navigate('larkspire://localhost/index.html');
    await page.waitFor(`return window.__LARKSPIRE_BRIDGE__ ? true : null;`);
    expect(await invoke(page, 'plugin:shell|open', { path: 'https://marker.example' })).toEqual(['ok', null]);
    const records = await until(async () => {
      const found = await opened(dir);
      return found.length >= 1 ? found : undefined;
    }, 30000, 'the marker start');
    expect(records).toEqual([['https://marker.example']]);
  });
});
