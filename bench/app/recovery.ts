// The sidecar killed (SIGKILL) 100 times at random moments while the user browses and syncs,
// in the real host driven through WebKitWebDriver: how many times the list loads again
// without a restart of the application, how long that takes against an ordinary tab change
// of the same run, and whether the archive is sound afterwards (integrity_check, no
// duplicate message, every message of the mailbox archived once a last sync is through).
// Run with `make bench-recovery` from the repository root; the runner is bundled into bench/out/.
import { execFile } from 'node:child_process';
import { readdir } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';

import { en } from '../../src/lib/i18n/en';
import { writeFixtureMaildir, type FixtureMessage } from '../../e2e/fixtures/mailbox';
import { childrenNamed, startApp } from '../../e2e/host/app';
import { clickTab, listView } from '../../e2e/host/page_probe';
import type { WebDriverSession } from '../../e2e/host/webdriver';

const KILLS = Number(process.env.KILLS ?? 100);
const MESSAGES = Number(process.env.MESSAGES ?? 2000);
const run = promisify(execFile);
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;

function generated(n: number): FixtureMessage[] {
  return Array.from({ length: n }, (_, i) => ({
    folder: i % 10 === 9 ? '.Sent' : '',
    id: `recovery-${i}@bench.test`,
    from: `Sender ${i % 31} <sender${i % 31}@example.com>`,
    to: 'me@example.com',
    subject: `Recovery ${i}`,
    date: new Date(Date.UTC(2021, 0, 1) + i * 3600_000).toUTCString(),
    contentType: 'text/plain; charset=utf-8',
    body: `Message ${i}.\n`,
  }));
}

/** Resolves once the list shows rows of `folder`'s tab and no error banner; the time it took. */
async function listLoads(page: WebDriverSession, label: string, timeoutMs: number): Promise<number | undefined> {
  const started = Date.now();
  await clickTab(page, label);
  while (Date.now() - started < timeoutMs) {
    const view = await listView(page).catch(() => undefined);
    const selected = await page
      .execute<string>(`return document.querySelector('[role="tab"][aria-selected="true"]')?.textContent ?? '';`)
      .catch(() => '');
    if (view && selected === label && view.subjects.length > 0 && view.banners.danger === undefined) {
      return Date.now() - started;
    }
    await sleep(50);
  }
  return undefined;
}

async function main() {
  const app = await startApp();
  try {
    await writeFixtureMaildir(app.mailbox, generated(MESSAGES));
    await app.waitForScreen('connect');
    await app.page.click(await app.page.button(en['action.connectOutlook']));
    await app.waitForScreen('main');
    const host = await app.hostPid();
    const tabs = [en['folder.inbox'], en['folder.all'], en['folder.sent']];

    // Baseline: an ordinary tab change with the sidecar running.
    const baseline: number[] = [];
    for (let i = 0; i < 20; ++i) {
      const took = await listLoads(app.page, tabs[i % 3]!, 30000);
      if (took !== undefined) baseline.push(took);
    }

    let recovered = 0;
    const recoveries: number[] = [];
    for (let i = 0; i < KILLS; ++i) {
      // A few seconds of use: a sync now and then, tab changes, a message opened.
      const busyUntil = Date.now() + 5000 + Math.random() * 2000;
      if (i % 4 === 0) {
        const sync = await app.page.button(en['action.sync'], 2000).catch(() => undefined);
        if (sync) await app.page.click(sync).catch(() => undefined);
      }
      while (Date.now() < busyUntil) {
        await clickTab(app.page, tabs[Math.floor(Math.random() * 3)]!).catch(() => undefined);
        await sleep(200 + Math.random() * 800);
      }
      const [sidecar] = await childrenNamed(host, 'api');
      if (sidecar === undefined) continue;
      process.kill(sidecar, 'SIGKILL');
      const took = await listLoads(app.page, tabs[i % 3]!, 40000);
      if (took !== undefined) {
        recovered += 1;
        recoveries.push(took);
      }
    }

    // A last sync without a kill archives whatever the cut-short ones left.
    await app.page.click(await app.page.button(en['action.sync']));
    await sleep(15000);
    await app.quit();
    const database = path.join(app.home.root, '.local/share/larkspire-pro/data/archive.sqlite3');
    const sql = async (query: string) => (await run('sqlite3', [database, query])).stdout.trim();
    const integrity = await sql('PRAGMA integrity_check;');
    const [total, distinct] = (await sql('SELECT COUNT(*), COUNT(DISTINCT message_id) FROM messages;')).split('|').map(Number);

    console.log(`sidecar killed ${KILLS} times during browsing and syncs of ${MESSAGES} messages`);
    console.log(`recoveries without a restart: ${recovered} of ${KILLS}`);
    const r = median(recoveries);
    const b = median(baseline);
    console.log(`list loaded again after a kill: median ${r} ms; ordinary tab change ${b} ms; ratio ${(r / b).toFixed(1)}x`);
    let inMailbox = 0;
    for (const folder of ['', '.Sent']) inMailbox += (await readdir(path.join(app.mailbox, folder, 'cur'))).length;
    console.log(`archive: integrity_check ${integrity}; ${total! - distinct!} duplicates; ${total} of the mailbox's ${inMailbox} messages archived`);
  } finally {
    await app.dispose();
  }
}

await main();
