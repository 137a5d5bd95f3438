// A user's paths through a connected mailbox in the real host: connect through the system
// browser, sync, search, the folder tabs, an HTML message, an attachment, Arabic, logout.
import { execFile } from 'node:child_process';
import { readFile, realpath } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { promisify } from 'node:util';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import { ar } from '../../src/lib/i18n/ar';
import { en } from '../../src/lib/i18n/en';
import { interpolate } from '../../src/lib/i18n/translate';
import { apiExe } from '../fixtures/build';
import { fixtureSubjects } from '../fixtures/mailbox';
import { startApp, type App } from './app';
import { clickRow, clickTab, listView, search, waitForRows, waitForSyncMark } from './page_probe';

const run = promisify(execFile);

const allSubjects = fixtureSubjects.all;
const inboxSubjects = fixtureSubjects.inbox;

/**
 * Clicks Connect and waits until the stand-in browser's sign-in and the first sync (of the
 * inbox and the sent folder) are done; then imports the whole mailbox from a terminal, as the README tells a
 * user with more folders to do, and shows it.
 */
async function connectAll(app: App) {
  await app.waitForScreen('connect');
  await app.page.click(await app.page.button(en['action.connectOutlook']));
  await app.waitForScreen('main');
  await waitForRows(app.page, allSubjects);
  await run(apiExe, ['import', app.mailbox], { env: { ...app.home.env } });
  await clickTab(app.page, en['folder.inbox']);
  await clickTab(app.page, en['folder.all']);
  await waitForRows(app.page, allSubjects);
}

describe('connecting a mailbox', () => {
  let app: App | undefined;
  afterEach(async () => app?.dispose());

  it('signs in through the system browser, syncs, and fills the list', async () => {
    app = await startApp();
    await app.waitForScreen('connect');
    await app.page.click(await app.page.button(en['action.connectOutlook']));
    await app.waitForScreen('main');
    // The first sync starts by itself after the sign-in; the list fills when it has settled.
    await waitForSyncMark(app.page);
    expect(await listView(app.page)).toMatchObject({
      syncing: true,
      syncButton: { text: en['action.syncing'], disabled: true },
    });
    await app.snapshot('syncing');
    // A sync archives the mailbox's inbox and its sent folder.
    await waitForRows(app.page, allSubjects);
    expect(await listView(app.page)).toMatchObject({
      count: interpolate(en['list.showing'], { shown: '5' }),
      syncing: false,
      syncButton: { text: en['action.sync'], disabled: false },
      banners: {},
    });

    const calls = await app.openerCalls();
    expect(calls).toHaveLength(1);
    expect(calls[0]).toEqual([expect.stringMatching(/^http:\/\/127\.0\.0\.1:\d+\/signin\?state=[\w-]+$/)]);

    await app.page.click(await app.page.button(en['action.sync']));
    await waitForSyncMark(app.page);
    await waitForRows(app.page, allSubjects);
    // Nothing new to archive is no failure: no banner.
    expect((await listView(app.page)).banners).toEqual({});
    await app.snapshot('main');
  });
});

