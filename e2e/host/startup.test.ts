// Starting and ending the whole application: the start-up screen while the sidecar comes
// up, the connect screen once it answers, a sidecar that never comes up, and the window's
// close ending the sidecar.
import { afterEach, describe, expect, it } from 'vitest';

import { ar } from '../../src/lib/i18n/ar';
import { en } from '../../src/lib/i18n/en';
import { childrenNamed, startApp, type App } from './app';
import { until, type HostHome } from './host_env';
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
  return page.execute<{ lang: string; dir: string; texts: string[]; spinning: boolean; retry: boolean; banner: string | null }>(`
    const screen = document.querySelector('[data-screen="startup"]');
    return {
      lang: document.documentElement.lang,
      dir: document.documentElement.dir,
      texts: [...screen.querySelectorAll('p')].map((p) => p.textContent),
      spinning: screen.querySelector('.animate-spin') !== null,
      retry: screen.querySelector('button') !== null,
      banner: document.querySelector('[data-banner="danger"]')?.textContent ?? null,
    };`);
}

function connectScreenTexts(page: WebDriverSession) {
  return page.execute<string[]>(`
    const screen = document.querySelector('[data-screen="connect"]');
    return [...screen.querySelectorAll('h1, p, button')].map((e) => e.textContent);`);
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

  it('reports a sidecar that cannot start once the wait is over, and Retry waits again', async () => {
    // Both languages side by side, so that the page's 30 s wait is spent once.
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
      });
      await app.snapshot('sidecar-failed');
      expect(await app.home.readLog()).toContain('api: the archive cannot be opened');
    }

    await english.page.click(await english.page.button(en['action.retry']));
    expect(await startupScreen(english.page)).toMatchObject({ spinning: true, retry: false, banner: null });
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
