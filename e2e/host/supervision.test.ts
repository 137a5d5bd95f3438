// The host keeps the application alive and on its own origin, in the real host: a sidecar
// killed under the main view is started again and the list loads without a restart; a web
// process that ends is replaced and the page comes back; no navigation leaves the application.
import { execFile } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { en } from '../../src/lib/i18n/en';
import { apiExe } from '../fixtures/build';
import { fixtureMessages, fixtureSubjects, writeFixtureMaildir } from '../fixtures/mailbox';
import { childrenNamed, startApp, type App } from './app';
import { hostBinary, makeHostHome, startHost, until, type HostHome, type RunningHost } from './host_env';
import { clickTab, waitForRows } from './page_probe';
import type { WebDriverSession } from './webdriver';

const run = promisify(execFile);

const allSubjects = fixtureSubjects.all;
const inboxSubjects = fixtureSubjects.inbox;

function bridge(page: WebDriverSession, command: string): Promise<unknown> {
  return page.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__LARKSPIRE_BRIDGE__.invoke(arguments[0], {}).then(done, (e) => done({ failed: String(e) }));`,
    [command],
  );
}

/** The first process named `name` below `root` (the web process runs inside the sandbox). */
async function descendantNamed(root: number, name: string): Promise<number | undefined> {
  const parents = new Map<number, number>();
  const names = new Map<number, string>();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    const close = stat.lastIndexOf(')');
    const [state, ppid] = stat.slice(close + 2).split(' ');
    if (state === 'Z') continue;
    parents.set(Number(entry), Number(ppid));
    names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
  }
  for (const [pid, comm] of names) {
    if (comm !== name) continue;
    for (let up = parents.get(pid); up !== undefined && up > 1; up = parents.get(up)) if (up === root) return pid;
  }
  return undefined;
}

describe('a host that keeps the application alive', () => {
  let app: App;
  beforeEach(async () => {
    // An archive from the terminal import: the offline main view lists it.
    app = await startApp();
    await app.waitForScreen('connect');
    await run(apiExe, ['import', app.mailbox], { env: { ...app.home.env } });
    await app.page.refresh();
    await app.waitForScreen('main');
    await waitForRows(app.page, allSubjects);
  });
  afterEach(async () => app.dispose());

  it('starts a killed sidecar again on the same port, and the next request loads the list', async () => {
    const base = await bridge(app.page, 'get_api_base');
    expect(base).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
    const host = await app.hostPid();
    const [sidecar] = await childrenNamed(host, 'api');
    process.kill(sidecar!, 'SIGKILL');

    await clickTab(app.page, en['folder.inbox']);
    await waitForRows(app.page, inboxSubjects, 5000);
    expect(await app.page.execute(`return document.querySelector('[data-banner="danger"]')?.textContent ?? null;`)).toBeNull();
    expect(await bridge(app.page, 'get_api_base')).toBe(base);
    const [again] = await childrenNamed(host, 'api');
    expect(again).not.toBe(sidecar);
    const log = await app.home.readLog();
    expect(log).toMatch(/\[WARN\] API sidecar ended without being asked \(API sidecar terminated — code: None, signal: Some\(9\);/);
    expect(log).toMatch(/\[INFO\] API sidecar restarted\n/);
  });

  it('never leaves the application: links go to the system opener, new windows nowhere', async () => {
    const before = (await app.openerCalls()).length;
    await app.page.execute(`
      for (const [id, target] of [['away', ''], ['blank', '_blank']]) {
        const a = document.createElement('a');
        a.id = id;
        a.href = 'https://example.com/' + id;
        a.target = target;
        a.textContent = id;
        document.body.prepend(a);
      }`);
    await app.page.click(await app.page.findElement('#away'));
    await app.page.click(await app.page.findElement('#blank'));
    await app.page.execute(`window.open('https://example.com/scripted'); return true;`);
    await expect
      .poll(async () => (await app.openerCalls()).slice(before).flat().sort(), { timeout: 10000 })
      .toEqual(['https://example.com/away', 'https://example.com/blank']);
    expect(await app.page.url()).toBe('larkspire://localhost/index.html');
    expect(await app.page.execute(`return document.querySelector('#away') !== null;`)).toBe(true);
  });

  it('gives the bridge to no page of the same host on another port', async () => {
    await app.page.navigate('larkspire://localhost:8080/index.html');
    await app.page.waitFor(`return document.readyState === 'complete' ? true : null;`);
    expect(await app.page.execute(`return typeof window.__LARKSPIRE_BRIDGE__;`)).toBe('undefined');
  });
});

// Without a driver: WebDriver ends its session when the page's process goes, so the window is
// watched as the user sees it, in pictures.
describe('a web process that ends', () => {
  let home: HostHome;
  let host: RunningHost;
  afterEach(async () => {
    await host?.stop('SIGKILL');
    await home?.remove();
  });

  async function picture(id: string, file: string) {
    await run('import', ['-window', id, file]);
  }
  async function differingPixels(a: string, b: string): Promise<number> {
    const outcome = await run('compare', ['-metric', 'AE', '-fuzz', '5%', a, b, 'null:']).catch((e: { stderr: string }) => e);
    return Number.parseFloat(outcome.stderr);
  }

  it('loads the page again, and it lists the archive as before', async () => {
    home = await makeHostHome();
    const mailbox = path.join(home.root, 'Mail');
    await writeFixtureMaildir(mailbox, fixtureMessages());
    await run(apiExe, ['import', mailbox], { env: { ...home.env } });
    host = startHost(hostBinary(), home.env);
    await host.waitForLine(/\[DEBUG\] page finished loading: larkspire:\/\/localhost\/index\.html$/);
    const id = await until(async () => {
      const found = await run('xdotool', ['search', '--onlyvisible', '--pid', String(host.child.pid), '--name', '^Larkspire Pro$']).catch(
        () => undefined,
      );
      return found?.stdout.trim().split('\n')[0] || undefined;
    }, 30000, 'the host window');
    // The main view with the list, once two pictures half a second apart agree.
    const shown = path.join(home.root, 'shown.png');
    const now = path.join(home.root, 'now.png');
    await picture(id, shown);
    await until(async () => {
      await new Promise((resolve) => setTimeout(resolve, 500));
      await picture(id, now);
      const same = (await differingPixels(shown, now)) === 0;
      await picture(id, shown);
      return same ? true : undefined;
    }, 20000, 'a settled window');

    const web = await until(() => descendantNamed(host.child.pid!, 'WebKitWebProces'), 10000, 'the web process');
    process.kill(web, 'SIGKILL');
    await host.waitForLine(/\[ERROR\] the web process ended: it crashed; loading the page again$/, 5000);
    await until(async () => {
      await picture(id, now);
      return (await differingPixels(shown, now)) === 0 ? true : undefined;
    }, 5000, 'the same window again');
    expect(await descendantNamed(host.child.pid!, 'WebKitWebProces')).not.toBe(web);
  });
});