describe('a synced mailbox', () => {
  let app: App;
  let tracker: Server;
  const trackerHits: string[] = [];

  beforeAll(async () => {
    tracker = createServer((req, res) => {
      trackerHits.push(req.url ?? '');
      res.end();
    });
    await new Promise<void>((ok) => tracker.listen(0, '127.0.0.1', ok));
    const { port } = tracker.address() as AddressInfo;
    app = await startApp({ remoteImage: `http://127.0.0.1:${port}/pixel.png` });
    await connectAll(app);
  });
  afterAll(async () => {
    await app?.dispose();
    tracker?.close();
  });

  it('searches the archive and comes back to the recent list', async () => {
    await search(app.page, 'contract');
    await waitForRows(app.page, ['Signed contract attached']);
    expect((await listView(app.page)).count).toBe(interpolate(en['list.showingOfTotal'], { shown: '1', total: '5' }));
    await app.snapshot('search');
    await search(app.page, '');
    await waitForRows(app.page, allSubjects);
  });

  it('lists each folder on its tab', async () => {
    await clickTab(app.page, en['folder.inbox']);
    await waitForRows(app.page, inboxSubjects);
    await clickTab(app.page, en['folder.sent']);
    await waitForRows(app.page, ['Re: Quarterly report draft']);
    await clickTab(app.page, en['folder.all']);
    await waitForRows(app.page, allSubjects);
  });

  it('shows an HTML message sanitized, runs nothing of it, fetches no remote image, hands its link to the opener', async () => {
    await clickRow(app.page, 'Newsletter with a link');
    const body = await app.page.waitFor<{ heading: string; scripts: number; handlers: number; image: boolean }>(`
      const prose = document.querySelector('[data-pane="reading"] .prose');
      const image = prose?.querySelector('img');
      if (!prose || (image && !image.complete)) return null;
      return {
        heading: prose.querySelector('h1')?.textContent,
        scripts: prose.querySelectorAll('script').length,
        handlers: prose.querySelectorAll('[onclick]').length,
        image: image ? image.naturalWidth > 0 : false,
      };`);
    expect(body).toEqual({ heading: 'Announcement', scripts: 0, handlers: 0, image: false });
    const clickMe = await app.page.findElement(`//*[@data-pane="reading"]//p[normalize-space()="Click me"]`, 'xpath');
    await app.page.click(clickMe);
    expect(await app.page.execute(`return [window.__fixtureScriptRan, window.__fixtureHandlerRan];`)).toEqual([null, null]);
    expect(trackerHits).toEqual([]);
    await app.snapshot('html-message');

    const before = (await app.openerCalls()).length;
    await app.page.click(await app.page.findElement(`//*[@data-pane="reading"]//a[normalize-space()="the news"]`, 'xpath'));
    await expect.poll(async () => (await app.openerCalls()).slice(before), { timeout: 10000 }).toEqual([['https://example.com/news']]);
    expect(await app.page.url()).toBe('larkspire://localhost/index.html');
  });

  it('opens an attachment with the system opener and copies its path', async () => {
    await clickRow(app.page, 'Signed contract attached');
    const before = (await app.openerCalls()).length;
    await app.page.click(await app.page.button(en['action.open']));
    await expect.poll(async () => (await app.openerCalls()).length, { timeout: 10000 }).toBe(before + 1);
    const [opened] = (await app.openerCalls()).slice(before);
    expect(opened).toHaveLength(1);
    // A private copy below the runtime folder, which nothing in the attachments folder can
    // redirect any more.
    const copies = `${app.home.env.XDG_RUNTIME_DIR!}/larkspire-pro/opened/`;
    expect(opened[0].startsWith(copies)).toBe(true);
    expect(await readFile(opened[0], 'utf8')).toBe('This contract is signed.\n');
    await app.snapshot('attachment');

    await app.page.click(await app.page.button(en['action.copyPath']));
    const shown = await app.page.alertText();
    await app.page.acceptAlert();
    const path = shown.slice(shown.indexOf('\n') + 1);
    expect(shown).toBe(interpolate(en['notice.pathCopied'], { path }));
    const saved = await realpath(path);
    expect(saved.startsWith((await realpath(app.attachmentsDir)) + '/')).toBe(true);
    expect(saved.slice(saved.lastIndexOf('/'))).toBe(opened[0].slice(opened[0].lastIndexOf('/')));
    const { stdout } = await run('xclip', ['-o', '-selection', 'clipboard']);
    expect(stdout).toBe(path);
  });

  it('mirrors the layout in Arabic and keeps the language over a restart', async () => {
    await app.page.click(await app.page.findElement('button[lang="ar"]'));
    await app.page.waitFor(`return document.documentElement.dir === 'rtl' ? true : null;`);
    await clickRow(app.page, 'اجتماع الفريق');
    const layout = await app.page.execute<Record<string, number | string>>(`
      const list = document.querySelector('[data-pane="list"]').getBoundingClientRect();
      const reading = document.querySelector('[data-pane="reading"]').getBoundingClientRect();
      const box = document.querySelector('form[role="search"]').getBoundingClientRect();
      const icon = document.querySelector('form[role="search"] svg').getBoundingClientRect();
      const row = getComputedStyle(document.querySelector('[role="listitem"][aria-current="true"]'));
      const pane = getComputedStyle(document.querySelector('[data-pane="list"]'));
      return {
        listOnRight: list.left > reading.left ? 1 : 0,
        iconAtRightEnd: icon.left > box.left + box.width / 2 ? 1 : 0,
        rowAccent: row.borderRightWidth + ' ' + row.borderLeftWidth,
        paneDivider: pane.borderLeftWidth + ' ' + pane.borderRightWidth,
        count: document.querySelector('[role="tablist"]').nextElementSibling.firstElementChild.textContent,
      };`);
    expect(layout).toEqual({
      listOnRight: 1,
      iconAtRightEnd: 1,
      rowAccent: '2px 0px',
      paneDivider: '1px 0px',
      count: interpolate(ar['list.showing'], { shown: '٥' }),
    });
    await app.snapshot('message');
    await clickRow(app.page, 'Newsletter with a link');
    await app.snapshot('html-message');
    await clickRow(app.page, 'Signed contract attached');
    await app.snapshot('attachment');
    await search(app.page, 'اجتماع');
    await waitForRows(app.page, ['اجتماع الفريق']);
    await app.snapshot('search');
    await search(app.page, '');
    await waitForRows(app.page, allSubjects);
    await app.snapshot('main');
    await app.page.click(await app.page.button(ar['action.sync']));
    await waitForSyncMark(app.page);
    await app.snapshot('syncing');
    await waitForRows(app.page, allSubjects);

    const home = app.home;
    await app.quit();
    app = await startApp({ home });
    await app.waitForScreen('main');
    await waitForRows(app.page, allSubjects);
    expect(await app.page.execute(`return [document.documentElement.lang, document.documentElement.dir];`)).toEqual([
      'ar',
      'rtl',
    ]);
  });

  it('logs out to the offline main view that still lists the archive', async () => {
    await app.page.execute(`localStorage.setItem('larkspire.language', 'en');`);
    await app.page.refresh();
    await app.waitForScreen('main');
    await waitForRows(app.page, allSubjects);
    await app.page.click(await app.page.button(en['action.logout']));
    await app.page.button(en['action.connect']);
    // The archive stays listed, offline, without a click.
    await waitForRows(app.page, allSubjects);
    await app.page.waitFor(`return document.querySelector('[data-banner="offline"]') ? true : null;`);
    expect(await listView(app.page)).toMatchObject({
      banners: { offline: en['banner.offline'] },
      syncButton: { disabled: true, title: en['connect.required'] },
    });
    await clickTab(app.page, en['folder.inbox']);
    await waitForRows(app.page, inboxSubjects);
    await app.snapshot('offline');
    await app.page.click(await app.page.findElement('button[lang="ar"]'));
    await app.page.waitFor(`return document.documentElement.dir === 'rtl' ? true : null;`);
    expect((await listView(app.page)).banners).toEqual({ offline: ar['banner.offline'] });
    await app.snapshot('offline');
  });
});
