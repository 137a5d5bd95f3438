// The real host under Xvfb: its window as the X server sees it, and its end on SIGTERM.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { afterEach, describe, expect, it } from 'vitest';

import { rm } from 'node:fs/promises';

import { childrenNamed } from './app';
import { hostBinary, makeHostHome, startHost, until, type HostHome, type RunningHost } from './host_env';

const run = promisify(execFile);
const loaded = /\[DEBUG\] page finished loading: larkspire:\/\/localhost\/index\.html$/;

async function windowOf(host: RunningHost): Promise<string> {
  return until(async () => {
    const found = await run('xdotool', ['search', '--all', '--pid', String(host.child.pid), '--name', '^Larkspire Pro$']).catch(
      () => undefined,
    );
    return found?.stdout.trim().split('\n')[0] || undefined;
  }, 30000, 'the host window');
}

async function describeWindow(id: string) {
  const props = (await run('xprop', ['-id', id, 'WM_NAME', 'WM_CLASS', 'WM_NORMAL_HINTS', '_NET_WM_ICON'])).stdout;
  const info = (await run('xwininfo', ['-id', id])).stdout;
  return {
    props,
    width: Number(/Width: (\d+)/.exec(info)?.[1]),
    height: Number(/Height: (\d+)/.exec(info)?.[1]),
  };
}

describe('host window', () => {
  const homes: HostHome[] = [];
  const hosts: RunningHost[] = [];
  afterEach(async () => {
    await Promise.all(hosts.splice(0).map((h) => h.stop('SIGKILL')));
    await Promise.all(homes.splice(0).map((h) => h.remove()));
  });

  it.each([[[]], [['--minimized']]])('opens the configured window with the page (arguments %j)', async (args) => {
    const home = await makeHostHome();
    homes.push(home);
    const host = startHost(hostBinary(), home.env, args);
    hosts.push(host);
    await host.waitForLine(loaded);
    const window = await describeWindow(await windowOf(host));
    expect(window.props).toContain('WM_NAME(STRING) = "Larkspire Pro"');
    expect(window.props).toContain('WM_CLASS(STRING) = "larkspire-pro", "larkspire-pro"');
    expect(window.props).toContain('program specified minimum size: 940 by 600');
    expect(window.props).not.toContain('maximum size');
    expect(window.props).toContain('_NET_WM_ICON(CARDINAL) = \tIcon (32 x 32):'); // the built-in pixels
    expect([window.width, window.height]).toEqual([1200, 800]);

    // SIGTERM ends the run loop the ordinary way: the exit event is delivered, status 0.
    expect(await host.stop('SIGTERM')).toEqual({ code: 0, signal: null });
    const log = await home.readLog();
    expect(log).toMatch(/^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[larkspire_shell::window\]\[DEBUG\] page finished loading/m);
    // The exit hook's own records (the sidecar's end) follow this one.
    expect(log).toMatch(/\[larkspire_shell::run\]\[DEBUG\] run loop ending: delivering the exit event\n/);
  });

  it.each(['private', 'none'] as const)(
    'a second start brings the first window to the front and ends with 0 (session bus: %s)',
    async (bus) => {
      const home = await makeHostHome({}, { bus });
      homes.push(home);
      const first = startHost(hostBinary(), home.env);
      hosts.push(first);
      await first.waitForLine(loaded);
      await first.waitForLine(/Larkspire API sidecar launched successfully/);
      const second = startHost(hostBinary(), home.env);
      hosts.push(second);
      expect(await second.exited).toEqual({ code: 0, signal: null });
      await first.waitForLine(/\[INFO\] started again: bringing the window to the front$/);
      expect(second.stdout()).not.toMatch(/sidecar/);
      expect(await childrenNamed(first.child.pid!, 'api')).toHaveLength(1);
      expect(await first.stop()).toEqual({ code: 0, signal: null });
    },
  );

  it('starts after an instance that was killed, whose lock and socket are left behind', async () => {
    const home = await makeHostHome({}, { bus: 'none' });
    homes.push(home);
    const killed = startHost(hostBinary(), home.env);
    hosts.push(killed);
    await killed.waitForLine(loaded);
    await killed.stop('SIGKILL');
    const next = startHost(hostBinary(), home.env);
    hosts.push(next);
    await next.waitForLine(loaded);
    expect(await next.stop()).toEqual({ code: 0, signal: null });
  });

  it('shows the page\'s dark background from the first frame, never a light one', async () => {
    const home = await makeHostHome();
    homes.push(home);
    const host = startHost(hostBinary(), home.env);
    hosts.push(host);
    // As soon as the window is there, before the page has drawn.
    const id = await until(async () => {
      const found = await run('xdotool', ['search', '--onlyvisible', '--pid', String(host.child.pid), '--name', '^Larkspire Pro$']).catch(
        () => undefined,
      );
      return found?.stdout.trim().split('\n')[0] || undefined;
    }, 30000, 'the host window');
    const { stdout } = await run('import', ['-window', id, '-gravity', 'center', '-crop', '1x1+0+0', '-format', '%[pixel:p{0,0}]', 'info:']);
    const [r, g, b] = (/\((\d+),(\d+),(\d+)/.exec(stdout) ?? []).slice(1).map(Number);
    expect(r! + g! + b!, stdout).toBeLessThan(120);
  });

  it('starts where an earlier run left a session bus whose home is gone', async () => {
    // What an autolaunched bus leaves behind: a bus (and its accessibility bus) started for a
    // home that the earlier test has removed, still named in the environment.
    const earlier = await makeHostHome();
    const first = startHost(hostBinary(), earlier.env);
    hosts.push(first);
    await first.waitForLine(loaded);
    await first.stop('SIGKILL');
    await rm(earlier.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    const leaked = earlier.env.DBUS_SESSION_BUS_ADDRESS!;
    const saved = process.env.DBUS_SESSION_BUS_ADDRESS;
    process.env.DBUS_SESSION_BUS_ADDRESS = leaked;
    try {
      const home = await makeHostHome();
      homes.push(home);
      expect(home.env.DBUS_SESSION_BUS_ADDRESS).not.toBe(leaked);
      const host = startHost(hostBinary(), home.env);
      hosts.push(host);
      await host.waitForLine(loaded);
    } finally {
      if (saved === undefined) delete process.env.DBUS_SESSION_BUS_ADDRESS;
      else process.env.DBUS_SESSION_BUS_ADDRESS = saved;
      await earlier.remove();
    }
  });
});
