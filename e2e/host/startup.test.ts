// Starting and ending the whole application: the start-up screen while the sidecar comes
// up, the connect screen once it answers, a sidecar that never comes up, and the window's
// close ending the sidecar.
import { mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

import { ar } from '../../src/lib/i18n/ar';
import { en } from '../../src/lib/i18n/en';
import { apiExe } from '../fixtures/build';
import { childrenNamed, startApp, type App } from './app';
import { makeHostHome, until, type HostHome } from './host_env';
import type { WebDriverSession } from './webdriver';

const apps: App[] = [];
afterEach(async () => {
  await Promise.all(apps.splice(0).map((app) => app.dispose()));
});

async function open(...args: Parameters<typeof startApp>): Promise<App> {
  const app = await startApp(...args);
  apps.push(app);
  return app;
}

/** What the start-up screen shows: its texts, whether the clock turns, whether Retry is offered. */
function startupScreen(page: WebDriverSession) {
  return page.execute<{
    lang: string;
    dir: string;
    texts: string[];
    sidecarError: string | null;
    spinning: boolean;
    retry: boolean;
    banner: string | null;
  }>(`
    const screen = document.querySelector('[data-screen="startup"]');
    return {
      lang: document.documentElement.lang,
      dir: document.documentElement.dir,
      texts: [...screen.querySelectorAll('p:not([data-sidecar-error])')].map((p) => p.textContent),
      sidecarError: screen.querySelector('[data-sidecar-error]')?.textContent ?? null,
      spinning: screen.querySelector('.animate-spin') !== null,
      retry: screen.querySelector('button') !== null,
      banner: document.querySelector('[data-banner="danger"]')?.textContent ?? null,
    };`);
}

function connectScreenTexts(page: WebDriverSession) {
  return page.execute<string[]>(`
    const screen = document.querySelector('[data-screen="connect"]');
    // The language button (it names the other language) aside.
    return [...screen.querySelectorAll('h1, p, button:not([lang])')].map((e) => e.textContent);`);
}

describe('start-up', () => {
  it('waits on the start-up screen for the sidecar, then asks to connect; the same in Arabic', async () => {
    let home: HostHome | undefined;
    for (const [lang, dir, texts] of [['en', 'ltr', en], ['ar', 'rtl', ar]] as const) {
      const app = await open({ api: 'gated', home });
      home = app.home;
      await app.waitForScreen('startup');
      expect(await startupScreen(app.page)).toEqual({
        lang,
        dir,
        texts: [texts['boot.starting'], texts['boot.startingHint']],
        sidecarError: null,
        spinning: true,
        retry: false,
        banner: null,
      });
      await app.snapshot('startup');
      await app.openGate();
      await app.waitForScreen('connect');
      expect(await connectScreenTexts(app.page)).toEqual([
        texts['connect.title'],
        texts['connect.description'],
        texts['action.connectOutlook'],
      ]);
      await app.snapshot('connect');
      // Stored now, read before the page draws on the next start.
      await app.page.execute(`localStorage.setItem('larkspire.language', 'ar');`);
      await app.quit();
    }
  });

  it('reports a sidecar that cannot start with its own error, and Retry starts it again', async () => {
    const [english, arabic] = await Promise.all([open({ api: 'broken' }), open({ api: 'broken' })]);
    await arabic.waitForScreen('startup');
    await arabic.page.execute(`localStorage.setItem('larkspire.language', 'ar');`);
    await arabic.page.refresh();
    for (const [app, texts] of [[english, en], [arabic, ar]] as const) {
      await app.page.waitFor(`return document.querySelector('[data-screen="startup"] button') ? true : null;`, 45000);
      expect(await startupScreen(app.page)).toMatchObject({
        lang: texts === en ? 'en' : 'ar',
        spinning: false,
        retry: true,
        banner: texts['error.apiSidecarFailed'],
        sidecarError: 'api: the archive cannot be opened',
      });
      await app.snapshot('sidecar-failed');
      expect(await app.home.readLog()).toContain('api: the archive cannot be opened');
    }

    // The cause mended (here: the real sidecar in its place), Retry gets through.
    await writeFile(path.join(english.home.root, 'host-copy', 'api'), `#!/bin/sh\nexec '${apiExe}'\n`, { mode: 0o755 });
    await english.page.click(await english.page.button(en['action.retry']));
    await english.waitForScreen('connect');
    expect(await english.home.readLog()).toMatch(/\[WARN\] API sidecar ended without being asked \(API sidecar terminated — code: Some\(1\), signal: None; last error: api: the archive cannot be opened\)/);
  });

  it('shows the sidecar\'s own reason for not starting; the cause mended, Retry gets through', async () => {
    const home = await makeHostHome();
    const blocker = path.join(home.root, '.local/share/larkspire-pro');
    await mkdir(path.dirname(blocker), { recursive: true });
    await writeFile(blocker, 'a file where the data folder belongs\n');
    const app = await open({ home });
    await app.page.waitFor(`return document.querySelector('[data-screen="startup"] button') ? true : null;`, 20000);
    expect(await startupScreen(app.page)).toMatchObject({
      retry: true,
      banner: en['error.apiSidecarFailed'],
      sidecarError: `api: cannot create ${blocker}/data: Not a directory`,
    });
    await rm(blocker);
    await app.page.click(await app.page.button(en['action.retry']));
    await app.waitForScreen('connect');
  });

  it('starts a sidecar that dies at once again and again, with growing pauses', async () => {
    const app = await open({ api: 'broken' });
    await app.waitForScreen('startup');
    // 0.5, 1, 2 and 4 s apart: five starts take 7.5 s, a busy loop would make hundreds.
    const starts = () => app.home.readLog().then((log) => log.split('\n').filter((l) => l.includes('API sidecar ended without being asked')));
    await until(async () => ((await starts()).length >= 4 ? true : undefined), 20000, 'four ends');
    const pauses = (await starts()).map((l) => /restarting in ([\d.]+) s$/.exec(l)?.[1]);
    expect(pauses.slice(0, 4)).toEqual(['0.5', '1', '2', '4']);
  });

  it('ends the sidecar when the window is closed, and logs its life', async () => {
    const app = await open();
    await app.waitForScreen('connect');
    const host = await app.hostPid();
    const [api] = await childrenNamed(host, 'api');
    expect(api).toBeGreaterThan(0);

    await app.closeWindow();
    const gone = () => {
      try {
        process.kill(api, 0);
        return undefined;
      } catch {
        return true;
      }
    };
    await until(async () => gone(), 10000, 'api to end');
    const log = await app.home.readLog();
    const line = (level: string, message: string) =>
      new RegExp(`^\\[\\d{4}-\\d\\d-\\d\\d\\]\\[\\d\\d:\\d\\d:\\d\\d\\]\\[[^\\]]+\\]\\[${level}\\] ${message}$`, 'm');
    expect(log).toMatch(line('INFO', 'Larkspire API sidecar launched successfully'));
    expect(log).toMatch(line('INFO', 'API runtime descriptor found — sidecar ready'));
    expect(log).toMatch(line('INFO', 'API sidecar terminated on exit'));
  });
});
