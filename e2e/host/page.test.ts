// The page in the real web view, driven through WebKitWebDriver: the policy the scheme handler
// sends, the storage that survives a restart, and the exit hook when the session ends; and the
// font look-ups of the sandboxed web process.
import { afterEach, describe, expect, it } from 'vitest';

import { hostBinary, makeHostHome, startHost, until, type HostHome, type RunningHost } from './host_env';
import { WebDriverSession } from './webdriver';

describe('page in the host', () => {
  const homes: HostHome[] = [];
  const sessions: WebDriverSession[] = [];
  const hosts: RunningHost[] = [];
  afterEach(async () => {
    await Promise.all(sessions.splice(0).map((s) => s.close()));
    await Promise.all(hosts.splice(0).map((h) => h.stop()));
    await Promise.all(homes.splice(0).map((h) => h.remove()));
  });

  async function open(home: HostHome, binary = hostBinary()) {
    const session = await WebDriverSession.start({ binary, env: home.env });
    sessions.push(session);
    return session;
  }

  it('runs the listed inline script and the module, and refuses unlisted inline code', async () => {
    const home = await makeHostHome();
    homes.push(home);
    const page = await open(home, hostBinary('larkspire-pro-fixture'));
    // The probe page adds a script and an inline handler at run time; with the static onload
    // handler that makes three refusals.
    await page.waitFor(`return document.documentElement.dataset.violations === "3" ? true : null;`);
    const marks = await page.execute<Record<string, string>>(`return { ...document.documentElement.dataset };`);
    expect(marks).toEqual({ preset: 'ran', module: 'ran', violations: '3' });
    expect(await page.url()).toBe('larkspire://localhost/index.html');
  });

  it('shows the built page, keeps the stored language over a restart and runs the exit hook', async () => {
    const home = await makeHostHome();
    homes.push(home);
    const first = await open(home);
    await first.waitFor(`return document.getElementById("root")?.childElementCount ? true : null;`);
    expect(await first.execute<string>(`return document.title;`)).toBe('Larkspire Pro');
    await first.execute(`localStorage.setItem("larkspire.language", "ar");`);
    await first.close();
    sessions.splice(sessions.indexOf(first), 1);
    await until(
      async () => ((await home.readLog()).includes('run loop ending: delivering the exit event') ? true : undefined),
      30000,
      'the exit event',
    );

    const second = await open(home);
    // The pre-set script reads the stored language before the page's own script runs.
    expect(await second.waitFor<string>(`return document.documentElement.dir || null;`)).toBe('rtl');
    expect(await second.execute<string | null>(`return localStorage.getItem("larkspire.language");`)).toBe('ar');
  });

  it('looks the page\'s named font families up without the fallbacks, generic families with them', async () => {
    // Fontconfig prints every pattern it matches, configured, on standard output, and the web
    // process writes to the host's.
    const home = await makeHostHome({ FC_DEBUG: '1' });
    homes.push(home);
    const host = startHost(hostBinary(), home.env);
    hosts.push(host);
    const appleSystem = /^\tfamily: "-apple-system"\(s\)(.*)$/m;
    const tail = await until(async () => appleSystem.exec(host.stdout())?.[1], 30000, 'a look-up of -apple-system');
    expect(tail).toBe('');
    // sans-serif: the system's preferred families ahead of it.
    expect(host.stdout()).toMatch(/^\tfamily: "[^"]+"\(w\) .*"sans-serif"\(s\)/m);
  });
});
